/*
 * Compares three pairs of tax and social regimes on the same receipts and expenses.
 * compare_regimes does this for the amounts of the report to date and, when one is stored, for the
 * practitioner's yearly hypothesis; regime_scenario does the arithmetic for one pair. The
 * hypothesis and the tax bracket are settings whose save functions check before writing and answer
 * with freshly loaded values. The bracket is carried along in the result and enters no calculation
 * here, so the net amounts are before income tax.
 */
#include "social/comparison.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "accounting/entries.hpp"
#include "accounting/report.hpp"
#include "base/text.hpp"
#include "db/data.hpp"
#include "social/activity.hpp"
#include "social/gate.hpp"
#include "social/scale.hpp"
#include "social/table.hpp"

namespace zuvi::accounting {

namespace {

using social_scale::rate_share;

// Fiscal regime, then social regime. The order is that of the scenarios in the JSON array, and
// regime_scenario branches on these exact strings.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kScenarios = {{
    {"micro_bnc", "micro_social"},
    {"micro_bnc", "classique"},
    {"reel", "classique"},
}};
// Both load_tmi and save_tmi test against this list. The error text in save_tmi repeats the
// values, so the two change together.
constexpr std::array<std::int64_t, 5> kRates = {0, 11, 30, 41, 45};
constexpr const char* kTmi = "compta.tmi";

// One setting per year, such as "compta.hypothese.2026"; the practitioner part is not included.
std::string hypothesis_key(std::int32_t year) { return "compta.hypothese." + std::to_string(year); }

// A signed decimal with an optional leading sign, digits only, in int64.
std::optional<std::int64_t> parse_int64(std::string_view s) {
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits beyond the int64 range end here: 9223372036854775808 gives no value rather than a
    // wrapped one.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Each scenario receives the same amounts, so differences between them come from the regimes
// alone.
ScenarioSet scenario_set(std::int32_t year, const AccountingParams& p, std::int64_t receipts, std::int64_t expenses) {
    ScenarioSet set{receipts, expenses, {}};
    for (const auto& [fiscal, social] : kScenarios)
        set.scenarios.push_back(regime_scenario(year, p, fiscal, social, receipts, expenses));
    return set;
}

template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Absent optionals become null: the abatement is null outside micro-BNC, and the note is null
// unless the ceiling is exceeded.
Json to_json(const ScenarioSet& set) {
    Json scenarios = Json::array();
    for (const RegimeScenario& s : set.scenarios) {
        Json o = Json::object();
        o["fiscal_regime"] = s.fiscal_regime;
        o["social_regime"] = s.social_regime;
        o["current"] = s.current;
        o["applicable"] = s.applicable;
        o["note"] = opt(s.note);
        o["receipts_cents"] = s.receipts_cents;
        o["expenses_cents"] = s.expenses_cents;
        o["abattement_cents"] = opt(s.abattement_cents);
        o["taxable_cents"] = s.taxable_cents;
        o["social_cents"] = s.social_cents;
        o["social_available"] = s.social_available;
        o["net_cents"] = s.net_cents;
        scenarios.push_back(std::move(o));
    }
    Json o = Json::object();
    o["receipts_cents"] = set.receipts_cents;
    o["expenses_cents"] = set.expenses_cents;
    o["scenarios"] = std::move(scenarios);
    return o;
}

}  // namespace

