#pragma once
// The titulaire's agreement with each collaborator or replacement: the
// formula, the periods and the VAT standing. Kind and dates always follow
// the practitioner's profile. Needs the session lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi::fees {

struct FeeRelation {
    std::string id;
    std::string practitioner_id;
    std::string kind;      // "remplacement", "collaboration"
    std::string collects;  // "praticien", "titulaire"
    std::string start_date;
    std::optional<std::string> end_date;
    std::string periodicity;  // "monthly", "quarterly"
    std::int64_t percent_bp = 0;
    std::int64_t fixed_cents = 0;
    std::int64_t per_consult_cents = 0;
    std::string amount_mode;  // "ht", "ttc"
    std::string vat_qualification;
};

struct RelationInput {
    std::string practitioner_id;
    std::string collects;
    std::string periodicity;
    std::int64_t percent_bp = 0;
    std::int64_t fixed_cents = 0;
    std::int64_t per_consult_cents = 0;
    std::string amount_mode;
    std::string vat_qualification;
};

struct RelationTerms {
    std::string kind;
    std::string start_date;
    std::optional<std::string> end_date;
};

struct ValidatedRelation {
    std::string practitioner_id;
    std::string kind;
    std::string collects;
    std::string start_date;
    std::optional<std::string> end_date;
    std::string periodicity;
    std::string amount_mode;
    std::string vat_qualification;
    std::int64_t percent_bp = 0;
    std::int64_t fixed_cents = 0;
    std::int64_t per_consult_cents = 0;
};

// Strict: no undeclared or repeated member; the array form holds seven or
// eight values in field order.
Result<RelationInput, std::string> read_relation_input(const Json& value);
Json to_json(const FeeRelation& r);

[[nodiscard]] DomainResult<std::vector<FeeRelation>> list_relations(const Db& db);
[[nodiscard]] DomainResult<FeeRelation> create_relation(const Db& db, const RelationInput& in);
[[nodiscard]] DomainResult<FeeRelation> update_relation(const Db& db, std::string_view id, const RelationInput& in);
[[nodiscard]] Result<void, DomainError> delete_relation(const Db& db, std::string_view id);

// Brings the practitioner's newest relation in line with the saved profile.
// A profile that cannot carry one leaves it unchanged and is no failure;
// fails only when reading or writing the relation fails. No journal row.
[[nodiscard]] Result<void, DomainError> sync_relation_with_practitioner(const Db& db,
                                                                        std::string_view practitioner_id);

[[nodiscard]] DomainResult<FeeRelation> get_relation(const Db& db, std::string_view id);
[[nodiscard]] DomainResult<std::optional<FeeRelation>> relation_for_practitioner(const Db& db,
                                                                                 std::string_view practitioner_id);
FeeRelation relation_from_row(const Row& row);
// Kind and dates from the profile; `existing` gives the start date when the
// profile has none.
[[nodiscard]] DomainResult<RelationTerms> relation_terms(const Db& db, std::string_view practitioner_id,
                                                         const FeeRelation* existing);
[[nodiscard]] DomainResult<ValidatedRelation> check_relation(const Db& db, const RelationInput& in,
                                                             const FeeRelation* changed);

}  // namespace zuvi::fees
