// Base64 file contents across the bridge (documents, stamp, update
// signature): the first two bytes give the size limit, the rest is the text.
// Accepted text is within the limit, and its bytes encode to a text of the
// same length that decodes to them again. Not to the same text: unused low
// bits of the last group are not judged ("TQ==" and "TR==" give "M").
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "../support.hpp"

using namespace zuvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t max = (std::size_t{data[0]} << 8) | data[1];
    const std::string_view text = fuzz::text_of(data + 2, size - 2);
    auto bytes = base64::decode(text, max);
    if (!bytes) return 0;
    fuzz::must(bytes.value().size() <= max, "no more bytes than the limit");
    const std::string again = base64::encode(bytes.value());
    fuzz::must(again.size() == text.size(), "the same length written again");
    auto back = base64::decode(again, max);
    fuzz::must(back.ok() && back.value() == bytes.value(), "the written text decodes to the same bytes");
    return 0;
}
