/*
 * Reads, checks and stores one practitioner's accounting parameters as separate text settings. The
 * form arrives as JSON through params_input_from_json; save_params checks it, derives the regimes
 * left blank and writes the rows, then answers with load_params. load_params rebuilds the whole
 * set from the rows, falling back to defaults for values it cannot use. The fiscal regime leads:
 * the regime word is derived from it, and the social regime must be compatible with it.
 */
#include "accounting/params.hpp"

#include <array>
#include <charconv>

#include "accounting/entries.hpp"
#include "db/data.hpp"
#include "db/settings.hpp"
#include "db/records.hpp"

namespace zuvi::accounting {

namespace {

std::string full_key(const Db& db, std::string_view name) {
    // For a practitioner id "p1", the name "compta.cfp_bp" becomes "compta.cfp_bp.p1".
    return std::string(name) + "." + db::acting_practitioner(db);
}

// The order is part of the input format: the array form is read by position, and kParamMembers
// must list its members in the same order. The required keys come first, as kRequiredParams counts
// from the front.
constexpr std::array<std::string_view, 8> kParamKeys = {"regime",       "abattement",    "cotisations",
                                                        "cfp",          "plafond",       "micro_period",
                                                        "fiscal_regime", "social_regime"};
constexpr std::size_t kRequiredParams = 5;
constexpr std::array<std::string ParamsInput::*, 8> kParamMembers = {
    &ParamsInput::regime,  &ParamsInput::abattement,   &ParamsInput::cotisations,   &ParamsInput::cfp,
    &ParamsInput::plafond, &ParamsInput::micro_period, &ParamsInput::fiscal_regime, &ParamsInput::social_regime};

// An empty text passes, so callers that need at least one digit test for that themselves.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string legacy_word(std::string_view fiscal) {
    if (fiscal == "micro_bnc") return "micro";
    if (fiscal == "reel") return "reel";
    return {};
}

// The result is compatible with the given fiscal regime by the rule of regimes_compatible; an
// unknown or empty regime gives an empty text.
std::string default_social(std::string_view fiscal) {
    if (fiscal == "reel") return "classique";
    if (fiscal == "micro_bnc") return "micro_social";
    return {};
}

// A choice trimmed, blank as empty.
DomainResult<std::string> choice(std::string_view label, const std::string& value,
                                 std::initializer_list<std::string_view> allowed) {
    auto r = data::check_choice(label, std::optional<std::string>(value), allowed);
    if (!r) return err(std::move(r).error());
    return r.value().value_or(std::string());
}

}  // namespace

DomainResult<std::optional<std::string>> read_setting(const Db& db, std::string_view name) {
    return settings::read(db, full_key(db, name));
}

Result<void, DomainError> write_setting(const Db& db, std::string_view name, std::string_view value) {
    return settings::write(db, full_key(db, name), value);
}

DomainResult<std::int64_t> read_int_setting(const Db& db, std::string_view name, std::int64_t fallback) {
    auto stored = read_setting(db, name);
    // A failed read is returned as an error; the fallback covers only a missing row or unusable
    // text.
    if (!stored) return err(std::move(stored).error());
    if (!stored.value()) return fallback;
    std::string_view s = *stored.value();
    // from_chars takes no "+"; a sign alone or nothing after it is no number.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
    if (digits.empty() || !all_digits(digits)) return fallback;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports a value beyond 64 bits through ec, and that too gives the fallback.
    if (ec != std::errc() || p != s.data() + s.size()) return fallback;
    return v;
}

bool regimes_compatible(std::string_view fiscal, std::string_view social) {
    if (fiscal == "reel") return social == "classique";
    if (fiscal == "micro_bnc") return social == "classique" || social == "micro_social";
    return false;
}