// Amounts are in cents. Any fiscal regime other than "micro_bnc" is computed on actual expenses,
// and within micro-BNC any social regime other than "micro_social" uses the contribution scale.
RegimeScenario regime_scenario(std::int32_t year, const AccountingParams& p, std::string_view fiscal,
                               std::string_view social, std::int64_t r, std::int64_t e) {
    RegimeScenario s;
    s.fiscal_regime = fiscal;
    s.social_regime = social;
    s.receipts_cents = r;
    s.expenses_cents = e;
    if (fiscal == "micro_bnc") {
        std::int64_t a = std::max(rate_share(r, p.abattement_bp), p.min_abattement_cents);
        // The minimum abatement may exceed the receipts, and the cap keeps the taxable amount from
        // going negative: receipts of 20000 with a minimum of 30500 give an abatement of 20000 and
        // 0 taxable.
        if (r < a) a = r;
        s.abattement_cents = a;
        // Receipts equal to the ceiling still qualify. Above it the scenario is only flagged, and
        // its figures are computed all the same.
        if (r > p.plafond_cents) {
            s.applicable = false;
            s.note = "Recettes au-dessus du plafond du micro-BNC : ce statut n'est pas possible.";
        }
        s.taxable_cents = r - a;
        if (social == "micro_social") {
            // Micro-social dues are taken on the full receipts, before the abatement.
            s.social_cents = rate_share(r, p.cotisations_bp) + rate_share(r, p.cfp_bp);
        } else {
            auto scale = social_scale::contribution_lines(year, std::max<std::int64_t>(r - a, 0));
            // Without a scale for the year the dues are set to 0 and the net leaves them out, so
            // social_available must be read along with both.
            s.social_available = scale.estimate.has_value();
            s.social_cents = scale.estimate ? scale.estimate->total_cents : 0;
        }
    } else {
        // A loss counts as a profit of 0 for the contributions.
        const std::int64_t profit = std::max<std::int64_t>(r - e, 0);
        auto scale = social_scale::contribution_lines(year, rate_share(profit, 7400));
        if (scale.estimate) {
            const std::int64_t total = scale.estimate->total_cents;
            const std::int64_t csg = scale.estimate->csg_crds_cents;
            // The part of the CSG-CRDS that cannot be deducted stays taxable. With a profit of
            // 4000000, dues of 1200000 and 100000 of them not deductible, 1100000 is deducted and
            // 2900000 is taxable.
            const std::int64_t non_deductible = csg - social_table::csg_deductible_share(csg, 2018);
            s.social_cents = total;
            s.taxable_cents = std::max<std::int64_t>(r - e - (total - non_deductible), 0);
        } else {
            s.social_available = false;
            // With no dues known, nothing is deducted and the whole profit is taxable.
            s.taxable_cents = profit;
        }
    }
    // Actual expenses are subtracted under micro-BNC too, although they do not lower its taxable
    // amount. The net can be negative.
    s.net_cents = r - e - s.social_cents;
    // Both regimes must match the parameters, so a pair outside the scenario table leaves none
    // marked as current.
    s.current = fiscal == p.fiscal_regime && social == p.social_regime;
    return s;
}

// Text made of blanks counts as missing, which lets save_hypothesis treat an emptied field like an
// absent one.
std::optional<std::string> trim_optional(const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    std::string out = text::trim(*t);
    if (out.empty()) return std::nullopt;
    return out;
}

// The first failing read ends the comparison with its error. A missing hypothesis is no failure:
// both of its fields stay empty and the rest is still returned.
DomainResult<RegimeComparison> compare_regimes(const Db& db, std::int32_t year, std::string_view today) {
    auto report = build_report(db, year, today);
    if (!report) return err(std::move(report).error());
    auto params = load_params(db);
    if (!params) return err(std::move(params).error());
    RegimeComparison c;
    c.year = year;
    c.to_date = scenario_set(year, params.value(), report->receipts_cents, report->expenses_to_date_cents);
    auto hypothesis = load_hypothesis(db, year);
    if (!hypothesis) return err(std::move(hypothesis).error());
    if (hypothesis.value()) {
        c.hypothesis_input = hypothesis.value();
        c.hypothesis = scenario_set(year, params.value(), hypothesis.value()->receipts_cents,
                                    hypothesis.value()->expenses_cents);
    }
    auto tmi = load_tmi(db);
    if (!tmi) return err(std::move(tmi).error());
    c.tmi_percent = tmi.value();
    return c;
}

