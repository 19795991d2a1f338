#include "accounting/ledger.hpp"

#include <algorithm>

#include "accounting/entries.hpp"
#include "fees/fees.hpp"

namespace zuvi::accounting {

namespace {

// A NULL or other non-text cell reads as empty, a non-integer amount as 0.
std::string text_cell(const db::Cell& c) { return c.kind == db::Cell::Kind::Text ? std::string(c.text) : std::string(); }
std::int64_t integer_cell(const db::Cell& c) { return c.kind == db::Cell::Kind::Integer ? c.integer : 0; }

}  // namespace

DomainResult<std::vector<Receipt>> list_receipts(const Db& db, std::int32_t year) {
    const std::string who = db::acting_practitioner(db);
    const std::vector<Json> params = {Json(first_day(year)), Json(last_day(year)), Json(who)};
    std::vector<Receipt> out;

    // A cancelled invoice never counts, whenever it was cancelled. A busy
    // year holds ten thousand invoices: the year's range of the date index
    // comes already in order (the practitioner index would need a sort),
    // and the cells are read in place.
    auto invoices = db::query_each(db,
                                   "SELECT invoice_number, issue_date, act_label, payment_method, amount_cents, "
                                   "patient_name FROM invoices INDEXED BY idx_invoices_issue WHERE status = 'issued' "
                                   "AND practitioner_id = ?3 AND issue_date >= ?1 AND issue_date <= ?2 "
                                   "ORDER BY issue_date, seq",
                                   params, [&](db::RowCells c) {
                                       out.push_back(Receipt{text_cell(c[0]), text_cell(c[1]), text_cell(c[2]),
                                                             text_cell(c[3]), text_cell(c[5]), integer_cell(c[4]), 0});
                                   });
    if (!invoices) return err(domain::from_db_error(invoices.error()));

    auto fee_lines = fees::received_as_receipts(db, year, who);
    if (!fee_lines) return err(std::move(fee_lines).error());
    for (fees::FeeReceipt& f : fee_lines.value())
        out.push_back(Receipt{std::move(f.reference), std::move(f.date), std::move(f.label), "virement",
                              std::move(f.practitioner_name), f.amount_cents, f.vat_cents});

    auto outside = db::query_each(db,
                                  "SELECT receipt_date, source, label, amount_cents, payment_method FROM "
                                  "external_receipts WHERE practitioner_id = ?3 AND receipt_date >= ?1 AND "
                                  "receipt_date <= ?2",
                                  params, [&](db::RowCells c) {
                                      out.push_back(Receipt{"Extérieur", text_cell(c[0]), text_cell(c[2]),
                                                            text_cell(c[4]), text_cell(c[1]), integer_cell(c[3]), 0});
                                  });
    if (!outside) return err(domain::from_db_error(outside.error()));

    std::stable_sort(out.begin(), out.end(), [](const Receipt& a, const Receipt& b) {
        if (a.date != b.date) return a.date < b.date;
        return a.reference < b.reference;
    });
    return out;
}

}  // namespace zuvi::accounting
