/*
 * Keeps two per-year settings, the official CSG statement and the income forecast, and turns each
 * change into a fresh year report. Both save functions take the same path: the gate, then a blank
 * amount deletes the setting while any other is parsed and written, then the report is rebuilt. A
 * failure at any step returns at once, so a refused amount leaves the stored one in place. The
 * statement's writer and parser have to agree on the three field names.
 */
#include "social/csg.hpp"

#include "accounting/entries.hpp"
#include "accounting/params.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "db/data.hpp"
#include "social/activity.hpp"
#include "social/gate.hpp"

namespace zuvi::accounting {

namespace {

std::string official_key(std::int32_t year) { return "compta.csg_official." + std::to_string(year); }
std::string forecast_key(std::int32_t year) { return "compta.forecast." + std::to_string(year); }

std::string trimmed(const std::optional<std::string>& amount) { return amount ? text::trim(*amount) : std::string(); }

// The library counts unsigned values as integers too, so one above INT64_MAX must be refused here:
// reading it as int64 would change its value. A number written with a fraction, such as 12.0, is
// refused as well.
bool is_int64(const Json& v) {
    return v.is_number_integer() &&
           !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

}  // namespace

std::optional<CsgOfficial> parse_csg_json(std::string_view text) {
    auto parsed = jsonio::parse(text);
    if (!parsed) return std::nullopt;
    const Json& v = *parsed;
    CsgOfficial c;
    if (v.is_array()) {
        if (v.size() != 3 || !is_int64(v[0]) || !is_int64(v[1]) || !v[2].is_string()) return std::nullopt;
        return CsgOfficial{v[0].get<std::int64_t>(), v[1].get<std::int64_t>(), v[2].get<std::string>()};
    }
    if (!v.is_object() || jsonio::has_duplicate(v)) return std::nullopt;
    const auto d = v.find("deductible_cents"), e = v.find("estimated_cents"), s = v.find("set_on");
    if (d == v.end() || e == v.end() || s == v.end() || !is_int64(*d) || !is_int64(*e) || !s->is_string())
        return std::nullopt;
    return CsgOfficial{d->get<std::int64_t>(), e->get<std::int64_t>(), s->get<std::string>()};
}

std::string write_csg_json(const CsgOfficial& c) {
    Json o = Json::object();
    o["deductible_cents"] = c.deductible_cents;
    o["estimated_cents"] = c.estimated_cents;
    o["set_on"] = c.set_on;
    return o.dump();
}

DomainResult<std::optional<CsgOfficial>> load_csg_official(const Db& db, std::int32_t year) {
    auto stored = read_setting(db, official_key(year));
    if (!stored) return err(std::move(stored).error());
    // An absent setting and an unreadable one both end as none, while a failed read has already
    // left as an error.
    if (!stored.value()) return std::optional<CsgOfficial>();
    return parse_csg_json(*stored.value());
}

DomainResult<AccountingReport> save_csg_official(const Db& db, std::int32_t year,
                                                 const std::optional<std::string>& amount, std::string_view today) {
    ZUVI_TRY(social::check_rights_and_year(db, year));
    // Built before anything is written: it supplies both the ceiling for the amount and the
    // estimate saved beside it.
    auto before = build_report(db, year, today);
    if (!before) return err(std::move(before).error());
    const std::int64_t paid = before->csg_total_cents;
    const std::string text = trimmed(amount);
    if (text.empty()) {
        ZUVI_TRY(activity::delete_setting(db, official_key(year)));
    } else {
        constexpr const char* kLabel = "CSG déductible";
        // Tested after the blank case, so a statement can still be cleared in a year without
        // payments.
        if (paid == 0)
            return err(data::field_error(kLabel, "aucune CSG-CRDS payée cette année : saisissez d'abord vos paiements"));
        auto cents = data::parse_amount_cents(kLabel, text);
        if (!cents) return err(std::move(cents).error());
        // Equality passes: with 97000 cents paid, 97000 is accepted and 97001 refused.
        if (cents.value() > paid) return err(data::field_error(kLabel, "ne peut pas dépasser la CSG-CRDS payée"));
        const CsgOfficial statement{cents.value(), before->csg_deductible_estimated_cents, std::string(today)};
        ZUVI_TRY(write_setting(db, official_key(year), write_csg_json(statement)));
    }
    // Built again because the first report predates the change.
    return build_report(db, year, today);
}

DomainResult<AccountingReport> save_forecast(const Db& db, std::int32_t year, const std::optional<std::string>& amount,
                                             std::string_view today) {
    ZUVI_TRY(social::check_rights_and_year(db, year));
    const std::string text = trimmed(amount);
    if (text.empty()) {
        ZUVI_TRY(activity::delete_setting(db, forecast_key(year)));
    } else {
        // No ceiling applies here, and the value is stored as a bare count of cents: 30000 euros
        // become the text 3000000.
        auto cents = data::parse_amount_cents("Revenu annuel prévisionnel", text);
        if (!cents) return err(std::move(cents).error());
        ZUVI_TRY(write_setting(db, forecast_key(year), std::to_string(cents.value())));
    }
    return build_report(db, year, today);
}

}  // namespace zuvi::accounting
