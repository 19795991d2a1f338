#include "social/table.hpp"

#include <cstdlib>

namespace zuvi::social_table {

const std::array<CatalogueLine, 9> kLines = {{
    {"maladie", "Maladie"},
    {"ij", "Indemnités journalières"},
    {"af", "Allocations familiales"},
    {"retraite_base_1", "Retraite de base 1"},
    {"retraite_base_2", "Retraite de base 2"},
    {"retraite_comp", "Retraite complémentaire"},
    {"invalidite_deces", "Invalidité-décès"},
    {"cfp", "Contribution à la formation professionnelle"},
    {"csg_crds", "CSG/CRDS"},
}};

std::int64_t csg_deductible_share(std::int64_t amount, std::int32_t year) {
    const std::int64_t m = amount < 0 ? -amount : amount;
    const std::int64_t share = year < 2018 ? (m * 1020 + 800) / 1600 : (m * 1360 + 970) / 1940;
    return amount < 0 ? -share : share;
}

DomainResult<std::vector<SocialTableRow>> load_rows(const Db& db, std::int32_t year) {
    auto rows = db::query(db,
                          "SELECT line, provisional_cents, definitive_cents FROM social_table "
                          "WHERE practitioner_id = ?1 AND year = ?2",
                          {Json(db::acting_practitioner(db)), Json(year)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    const auto cents = [](const Row& r, const char* col) -> std::int64_t {
        auto it = r.find(col);
        return it != r.end() && it->second.is_number_integer() ? it->second.get<std::int64_t>() : 0;
    };
    std::vector<SocialTableRow> out;
    out.reserve(rows->size());
    for (const Row& r : rows.value()) {
        auto line = r.find("line");
        out.push_back({line != r.end() && line->second.is_string() ? line->second.get<std::string>() : std::string(),
                       cents(r, "provisional_cents"), cents(r, "definitive_cents")});
    }
    return out;
}

std::vector<SocialTableLine> build_lines(const std::vector<SocialTableRow>& rows) {
    std::vector<SocialTableLine> out;
    out.reserve(kLines.size());
    for (const auto& c : kLines) {
        SocialTableLine l{std::string(c.key), std::string(c.label), 0, 0, 0};
        for (const SocialTableRow& r : rows) {
            if (r.line != c.key) continue;
            l.provisional_cents = r.provisional_cents;
            l.definitive_cents = r.definitive_cents;
            break;
        }
        l.regularisation_cents = l.definitive_cents - l.provisional_cents;
        out.push_back(std::move(l));
    }
    return out;
}

DeductibleSums deductible_sums(const std::vector<SocialTableLine>& lines, std::int32_t year) {
    DeductibleSums s;
    for (const SocialTableLine& l : lines) {
        const bool csg = l.key == "csg_crds";
        s.provisional += csg ? csg_deductible_share(l.provisional_cents, year) : l.provisional_cents;
        s.regularisation += l.regularisation_cents;
        s.regularisation_deductible += csg ? csg_deductible_share(l.regularisation_cents, year) : l.regularisation_cents;
    }
    return s;
}

bool has_amounts(const std::vector<SocialTableRow>& rows) {
    for (const SocialTableRow& r : rows)
        if (r.provisional_cents != 0 || r.definitive_cents != 0) return true;
    return false;
}

DomainResult<std::optional<std::int64_t>> deductible_for_year(const Db& db, std::int32_t year) {
    auto current = load_rows(db, year);
    if (!current) return err(std::move(current).error());
    auto previous = load_rows(db, year - 1);
    if (!previous) return err(std::move(previous).error());
    if (!has_amounts(current.value()) && !has_amounts(previous.value())) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(deductible_sums(build_lines(current.value()), year).provisional +
                                       deductible_sums(build_lines(previous.value()), year - 1).regularisation_deductible);
}

Json to_json(const SocialTableLine& l) {
    Json o = Json::object();
    o["key"] = l.key;
    o["label"] = l.label;
    o["provisional_cents"] = l.provisional_cents;
    o["definitive_cents"] = l.definitive_cents;
    o["regularisation_cents"] = l.regularisation_cents;
    return o;
}

}  // namespace zuvi::social_table
