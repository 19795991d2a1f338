// The decoded bytes of a stamp image: its kind and PNG header checks read
// only what is there, and what passes starts as the kind it claims.
#include <span>

#include "billing/stamp.hpp"
#include "../support.hpp"

using namespace zuvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto mime = billing::check_stamp_image(std::span<const std::uint8_t>(data, size));
    if (!mime) return 0;
    fuzz::must(size >= 3, "an accepted image has a header");
    if (mime.value() == "image/png") fuzz::must(size >= 24 && data[0] == 0x89, "a PNG header");
    else fuzz::must(mime.value() == "image/jpeg" && data[0] == 0xFF, "a JPEG header");
    return 0;
}
