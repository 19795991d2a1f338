/*
 * Gathers a year's receipts, expenses, fixed-charge due dates and depreciation into one list of
 * encoded lines, sorts it and joins it behind the byte-order mark and header. Each kind of row has
 * its own builder, and they all pass through line(), which pairs the CSV text with its sort keys.
 * The rows read must outlive the sort, since the keys only view their dates. An error from any of
 * the lists ends the export.
 */
#include "accounting/journal_export.hpp"

#include <algorithm>
#include <initializer_list>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "accounting/depreciation.hpp"
#include "accounting/entries.hpp"
#include "accounting/exports.hpp"
#include "accounting/expenses.hpp"
#include "accounting/ledger.hpp"

namespace zuvi::accounting {

namespace {

// Nine columns: each builder below must pass nine cells, with "" where a column does not apply.
constexpr std::string_view kHeader =
    "Date;Type;Référence ou catégorie;Libellé;Règlement;Recette HT (€);TVA (€);Recette TTC (€);Dépense TTC (€)\r\n";
constexpr std::string_view kAsset = "Matériel durable";

// The values are the order of lines within one day, so changing them changes the file.
enum Rank : std::uint8_t { kReceipt = 0, kExpense = 1, kDepreciation = 2 };

// One line, already encoded; the sort keys point into the rows read.
struct JournalLine {
    std::string_view sort_date;
    std::uint8_t kind_rank = 0;
    std::string text;
};

JournalLine line(std::string_view sort_date, Rank rank, std::initializer_list<std::string_view> columns) {
    JournalLine l{sort_date, rank, {}};
    // The columns are encoded at once because many of them view temporary strings that die when
    // the caller's full expression ends.
    append_csv_line(l.text, columns);
    return l;
}

std::string_view category_or_other(std::string_view code) {
    const std::string_view label = category_label(code);
    return label.empty() ? std::string_view("Autres frais") : label;
}

JournalLine receipt_line(const Receipt& r, bool with_names) {
    // An amount of 10000 with VAT of 2000 gives 100,00, 20,00 and 120,00. Without VAT the first
    // and last figures are equal.
    return line(r.date, kReceipt,
                {date_text(r.date), "Recette", "Facture " + r.reference,
                 with_names ? r.label + " - " + r.counterpart : r.label, payment_label(r.payment_method),
                 amount_text(r.amount_cents), amount_text(r.vat_cents), amount_text(r.amount_cents + r.vat_cents), ""});
}

JournalLine expense_line(const Expense& e) {
    std::string_view type = "Dépense";
    std::string_view reference = category_or_other(e.category);
    std::int64_t spent = e.amount_cents;
    if (e.kind == "credit") {
        type = "Remboursement ou avoir";
        // A refund appears as a negative expense: 1250 cents becomes "-12,50", which the cell
        // encoder leaves as a number.
        spent = -spent;
    } else if (e.kind == "immobilisation") {
        type = "Achat de matériel (amorti)";
        reference = kAsset;
    }
    return line(e.expense_date, kExpense,
                {date_text(e.expense_date), type, reference, e.label, payment_label(e.payment_method), "", "", "",
                 amount_text(spent)});
}

JournalLine occurrence_line(const RecurringOccurrence& o) {
    // Due dates share the expenses' rank, so only the order of gathering puts them after the
    // expenses of the same day.
    return line(o.date, kExpense,
                {date_text(o.date), "Dépense", category_or_other(o.recurring.category), o.recurring.label, "", "", "",
                 "", amount_text(o.recurring.amount_cents)});
}

}  // namespace

DomainResult<std::string> export_journal(const Db& db, std::int32_t year, std::string_view today, bool with_names) {
    if (year < 2000 || year > 2100) return err(DomainError::invalid("Champ « Année » : entre 2000 et 2100."));
    // The right before any read: the ledger itself checks none.
    if (auto allowed = require_rights(db); !allowed) return err(std::move(allowed).error());

    std::vector<JournalLine> lines;
    auto receipts = list_receipts(db, year);
    if (!receipts) return err(std::move(receipts).error());
    auto expenses = list_expenses(db, year);
    if (!expenses) return err(std::move(expenses).error());
    auto occurrences = recurring_occurrences(db, year, today);
    if (!occurrences) return err(std::move(occurrences).error());
    auto assets = list_assets(db);
    if (!assets) return err(std::move(assets).error());

    // This is an upper bound, as some assets give no line.
    lines.reserve(receipts->size() + expenses->size() + occurrences->size() + assets->size());
    for (const Receipt& r : receipts.value()) lines.push_back(receipt_line(r, with_names));
    for (const Expense& e : expenses.value()) lines.push_back(expense_line(e));
    for (const RecurringOccurrence& o : occurrences.value()) lines.push_back(occurrence_line(o));
    // The depreciation lines' sort keys view this string, so it has to live until the sort is
    // done.
    const std::string year_end = last_day(year);
    for (const Expense& a : assets.value()) {
        // An asset with no stored duration is taken as written off over one year. One bought after
        // the year, or with nothing to charge in it, gives no line.
        const std::int64_t d = depreciation_for_year(a.amount_cents, a.expense_date, a.amort_years.value_or(1), year);
        if (d <= 0 || split_date(a.expense_date).year > year) continue;
        lines.push_back(line(year_end, kDepreciation,
                             {date_text(year_end), "Dotation aux amortissements", kAsset, a.label, "", "", "", "",
                              amount_text(d)}));
    }

    // Stable: on one day the receipts, then the expenses newest entered
    // first, then the due dates keep the order they were gathered in.
    std::stable_sort(lines.begin(), lines.end(), [](const JournalLine& a, const JournalLine& b) {
        // The dates are ISO texts, so byte order is date order. Depreciation bears the year's last
        // day and the highest rank, which puts it at the end.
        if (a.sort_date != b.sort_date) return a.sort_date < b.sort_date;
        return a.kind_rank < b.kind_rank;
    });

    // The exact size is added up first so that the joined text is allocated once.
    std::size_t size = kCsvBom.size() + kHeader.size();
    for (const JournalLine& l : lines) size += l.text.size();
    std::string out;
    out.reserve(size);
    out += kCsvBom;
    out += kHeader;
    for (const JournalLine& l : lines) out += l.text;
    return out;
}

}  // namespace zuvi::accounting
