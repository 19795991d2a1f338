#include "accounting/ledger.hpp"

#include <algorithm>

#include "accounting/entries.hpp"
#include "db/records.hpp"
#include "fees/fees.hpp"

namespace zuvi::accounting {

namespace {

std::int64_t cents_or_zero(const Row& row, const char* col) {
    std::int64_t v = 0;
    return read_integer(row, col, v) ? v : 0;
}

}  // namespace

DomainResult<std::vector<Receipt>> list_receipts(const Db& db, std::int32_t year) {
    using records::text_of;
    const std::string who = db::acting_practitioner(db);
    const std::vector<Json> params = {Json(first_day(year)), Json(last_day(year)), Json(who)};
    std::vector<Receipt> out;

    // A cancelled invoice never counts, whenever it was cancelled.
    auto invoices = db::query(db,
                              "SELECT invoice_number, issue_date, act_label, payment_method, amount_cents, "
                              "patient_name FROM invoices WHERE status = 'issued' AND practitioner_id = ?3 AND "
                              "issue_date >= ?1 AND issue_date <= ?2 ORDER BY issue_date, seq",
                              params);
    if (!invoices) return err(domain::from_db_error(invoices.error()));
    for (const Row& row : invoices.value())
        out.push_back(Receipt{text_of(row, "invoice_number"), text_of(row, "issue_date"), text_of(row, "act_label"),
                              text_of(row, "payment_method"), text_of(row, "patient_name"),
                              cents_or_zero(row, "amount_cents"), 0});

    auto fee_lines = fees::received_as_receipts(db, year, who);
    if (!fee_lines) return err(std::move(fee_lines).error());
    for (fees::FeeReceipt& f : fee_lines.value())
        out.push_back(Receipt{std::move(f.reference), std::move(f.date), std::move(f.label), "virement",
                              std::move(f.practitioner_name), f.amount_cents, f.vat_cents});

    auto outside = db::query(db,
                             "SELECT receipt_date, source, label, amount_cents, payment_method FROM "
                             "external_receipts WHERE practitioner_id = ?3 AND receipt_date >= ?1 AND "
                             "receipt_date <= ?2",
                             params);
    if (!outside) return err(domain::from_db_error(outside.error()));
    for (const Row& row : outside.value())
        out.push_back(Receipt{"Extérieur", text_of(row, "receipt_date"), text_of(row, "label"),
                              text_of(row, "payment_method"), text_of(row, "source"),
                              cents_or_zero(row, "amount_cents"), 0});

    std::stable_sort(out.begin(), out.end(), [](const Receipt& a, const Receipt& b) {
        if (a.date != b.date) return a.date < b.date;
        return a.reference < b.reference;
    });
    return out;
}

}  // namespace zuvi::accounting
