#include "accounting/journal_export.hpp"

#include <algorithm>
#include <array>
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

constexpr std::string_view kHeader =
    "Date;Type;Référence ou catégorie;Libellé;Règlement;Recette HT (€);TVA (€);Recette TTC (€);Dépense TTC (€)\r\n";
constexpr std::string_view kAsset = "Matériel durable";

enum Rank : std::uint8_t { kReceipt = 0, kExpense = 1, kDepreciation = 2 };

struct JournalLine {
    std::string sort_date;
    std::uint8_t kind_rank = 0;
    std::array<std::string, 9> columns;
};

std::string_view category_or_other(std::string_view code) {
    const std::string_view label = category_label(code);
    return label.empty() ? std::string_view("Autres frais") : label;
}

JournalLine receipt_line(const Receipt& r, bool with_names) {
    return {r.date,
            kReceipt,
            {date_text(r.date), "Recette", "Facture " + r.reference,
             with_names ? r.label + " - " + r.counterpart : r.label, std::string(payment_label(r.payment_method)),
             amount_text(r.amount_cents), amount_text(r.vat_cents), amount_text(r.amount_cents + r.vat_cents), ""}};
}

JournalLine expense_line(const Expense& e) {
    std::string type = "Dépense";
    std::string reference(category_or_other(e.category));
    std::int64_t spent = e.amount_cents;
    if (e.kind == "credit") {
        type = "Remboursement ou avoir";
        spent = -spent;
    } else if (e.kind == "immobilisation") {
        type = "Achat de matériel (amorti)";
        reference = kAsset;
    }
    return {e.expense_date,
            kExpense,
            {date_text(e.expense_date), std::move(type), std::move(reference), e.label,
             std::string(payment_label(e.payment_method)), "", "", "", amount_text(spent)}};
}

JournalLine occurrence_line(const RecurringOccurrence& o) {
    return {o.date,
            kExpense,
            {date_text(o.date), "Dépense", std::string(category_or_other(o.recurring.category)), o.recurring.label, "",
             "", "", "", amount_text(o.recurring.amount_cents)}};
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

    lines.reserve(receipts->size() + expenses->size() + occurrences->size() + assets->size());
    for (const Receipt& r : receipts.value()) lines.push_back(receipt_line(r, with_names));
    for (const Expense& e : expenses.value()) lines.push_back(expense_line(e));
    for (const RecurringOccurrence& o : occurrences.value()) lines.push_back(occurrence_line(o));
    const std::string year_end = last_day(year);
    for (const Expense& a : assets.value()) {
        const std::int64_t d = depreciation_for_year(a.amount_cents, a.expense_date, a.amort_years.value_or(1), year);
        if (d <= 0 || split_date(a.expense_date).year > year) continue;
        lines.push_back({year_end,
                         kDepreciation,
                         {date_text(year_end), "Dotation aux amortissements", std::string(kAsset), a.label, "", "", "",
                          "", amount_text(d)}});
    }

    // Stable: on one day the receipts, then the expenses newest entered
    // first, then the due dates keep the order they were gathered in.
    std::stable_sort(lines.begin(), lines.end(), [](const JournalLine& a, const JournalLine& b) {
        if (a.sort_date != b.sort_date) return a.sort_date < b.sort_date;
        return a.kind_rank < b.kind_rank;
    });

    std::string out(kCsvBom);
    out += kHeader;
    for (const JournalLine& l : lines) {
        const auto& c = l.columns;
        append_csv_line(out, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
    }
    return out;
}

}  // namespace zuvi::accounting
