#pragma once
// Stored invoices: the record and its JSON form, one invoice, the lists, the
// cancellation and the e-mail mark. An invoice is a fiscal document: nothing
// here edits or deletes one. Every function runs under the session lock its
// caller holds and sees only the acting practitioner's own invoices.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

struct Invoice {
    std::string id;
    std::string practitioner_id;
    std::optional<std::string> performed_by_id;
    std::int64_t year = 0;
    std::int64_t seq = 0;
    std::string invoice_number;
    std::optional<std::string> patient_id;
    std::string patient_name;
    std::optional<std::string> patient_address;
    std::optional<std::string> consultation_id;
    std::string issue_date;
    std::string service_date;
    std::string act_label;
    std::int64_t amount_cents = 0;
    std::string payment_method;
    std::optional<std::string> notes;
    std::string status;  // "issued" or "cancelled"
    std::optional<std::string> cancelled_at;
    std::optional<std::string> emailed_at;
    std::string created_at;
};

namespace billing {

// The payment method codes, in the order every list of them follows.
inline constexpr std::array<std::string_view, 5> kPaymentMethods = {"especes", "cheque", "carte", "virement",
                                                                   "autre"};

// The 20 keys in record order, absent fields as null.
Json invoice_to_json(Invoice inv);

// A stored row that does not fit the record fails the whole read with
// Database("facture illisible").

// NotFound for a malformed id (no query), no such invoice, or another
// practitioner's; either status.
[[nodiscard]] DomainResult<Invoice> get_invoice(const Db& db, std::string_view id);
// Newest first, at most 1000; with a patient id (malformed: NotFound), only
// that patient's.
[[nodiscard]] DomainResult<std::vector<Invoice>> list_invoices(const Db& db, const std::optional<std::string>& patient_id);
// Every invoice of the acting practitioner, oldest first.
[[nodiscard]] DomainResult<std::vector<Invoice>> list_all_invoices(const Db& db);
// The invoice list as JSON text, the array invoice_to_json would give,
// written from the store's cells without building the records (a thousand
// rows per call). Without a period, list_invoices' rows; with one (the
// calendar views), those issued in it (a missing bound leaves that side
// open; a given one must be a date), newest first, every one of them; with
// a patient id, only that patient's.
[[nodiscard]] DomainResult<std::string> write_invoice_list(const Db& db, const std::optional<std::string>& patient_id,
                                                           const std::optional<std::string>& from,
                                                           const std::optional<std::string>& to);
// Issued to cancelled, number kept; Invalid when already cancelled. Journals "annulée".
[[nodiscard]] DomainResult<Invoice> cancel_invoice(const Db& db, std::string_view id);
// Stamps the latest e-mail hand-over; NotFound when no own invoice has that id.
[[nodiscard]] Result<void, DomainError> mark_emailed(const Db& db, std::string_view id);

}  // namespace billing
}  // namespace zuvi
