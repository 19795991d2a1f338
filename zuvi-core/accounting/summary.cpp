/*
 * Turns one year report and one count of invoices into CSV text. Both are obtained before the
 * first line is written, so a failure of either returns an error and no partial text. A small line
 * builder then gathers the lines in display order: receipts, actual expenses, micro-BNC figures
 * and, when there are assets, their register. The amounts stay in cents until each is formatted
 * for its cell.
 */
#include "accounting/summary.hpp"

#include <vector>

#include <fmt/format.h>

#include "accounting/entries.hpp"
#include "accounting/exports.hpp"
#include "accounting/report.hpp"

namespace zuvi::accounting {

namespace {

// The buffer starts with the UTF-8 byte-order mark, so those three bytes precede whatever is
// added. A call with one argument still writes the separator and a second cell made from empty
// text, which keeps headings and blank lines at two columns.
struct Lines {
    std::string out = "\xEF\xBB\xBF";
    void add(std::string_view first, std::string_view second = {}) {
        out += csv_cell(first);
        out += ';';
        out += csv_cell(second);
        out += "\r\n";
    }
};

// The report counts every receipt; the accountant's count is of invoices,
// so only the year's issued ones count, cancelled ones never.
DomainResult<std::int64_t> issued_invoices(const Db& db, std::int32_t year) {
    // The placeholders are numbered, so the values bind by number although ?3 comes first in the
    // statement. Both bounds are included: an invoice issued on the first or last day of the year
    // counts.
    auto rows = db::query(db,
                          "SELECT COUNT(*) AS n FROM invoices WHERE status = 'issued' AND practitioner_id = ?3 AND "
                          "issue_date >= ?1 AND issue_date <= ?2",
                          {Json(first_day(year)), Json(last_day(year)), Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::int64_t n = 0;
    // COUNT(*) gives one row even when no invoice matches, so an empty result is an error and not
    // a count of zero.
    if (rows->empty() || !read_integer(rows->front(), "n", n))
        return err(DomainError::database("ligne illisible"));
    return n;
}

}  // namespace

DomainResult<std::string> export_summary(const Db& db, std::int32_t year, std::string_view today) {
    auto built = build_report(db, year, today);
    if (!built) return err(std::move(built).error());
    const AccountingReport& r = built.value();
    auto invoices = issued_invoices(db, year);
    if (!invoices) return err(std::move(invoices).error());

    Lines f;
    f.add(fmt::format("Récapitulatif {}", r.year));
    f.add("Recettes encaissées (€)", amount_text(r.receipts_cents));
    f.add("Nombre de factures", std::to_string(invoices.value()));
    f.add("");
    f.add("RÉGIME RÉEL");
    for (const CategoryTotal& c : r.by_category) f.add(c.label, amount_text(c.cents));
    f.add("Total des frais (€)", amount_text(r.expenses_total_cents));
    f.add("Résultat : recettes moins frais (€)", amount_text(r.result_cents));
    f.add("");
    f.add("MICRO-BNC");
    f.add("Abattement forfaitaire (€)", amount_text(r.micro.abattement_cents));
    f.add("Revenu imposable (€)", amount_text(r.micro.taxable_cents));
    // Two report figures share this line: 120000 cents of cotisations and 2000 of cfp are added to
    // 122000 before formatting.
    f.add("Cotisations estimées (€)", amount_text(r.micro.cotisations_cents + r.micro.cfp_cents));
    if (!r.assets.empty()) {
        f.add("");
        f.add("REGISTRE DES IMMOBILISATIONS", "Valeur d'achat; dotation de l'année; valeur nette");
        // The three amounts go into one cell, in the order announced by the section's heading.
        for (const AssetLine& a : r.assets)
            f.add(fmt::format("{} ({}, {} ans)", a.label, date_text(a.date), a.years),
                  fmt::format("{}; {}; {}", amount_text(a.cost_cents), amount_text(a.depreciation_cents),
                              amount_text(a.net_cents)));
    }
    // A member of a local is not moved implicitly on return; without the move the whole text would
    // be copied.
    return std::move(f.out);
}

}  // namespace zuvi::accounting
