#pragma once
// Issuing an invoice: the form, its checks, and the one statement that
// numbers and writes it in the acting practitioner's series of the year.
// Runs under the session lock its caller holds.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/invoices.hpp"
#include "db/db.hpp"
#include "base/json.hpp"

namespace zuvi {

// The invoice form as sent; the values are checked by issue_invoice.
struct InvoiceInput {
    std::string patient_id;
    std::optional<std::string> consultation_id;
    std::string service_date;
    std::string act_label;
    std::string amount;  // as typed: "60", "60,50"
    std::string payment_method;
    std::optional<std::string> notes;
    std::optional<std::string> performed_by_id;
};

namespace billing {

// Strict reader: an object of the eight keys (or an array in their order);
// a missing or null required key, an unknown key or a value of another type
// refuses it.
std::optional<InvoiceInput> invoice_input_from_json(const Json& value);

// The parts that are present, in their order; empty texts count as present.
std::vector<std::string> collect_present_parts(std::initializer_list<std::optional<std::string>> parts);

// Checks the form, numbers the invoice in the acting practitioner's series
// of today's year inside the INSERT itself, journals "émise" and returns the
// stored invoice. `today` is "AAAA-MM-JJ".
[[nodiscard]] DomainResult<Invoice> issue_invoice(const Db& db, InvoiceInput input, std::string_view today);

}  // namespace billing
}  // namespace zuvi