// Reads "receipts;expenses" in cents, for instance "5000000;1200000". Content that does not parse,
// or a negative amount, counts as no hypothesis instead of an error, so one bad row does not block
// the comparison.
DomainResult<std::optional<Hypothesis>> load_hypothesis(const Db& db, std::int32_t year) {
    ZUVI_TRY(social::check_rights_and_year(db, year));
    auto stored = read_setting(db, hypothesis_key(year));
    if (!stored) return err(std::move(stored).error());
    if (!stored.value()) return std::optional<Hypothesis>();
    const std::string& t = *stored.value();
    const auto semi = t.find(';');
    if (semi == std::string::npos) return std::optional<Hypothesis>();
    const auto receipts = parse_int64(std::string_view(t).substr(0, semi));
    // A second semicolon would fall in this part and fail the digit test.
    const auto expenses = parse_int64(std::string_view(t).substr(semi + 1));
    if (!receipts || !expenses || *receipts < 0 || *expenses < 0) return std::optional<Hypothesis>();
    return std::optional<Hypothesis>(Hypothesis{*receipts, *expenses});
}

// Two amounts replace the year's hypothesis, two empty fields delete it, and one alone is refused.
// The comparison is then rebuilt from the database, so the answer shows what was stored.
DomainResult<RegimeComparison> save_hypothesis(const Db& db, std::int32_t year,
                                               const std::optional<std::string>& receipts_text,
                                               const std::optional<std::string>& expenses_text,
                                               std::string_view today) {
    ZUVI_TRY(social::check_rights_and_year(db, year));
    const auto receipts = trim_optional(receipts_text);
    const auto expenses = trim_optional(expenses_text);
    if (!receipts && !expenses) {
        ZUVI_TRY(activity::delete_setting(db, hypothesis_key(year)));
    } else if (receipts && expenses) {
        auto r = data::parse_amount_cents("Recettes de l'année", *receipts);
        if (!r) return err(std::move(r).error());
        // Both amounts are parsed before the write, so an error in either leaves the previous
        // hypothesis in place.
        auto e = data::parse_amount_cents("Frais de l'année", *expenses);
        if (!e) return err(std::move(e).error());
        ZUVI_TRY(write_setting(db, hypothesis_key(year), std::to_string(r.value()) + ";" + std::to_string(e.value())));
    } else {
        return err(data::field_error("Hypothèse",
                                     "les recettes et les frais vont ensemble : renseignez les deux, ou aucun"));
    }
    return compare_regimes(db, year, today);
}

// An empty result means no bracket was chosen, or the stored one is not in kRates; 0 is a real
// bracket and is returned as such.
DomainResult<std::optional<std::int64_t>> load_tmi(const Db& db) {
    ZUVI_TRY(require_rights(db));
    auto stored = read_setting(db, kTmi);
    if (!stored) return err(std::move(stored).error());
    if (!stored.value()) return std::optional<std::int64_t>();
    const auto v = parse_int64(*stored.value());
    if (!v || std::find(kRates.begin(), kRates.end(), *v) == kRates.end()) return std::optional<std::int64_t>();
    return v;
}

// No value deletes the setting. The result is read back through load_tmi, so it follows the same
// rules as a later load.
DomainResult<std::optional<std::int64_t>> save_tmi(const Db& db, std::optional<std::int64_t> percent) {
    ZUVI_TRY(require_rights(db));
    if (percent) {
        if (std::find(kRates.begin(), kRates.end(), *percent) == kRates.end())
            return err(data::field_error("Tranche d'imposition", "0, 11, 30, 41 ou 45 %"));
        ZUVI_TRY(write_setting(db, kTmi, std::to_string(*percent)));
    } else {
        ZUVI_TRY(activity::delete_setting(db, kTmi));
    }
    return load_tmi(db);
}

// hypothesis_input and hypothesis are filled together by compare_regimes, so both are objects or
// both null in its results.
Json to_json(const RegimeComparison& c) {
    Json o = Json::object();
    o["year"] = c.year;
    o["to_date"] = to_json(c.to_date);
    if (c.hypothesis_input) {
        Json h = Json::object();
        h["receipts_cents"] = c.hypothesis_input->receipts_cents;
        h["expenses_cents"] = c.hypothesis_input->expenses_cents;
        o["hypothesis_input"] = std::move(h);
    } else {
        o["hypothesis_input"] = nullptr;
    }
    o["hypothesis"] = c.hypothesis ? to_json(*c.hypothesis) : Json(nullptr);
    o["tmi_percent"] = opt(c.tmi_percent);
    return o;
}

}  // namespace zuvi::accounting
