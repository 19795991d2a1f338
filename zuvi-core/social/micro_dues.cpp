/*
 * Works out micro-social dues per declaration period and the ACRE saving per month or year.
 * micro_dues derives the previous and current periods from today's date, then period_dues fills
 * each one from receipts, expenses, recurring charges and depreciation, stopping at today. The
 * yearly functions instead take every receipt of the year that lies in the ACRE window. All
 * amounts are integer cents, and dates are compared as text, which works because year, month and
 * day come in that order with fixed widths.
 */
#include "social/micro_dues.hpp"

#include <algorithm>

#include "accounting/accounting.hpp"
#include "accounting/depreciation.hpp"
#include "accounting/entries.hpp"
#include "accounting/expenses.hpp"
#include "accounting/ledger.hpp"
#include "accounting/params.hpp"
#include "accounting/report.hpp"
#include "social/activity.hpp"
#include "social/scale.hpp"

namespace zuvi::accounting {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                      "juillet", "août",    "septembre", "octobre", "novembre",
                                                      "décembre"};

// A quarter of the contributions, to the cent, halves up.
std::int64_t acre_cut(std::int64_t amount, std::int64_t bp) { return (social_scale::rate_share(amount, bp) + 2) / 4; }

// Keeps the index within 0 to 11 whatever the date holds: month 0 counts as January and anything
// above 12 as December.
std::size_t month_index(std::string_view date) {
    const auto m = split_date(date).month;
    return m == 0 ? 0 : std::min<std::uint32_t>(m, 12) - 1;
}

// Day number in a calendar of 30-day months and 360-day years, in which the 31st counts as the
// 30th. From 1 January to 31 March is 120 - 31 + 1 = 90 days, so every full quarter weighs the
// same in the depreciation.
std::int64_t ordinal(std::string_view date) {
    const auto p = split_date(date);
    return 360 * static_cast<std::int64_t>(p.year) + 30 * static_cast<std::int64_t>(p.month) +
           std::min<std::int64_t>(p.day, 30);
}

// Both ends are included; a range whose start is after its end sums to 0.
std::int64_t receipts_between(const std::vector<Receipt>& receipts, std::string_view from, std::string_view to) {
    std::int64_t sum = 0;
    for (const Receipt& r : receipts)
        if (r.date >= from && r.date <= to) sum += r.amount_cents;
    return sum;
}

// Both months are included, run from 1 to 12 and lie in the same year; for a monthly period they
// are equal.
struct Span {
    std::int32_t year;
    std::int64_t first, last;  // months
};

DomainResult<MicroDuesPeriod> period_dues(const Db& db, const AccountingParams& params, const Span& s,
                                          const std::string& to, const std::string& due, std::string_view today) {
    using activity::format_date;
    MicroDuesPeriod p;
    p.period = params.micro_period;
    p.from = format_date(s.year, s.first, 1);
    p.to = to;
    p.due_date = due;
    // A period whose last day is today is still in progress.
    p.in_progress = to >= today;
    // July as first month gives (7 - 1) / 3 + 1 = 3, hence T3; a monthly period takes the month's
    // name instead.
    p.label = params.micro_period == "quarterly" ? "T" + std::to_string((s.first - 1) / 3 + 1) + " " + std::to_string(s.year)
                                                 : std::string(kMonths[s.first - 1]) + " " + std::to_string(s.year);
    // For a running period every sum below stops at today, so entries dated later stay out even
    // though they fall before the period's end.
    const std::string end = to <= today ? to : std::string(today);

    auto receipts = list_receipts(db, s.year);
    if (!receipts) return err(std::move(receipts).error());
    const std::int64_t r = receipts_between(receipts.value(), p.from, end);

    std::int64_t e = 0;
    auto expenses = list_expenses(db, s.year);
    if (!expenses) return err(std::move(expenses).error());
    for (const Expense& x : expenses.value()) {
        // Social categories are skipped here and among the recurring charges, so the profit is the
        // one before contributions, which have their own field. A credit lowers the expenses.
        if ((x.kind != "charge" && x.kind != "credit") || is_social_category(x.category)) continue;
        if (x.expense_date < p.from || x.expense_date > end) continue;
        e += x.kind == "charge" ? x.amount_cents : -x.amount_cents;
    }
    auto occurrences = recurring_occurrences(db, s.year, today);
    if (!occurrences) return err(std::move(occurrences).error());
    for (const RecurringOccurrence& o : occurrences.value())
        if (!is_social_category(o.recurring.category) && o.date >= p.from && o.date <= end)
            e += o.recurring.amount_cents;
    const std::int64_t n_end = ordinal(end), n_from = ordinal(p.from);
    if (n_end >= n_from) {
        auto assets = list_assets(db);
        if (!assets) return err(std::move(assets).error());
        for (const Expense& a : assets.value()) {
            const std::int64_t c = a.amount_cents;
            // An asset without a duration is spread over one year.
            const std::int64_t t = 360 * a.amort_years.value_or(1);
            const std::int64_t acquired = ordinal(a.expense_date);
            const std::int64_t u = std::clamp<std::int64_t>(n_end + 1 - acquired, 0, t);
            const std::int64_t b = std::clamp<std::int64_t>(n_from - acquired, 0, t);
            // The share of the period is what has been written off by its end less what had been
            // written off before its start, so the truncated shares of successive periods still
            // add up to the full price. For 360000 cents over three years from 1 January, the
            // second quarter gives 360000 * 180 / 1080 - 360000 * 90 / 1080 = 30000. The clamps
            // yield 0 before the purchase and after the last year.
            e += c * u / t - c * b / t;
        }
    }

    auto window = activity::acre_period(db);
    if (!window) return err(std::move(window).error());
    if (window.value()) {
        // The ledger read above: nothing changes it under the session lock.
        const std::string& ws = window.value()->start;
        const std::string& we = window.value()->end;
        // The reduction covers the overlap of the period and the ACRE window; without an overlap
        // it is 0.
        const std::string lo = std::max(p.from, ws);
        const std::string hi = std::min(end, we);
        p.acre_reduction_cents = lo <= hi ? acre_cut(receipts_between(receipts.value(), lo, hi), params.cotisations_bp) : 0;
    }
    p.receipts_cents = r;
    p.expenses_cents = e;
    p.profit_cents = r - e;
    // The two rates are rounded separately, and the reduction was computed from the first alone,
    // so the cfp_bp share is paid in full. With 400000 cents of receipts inside the window and a
    // first rate of 2000 bp, 80000 is due and 20000 comes off.
    p.contributions_cents = social_scale::rate_share(r, params.cotisations_bp) +
                            social_scale::rate_share(r, params.cfp_bp) - p.acre_reduction_cents;
    return p;
}

}  // namespace

