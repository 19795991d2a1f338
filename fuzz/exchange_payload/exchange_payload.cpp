// The decrypted payload of an exchange file: an accepted payload written
// again reads back, and writes the same text the second time.
#include "exchange/payload.hpp"
#include "../support.hpp"

using namespace zuvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto payload = exchange::parse_payload(fuzz::text_of(data, size));
    if (!payload) return 0;
    auto written = exchange::serialise(payload.value());
    if (!written) return 0;
    auto again = exchange::parse_payload(written.value());
    fuzz::must(again.ok(), "the written payload reads back");
    auto rewritten = exchange::serialise(again.value());
    fuzz::must(rewritten.ok() && rewritten.value() == written.value(), "reading back changes nothing");
    return 0;
}
