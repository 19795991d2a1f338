/*
 * Works out a year's accounts from the stored settings, receipts, expenses, fixed charges and
 * assets. build_report owns one AccountingReport and hands it to helpers that each fill their
 * part, so the order of the calls matters: depreciation comes before the categories and the
 * expenses to date, those before the social estimate, and the CSG split before the taxable profit.
 * Two views run side by side, the whole year and the year up to today, and their totals are not
 * meant to match. The first loader that fails ends the report. Amounts are whole cents, and
 * to_json flattens the result.
 */
#include "accounting/report.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "accounting/depreciation.hpp"
#include "accounting/entries.hpp"
#include "accounting/expenses.hpp"
#include "accounting/ledger.hpp"
#include "accounting/params.hpp"
#include "social/csg.hpp"
#include "social/micro_dues.hpp"
#include "social/table.hpp"

namespace zuvi::accounting {

namespace {

using social_scale::rate_share;

// The last year that has scale figures of its own; later years reuse them.
constexpr std::int32_t kLastScaleYear = 2026;
// From this year on the CSG-CRDS is 9.7 points, 6.8 of them deductible.
constexpr std::int32_t kCsgRateChange = 2018;
// The 26 % allowance of the réel base.
constexpr std::int64_t kReelBaseBp = 7400;

// Sets the order of the payment rows in the report, whatever their amounts.
constexpr std::array<std::string_view, 5> kPaymentOrder = {"cheque", "especes", "carte", "virement", "autre"};

const char* const kMicroClassicNote =
    "Micro-BNC avec régime classique : l'assiette est la recette après l'abattement micro-BNC de 34 % (minimum "
    "compris), sans l'abattement de 26 % ni déduction de frais. L'ancienne majoration de 15 % n'est pas appliquée "
    ": à confirmer pour 2026.";
const char* const kMinimaNote =
    "Cotisations minimales : votre revenu est sous au moins un plancher officiel, les cotisations estimées peuvent "
    "donc dépasser votre revenu professionnel.";

// A month 0 counts as January, one above 12 as December.
std::size_t month_index(std::string_view date) {
    // The result stays within 0 to 11, which is why callers index the monthly arrays without a
    // check of their own.
    const std::uint32_t m = split_date(date).month;
    return m == 0 ? 0 : std::min<std::uint32_t>(m, 12) - 1;
}

// Day number on the 30/360 calendar; the 31st counts as the 30th.
std::int64_t ordinal(std::string_view date) {
    // 2025-03-15 gives 360 * 2025 + 60 + 15 = 729075. The first of January is thus 360 * year + 1
    // and the last of December 360 * year + 360, two facts add_assets builds on.
    const SplitDate d = split_date(date);
    return 360 * std::int64_t{d.year} + 30 * (std::int64_t{d.month} - 1) + std::min<std::int64_t>(d.day, 30);
}

// The start value is 64-bit on purpose: accumulate adds in the type of that value, and a plain 0
// would add in int.
std::int64_t sum(const Months& m) { return std::accumulate(m.begin(), m.end(), std::int64_t{0}); }

// The micro-BNC allowance: the rate, raised to the minimum, never above R.
std::int64_t abattement(const AccountingParams& p, std::int64_t receipts) {
    // The cap has to come last. With a rate of 34 % and an assumed minimum of 30500 cents,
    // receipts of 50000 give 17000, raised to 30500; receipts of 20000 give 20000, so the taxable
    // part ends at 0 and not below.
    return std::min(std::max(rate_share(receipts, p.abattement_bp), p.min_abattement_cents), receipts);
}

// A new code is appended with an empty label, which set_categories fills in later.
void add_to_category(std::vector<CategoryTotal>& totals, std::string_view code, std::int64_t cents) {
    for (CategoryTotal& t : totals)
        if (t.code == code) {
            t.cents += cents;
            return;
        }
    totals.push_back(CategoryTotal{std::string(code), {}, cents});
}

// Running totals of the expenses and recurring occurrences.
struct Spending {
    // Held by reference and written to directly, so the report must outlive this object.
    AccountingReport& r;
    std::vector<CategoryTotal> categories;
    // Not the same as r.charges_cents, which takes social amounts too. This one and the next leave
    // them out, and they are what the expenses to date are made of.
    std::int64_t charges = 0;    // non-social expenses
    std::int64_t recurring = 0;  // non-social occurrences