Json to_json(const MicroDuesPeriod& p) {
    Json o = Json::object();
    o["period"] = p.period;
    o["label"] = p.label;
    o["from"] = p.from;
    o["to"] = p.to;
    o["due_date"] = p.due_date;
    o["in_progress"] = p.in_progress;
    o["receipts_cents"] = p.receipts_cents;
    o["expenses_cents"] = p.expenses_cents;
    o["profit_cents"] = p.profit_cents;
    o["contributions_cents"] = p.contributions_cents;
    o["acre_reduction_cents"] = p.acre_reduction_cents;
    return o;
}

DomainResult<std::vector<MicroDuesPeriod>> micro_dues(const Db& db, std::string_view today) {
    ZUVI_TRY(require_rights(db));
    auto params = load_params(db);
    if (!params) return err(std::move(params).error());
    std::vector<MicroDuesPeriod> out;
    if (params->social_regime != "micro_social") return out;

    const bool quarterly = params->micro_period == "quarterly";
    const auto t = split_date(today);
    const std::int64_t y = t.year, m = t.month;
    // First month of the running quarter: August gives 3 * (7 / 3) + 1 = 7.
    const std::int64_t first = quarterly ? 3 * ((m - 1) / 3) + 1 : m;
    // Counts months from year 0 so that stepping back one period crosses New Year without a
    // special case. In February 2026 the quarter starts at 24312; less 3 is 24309, which divides
    // into year 2025 and remainder 9, thus October to December.
    const std::int64_t k = 12 * y + first - 1 - (quarterly ? 3 : 1);
    const std::int64_t r = k % 12;
    const Span previous{static_cast<std::int32_t>(k / 12), quarterly ? 3 * (r / 3) + 1 : r + 1,
                        quarterly ? 3 * (r / 3) + 3 : r + 1};
    const Span current{static_cast<std::int32_t>(y), first, quarterly ? first + 2 : first};

    using activity::format_date;
    using activity::month_length;
    for (const Span* s : {&previous, &current}) {
        const std::string to = format_date(s->year, s->last, month_length(s->year, s->last));
        // Payment is due on the last day of the month after the period, so a period ending in
        // December is due in January of the next year.
        const std::int64_t dy = s->last == 12 ? s->year + 1 : s->year;
        const std::int64_t dm = s->last == 12 ? 1 : s->last + 1;
        const std::string due = format_date(dy, dm, month_length(dy, dm));
        // A payment due today is still listed; it disappears the day after. The current period is
        // kept in every case.
        if (s == &previous && due < today) continue;
        auto p = period_dues(db, params.value(), *s, to, due, today);
        if (!p) return err(std::move(p).error());
        out.push_back(std::move(p.value()));
    }
    return out;
}

DomainResult<std::array<std::int64_t, 12>> micro_acre_by_month(const Db& db, std::int32_t year, std::int64_t rate_bp) {
    std::array<std::int64_t, 12> out{};
    auto window = activity::acre_period(db);
    if (!window) return err(std::move(window).error());
    if (!window.value()) return out;
    auto receipts = list_receipts(db, year);
    if (!receipts) return err(std::move(receipts).error());
    std::array<std::int64_t, 12> totals{};
    for (const Receipt& r : receipts.value())
        if (r.date >= window.value()->start && r.date <= window.value()->end)
            totals[month_index(r.date)] += r.amount_cents;
    // Each month is rounded by itself, so the months of a quarter can differ by a few cents from
    // the single cut period_dues makes. Months outside the window give 0.
    for (std::size_t i = 0; i < 12; ++i) out[i] = acre_cut(totals[i], rate_bp);
    return out;
}

DomainResult<std::int64_t> micro_acre_year(const Db& db, std::int32_t year) {
    auto params = load_params(db);
    if (!params) return err(std::move(params).error());
    if (params->social_regime != "micro_social") return std::int64_t{0};
    auto months = micro_acre_by_month(db, year, params->cotisations_bp);
    if (!months) return err(std::move(months).error());
    std::int64_t sum = 0;
    // Adding the rounded months keeps the total equal to the sum of the monthly figures.
    for (std::int64_t v : months.value()) sum += v;
    return sum;
}

}  // namespace zuvi::accounting
