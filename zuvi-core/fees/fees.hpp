#pragma once
// Fee relations between the titulaire and the other practitioners.
// Runs under the session lock its caller holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/result.hpp"

namespace zuvi::fees {

// Brings the practitioner's newest fee relation in line with the saved
// profile: kind from the role, the profile's dates (the relation's own start
// date when the profile has none); a collaboration also gets collects
// "praticien" and VAT qualification "a_verifier". Without a relation nothing
// happens; a profile that cannot carry one (titulaire role, end before start,
// profile unreadable) leaves it unchanged and is no failure. Fails only when
// reading or writing the relation fails. Writes no journal row.
[[nodiscard]] Result<void, DomainError> sync_relation_with_practitioner(const Db& db, std::string_view practitioner_id);

// One fee line of a practitioner's receipts: a rétrocession paid back to
// him, or, for the titulaire, a sum another practitioner paid.
struct FeeReceipt {
    std::string reference;
    std::string date;
    std::string label;
    std::string practitioner_name;
    std::int64_t amount_cents = 0;  // before VAT for a sum received
    std::int64_t vat_cents = 0;
};

// The year's fee lines of `practitioner_id`: the validated statements where
// the titulaire collected, then (titulaire only) the sums received. Reads
// only; no rights check, the caller passes whose receipts these are.
[[nodiscard]] DomainResult<std::vector<FeeReceipt>> received_as_receipts(const Db& db, std::int32_t year,
                                                                         std::string_view practitioner_id);

}  // namespace zuvi::fees
