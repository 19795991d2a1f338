#pragma once
// The four practice-wide VAT settings of the redevances, kept in `settings`
// and read afresh by every computation. Needs the session lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi::fees {

struct VatSettings {
    std::string franchise = "a_confirmer";  // "oui", "non", "a_confirmer"
    std::int64_t vat_rate_bp = 2000;
    std::int64_t threshold_base_cents = 3750000;
    std::int64_t threshold_major_cents = 4125000;
};

struct VatSettingsInput {
    std::string franchise;
    std::int64_t vat_rate_bp = 0;
    std::int64_t threshold_base_cents = 0;
    std::int64_t threshold_major_cents = 0;
};

// Strict: the four fields required, no other, none twice; or their array.
Result<VatSettingsInput, std::string> read_vat_settings_input(const Json& value);
Json to_json(const VatSettings& s);

// No rights check: any practitioner may read them.
[[nodiscard]] DomainResult<VatSettings> vat_settings(const Db& db);
// Titulaire only; the four writes and the journal row together or not at all.
[[nodiscard]] DomainResult<VatSettings> save_vat_settings(const Db& db, const VatSettingsInput& in);

// The text value of `key`, none when absent or not a text.
[[nodiscard]] DomainResult<std::optional<std::string>> get_setting(const Db& db, std::string_view key);
// "+"/"-" and decimal digits within the 64-bit range, else `fallback`.
[[nodiscard]] DomainResult<std::int64_t> get_int_setting(const Db& db, std::string_view key, std::int64_t fallback);
[[nodiscard]] Result<void, DomainError> put_setting(const Db& db, std::string_view key, std::string_view value);

}  // namespace zuvi::fees