    // A social amount goes to its group and to the paid contributions;
    // `recurring_row` sends a non-social one to the recurring charges.
    void add(std::string_view category, std::string_view date, std::int64_t a, bool recurring_row) {
        const std::size_t m = month_index(date);
        if (is_social_category(category)) {
            // Of the codes is_social_category accepts, cotisations_sociales is the one that
            // reaches the last branch, as it does not say whether it is a provision or an
            // adjustment.
            if (category == "cotisations_provision" || category == "csg_crds_provision")
                r.social_provision_cents += a;
            else if (category == "cotisations_regul" || category == "csg_crds_regul")
                r.social_regul_cents += a;
            else
                r.social_unspecified_cents += a;
            // The CSG total is a part of the social amount paid, counted a second time so that
            // split_csg can divide it later.
            if (category == "csg_crds_provision" || category == "csg_crds_regul") r.csg_total_cents += a;
            r.social_paid_cents += a;
            r.social_paid_by_month[m] += a;
        } else if (recurring_row) {
            recurring += a;
            r.recurring_by_month[m] += a;
        } else {
            charges += a;
            r.charges_by_month[m] += a;
        }
        // Reached by social and other amounts alike. A social charge of 10000 cents in March
        // raises expenses_by_month[2], social_paid_by_month[2] and r.charges_cents, but neither
        // charges_by_month[2] nor the running total of charges.
        r.expenses_by_month[m] += a;
        add_to_category(categories, category, a);
        (recurring_row ? r.recurring_cents : r.charges_cents) += a;
    }
};

// Assets bought after the report year are left out; past months are
// depreciated whole, the current one up to today, later ones not at all.
void add_assets(AccountingReport& r, const std::vector<Expense>& assets, std::int32_t year, std::int64_t today) {
    for (const Expense& e : assets) {
        const std::int64_t cost = e.amount_cents;
        const std::int64_t years = e.amort_years.value_or(1);
        // At least one year, so that the division in cum has no zero below it; a missing duration
        // already counts as one year.
        const std::int64_t life = 360 * std::max<std::int64_t>(years, 1);
        const std::int64_t acquired = ordinal(e.expense_date);
        // The part of the cost used up by the end of day x, with the day of purchase counted. For
        // 120000 cents over one year bought on 16 March, the end of March is day 15, so 15 *
        // 120000 / 360 = 5000. The clamp gives 0 before the purchase and the full cost once the
        // life is over. Multiplying first leaves a single rounding.
        const auto cum = [&](std::int64_t x) { return std::clamp<std::int64_t>(x - acquired + 1, 0, life) * cost / life; };
        const std::int64_t cumulated = cum(360 * std::int64_t{year} + 360);
        if (split_date(e.expense_date).year > year) continue;
        for (std::size_t j = 0; j < 12; ++j) {
            // The number of the day before the month begins, so cum(start) is what was used up
            // before this month.
            const std::int64_t start = 360 * std::int64_t{year} + 30 * static_cast<std::int64_t>(j);
            // Skips months that have not begun. On the first of a month, start is one less than
            // today and that single day is counted.
            if (start >= today) continue;
            // A difference of two running amounts, so the rounding cents of one month are made up
            // in a later one and the months add up exactly. On 10 March the month counts days 1 to
            // 10.
            r.depreciation_by_month[j] += cum(std::min(start + 30, today)) - cum(start);
        }
        // Neither the year's share nor the cumulated amount is given today's date.
        // r.depreciation_cents can therefore be above the sum of the months while the year is
        // running. An asset already used up keeps its line, with a net value of 0.
        AssetLine line{e.id,  e.label, e.expense_date, cost, years, depreciation_for_year(cost, e.expense_date, years, year),
                       cumulated, cost - cumulated};
        r.depreciation_cents += line.depreciation_cents;
        r.assets.push_back(std::move(line));
    }
}

void set_categories(AccountingReport& r, std::vector<CategoryTotal> totals) {
    // Depreciation joins the materiel category here, so add_assets must have run before.
    if (r.depreciation_cents > 0) add_to_category(totals, "materiel", r.depreciation_cents);
    for (CategoryTotal& t : totals) {
        // Credits can bring a category down to zero or below, and it is then left out. With one
        // category at 10000 and another at -2000, the list shows 10000 while the expenses come to
        // 8000.
        if (t.cents <= 0) continue;
        const std::string_view label = category_label(t.code);
        // A code without a label keeps its own row under the general name; such rows are not
        // merged.
        t.label = label.empty() ? "Autres frais" : std::string(label);
        r.by_category.push_back(std::move(t));
    }
    // The code settles equal amounts, so the order does not depend on which expense came first.
    std::stable_sort(r.by_category.begin(), r.by_category.end(), [](const CategoryTotal& a, const CategoryTotal& b) {
        if (a.cents != b.cents) return a.cents > b.cents;
        return a.code < b.code;
    });
}

void set_payments(AccountingReport& r, const std::vector<Receipt>& receipts) {
    // Goes by the fixed list, so a receipt with another method counts in the receipts total but
    // gets no row.
    for (std::string_view method : kPaymentOrder) {
        PaymentTotal t{std::string(method), std::string(payment_label(method)), 0, 0};
        for (const Receipt& x : receipts)
            if (x.payment_method == method) {
                t.cents += x.amount_cents;
                ++t.count;
            }
        // Tests the count and not the amount: a method whose receipts add up to zero is still
        // shown.
        if (t.count > 0) r.by_payment.push_back(std::move(t));
    }
}

// The classic regime: the scale applied to the réel or micro-BNC base, and
// again to the forecast income when one is stored.
Result<void, DomainError> classic_estimate(AccountingReport& r, const Db& db, const AccountingParams& p, bool reel,
                                           std::int32_t year) {
    const std::int64_t receipts = r.receipts_cents;
    // Shared by the actual and the forecast income, so both follow one rule. In the réel regime
    // 1000000 cents give 740000; in micro-BNC the allowance is taken off instead. A loss gives a
    // base of 0.
    const auto base_of = [&](std::int64_t income) {
        return reel ? rate_share(std::max<std::int64_t>(income, 0), kReelBaseBp)
                    : std::max<std::int64_t>(income - abattement(p, income), 0);
    };
    // The expenses to date must already be set. They leave out the social contributions, which are
    // therefore not deducted from the base they are worked out on.
    r.social_gross_cents = reel ? std::max<std::int64_t>(receipts - r.expenses_to_date_cents, 0) : receipts;
    r.social_assiette_cents = base_of(r.social_gross_cents);
    r.social_assiette_kind = reel ? "reel_26" : "micro_bnc_34";

    social_scale::ScaleAnswer scale = social_scale::contribution_lines(year, r.social_assiette_cents);
    // A year without a scale is no failure: the report goes on, with a note in place of the
    // estimate.
    if (!scale) {
        r.social_estimate_available = false;
        r.social_estimate_note = fmt::format(
            "Le barème des cotisations n'est pas disponible pour {} : le logiciel n'estime pas, plutôt que "
            "d'utiliser des taux périmés. Saisissez vos montants dans l'onglet Cotisations.",
            year);
    } else {
        social_scale::ScaleEstimate& e = *scale.estimate;
        r.social_estimate_available = true;
        r.social_cents = e.total_cents;
        r.social_level = e.level;
        // Has to read the lines before they are moved into the report just below. The warning
        // further down follows the estimate's own flag.
        r.social_minima_applied =
            std::any_of(e.lines.begin(), e.lines.end(), [](const auto& l) { return l.minimum_applied; });
        r.social_lines = std::move(e.lines);
        if (!reel) r.social_warnings.emplace_back(kMicroClassicNote);
        if (e.minima_applied) r.social_warnings.emplace_back(kMinimaNote);
        for (std::string& w : e.warnings) r.social_warnings.push_back(std::move(w));
    }

    // Loaded even when the year has no scale, so the forecast income and its base are still
    // reported.
    auto forecast = load_forecast(db, year);
    if (!forecast) return err(std::move(forecast).error());
    if (forecast.value()) {
        // Goes straight to base_of, with no expenses taken off: in the réel regime the stored
        // figure counts as income after expenses, in micro-BNC as receipts.
        const std::int64_t income = *forecast.value();
        r.social_forecast_gross_cents = income;
        r.social_forecast_assiette_cents = base_of(income);
        social_scale::ScaleAnswer f = social_scale::contribution_lines(year, r.social_forecast_assiette_cents);
        if (f) {
            r.social_forecast_cents = f.estimate->total_cents;
            r.social_forecast_minima_applied = f.estimate->minima_applied;
            r.social_forecast_lines = std::move(f.estimate->lines);
        }
    }
    return {};
}

// The micro-social regime: the rates on the receipts, less the ACRE.
Result<void, DomainError> micro_social_estimate(AccountingReport& r, const Db& db, const AccountingParams& p,
                                                bool reel, std::int32_t year, Months& acre) {
    // Only the rate of the contributions is handed over, not that of the CFP. The reductions also
    // go back to the caller, which needs them month by month.
    auto reductions = micro_acre_by_month(db, year, p.cotisations_bp);
    if (!reductions) return err(std::move(reductions).error());
    acre = reductions.value();
    const std::int64_t base = reel ? std::max<std::int64_t>(r.receipts_cents - r.expenses_to_date_cents, 0)
                                   : r.receipts_cents;
    // The two shares are rounded one by one, then the reductions of the twelve months are taken
    // off.
    r.social_cents = rate_share(base, p.cotisations_bp) + rate_share(base, p.cfp_bp) - sum(acre);
    return {};
}

// The deductible and non-deductible CSG and the CRDS of what was paid; a
// stored official amount replaces the deductible estimate unless it exceeds
// the amount paid.
Result<void, DomainError> split_csg(AccountingReport& r, const Db& db, std::int32_t year) {
    const std::int64_t t = r.csg_total_cents;
    const bool current = year >= kCsgRateChange;
    // The points times 200, to stay in whole numbers: 9.7 is 1940 and 6.8 is 1360. The 480 below
    // is 2.4 points, and the 100 left over is the CRDS.
    const std::int64_t whole = current ? 1940 : 1600;
    // Adding half the divisor rounds to the nearest cent. For 10000 cents paid at the current
    // rates this gives 7010, then 2474 for the non-deductible part, which leaves 516 for the CRDS.
    const std::int64_t deductible = ((current ? 1360 : 1020) * t + whole / 2) / whole;
    const std::int64_t non_deductible = (480 * t + whole / 2) / whole;
    r.csg_deductible_estimated_cents = deductible;

    auto official = load_csg_official(db, year);
    if (!official) return err(std::move(official).error());
    r.csg_official = official.value() && official.value()->deductible_cents <= t;
    r.csg_deductible_cents = r.csg_official ? official.value()->deductible_cents : deductible;
    // The CRDS is what the estimate leaves, cut down when the official deductible part leaves
    // less. With 10000 paid and 9800 official, it falls from 516 to 200 and the non-deductible
    // part is 0. The three parts add up to the amount paid in either case.
    r.crds_cents = std::min(t - deductible - non_deductible, t - r.csg_deductible_cents);
    r.csg_non_deductible_cents = t - r.csg_deductible_cents - r.crds_cents;
    return {};
}

Json months_json(const Months& m) { return Json(std::vector<std::int64_t>(m.begin(), m.end())); }

template <class T>
Json opt_json(const std::optional<T>& v) {
    // An absent value becomes null, so the key is still present in the answer.
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// Decides which amounts count as contributions paid and not as running costs. A code added here
// without a branch in Spending::add would land in its unspecified group.
bool is_social_category(std::string_view category) {
    return category == "cotisations_provision" || category == "cotisations_regul" ||
           category == "csg_crds_provision" || category == "csg_crds_regul" || category == "cotisations_sociales";
}

// Has three outcomes: an error when the setting cannot be read, none when it is missing or not a
// whole number, else the amount. A malformed text thus does not stop the report.
DomainResult<std::optional<std::int64_t>> load_forecast(const Db& db, std::int32_t year) {
    auto text = read_setting(db, fmt::format("compta.forecast.{}", year));
    if (!text) return err(std::move(text).error());
    if (!text.value()) return std::optional<std::int64_t>{};
    // An optional sign, then digits only; "-0" is the one negative text kept.
    std::string_view s = *text.value();
    const bool negative = !s.empty() && s.front() == '-';
    // from_chars does not take a plus sign, so the sign is removed by hand.
    if (!s.empty() && (s.front() == '+' || negative)) s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The test on the first character refuses a second sign, as in "+-5", which from_chars would
    // read as -5. Trailing text such as "120abc" fails on the end pointer, and a number too large
    // for 64 bits on the error code.
    if (s.empty() || s.front() < '0' || s.front() > '9' || ec != std::errc() || end != s.data() + s.size() ||
        (negative && v != 0))
        return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{v};
}

DomainResult<AccountingReport> build_report(const Db& db, std::int32_t year, std::string_view today) {
    if (auto rights = require_rights(db); !rights) return err(std::move(rights).error());
    if (year < 2000 || year > 2100) return err(DomainError::invalid("Champ « Année » : entre 2000 et 2100."));
    auto params = load_params(db);
    if (!params) return err(std::move(params).error());
    const AccountingParams& p = params.value();
    // Anything other than these two exact words counts as micro-BNC and as micro-social.
    const bool reel = p.fiscal_regime == "reel";
    const bool classic = p.social_regime == "classique";

    AccountingReport r;
    r.year = year;
    r.regime = p.regime;
    r.social_regime = p.social_regime;

    auto receipts = list_receipts(db, year);
    if (!receipts) return err(std::move(receipts).error());
    for (const Receipt& x : receipts.value()) {
        r.receipts_cents += x.amount_cents;
        r.receipts_by_month[month_index(x.date)] += x.amount_cents;
    }
    r.receipts_count = static_cast<std::int64_t>(receipts.value().size());
    const std::int64_t now = ordinal(today);

    Spending spending{r, {}, 0, 0};
    auto expenses = list_expenses(db, year);
    if (!expenses) return err(std::move(expenses).error());
    for (const Expense& e : expenses.value()) {
        // Other kinds are passed over: assets come in through list_assets and weigh on the year by
        // their depreciation, not their price.
        if (e.kind != "charge" && e.kind != "credit") continue;
        // A credit enters as a negative amount and so lowers its month, its category and, if
        // social, the contributions paid.
        spending.add(e.category, e.expense_date, e.kind == "charge" ? e.amount_cents : -e.amount_cents, false);
    }
    auto occurrences = recurring_occurrences(db, year, today);
    if (!occurrences) return err(std::move(occurrences).error());
    for (const RecurringOccurrence& o : occurrences.value())
        spending.add(o.recurring.category, o.date, o.recurring.amount_cents, true);

    // Takes no year, since an asset bought earlier may still be depreciating in this one.
    auto assets = list_assets(db);
    if (!assets) return err(std::move(assets).error());
    add_assets(r, assets.value(), year, now);
    // Takes the categories away from the running totals, so no expense may be added after this.
    set_categories(r, std::move(spending.categories));
    set_payments(r, receipts.value());

    const std::int64_t receipts_total = r.receipts_cents;
    const std::int64_t allowance = abattement(p, receipts_total);
    // Filled whatever the regime. The 0 holds the place of the amount after contributions, which
    // needs the two rates and is set next. Receipts exactly at the ceiling do not count as over
    // it.
    r.micro = MicroFigures{allowance,
                           receipts_total - allowance,
                           rate_share(receipts_total, p.cotisations_bp),
                           rate_share(receipts_total, p.cfp_bp),
                           0,
                           p.plafond_cents,
                           receipts_total > p.plafond_cents};
    r.micro.after_social_cents = receipts_total - r.micro.cotisations_cents - r.micro.cfp_cents;
    // Has to come before the estimates, which read it. Depreciation is taken from the months, so
    // it stops at today.
    r.expenses_to_date_cents = spending.charges + spending.recurring + sum(r.depreciation_by_month);

    // Stays all zero in the classic regime.
    Months acre{};
    auto estimated = classic ? classic_estimate(r, db, p, reel, year)
                             : micro_social_estimate(r, db, p, reel, year, acre);
    if (!estimated) return err(std::move(estimated).error());

    auto remaining = remaining_social_recurring(db, year, today);
    if (!remaining) return err(std::move(remaining).error());
    r.social_scheduled_remaining_cents = remaining.value();

    for (std::size_t m = 0; m < 12; ++m) {
        const std::int64_t spent = r.charges_by_month[m] + r.recurring_by_month[m] + r.depreciation_by_month[m];
        // The classic scale works on the whole year, so it sets no monthly contributions here.
        if (!classic) {
            // Each month is held at zero on its own, so the months need not add up to the year.
            // With 60000 ahead in January and 30000 behind in February, the monthly bases are
            // 60000 and 0, but the yearly one is 30000.
            const std::int64_t base = reel ? std::max<std::int64_t>(r.receipts_by_month[m] - spent, 0)
                                           : r.receipts_by_month[m];
            r.social_by_month[m] = rate_share(base, p.cotisations_bp) + rate_share(base, p.cfp_bp) - acre[m];
        }
        // Cash flow takes off the contributions paid in the month, the economic result below those
        // estimated on it.
        r.cash_flow_by_month[m] = r.receipts_by_month[m] - spent - r.social_paid_by_month[m];
        r.economic_by_month[m] = r.receipts_by_month[m] - spent - r.social_by_month[m];
    }

    // Needs the full CSG total and must precede the taxable profit, which uses the deductible
    // part.
    if (auto csg = split_csg(r, db, year); !csg) return err(std::move(csg).error());

    // Unlike the expenses to date, this includes social amounts and the depreciation of the whole
    // year.
    r.expenses_total_cents = r.charges_cents + r.recurring_cents + r.depreciation_cents;
    if (!reel) {
        // The allowance stands for all costs, so the recorded expenses play no part.
        r.taxable_profit_cents = receipts_total - allowance;
        r.taxable_source = "paiements";
    } else {
        auto table = social_table::deductible_for_year(db, year);
        if (!table) return err(std::move(table).error());
        if (table.value()) {
            // The contributions paid are already within the expenses; they are added back whole,
            // then the deductible figure of the table is taken off. Receipts of 5000000, expenses
            // of 2000000 with 800000 of them social, and 700000 in the table give 3100000.
            r.taxable_profit_cents =
                receipts_total - r.expenses_total_cents + r.social_paid_cents - *table.value();
            r.taxable_source = "tableau";
        } else {
            // With no table figure, the contributions paid stay deducted and just the CSG and CRDS
            // that are not deductible are added back: 2990 for 10000 paid with 7010 deductible.
            r.taxable_profit_cents =
                receipts_total - r.expenses_total_cents + (r.csg_total_cents - r.csg_deductible_cents);
            r.taxable_source = "paiements";
        }
    }

    // In the classic regime 2027 is shown with the scale of 2026 and marked provisional. The
    // micro-social regime keeps the year asked for and is not marked.
    r.social_scale_year = classic ? std::min(year, kLastScaleYear) : year;
    r.social_scale_provisional = classic && year > kLastScaleYear;
    r.result_cents = receipts_total - r.expenses_total_cents;
    // Both lines start from expenses without contributions, so these are taken off once. With
    // 1000000 received, 200000 spent, 150000 paid and 220000 estimated, cash flow is 650000 and
    // the economic result 580000.
    r.cash_flow_cents = receipts_total - r.expenses_to_date_cents - r.social_paid_cents;
    r.economic_cents = receipts_total - r.expenses_to_date_cents - r.social_cents;
    return r;
}

// The keys are what the reader of the JSON depends on, so renaming a field of the report must not
// change them.
Json to_json(const AccountingReport& r) {
    Json categories = Json::array();
    for (const CategoryTotal& c : r.by_category)
        categories.push_back({{"code", c.code}, {"label", c.label}, {"cents", c.cents}});
    Json assets = Json::array();
    for (const AssetLine& a : r.assets)
        assets.push_back({{"id", a.id},
                          {"label", a.label},
                          {"date", a.date},
                          {"cost_cents", a.cost_cents},
                          {"years", a.years},
                          {"depreciation_cents", a.depreciation_cents},
                          {"cumulated_cents", a.cumulated_cents},
                          {"net_cents", a.net_cents}});
    Json payments = Json::array();
    for (const PaymentTotal& t : r.by_payment)
        payments.push_back({{"method", t.method}, {"label", t.label}, {"cents", t.cents}, {"count", t.count}});
    const MicroFigures& m = r.micro;
    Json micro = {{"abattement_cents", m.abattement_cents}, {"taxable_cents", m.taxable_cents},
                  {"cotisations_cents", m.cotisations_cents}, {"cfp_cents", m.cfp_cents},
                  {"after_social_cents", m.after_social_cents}, {"plafond_cents", m.plafond_cents},
                  {"over_plafond", m.over_plafond}};

    Json o = Json::object();
    o["year"] = r.year;
    o["regime"] = r.regime;
    o["receipts_cents"] = r.receipts_cents;
    o["receipts_count"] = r.receipts_count;
    o["receipts_by_month"] = months_json(r.receipts_by_month);
    o["expenses_by_month"] = months_json(r.expenses_by_month);
    o["charges_cents"] = r.charges_cents;
    o["recurring_cents"] = r.recurring_cents;
    o["depreciation_cents"] = r.depreciation_cents;
    o["expenses_total_cents"] = r.expenses_total_cents;
    o["by_category"] = std::move(categories);
    o["result_cents"] = r.result_cents;
    o["micro"] = std::move(micro);
    o["social_regime"] = r.social_regime;
    o["social_estimate_available"] = r.social_estimate_available;
    o["social_scale_year"] = r.social_scale_year;
    o["social_scale_provisional"] = r.social_scale_provisional;
    o["social_estimate_note"] = opt_json(r.social_estimate_note);
    o["social_gross_cents"] = r.social_gross_cents;
    o["social_assiette_cents"] = r.social_assiette_cents;
    o["social_assiette_kind"] = r.social_assiette_kind;
    o["social_lines"] = social_scale::to_json(r.social_lines);
    // Null when no level was set, as in the micro-social regime or for a year without a scale.
    o["social_level"] = r.social_level ? Json(social_scale::level_text(*r.social_level)) : Json(nullptr);
    o["social_warnings"] = r.social_warnings;
    o["social_minima_applied"] = r.social_minima_applied;
    // Null here means no forecast; the other forecast amounts are plain numbers and cannot tell
    // none from zero.
    o["social_forecast_gross_cents"] = opt_json(r.social_forecast_gross_cents);
    o["social_forecast_assiette_cents"] = r.social_forecast_assiette_cents;
    o["social_forecast_lines"] = social_scale::to_json(r.social_forecast_lines);
    o["social_forecast_cents"] = r.social_forecast_cents;
    o["social_forecast_minima_applied"] = r.social_forecast_minima_applied;
    o["social_scheduled_remaining_cents"] = r.social_scheduled_remaining_cents;
    o["charges_by_month"] = months_json(r.charges_by_month);
    o["recurring_by_month"] = months_json(r.recurring_by_month);
    o["depreciation_by_month"] = months_json(r.depreciation_by_month);
    o["social_by_month"] = months_json(r.social_by_month);
    o["social_paid_by_month"] = months_json(r.social_paid_by_month);
    o["cash_flow_by_month"] = months_json(r.cash_flow_by_month);
    o["economic_by_month"] = months_json(r.economic_by_month);
    o["expenses_to_date_cents"] = r.expenses_to_date_cents;
    o["social_cents"] = r.social_cents;
    o["social_paid_cents"] = r.social_paid_cents;
    o["csg_total_cents"] = r.csg_total_cents;
    o["csg_deductible_cents"] = r.csg_deductible_cents;
    o["csg_non_deductible_cents"] = r.csg_non_deductible_cents;
    o["crds_cents"] = r.crds_cents;
    // Sent beside the deductible amount, so the estimate can still be compared once an official
    // figure has replaced it.
    o["csg_deductible_estimated_cents"] = r.csg_deductible_estimated_cents;
    o["csg_official"] = r.csg_official;
    o["taxable_profit_cents"] = r.taxable_profit_cents;
    o["taxable_source"] = r.taxable_source;
    o["social_provision_cents"] = r.social_provision_cents;
    o["social_regul_cents"] = r.social_regul_cents;
    o["social_unspecified_cents"] = r.social_unspecified_cents;
    o["cash_flow_cents"] = r.cash_flow_cents;
    o["economic_cents"] = r.economic_cents;
    o["assets"] = std::move(assets);
    o["by_payment"] = std::move(payments);
    return o;
}

}  // namespace zuvi::accounting
