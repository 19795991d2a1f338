#pragma once
// Invoices arriving in an exchange file: checked, recognised when the store
// holds them already, otherwise written under their own number into the
// titulaire's series. Runs under the session lock the exchange import holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace zuvi {

// One invoice of an exchange file, as the exchange import hands it over.
struct ImportedInvoice {
    std::string invoice_number;
    std::optional<std::string> patient_id;  // a patient file of this store
    std::string patient_name;
    std::optional<std::string> patient_address;
    std::string issue_date;
    std::string service_date;
    std::string act_label;
    std::int64_t amount_cents = 0;
    std::string payment_method;
    std::optional<std::string> notes;
    bool cancelled = false;
};

namespace billing {

// True when written, false when the store already holds that number or that
// place of the titulaire's series; Invalid or NotFound when refused. Checks
// come before the duplicate search. Writes no journal row.
[[nodiscard]] DomainResult<bool> import_invoice(const Db& db, ImportedInvoice invoice, std::string_view today);

}  // namespace billing
}  // namespace zuvi
