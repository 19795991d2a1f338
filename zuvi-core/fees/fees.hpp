#pragma once
// Fee relations between the titulaire and the other practitioners.
// Runs under the session lock its caller holds.
#include <string_view>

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

}  // namespace zuvi::fees
