/*
 * Turns recurring charges into dated occurrences and splits the cost of equipment over the years.
 * Both functions for recurring charges load them through list_recurring and expand each with
 * expand_recurring: one lists the dates up to the cutoff, the other sums the amounts after it.
 * Dates are compared as text, which follows the calendar only while they have the zero-padded form
 * that format_date writes. Depreciation needs no database and works as the difference of two
 * running totals.
 */
#include "accounting/depreciation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "accounting/accounting.hpp"

namespace zuvi::accounting {

namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint32_t month_length(std::int64_t year, std::int64_t month) {
    if (month == 2) return is_leap(year) ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    return 31;
}

std::string format_date(std::int64_t y, std::int64_t m, std::int64_t d) { return fmt::format("{:04}-{:02}-{:02}", y, m, d); }

// Floor division: month numbers before year 0 still map to their year.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The codes must match those in kCategories; remaining_social_recurring skips a charge with any
// other category.
constexpr std::array<std::string_view, 5> kSocialCategories = {"cotisations_provision", "cotisations_regul",
                                                               "csg_crds_provision", "csg_crds_regul",
                                                               "cotisations_sociales"};

}  // namespace

std::vector<std::string> expand_recurring(std::string_view start_date, const std::optional<std::string>& end_date,
                                          std::string_view frequency, std::string_view first, std::string_view last) {
    std::vector<std::string> out;
    // An unknown frequency must stop here: a step of 0 would yield the same date again and again.
    const std::int64_t step = frequency == "yearly" ? 12 : frequency == "quarterly" ? 3 : frequency == "monthly" ? 1 : 0;
    if (step == 0) return out;
    const SplitDate s = split_date(start_date);
    // Months are numbered from January of year 0, so adding a step crosses year ends by itself.
    // Each date starts from the original day: 2024-01-31 monthly gives 2024-02-29, then
    // 2024-03-31.
    const std::int64_t start_month = 12 * std::int64_t{s.year} + std::int64_t{s.month} - 1;
    // The limit counts steps from start_date, not from first: 2400 monthly steps cover 200 years.
    for (std::int64_t k = 0; k < 2400; ++k) {
        const std::int64_t m = start_month + k * step;
        const std::int64_t y = floor_div(m, 12);
        const std::int64_t month = m - 12 * y + 1;
        const std::string date = format_date(y, month, std::min<std::int64_t>(s.day, month_length(y, month)));
        // Dates only rise with k, so passing last or end_date ends the loop, whereas a date before
        // first is merely skipped. Both ends are inclusive.
        if (date > last) break;
        if (end_date && date > *end_date) break;
        if (date < first) continue;
        out.push_back(date);
    }
    return out;
}

DomainResult<std::vector<RecurringOccurrence>> recurring_occurrences(const Db& db, std::int32_t year,
                                                                     std::string_view cutoff) {
    const std::string first = first_day(year);
    const std::string last = std::min(last_day(year), std::string(cutoff));
    auto charges = list_recurring(db);
    if (!charges) return err(std::move(charges).error());
    std::vector<RecurringOccurrence> out;
    for (const Recurring& r : charges.value())
        for (std::string& date : expand_recurring(r.start_date, r.end_date, r.frequency, first, last))
            out.push_back(RecurringOccurrence{std::move(date), r});
    // Stable, so charges due on the same day stay in the order list_recurring gave them.
    std::stable_sort(out.begin(), out.end(),
                     [](const RecurringOccurrence& a, const RecurringOccurrence& b) { return a.date < b.date; });
    return out;
}

DomainResult<std::int64_t> remaining_social_recurring(const Db& db, std::int32_t year, std::string_view cutoff) {
    const std::string last = last_day(year);
    // From 31 December on nothing remains, and the answer is 0 without reading the charges.
    if (!(cutoff < last)) return std::int64_t{0};
    const SplitDate c = split_date(cutoff);
    std::string first;
    // Finds the day after the cutoff, so that a charge due on the cutoff itself is left out:
    // 2025-04-30 gives 2025-05-01. A cutoff in an earlier year starts at 1 January.
    if (c.year < year) {
        first = first_day(year);
    } else if (c.day < month_length(c.year, c.month)) {
        first = format_date(c.year, c.month, c.day + 1);
    } else if (c.month < 12) {
        first = format_date(c.year, c.month + 1, 1);
    } else {
        first = format_date(std::int64_t{c.year} + 1, 1, 1);
    }
    auto charges = list_recurring(db);
    if (!charges) return err(std::move(charges).error());
    std::int64_t total = 0;
    for (const Recurring& r : charges.value()) {
        if (std::find(kSocialCategories.begin(), kSocialCategories.end(), r.category) == kSocialCategories.end())
            continue;
        const auto dates = expand_recurring(r.start_date, r.end_date, r.frequency, first, last);
        total += static_cast<std::int64_t>(dates.size()) * r.amount_cents;
    }
    return total;
}

DomainResult<std::vector<Expense>> list_assets(const Db& db) {
    return read_expenses(db, "WHERE kind = 'immobilisation' AND practitioner_id = ?1 ORDER BY expense_date",
                         {Json(db::acting_practitioner(db))});
}

// For 120000 cents acquired on 2024-07-01 over 3 years, the running totals are 20000, 60000,
// 100000 and 120000, so the shares from 2024 to 2027 are 20000, 40000, 40000 and 20000.
std::int64_t depreciation_for_year(std::int64_t cost_cents, std::string_view acquired, std::int64_t years,
                                   std::int32_t year) {
    const SplitDate a = split_date(acquired);
    const std::int64_t life = 360 * std::max<std::int64_t>(years, 1);
    // Days used up by the end of year z, the acquisition day counted.
    const auto cumulative = [&](std::int64_t z) {
        // An acquisition on 1 January gives 360 days in its first year, one on 30 or 31 December
        // gives 1. The clamp makes years before the purchase and after the end of life yield a
        // share of 0.
        const std::int64_t days = (z - a.year) * 360 - 30 * std::int64_t{a.month} -
                                  std::min<std::int64_t>(a.day, 30) + 391;
        return cost_cents * std::clamp<std::int64_t>(days, 0, life) / life;
    };
    // Each total is rounded down, but subtracting neighbours cancels the rounding over the whole
    // life; rounding each share by itself could lose cents.
    return cumulative(year) - cumulative(std::int64_t{year} - 1);
}

}  // namespace zuvi::accounting