DomainResult<std::int64_t> parse_percent(std::string_view label, std::string_view text) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && ws(text.back())) text.remove_suffix(1);
    std::string s;
    for (char c : text) {
        // "23,2 %" becomes "23.2" here, so the split below has a single decimal mark to look for.
        if (c == ' ' || c == '%') continue;
        s.push_back(c == ',' ? '.' : c);
    }
    const auto dot = s.find('.');
    // Without a point, find gives npos and substr takes the whole text. With two points, the
    // second lands in the fraction and fails the digit check.
    const std::string whole = s.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    // "34," is accepted as 34, but ",5" is not, as it has no whole part. The three-digit limit
    // also keeps stoll within range.
    if (whole.empty() || whole.size() > 3 || !all_digits(whole) || fraction.size() > 2 || !all_digits(fraction))
        return err(data::field_error(label, "pourcentage invalide (exemple : 34 ou 23,2)"));
    std::int64_t value = std::stoll(whole) * 100;
    // The first decimal is worth ten basis points and the second one: "23,2" gives 2300 + 20 =
    // 2320, and "23,25" gives 2325.
    if (!fraction.empty()) value += (fraction[0] - '0') * 10 + (fraction.size() > 1 ? fraction[1] - '0' : 0);
    // Three digits allow up to 999, so the upper bound needs its own check: "100" gives 10000 and
    // passes, "100,01" gives 10001 and fails.
    if (value > 10000) return err(data::field_error(label, "le pourcentage ne peut pas dépasser 100"));
    return value;
}

std::optional<ParamsInput> params_input_from_json(const Json& value) {
    ParamsInput in;
    if (value.is_array()) {
        // Trailing optional values may be left off the array; their members stay empty, which
        // save_params treats as not chosen.
        if (value.size() < kRequiredParams || value.size() > kParamKeys.size()) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_string()) return std::nullopt;
            in.*kParamMembers[i] = value[i].get<std::string>();
        }
        return in;
    }
    // With a repeated key it would be unclear which value counts, so the whole object is refused.
    if (!value.is_object() || jsonio::has_duplicate(value)) return std::nullopt;
    std::array<bool, 8> seen{};
    for (const auto& [key, v] : value.items()) {
        std::size_t i = 0;
        while (i < kParamKeys.size() && kParamKeys[i] != key) ++i;
        // An unknown key is refused rather than ignored, so a misspelt optional field does not
        // pass unnoticed.
        if (i == kParamKeys.size() || !v.is_string()) return std::nullopt;
        in.*kParamMembers[i] = v.get<std::string>();
        seen[i] = true;
    }
    // Only presence is checked here; an empty string counts as given and is judged by save_params.
    for (std::size_t i = 0; i < kRequiredParams; ++i)
        if (!seen[i]) return std::nullopt;
    return in;
}

Json to_json(const AccountingParams& p) {
    Json j = Json::object();
    j["regime"] = p.regime;
    j["fiscal_regime"] = p.fiscal_regime;
    j["social_regime"] = p.social_regime;
    j["abattement_bp"] = p.abattement_bp;
    j["cotisations_bp"] = p.cotisations_bp;
    j["cfp_bp"] = p.cfp_bp;
    j["plafond_cents"] = p.plafond_cents;
    j["min_abattement_cents"] = p.min_abattement_cents;
    j["immo_threshold_cents"] = p.immo_threshold_cents;
    j["micro_period"] = p.micro_period;
    return j;
}

DomainResult<AccountingParams> load_params(const Db& db) {
    ZUVI_TRY(require_rights(db));
    // min_abattement_cents and immo_threshold_cents are not read from any setting and keep the
    // values set in the struct.
    AccountingParams p;
    auto fiscal = read_setting(db, "compta.fiscal_regime");
    if (!fiscal) return err(std::move(fiscal).error());
    const std::string f = fiscal.value().value_or(std::string());
    // A recognised fiscal regime wins. Otherwise the regime word decides, with "micro" read as
    // "micro_bnc", and if that is unusable too the regime stays empty.
    if (f == "reel" || f == "micro_bnc") {
        p.fiscal_regime = f;
    } else {
        auto legacy = read_setting(db, "compta.regime");
        if (!legacy) return err(std::move(legacy).error());
        const std::string l = legacy.value().value_or(std::string());
        p.fiscal_regime = l == "reel" ? "reel" : l == "micro" ? "micro_bnc" : "";
    }
    auto social = read_setting(db, "compta.social_regime");
    if (!social) return err(std::move(social).error());
    const std::string s = social.value().value_or(std::string());
    // A stored social regime that does not fit is replaced: "micro_social" beside "reel" reads as
    // "classique". With no fiscal regime nothing is compatible, so the result is empty.
    p.social_regime = regimes_compatible(p.fiscal_regime, s) ? s : default_social(p.fiscal_regime);
    // Derived rather than read, so the two regime fields of the answer cannot disagree.
    p.regime = legacy_word(p.fiscal_regime);

    const std::array<std::pair<const char*, std::int64_t AccountingParams::*>, 4> rates = {{
        {"compta.abattement_bp", &AccountingParams::abattement_bp},
        {"compta.cotisations_bp", &AccountingParams::cotisations_bp},
        {"compta.cfp_bp", &AccountingParams::cfp_bp},
        {"compta.plafond_cents", &AccountingParams::plafond_cents},
    }};
    for (const auto& [name, member] : rates) {
        // The member's initial value serves as the fallback, so without a row abattement_bp stays
        // 3400.
        auto v = read_int_setting(db, name, p.*member);
        if (!v) return err(std::move(v).error());
        p.*member = v.value();
    }
    auto period = read_setting(db, "compta.micro_period");
    if (!period) return err(std::move(period).error());
    p.micro_period = period.value() == std::optional<std::string>("monthly") ? "monthly" : "quarterly";
    return p;
}

