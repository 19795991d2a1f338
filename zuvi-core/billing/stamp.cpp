/*
 * Keeps one stamp image per practitioner, with its place and size on the page. The image is a row
 * of billing_stamp, while position and scale are setting texts, so replacing the image leaves them
 * as they are. The setters check ranges and write numbers through fixed_half_even; get_stamp reads
 * them back through number_of and ignores those out of range. set_stamp decodes, checks, stores
 * and reads back in that order, and clear_stamp removes image, position and scale.
 */
#include "billing/stamp.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "billing/layout.hpp"
#include "db/data.hpp"

namespace zuvi::billing {

namespace {

constexpr const char* kX = "billing.stamp_x";
constexpr const char* kY = "billing.stamp_y";
constexpr const char* kScale = "billing.stamp_scale";

DomainError refused(std::string_view label, std::string_view reason) { return data::field_error(label, reason); }
DomainError image_refused(std::string_view reason) { return refused("Cachet", reason); }

// A stored setting read as a decimal number (optional sign, optional
// exponent), or nothing.
std::optional<double> number_of(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view s = *text;
    // from_chars accepts a leading minus but no plus, so the plus is cut off here. Without the
    // second test "+-5" would then be read as -5.
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-') return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text left over after the number refuses the whole setting: "50%" gives nothing, not 50.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// from_chars can also yield NaN or an infinity from a stored text; NaN fails both comparisons and
// an infinity fails one, so neither gets through.
bool within(const std::optional<double>& v, double lo, double hi) { return v && *v >= lo && *v <= hi; }

}  // namespace

// Writes the magnitude with exactly `decimals` digits after the point. The sign is dropped, so
// callers must refuse negative values first; a -0.0 that passes their range check comes out as
// "0.00".
std::string fixed_half_even(double value, unsigned decimals) {
    // Exact: the double is m * 2^e; value * 10^d is rounded on that exact
    // product, so 0.125 (exact in binary) goes to 0.12 and 0.375 to 0.38.
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < decimals; ++i) scale *= 10;
    int e = 0;
    const double frac = std::frexp(std::fabs(value), &e);  // value = frac * 2^e, frac in [0.5, 1)
    // A double carries 53 significant bits, so this product is a whole number and the cast loses
    // nothing.
    const auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    e -= 53;
    // A 64-bit product could overflow for larger scales; with two decimals it needs up to 60 bits.
    unsigned __int128 n = static_cast<unsigned __int128>(m) * scale;
    // Stays 0 when the value is far too small to reach half a unit; that case skips the shift,
    // which must stay below 128 bits.
    std::uint64_t units = 0;
    if (e >= 0) {
        units = static_cast<std::uint64_t>(n << e);
    } else if (-e < 120) {
        // The shift divides by 2^k: q holds the whole units and r the remainder. For 40.5 without
        // decimals k is 47, q is 40 and r equals half, so the even 40 stays; 41.5 has the odd q 41
        // and goes up to 42.
        const unsigned k = static_cast<unsigned>(-e);
        const unsigned __int128 q = n >> k;
        const unsigned __int128 r = n - (q << k);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
        units = static_cast<std::uint64_t>(q);
        if (r > half || (r == half && (units & 1) == 1)) ++units;
    }
    if (decimals == 0) return fmt::format("{}", units);
    // The fraction is padded to its full width: 1205 units at scale 100 give "12.05", not "12.5".
    return fmt::format("{}.{:0{}}", units / scale, units % scale, decimals);
}

Json stamp_to_json(const BillingStamp& s) {
    Json j = Json::object();
    j["mime"] = s.mime;
    j["data_base64"] = s.data_base64;
    j["x"] = s.x ? Json(*s.x) : Json(nullptr);
    j["y"] = s.y ? Json(*s.y) : Json(nullptr);
    j["scale"] = s.scale;
    return j;
}

DomainResult<std::optional<BillingStamp>> get_stamp(const Db& db) {
    auto x = get_setting(db, kX);
    if (!x) return err(std::move(x).error());
    auto y = get_setting(db, kY);
    if (!y) return err(std::move(y).error());
    auto scale = get_setting(db, kScale);
    if (!scale) return err(std::move(scale).error());

    BillingStamp s;
    const auto px = number_of(x.value()), py = number_of(y.value());
    // A position counts only as a pair: if one coordinate is missing, unreadable or out of range,
    // both stay absent.
    if (within(px, 0, 100) && within(py, 0, 100)) {
        s.x = px;
        s.y = py;
    }
    const auto sc = number_of(scale.value());
    // Otherwise the scale keeps the default BillingStamp gives it.
    if (within(sc, 40, 250)) s.scale = *sc;

    auto rows = db::query(db, "SELECT mime, data_b64 FROM billing_stamp WHERE practitioner_id = ?1",
                          {Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    // Position and scale may be stored without an image; that is still no stamp, and not an error.
    if (rows->empty()) return std::optional<BillingStamp>();
    Row& row = rows->front();
    if (!row["mime"].is_string() || !row["data_b64"].is_string()) return std::optional<BillingStamp>();
    s.mime = row["mime"].get<std::string>();
    s.data_base64 = std::move(row["data_b64"].get_ref<std::string&>());
    return std::optional<BillingStamp>(std::move(s));
}

// The type is told from the leading bytes alone, and the result is the mime text that set_stamp
// stores.
DomainResult<std::string> check_stamp_image(std::span<const std::uint8_t> b) {
    if (b.empty() || b.size() > kStampMaxBytes) return err(image_refused("taille de 1 Mo au plus"));

    static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const char* mime = nullptr;
    if (b.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), b.begin()))
        mime = "image/png";
    else if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        mime = "image/jpeg";
    else
        return err(image_refused("seules les images PNG et JPEG sont acceptées"));

    if (std::string_view(mime) == "image/png") {
        // The chunk name IHDR stands at byte 12, the width at 16 and the height at 20, so 24 bytes
        // must be present before be32 reads them.
        if (b.size() < 24 || !(b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R'))
            return err(image_refused("image PNG illisible"));
        auto be32 = [&](std::size_t at) {
            return (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) | (std::uint64_t{b[at + 2]} << 8) |
                   std::uint64_t{b[at + 3]};
        };
        // Two 32-bit sides multiplied in 64 bits cannot overflow. 1000 x 600 gives 600,000 and
        // passes, 1001 x 600 gives 600,600 and is refused, as is a side of zero.
        const std::uint64_t pixels = be32(16) * be32(20);
        if (pixels < 1 || pixels > 600'000)
            return err(image_refused("image trop grande : 600 000 pixels au plus, par exemple 1000 x 600"));
    }
    return std::string(mime);
}

DomainResult<BillingStamp> set_stamp(const Db& db, std::string_view data_base64) {
    auto decoded = base64::decode(data_base64, kStampMaxBytes);
    if (!decoded) return err(std::move(decoded).error());
    const std::vector<std::uint8_t>& b = decoded.value();
    auto checked = check_stamp_image(b);
    if (!checked) return err(std::move(checked).error());
    const std::string& mime = checked.value();

    // What is stored is our own encoding of the checked bytes.
    auto done = db::execute(db,
                            "INSERT INTO billing_stamp (practitioner_id, mime, data_b64, size_bytes) VALUES (?4, ?1, "
                            "?2, ?3) ON CONFLICT (practitioner_id) DO UPDATE SET mime = excluded.mime, data_b64 = "
                            "excluded.data_b64, size_bytes = excluded.size_bytes, updated_at = clock_now()",
                            {Json(mime), Json(base64::encode(b)), Json(static_cast<std::int64_t>(b.size())),
                             Json(db::acting_practitioner(db))});
    if (!done) return err(domain::from_db_error(done.error()));
    // Read back through get_stamp so that the answer also carries the position and scale kept from
    // before.
    auto back = get_stamp(db);
    if (!back) return err(std::move(back).error());
    if (!back.value()) return err(DomainError::not_found());
    return std::move(*back.value());
}

Result<void, DomainError> set_stamp_position(const Db& db, std::optional<std::pair<double, double>> xy) {
    if (!xy) {
        // No position is stored as no keys at all, which get_stamp reads as absent coordinates.
        auto done = db::execute(db, "DELETE FROM settings WHERE key IN (?1, ?2)",
                                {Json(setting_key(db, kX)), Json(setting_key(db, kY))});
        if (!done) return err(domain::from_db_error(done.error()));
        return {};
    }
    const auto [x, y] = *xy;
    auto fits = [](double v) { return std::isfinite(v) && v >= 0 && v <= 100; };
    // Both are checked before the first write, so a bad y does not leave a new x beside the old y.
    // Rounding cannot leave the range, since its bounds are whole numbers.
    if (!fits(x) || !fits(y)) return err(refused("Emplacement du cachet", "entre 0 et 100 % de la page"));
    ZUVI_TRY(set_setting(db, kX, fixed_half_even(x, 2)));
    ZUVI_TRY(set_setting(db, kY, fixed_half_even(y, 2)));
    return {};
}

Result<void, DomainError> set_stamp_scale(const Db& db, double scale) {
    // The finite test is needed for NaN, which is neither below 40 nor above 250 and would pass
    // the two comparisons.
    if (!std::isfinite(scale) || scale < 40 || scale > 250) return err(refused("Taille du cachet", "entre 40 et 250 %"));
    return set_setting(db, kScale, fixed_half_even(scale, 0));
}

// Position and scale go with the image, so a stamp set later starts from the defaults instead of
// the old placement.
Result<void, DomainError> clear_stamp(const Db& db) {
    auto gone = db::execute(db, "DELETE FROM billing_stamp WHERE practitioner_id = ?1", {Json(db::acting_practitioner(db))});
    if (!gone) return err(domain::from_db_error(gone.error()));
    ZUVI_TRY(set_stamp_position(db, std::nullopt));
    auto scale = db::execute(db, "DELETE FROM settings WHERE key = ?1", {Json(setting_key(db, kScale))});
    if (!scale) return err(domain::from_db_error(scale.error()));
    return {};
}

}  // namespace zuvi::billing
