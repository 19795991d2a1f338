/*
 * Keeps the VAT settings as text rows of a key and value table and gives them back as typed
 * figures. Reading is lenient: a value that is missing or does not parse falls back to a default,
 * and only a database failure is an error. Writing is strict: save_vat_settings checks the whole
 * set before it stores any of it, then answers through vat_settings, the same reader the fee
 * computations use.
 */
#include "fees/vat.hpp"

#include <array>
#include <charconv>

#include "db/activity.hpp"
#include "db/data.hpp"
#include "fees/rules.hpp"

namespace zuvi::fees {

namespace {

// read_vat_settings_input picks the values by position, so this order and its indexes must change
// together.
constexpr std::array<FieldSpec, 4> kFields{{
    {"franchise", false, true},
    {"vat_rate_bp", true, true},
    {"threshold_base_cents", true, true},
    {"threshold_major_cents", true, true},
}};

// Accepts an optional sign and then digits alone, up to the end: "+2000" gives 2000, while "-",
// "20.5" and " 20" give nothing. The sign is taken off by hand because from_chars refuses a
// leading plus.
std::optional<std::int64_t> parse_int(const std::string& s) {
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with its sign so that the most negative value fits.
    const std::string signed_text = (negative ? "-" : "") + std::string(v);
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
    // Digits that leave the signed 64-bit range end here, as from_chars reports them through `ec`.
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return out;
}

}  // namespace

// Checks the shape only; ranges are left to save_vat_settings. The get calls rely on read_strict
// having matched each value to its declared type.
Result<VatSettingsInput, std::string> read_vat_settings_input(const Json& value) {
    auto v = read_strict(value, kFields, kFields.size(), "VatSettingsInput");
    if (!v) return err(std::move(v).error());
    const auto& f = v.value();
    return VatSettingsInput{f[0].get<std::string>(), f[1].get<std::int64_t>(), f[2].get<std::int64_t>(),
                            f[3].get<std::int64_t>()};
}

Json to_json(const VatSettings& s) {
    Json j = Json::object();
    j["franchise"] = s.franchise;
    j["vat_rate_bp"] = s.vat_rate_bp;
    j["threshold_base_cents"] = s.threshold_base_cents;
    j["threshold_major_cents"] = s.threshold_major_cents;
    return j;
}

// A missing row and a value that is not text both answer an empty optional, so callers need a
// single fallback.
DomainResult<std::optional<std::string>> get_setting(const Db& db, std::string_view key) {
    auto rows = db::query(db, "SELECT value FROM settings WHERE key = ?1", {Json(std::string(key))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return std::optional<std::string>();
    auto it = rows->front().find("value");
    if (it == rows->front().end() || !it->second.is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.get<std::string>());
}

DomainResult<std::int64_t> get_int_setting(const Db& db, std::string_view key, std::int64_t fallback) {
    auto text = get_setting(db, key);
    if (!text) return err(std::move(text).error());
    if (!text.value()) return fallback;
    return parse_int(*text.value()).value_or(fallback);
}

// Inserts or overwrites, so a first save and a later one take the same path.
Result<void, DomainError> put_setting(const Db& db, std::string_view key, std::string_view value) {
    auto r = db::execute(db,
                         "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = "
                         "excluded.value, updated_at = clock_now()",
                         {Json(std::string(key)), Json(std::string(value))});
    if (!r) return err(domain::from_db_error(r.error()));
    return {};
}

DomainResult<VatSettings> vat_settings(const Db& db) {
    VatSettings s;
    auto franchise = get_setting(db, "fees.franchise");
    if (!franchise) return err(std::move(franchise).error());
    const auto& f = franchise.value();
    // Any other stored text, "OUI" included, reads as unanswered, which makes statement_blockers
    // hold drafts back.
    s.franchise = f && (*f == "oui" || *f == "non") ? *f : "a_confirmer";
    const std::pair<const char*, std::int64_t*> ints[] = {{"fees.vat_rate_bp", &s.vat_rate_bp},
                                                          {"fees.threshold_base_cents", &s.threshold_base_cents},
                                                          {"fees.threshold_major_cents", &s.threshold_major_cents}};
    for (const auto& [key, slot] : ints) {
        // The slot still holds the struct's own default at this point, and that default serves as
        // the fallback.
        auto v = get_int_setting(db, key, *slot);
        if (!v) return err(std::move(v).error());
        *slot = v.value();
    }
    return s;
}

DomainResult<VatSettings> save_vat_settings(const Db& db, const VatSettingsInput& in) {
    ZUVI_TRY(require_titulaire(db));
    auto franchise = data::check_choice("Franchise en base", data::OptText{in.franchise}, {"oui", "non", "a_confirmer"});
    if (!franchise) return err(std::move(franchise).error());
    const std::string chosen = franchise.value().value_or("a_confirmer");
    // The unit is the basis point, so 3000 is 30 %.
    if (in.vat_rate_bp < 0 || in.vat_rate_bp > 3000)
        return err(DomainError::invalid("Champ « Taux de TVA » : entre 0 et 30 %."));
    // Equal thresholds pass. The base needs no upper bound of its own, since it cannot exceed the
    // major one, itself held to 100000000 cents.
    if (in.threshold_base_cents < 1 || in.threshold_major_cents < in.threshold_base_cents ||
        in.threshold_major_cents > 100000000)
        return err(DomainError::invalid(
            "Champ « Seuils de la franchise » : le seuil majoré ne peut pas être inférieur au seuil de base."));

    // All four or none: a half-saved set would mix two regimes.
    auto saved = domain::in_savepoint<bool>(db, [&]() -> DomainResult<bool> {
        ZUVI_TRY(put_setting(db, "fees.franchise", chosen));
        ZUVI_TRY(put_setting(db, "fees.vat_rate_bp", std::to_string(in.vat_rate_bp)));
        ZUVI_TRY(put_setting(db, "fees.threshold_base_cents", std::to_string(in.threshold_base_cents)));
        ZUVI_TRY(put_setting(db, "fees.threshold_major_cents", std::to_string(in.threshold_major_cents)));
        // Inside the savepoint, after the four writes, so a failed write returns before anything
        // is logged.
        activity::log(db, "modifié", "réglages de TVA", std::nullopt, "franchise : " + chosen);
        return true;
    });
    if (!saved) return err(std::move(saved).error());
    // Read back from the table, so the caller sees what later computations will see.
    return vat_settings(db);
}

}  // namespace zuvi::fees
