/*
 * Keeps a year's typed charge amounts and derives the deductible and taxable figures from them.
 * Reads flow from load_rows, which returns the stored rows as they are, through build_lines, which
 * lays them on the fixed catalogue, to deductible_sums, which reduces the CSG line to its share.
 * get joins the sums of two years with the accounting report, while deductible_for_year makes the
 * same deductible sum without the report. set checks its input, replaces the year's rows and
 * answers through get, so its figures are read back from the database. Amounts are integer cents
 * throughout.
 */
#include "social/table.hpp"

#include <cstdlib>

#include "accounting/entries.hpp"
#include "accounting/report.hpp"
#include "base/text.hpp"
#include "db/data.hpp"
#include "social/gate.hpp"

namespace zuvi::social_table {

// The keys are also the values of the line column, so renaming one detaches the rows saved under
// the old key and build_lines then shows zero for that line. deductible_sums compares against
// csg_crds by name.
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
    // The magnitude is used because integer division truncates towards zero, so adding half the
    // divisor rounds correctly only for a positive numerator.
    const std::int64_t m = amount < 0 ? -amount : amount;
    // Rates are multiplied by 200 to stay in integers: 5.1 and 8.0 become 1020 and 1600. In 2017,
    // 40 gives (40800 + 800) / 1600 = 26 from an exact 25.5, and -40 gives -26. From 2018 on,
    // 10000 gives 7010.
    const std::int64_t share = year < 2018 ? (m * 1020 + 800) / 1600 : (m * 1360 + 970) / 1940;
    return amount < 0 ? -share : share;
}

