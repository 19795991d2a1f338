#pragma once
// Merging a decrypted exchange file into the open store. An import only
// adds: each element goes through the ordinary create operation of its kind
// on behalf of the acting practitioner, is recognised when the store holds
// it already, or is counted refused; no transaction spans the whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/core.hpp"
#include "base/json.hpp"
#include "db/db.hpp"
#include "documents/contacts.hpp"
#include "exchange/payload.hpp"

namespace zuvi::exchange {

struct ImportReport {
    std::string source;
    std::uint64_t patients_added = 0;
    std::uint64_t patients_known = 0;
    std::uint64_t patients_refused = 0;
    std::uint64_t invoices_added = 0;
    std::uint64_t invoices_known = 0;
    std::uint64_t invoices_refused = 0;
    std::uint64_t templates_added = 0;
    std::uint64_t templates_known = 0;
    std::uint64_t templates_refused = 0;
    std::uint64_t consultations_added = 0;
    std::uint64_t consultations_known = 0;
    std::uint64_t consultations_refused = 0;
    std::uint64_t contacts_added = 0;
    std::uint64_t contacts_known = 0;
    std::uint64_t contacts_refused = 0;
    bool profile_imported = false;

    bool operator==(const ImportReport&) const = default;
};

// The reply: the seventeen members in their fixed order.
Json report_to_json(const ImportReport& r);

inline constexpr std::string_view kTooManyElements = "Ce fichier contient trop d'éléments pour être importé.";

// The working tables of one import.
struct ImportTables {
    std::unordered_map<std::string, std::string> patient_keys;  // key -> patient id
    std::unordered_map<std::string, std::string> refs;          // file reference -> patient id
    std::unordered_set<std::string> consultation_keys;
    std::unordered_set<std::string> rpps;
    std::unordered_set<std::string> contact_names;
};

// first|last|birth date: the names trimmed of Unicode white space and fully
// lower-cased, the date trimmed.
std::string patient_key(std::string_view first, std::string_view last, std::string_view birth);
// id|date|the five texts trimmed, joined by U+0001; nothing case-folded.
std::string consultation_key(std::string_view patient_id, std::string_view date,
                             const std::vector<std::optional<std::string>>& texts);
// The words joined by one space, lower-cased.
std::string contact_name_key(std::string_view name);
// Without any white space.
std::string compact_rpps(std::string_view rpps);

struct SplitAddress {
    std::optional<std::string> address_line;
    std::optional<std::string> postal_code;
    std::optional<std::string> city;
    bool operator==(const SplitAddress&) const = default;
};
// "street, 69001 Lyon" into its parts when the last part starts with five
// digits and a space; otherwise the whole (line breaks made ", ") as street.
SplitAddress split_contact_address(std::string_view address);

// `full` false leaves out phone, email, postal code and RPPS.
ContactInput build_contact_input(const std::string& first, const std::string& last, const Json& element,
                                 const SplitAddress& address, const std::optional<std::string>& rpps,
                                 const std::optional<std::string>& note, bool full);

// The six steps, in the order import runs them. Each returns only the error
// of a read of existing records, which aborts the import.
[[nodiscard]] Result<void, DomainError> import_profile(const Db& db, const std::optional<Json>& profile,
                                                       ImportReport& report);
[[nodiscard]] Result<void, DomainError> import_patients(const Db& db, const std::vector<Json>& patients,
                                                        ImportTables& tables, ImportReport& report,
                                                        std::string_view today);
[[nodiscard]] Result<void, DomainError> import_consultations(const Db& db, const std::vector<Json>& consultations,
                                                             ImportTables& tables, ImportReport& report,
                                                             std::string_view today);
[[nodiscard]] Result<void, DomainError> import_contacts(const Db& db, const std::vector<Json>& contacts,
                                                        ImportTables& tables, ImportReport& report);
[[nodiscard]] Result<void, DomainError> import_invoices(const Db& db, const std::vector<Json>& invoices,
                                                        const ImportTables& tables, ImportReport& report,
                                                        std::string_view today);
[[nodiscard]] Result<void, DomainError> import_templates(const Db& db, const std::vector<Json>& templates,
                                                         ImportReport& report);

// List limits first (Invalid kTooManyElements), then the six steps. The
// caller holds the session lock.
[[nodiscard]] DomainResult<ImportReport> import(const Db& db, const Payload& payload, std::string_view today);

}  // namespace zuvi::exchange

namespace zuvi::core {

// Titulaire only (checked first, then again under the lock of the merge).
// Decrypts with no lock held, makes a "manuelle" backup, then merges under
// the session lock. Test hosts may hold it at the pause point
// "import-before-merge" (backup::pause_at), with no lock held.
[[nodiscard]] Result<exchange::ImportReport, CoreError> exchange_import(CoreState& st, std::string_view content,
                                                                        std::string_view passphrase);

}  // namespace zuvi::core
