/*
 * Turns one income base into eight contribution lines and their total. contribution_lines gives
 * each line its own floor, ceiling and rates, has maladie and familiales interpolate the two
 * sliding rates, and rounds the results to whole euros before adding them. Rates are in basis
 * points and amounts in cents. The base is kept in two forms: b as given, for the tests against
 * thresholds, and h with losses raised to 0, for the arithmetic.
 */
#include "social/scale.hpp"

#include <algorithm>

namespace zuvi::social_scale {

namespace {

using i128 = __int128;

// Nearest euro, halves up, for amounts of 0 or more: 1250 becomes 1300.
std::int64_t euros(std::int64_t cents) { return (cents + 50) / 100 * 100; }

// Maladie-maternité: a rate running linearly between the bracket points,
// kept exact until the one rounding to the cent.
std::int64_t maladie(std::int64_t b, std::int64_t h) {
    struct Point {
        std::int64_t bound, rate;
    };
    // Each point holds a base and the rate reached exactly there; bounds must stay in rising order
    // for the search below.
    static constexpr Point kPoints[] = {{961200, 0},    {1922400, 150}, {2883600, 400},
                                        {5286600, 650}, {9612000, 770}, {14418000, 850}};
    if (b <= 961200) return 0;
    // 1225530 is 850 bp of 14418000, so the amount does not jump at the last point; the part above
    // it bears 650 bp.
    if (b > 14418000) return rate_share(h - 14418000, 650) + 1225530;
    // Starts at 1 because each bracket needs the point before it. A base equal to a bound belongs
    // to the bracket ending there.
    std::size_t i = 1;
    while (i < std::size(kPoints) - 1 && b > kPoints[i].bound) ++i;
    const i128 u = kPoints[i - 1].bound, w = kPoints[i - 1].rate;
    const i128 v = kPoints[i].bound, a = kPoints[i].rate;
    const i128 d = v - u;
    const i128 hh = h;
    // Base times interpolated rate over one common denominator, doubled so that adding half rounds
    // halves up. At 1441800, midway between the first two points, the rate is 75 bp and 10813.5
    // becomes 10814.
    return static_cast<std::int64_t>((2 * hh * (w * d + (hh - u) * (a - w)) + 10000 * d) / (20000 * d));
}

std::int64_t familiales(std::int64_t b, std::int64_t h) {
    if (b < 5286600) return 0;
    // The rate climbs from 0 at 5286600 to 310 bp at 6728400, where the flat rate takes over.
    // Midway, at 6007500, it is 155 bp, which gives 93116 cents.
    if (b <= 6728399) {
        const i128 hh = h;
        return static_cast<std::int64_t>((2 * 310 * (hh - 5286600) * hh + 14418000000) / 28836000000);
    }
    return rate_share(h, 310);
}

ScaleLine line(const char* key, const char* label, std::int64_t base, std::int64_t cents, ScaleLevel level,
               bool minimum) {
    return ScaleLine{key, label, base, cents, level, minimum};
}

}  // namespace

ScaleAnswer contribution_lines(std::int32_t year, std::int64_t b) {
    if (year <= 2025) return ScaleAnswer{year, std::nullopt};
    const std::int64_t h = std::max<std::int64_t>(b, 0);
    constexpr auto V = ScaleLevel::verified;
    constexpr auto R = ScaleLevel::regulatory;

    ScaleEstimate e;
    e.year = year;
    // A loss or a small income is charged on this floor. At 0 the two parts are rounded separately
    // to 47200 and 10100, so the line is 57300.
    const std::int64_t base1 = std::max<std::int64_t>(b, 540900);
    e.lines.push_back(line("retraite_base", "Retraite de base", base1,
                           euros(rate_share(std::min(base1, kPass), 873)) +
                               euros(rate_share(std::min<std::int64_t>(base1, 5 * kPass), 187)),
                           V, b < 540900));
    // This line has no floor: 11 % up to one kPass and 21 % on the part between one and four.
    const std::int64_t base2 = std::min<std::int64_t>(h, 4 * kPass);
    e.lines.push_back(line("retraite_complementaire", "Retraite complémentaire", base2,
                           euros(rate_share(std::min(h, kPass), 1100)) +
                               euros(rate_share(base2 > kPass ? base2 - kPass : 0, 2100)),
                           V, false));
    const std::int64_t base3 = b < 1778200 ? 1778200 : std::min<std::int64_t>(h, 8891100);
    e.lines.push_back(line("invalidite_deces", "Invalidité-décès", base3, euros(rate_share(base3, 50)), V, b < 1778200));
    const std::int64_t base4 = b < 1922400 ? 1922400 : std::min<std::int64_t>(h, 3 * kPass);
    e.lines.push_back(
        line("indemnites_journalieres", "Indemnités journalières", base4, euros(rate_share(base4, 30)), V, b < 1922400));
    // A fixed 120 euros, due even without income.
    e.lines.push_back(line("formation_professionnelle", "Formation professionnelle", kPass, 12000, V, false));
    e.lines.push_back(line("maladie_maternite", "Maladie-maternité", h, euros(maladie(b, h)), R, false));
    e.lines.push_back(line("allocations_familiales", "Allocations familiales", h, euros(familiales(b, h)), R, false));
    e.lines.push_back(line("csg_crds", "CSG-CRDS", h, euros(rate_share(h, 970)), R, false));

    // The total adds amounts already rounded, so it matches the lines shown; a base of 0 gives
    // 84000. A single regulatory line makes the whole estimate regulatory.
    for (const ScaleLine& l : e.lines) {
        e.total_cents += l.cents;
        e.minima_applied = e.minima_applied || l.minimum_applied;
        if (l.level == R) e.level = R;
    }
    // Relies on the CSG-CRDS line being pushed last; a line added after it would be taken instead.
    e.csg_crds_cents = e.lines.back().cents;
    e.warnings = {
        "Maladie-maternité et allocations familiales : formules d'interpolation des articles D.621-2 et D.613-1 "
        "telles que transmises, non relues sur Légifrance ; les paliers sous 60 % du PASS suivent la même forme par "
        "hypothèse.",
        "CSG-CRDS : l'assiette est supposée égale à l'assiette sociale.",
        "Début d'activité (base forfaitaire des deux premières années, proratisée), ACRE, RSA, prime d'activité et "
        "autres situations particulières ne sont pas gérés : les cotisations minimales s'appliquent ici sans "
        "exception.",
    };
    return ScaleAnswer{year, std::move(e)};
}

const char* level_text(ScaleLevel level) { return level == ScaleLevel::verified ? "verified" : "regulatory"; }

Json to_json(const ScaleLine& l) {
    Json o = Json::object();
    o["key"] = l.key;
    o["label"] = l.label;
    o["base_cents"] = l.base_cents;
    o["cents"] = l.cents;
    o["level"] = level_text(l.level);
    o["minimum_applied"] = l.minimum_applied;
    return o;
}

Json to_json(const std::vector<ScaleLine>& lines) {
    Json a = Json::array();
    for (const ScaleLine& l : lines) a.push_back(to_json(l));
    return a;
}

}  // namespace zuvi::social_scale
