#pragma once
// From stored records to the payload of an exchange file: one writer per
// kind of element, and the assembly that numbers the patients and links
// their consultations and invoices by reference.
#include <optional>
#include <string>
#include <vector>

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
// A consultation whose patient is not in the list is left out.
Payload build_payload(const ExportRecords& records, std::string exported_at);

}  // namespace zuvi::exchange