DomainResult<AccountingParams> save_params(const Db& db, ParamsInput in) {
    ZUVI_TRY(require_rights(db));
    auto regime = choice("Régime", in.regime, {"micro", "reel"});
    if (!regime) return err(std::move(regime).error());
    auto fiscal = choice("Régime fiscal", in.fiscal_regime, {"micro_bnc", "reel"});
    if (!fiscal) return err(std::move(fiscal).error());
    std::string f = fiscal.value();
    // The regime word counts only when the fiscal regime is blank: "micro" alone gives
    // "micro_bnc", and then "micro_social" if the social regime is blank as well.
    if (f.empty()) f = regime.value() == "reel" ? "reel" : regime.value() == "micro" ? "micro_bnc" : "";
    auto social = choice("Régime social", in.social_regime, {"micro_social", "classique"});
    if (!social) return err(std::move(social).error());
    std::string s = social.value().empty() ? default_social(f) : social.value();
    // Only an explicit choice can fail here, since the default fits. With no fiscal regime the
    // test is skipped, as it would refuse every social regime.
    if (!f.empty() && !regimes_compatible(f, s))
        return err(data::field_error("Régime social",
                                     "le micro-social n'est possible qu'avec le micro-BNC : en déclaration "
                                     "contrôlée, le régime social est celui des travailleurs indépendants"));
    auto abattement = parse_percent("Abattement", in.abattement);
    if (!abattement) return err(std::move(abattement).error());
    auto cotisations = parse_percent("Taux de cotisations", in.cotisations);
    if (!cotisations) return err(std::move(cotisations).error());
    auto cfp = parse_percent("Contribution à la formation", in.cfp);
    if (!cfp) return err(std::move(cfp).error());
    auto plafond = data::parse_amount_cents("Plafond de recettes", in.plafond);
    if (!plafond) return err(std::move(plafond).error());
    auto period = choice("Périodicité des cotisations", in.micro_period, {"monthly", "quarterly"});
    if (!period) return err(std::move(period).error());

    // All or nothing: a failure part-way must not leave a mixed set behind.
    return domain::in_savepoint<AccountingParams>(db, [&]() -> DomainResult<AccountingParams> {
        // Both regime rows are written even when empty. If only the fiscal one were cleared,
        // load_params would fall back to the old regime word and bring the former choice back.
        const std::array<std::pair<const char*, std::string>, 7> writes = {{
            {"compta.regime", legacy_word(f)},
            {"compta.fiscal_regime", f},
            {"compta.social_regime", s},
            {"compta.abattement_bp", std::to_string(abattement.value())},
            {"compta.cotisations_bp", std::to_string(cotisations.value())},
            {"compta.cfp_bp", std::to_string(cfp.value())},
            {"compta.plafond_cents", std::to_string(plafond.value())},
        }};
        for (const auto& [name, value] : writes) ZUVI_TRY(write_setting(db, name, value));
        // A blank period leaves the stored one as it was instead of overwriting it.
        if (!period.value().empty()) ZUVI_TRY(write_setting(db, "compta.micro_period", period.value()));
        // Reading back inside the savepoint sees the rows just written, and makes a failed read
        // fail the save as well.
        return load_params(db);
    });
}

}  // namespace zuvi::accounting
