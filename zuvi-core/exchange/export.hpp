#pragma once
// From stored records to the payload of an exchange file: one writer per
// kind of element, and the assembly that numbers the patients and links
// their consultations and invoices by reference.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/core.hpp"
#include "db/db.hpp"
#include "base/json.hpp"
#include "billing/invoices.hpp"
#include "billing/profile.hpp"
#include "documents/contacts.hpp"
#include "documents/templates.hpp"
#include "exchange/payload.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"

namespace zuvi::exchange {

// What the export read under the lock, each list already in the store's own
// order (patients as the visible list, consultations patient by patient as
// each patient's list, invoices by issue date and number, templates by
// category and shortcut, contacts by name).
struct ExportRecords {
    std::vector<Patient> patients;
    std::vector<Consultation> consultations;
    std::vector<Invoice> invoices;
    std::vector<Template> templates;
    std::vector<Contact> contacts;
    std::optional<BillingProfile> profile;
};

Json patient_element(const Patient& p, const std::string& ref);
Json consultation_element(const Consultation& c, const std::string& ref);
// `ref` is the reference of the invoice's patient when exported in the file.
Json invoice_element(const Invoice& inv, const std::optional<std::string>& ref);
Json template_element(const Template& t);
Json contact_element(const Contact& c);
// Nothing when no member would be written.
std::optional<Json> profile_object(const std::optional<BillingProfile>& profile);

// The address line, then the postal code and city joined by one space,
// joined by ", ", blank parts left out.
std::string contact_address(const Contact& c);

// The payload of these records; `exported_at` is the local date "AAAA-MM-JJ".
// A consultation whose patient is not in the list, or not in note mode
// "clinical", is left out.
Payload build_payload(const ExportRecords& records, std::string exported_at);

// Reads every record the acting practitioner may export (the caller holds
// the session lock) and assembles them; the first failing read stops it.
[[nodiscard]] DomainResult<Payload> build_payload(const Db& db, std::string exported_at);

// "Talvero-echange-AAAA-MM-JJ.talvero".
std::string file_name(std::string_view date);

// The refusal of a practice whose file would be over the reader's limit.
inline constexpr std::string_view kPracticeTooLarge =
    "Les dossiers du cabinet dépassent ce que peut contenir un fichier d'échange (32 Mio) : rien n'a été écrit.";

// Writes `bytes` as the day's exchange file in `dir` (created 0700 with its
// missing parents) and returns its full path. The bytes go to a temporary
// sibling that is flushed and then renamed over the earlier file of the
// day, so a failed write keeps that file whole. A content no import would
// accept (over the reader's size limit) is refused before anything is
// written. Backup errors carry no system text.
[[nodiscard]] Result<std::filesystem::path, core::CoreError> save_file(const std::filesystem::path& dir,
                                                                 std::string_view date, std::string_view bytes);

// Passes only when the Db's acting practitioner is the titulaire: checked
// again under the lock, since the store may have been relocked and reopened
// by someone else since the first check.
[[nodiscard]] Result<void, core::CoreError> require_titulaire_acting(const Db& db);

}  // namespace zuvi::exchange

namespace zuvi::core {

// Titulaire only, checked before and again under the lock that reads the
// records; the slow derivation and the writing run with no lock held. Test
// hosts may hold it at the pause point "export-before-read" in between. The
// full path of the written file in the data folder's `echange`.
[[nodiscard]] Result<std::filesystem::path, CoreError> exchange_export(CoreState& st, std::string_view passphrase);

}  // namespace zuvi::core
