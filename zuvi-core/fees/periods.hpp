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
// The practitioner's statements that carry a fixed sum and are not
// cancelled, `except_id` left out, as spans.
[[nodiscard]] DomainResult<std::vector<Span>> fixed_spans(const Db& db, std::string_view practitioner_id,
                                                          std::string_view except_id = {});
// The computation's request for `r` over the days of `days`. The fixed sum
// belongs to the period of r's periodicity that holds `days`: it is left
// out when one of `charged` (from fixed_spans) lies in that period already.
ComputeRequest request_for(const FeeRelation& r, const Span& days, const std::vector<Span>& charged);

// Recomputes the drafts whose terms or VAT decision the relation or the
// settings have changed, then drafts the uncovered days of every period
// ended before `today`; the number of drafts made.
[[nodiscard]] DomainResult<std::int64_t> generate(const Db& db, std::string_view today);
// Rewrites a draft's terms and amounts from its relation's current terms.
[[nodiscard]] DomainResult<FeeStatement> recompute(const Db& db, std::string_view id);

}  // namespace zuvi::fees
