#pragma once
// The practitioner's social charges table: provisional and definitive
// amounts of nine lines per year, and the contributions deductible in a
// year (its provisional amounts plus the previous year's regularisation,
// the CSG-CRDS line for its deductible share only). Acts on the acting
// practitioner's rows; runs under the session lock its caller holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::social_table {

struct CatalogueLine {
    std::string_view key;
    std::string_view label;
};
extern const std::array<CatalogueLine, 9> kLines;

struct SocialTableRow {
    std::string line;
    std::int64_t provisional_cents = 0;
    std::int64_t definitive_cents = 0;
};

struct SocialTableLine {
    std::string key;
    std::string label;
    std::int64_t provisional_cents = 0;
    std::int64_t definitive_cents = 0;
    std::int64_t regularisation_cents = 0;
};

struct DeductibleSums {
    std::int64_t provisional = 0;               // CSG-CRDS at its deductible share
    std::int64_t regularisation = 0;            // as they are
    std::int64_t regularisation_deductible = 0; // CSG-CRDS at its deductible share
};

// The deductible share of a CSG-CRDS amount: 5.1 of 8.0 points before
// 2018, 6.8 of 9.7 after; halves away from zero, the sign kept.
std::int64_t csg_deductible_share(std::int64_t amount, std::int32_t year);

[[nodiscard]] DomainResult<std::vector<SocialTableRow>> load_rows(const Db& db, std::int32_t year);
// The nine lines in catalogue order; the first row of a key gives its
// amounts, rows of other keys are ignored.
std::vector<SocialTableLine> build_lines(const std::vector<SocialTableRow>& rows);
DeductibleSums deductible_sums(const std::vector<SocialTableLine>& lines, std::int32_t year);
// Whether any row, of a catalogue key or not, holds a non-zero amount.
bool has_amounts(const std::vector<SocialTableRow>& rows);
// None when neither the year nor the one before holds an amount.
[[nodiscard]] DomainResult<std::optional<std::int64_t>> deductible_for_year(const Db& db, std::int32_t year);

Json to_json(const SocialTableLine& line);

}  // namespace zuvi::social_table
