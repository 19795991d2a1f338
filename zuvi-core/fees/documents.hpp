#pragma once
// Read-only views of the statements: the list, the data of one printable
// document, and the year's CSV for the accountant.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "billing/profile.hpp"
#include "db/db.hpp"
#include "fees/statements.hpp"

namespace zuvi::fees {

struct FeeDocumentData {
    FeeStatement statement;
    BillingProfile titulaire;
    BillingProfile practitioner;
};

Json to_json(const FeeDocumentData& d);

// Newest period first, then by display name; with a year, the statements
// whose period starts in it.
[[nodiscard]] DomainResult<std::vector<FeeStatement>> list_statements(const Db& db, std::optional<std::int32_t> year);
[[nodiscard]] DomainResult<FeeDocumentData> document_data(const Db& db, std::string_view id);
// The year's validated and cancelled statements as CSV text (BOM, LF).
[[nodiscard]] DomainResult<std::string> export_csv(const Db& db, std::int32_t year);
// "Talvero-redevances-{year}.csv".
std::string export_file_name(std::int32_t year);

}  // namespace zuvi::fees

namespace zuvi::core {

// Year 2000 to 2100 (checked before the lock); the file is written while the
// session lock is held, so a lock clearing `exports` never leaves it behind.
[[nodiscard]] Result<std::filesystem::path, CoreError> fees_export(CoreState& st, std::int32_t year);

}  // namespace zuvi::core
