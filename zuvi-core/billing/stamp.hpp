#pragma once
// The practice stamp each practitioner may print on his invoices: the PNG or
// JPEG image, its place on the page and its size. The image is kept apart
// from the billing profile so that profile reads never load it. Acts for the
// Db's acting practitioner, under the session lock its caller holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

struct BillingStamp {
    std::string mime;         // "image/png" or "image/jpeg"
    std::string data_base64;
    std::optional<double> x;  // percent of the page width; present exactly with y
    std::optional<double> y;  // percent of the page height
    double scale = 100;       // percent of the normal size, 40 to 250
};

namespace billing {

inline constexpr std::size_t kStampMaxBytes = 1'000'000;

Json stamp_to_json(const BillingStamp& s);

// `value` rounded to `decimals` places, an exact half to the even digit,
// written with a point and exactly that many decimals. For finite values
// from 0 to 1e6.
std::string fixed_half_even(double value, unsigned decimals);

// None when the practitioner has no image, whatever the settings hold.
[[nodiscard]] DomainResult<std::optional<BillingStamp>> get_stamp(const Db& db);
// The image's type ("image/png" or "image/jpeg") from its first bytes, once
// its size and, for a PNG, its header and pixel count pass; the refusal
// otherwise. Reads only the bytes it was given.
[[nodiscard]] DomainResult<std::string> check_stamp_image(std::span<const std::uint8_t> bytes);
// Decodes, checks (kind by the first bytes, PNG header and pixel count) and
// stores the image, replacing the previous one; position and size are kept.
[[nodiscard]] DomainResult<BillingStamp> set_stamp(const Db& db, std::string_view data_base64);
// A pair from 0 to 100 is stored; none returns to automatic placement.
[[nodiscard]] Result<void, DomainError> set_stamp_position(const Db& db, std::optional<std::pair<double, double>> xy);
// 40 to 250 as received; stored as a whole number.
[[nodiscard]] Result<void, DomainError> set_stamp_scale(const Db& db, double scale);
// Removes the image, the position and the size.
[[nodiscard]] Result<void, DomainError> clear_stamp(const Db& db);

}  // namespace billing
}  // namespace zuvi
