#include "social/csg.hpp"

#include "accounting/params.hpp"
#include "base/json.hpp"

namespace zuvi::accounting {

namespace {

std::string official_key(std::int32_t year) { return "compta.csg_official." + std::to_string(year); }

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
    if (!stored.value()) return std::optional<CsgOfficial>();
    return parse_csg_json(*stored.value());
}

}  // namespace zuvi::accounting