// The query sets no order, and a year without rows gives an empty vector rather than an error.
DomainResult<std::vector<SocialTableRow>> load_rows(const Db& db, std::int32_t year) {
    auto rows = db::query(db,
                          "SELECT line, provisional_cents, definitive_cents FROM social_table "
                          "WHERE practitioner_id = ?1 AND year = ?2",
                          {Json(db::acting_practitioner(db)), Json(year)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    // A missing, null or non-integer cell reads as zero, so it does not fail the whole year.
    const auto cents = [](const Row& r, const char* col) -> std::int64_t {
        auto it = r.find(col);
        return it != r.end() && it->second.is_number_integer() ? it->second.get<std::int64_t>() : 0;
    };
    std::vector<SocialTableRow> out;
    out.reserve(rows->size());
    for (const Row& r : rows.value()) {
        auto line = r.find("line");
        // A line that is not text becomes an empty key, which matches nothing in the catalogue;
        // has_amounts still counts its amounts.
        out.push_back({line != r.end() && line->second.is_string() ? line->second.get<std::string>() : std::string(),
                       cents(r, "provisional_cents"), cents(r, "definitive_cents")});
    }
    return out;
}

std::vector<SocialTableLine> build_lines(const std::vector<SocialTableRow>& rows) {
    std::vector<SocialTableLine> out;
    out.reserve(kLines.size());
    // Walking the catalogue instead of the rows gives a line for each key even when nothing is
    // stored. set depends on this when it leaves out lines that are zero.
    for (const auto& c : kLines) {
        SocialTableLine l{std::string(c.key), std::string(c.label), 0, 0, 0};
        for (const SocialTableRow& r : rows) {
            if (r.line != c.key) continue;
            l.provisional_cents = r.provisional_cents;
            l.definitive_cents = r.definitive_cents;
            break;
        }
        // Provisional 10000 and definitive 12000 give 2000. A definitive amount still at zero
        // gives the whole provisional amount as a negative.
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
        // The share is taken once on the difference, not as the difference of two rounded shares:
        // from 2018 on, a CSG regularisation of 2000 counts for 1402.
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
    // None is distinct from zero, which can also come from real amounts that cancel out, such as
    // 500 provisional against a previous regularisation of -500.
    if (!has_amounts(current.value()) && !has_amounts(previous.value())) return std::optional<std::int64_t>();
    // Each part uses the CSG ratio of the year its charges belong to. For 2018, the provisional
    // part takes the newer ratio and the 2017 regularisation the older one.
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

namespace {

bool known_key(std::string_view key) {
    for (const auto& c : kLines)
        if (c.key == key) return true;
    return false;
}

// A blank cell counts as zero; other text is trimmed before parsing.
DomainResult<std::int64_t> amount(std::string_view label, const std::string& typed) {
    const std::string t = text::trim(typed);
    if (t.empty()) return std::int64_t{0};
    return data::parse_amount_cents(label, t);
}

}  // namespace

// Checks the shape only; keys and amounts are checked by set. One bad item rejects the whole
// array, while an empty array gives an empty list, which set treats as clearing the year.
std::optional<std::vector<LineInput>> lines_from_json(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<LineInput> out;
    for (const Json& v : value) {
        LineInput in;
        // Both arrays share one order, so index i pairs a member with its JSON name or its
        // position in the array form.
        std::string LineInput::*const members[] = {&LineInput::key, &LineInput::provisional, &LineInput::definitive};
        constexpr std::string_view names[] = {"key", "provisional", "definitive"};
        if (v.is_array()) {
            if (v.size() != 3) return std::nullopt;
            for (std::size_t i = 0; i < 3; ++i) {
                if (!v[i].is_string()) return std::nullopt;
                in.*members[i] = v[i].get<std::string>();
            }
        } else {
            // With exactly three members and no duplicates, finding the three names below proves
            // that there is no other member.
            if (!v.is_object() || v.size() != 3 || jsonio::has_duplicate(v)) return std::nullopt;
            for (std::size_t i = 0; i < 3; ++i) {
                auto it = v.find(std::string(names[i]));
                if (it == v.end() || !it->is_string()) return std::nullopt;
                in.*members[i] = it->get<std::string>();
            }
        }
        out.push_back(std::move(in));
    }
    return out;
}

Json to_json(const SocialTable& t) {
    Json lines = Json::array();
    for (const SocialTableLine& l : t.lines) lines.push_back(to_json(l));
    Json o = Json::object();
    o["year"] = t.year;
    o["lines"] = std::move(lines);
    o["total_provisional_cents"] = t.total_provisional_cents;
    o["total_definitive_cents"] = t.total_definitive_cents;
    o["total_regularisation_cents"] = t.total_regularisation_cents;
    o["deductible_provisional_cents"] = t.deductible_provisional_cents;
    o["previous_regularisation_cents"] = t.previous_regularisation_cents;
    o["previous_regularisation_deductible_cents"] = t.previous_regularisation_deductible_cents;
    o["previous_table_present"] = t.previous_table_present;
    o["deductible_year_cents"] = t.deductible_year_cents;
    o["non_deductible_cents"] = t.non_deductible_cents;
    o["receipts_cents"] = t.receipts_cents;
    o["expenses_cents"] = t.expenses_cents;
    o["profit_before_social_cents"] = t.profit_before_social_cents;
    o["taxable_cents"] = t.taxable_cents;
    o["filled"] = t.filled;
    o["paid_entries_cents"] = t.paid_entries_cents;
    return o;
}

DomainResult<SocialTable> get(const Db& db, std::int32_t year, std::string_view today) {
    ZUVI_TRY(social::check_rights_and_year(db, year));
    auto rows = load_rows(db, year);
    if (!rows) return err(std::move(rows).error());
    auto previous_rows = load_rows(db, year - 1);
    if (!previous_rows) return err(std::move(previous_rows).error());

    SocialTable t;
    t.year = year;
    t.lines = build_lines(rows.value());
    const DeductibleSums sums = deductible_sums(t.lines, year);
    const DeductibleSums previous = deductible_sums(build_lines(previous_rows.value()), year - 1);
    for (const SocialTableLine& l : t.lines) {
        t.total_provisional_cents += l.provisional_cents;
        t.total_definitive_cents += l.definitive_cents;
        t.total_regularisation_cents += l.regularisation_cents;
    }
    auto report = accounting::build_report(db, year, today);
    if (!report) return err(std::move(report).error());

    t.deductible_provisional_cents = sums.provisional;
    t.previous_regularisation_cents = previous.regularisation;
    t.previous_regularisation_deductible_cents = previous.regularisation_deductible;
    t.previous_table_present = has_amounts(previous_rows.value());
    t.deductible_year_cents = sums.provisional + previous.regularisation_deductible;
    // What is due for the year less what may be deducted, which leaves the CSG remainder. In 2024,
    // provisional 100000 including 10000 of CSG, plus a CSG regularisation of 2000, gives 102000 -
    // (97010 + 1402) = 3588.
    t.non_deductible_cents = t.total_provisional_cents + previous.regularisation - t.deductible_year_cents;
    t.receipts_cents = report->receipts_cents;
    // Social payments found in the entries are taken out here because taxable_cents subtracts the
    // table's deductible amount instead; leaving them in would deduct charges twice.
    t.expenses_cents = report->expenses_total_cents - report->social_paid_cents;
    t.profit_before_social_cents = t.receipts_cents - t.expenses_cents;
    t.taxable_cents = t.profit_before_social_cents - t.deductible_year_cents;
    t.filled = has_amounts(rows.value());
    t.paid_entries_cents = report->social_paid_cents;
    return t;
}

DomainResult<SocialTable> set(const Db& db, std::int32_t year, const std::vector<LineInput>& lines,
                              std::string_view today) {
    ZUVI_TRY(social::check_rights_and_year(db, year));
    struct Checked {
        std::string key;
        std::int64_t provisional, definitive;
    };
    std::vector<Checked> checked;
    for (const LineInput& in : lines) {
        if (!known_key(in.key)) return err(data::field_error("Ligne", "cotisation inconnue"));
        // Refusing repeats keeps one row per key, so the first-match rule in build_lines never has
        // to choose between two typed amounts.
        for (const Checked& c : checked)
            if (c.key == in.key) return err(data::field_error("Ligne", "présente deux fois"));
        auto provisional = amount("Provisionnelles", in.provisional);
        if (!provisional) return err(std::move(provisional).error());
        auto definitive = amount("Définitives", in.definitive);
        if (!definitive) return err(std::move(definitive).error());
        checked.push_back({in.key, provisional.value(), definitive.value()});
    }
    const Json owner(db::acting_practitioner(db));
    auto saved = domain::in_savepoint<Unit>(db, [&]() -> DomainResult<Unit> {
        // The year is cleared first, so a catalogue line absent from the input loses its stored
        // amounts. Callers must send the full table, not just the changed lines.
        auto cleared = db::execute(db, "DELETE FROM social_table WHERE practitioner_id = ?1 AND year = ?2",
                                   {owner, Json(year)});
        if (!cleared) return err(domain::from_db_error(cleared.error()));
        for (const Checked& c : checked) {
            // Zero lines are not stored; build_lines shows them as zero anyway.
            if (c.provisional == 0 && c.definitive == 0) continue;
            auto added = db::execute(db,
                                     "INSERT INTO social_table (practitioner_id, year, line, provisional_cents, "
                                     "definitive_cents) VALUES (?1, ?2, ?3, ?4, ?5)",
                                     {owner, Json(year), Json(c.key), Json(c.provisional), Json(c.definitive)});
            if (!added) return err(domain::from_db_error(added.error()));
        }
        return Unit{};
    });
    if (!saved) return err(std::move(saved).error());
    return get(db, year, today);
}

}  // namespace zuvi::social_table
