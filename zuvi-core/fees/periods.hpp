#pragma once
// Statement periods of the relations, the drafts of the ended ones and the
// recomputation of a draft. Needs the session lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "db/db.hpp"
#include "fees/relations.hpp"
#include "fees/statements.hpp"

namespace zuvi::fees {

// Most periods of one relation looked at by one generation.
inline constexpr int kMaxPeriods = 600;

// A run of days, both ends included.
struct Span {
    std::string first;
    std::string last;
};

// The calendar month, or quarter for "quarterly", holding `date`.
Span period_bounds(std::string_view date, std::string_view periodicity);
// The relation's period holding `date`, cut to its start and end dates.
Span effective_bounds(const FeeRelation& r, const Span& period);
// The days of `bounds` that none of `covered` (sorted by first day) holds,
// as runs in date order.
std::vector<Span> uncovered_runs(const Span& bounds, const std::vector<Span>& covered);
// The practitioner's statements of every status as spans, by first day.
[[nodiscard]] DomainResult<std::vector<Span>> statement_spans(const Db& db, std::string_view practitioner_id);
// A fixed sum pays for one month, or one quarter: the period holding the
// first day of its statement under the periodicity that statement was cut
// under, kept with it whatever its relation says later. A statement takes
// the fixed sum only when no other statement not cancelled carrying one pays
// for a period sharing a day with its own (the same month or quarter, or a
// month in the quarter); so no day is paid for twice, and one already cut
// keeps its sum. After a change of periodicity this gives:
// - monthly to quarterly: the months cut keep their sums; the rest of a
//   quarter they began is drafted as one statement without a fixed sum (the
//   quarter's sum would pay again for those months); the next whole quarter
//   carries one;
// - quarterly to monthly: a quarterly sum pays for its whole quarter, so
//   days of it drafted later as months (its end date moved later) carry
//   none; the months of the next quarters carry theirs.
// A cancelled statement pays for nothing: its days stay with it, and a draft
// sharing its period may take the sum.
struct Charge {
    std::string id;
    Span period;  // the month or quarter the sum pays for
    std::string first_day;
    // Validated, or a draft without relation: what it carries stays.
    bool settled = false;
    bool carries = false;  // it holds (once settled: is to hold) a fixed sum
};
// Which of `statements` carry the fixed sum, decided for all at once, so
// that the answer never depends on which one is judged first: what the
// settled ones carry stays; then the drafts holding a sum keep it, by first
// day, unless one kept before pays for a period sharing a day with theirs
// (of two sums an older version left in one period, the first stays); then
// the drafts without one take it, by first day, where nothing kept pays for
// their period. Deciding again from the answer gives the same answer.
void settle_fixed_sums(std::vector<Charge>& statements);
// The practitioner's statements not cancelled, with the fixed sums settled.
[[nodiscard]] DomainResult<std::vector<Charge>> fixed_sums(const Db& db, std::string_view practitioner_id);
// The computation's request for `r` over new days `days`, cut under r's
// periodicity, with the fixed sum when no statement of `settled` carrying
// one pays for a period sharing a day with theirs.
ComputeRequest request_for(const FeeRelation& r, const Span& days, const std::vector<Charge>& settled);
// The same for a draft's own days, with the fixed sum when `settled` gives
// it one.
ComputeRequest request_for(const FeeRelation& r, const FeeStatement& draft, const std::vector<Charge>& settled);

// Recomputes the drafts whose terms, VAT decision or fixed sum (settled for
// all the practitioner's statements at once) the relation, the settings or
// the other statements have changed, then drafts the uncovered days of every
// period ended before `today`; the number of drafts made. A second call
// right after changes no figure.
[[nodiscard]] DomainResult<std::int64_t> generate(const Db& db, std::string_view today);
// Rewrites a draft's terms and amounts from its relation's current terms,
// with the fixed sum the practitioner's statements settled together give it.
[[nodiscard]] DomainResult<FeeStatement> recompute(const Db& db, std::string_view id);

}  // namespace zuvi::fees
