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

// ---- the page's view and entry ---------------------------------------------

struct SocialTable {
    std::int32_t year = 0;
    std::vector<SocialTableLine> lines;
    std::int64_t total_provisional_cents = 0;
    std::int64_t total_definitive_cents = 0;
    std::int64_t total_regularisation_cents = 0;
    std::int64_t deductible_provisional_cents = 0;
    std::int64_t previous_regularisation_cents = 0;
    std::int64_t previous_regularisation_deductible_cents = 0;
    bool previous_table_present = false;
    std::int64_t deductible_year_cents = 0;
    std::int64_t non_deductible_cents = 0;
    std::int64_t receipts_cents = 0;
    std::int64_t expenses_cents = 0;
    std::int64_t profit_before_social_cents = 0;
    std::int64_t taxable_cents = 0;
    bool filled = false;
    std::int64_t paid_entries_cents = 0;
};

// One typed line; an empty amount text means none.
struct LineInput {
    std::string key;
    std::string provisional;
    std::string definitive;
};

// An array of objects with exactly the three text members (or arrays of the
// three texts); anything else gives none.
std::optional<std::vector<LineInput>> lines_from_json(const Json& value);
Json to_json(const SocialTable& t);

// Rights, year, both years' rows, then the year report.
[[nodiscard]] DomainResult<SocialTable> get(const Db& db, std::int32_t year, std::string_view today);
// Every line checked before anything is written; the year's rows replaced
// in one transaction; answers get. A failing report after the save leaves
// the saved rows.
[[nodiscard]] DomainResult<SocialTable> set(const Db& db, std::int32_t year, const std::vector<LineInput>& lines,
                                            std::string_view today);

}  // namespace zuvi::social_table
