// An exchange file as the import reads it, with a passphrase that cannot
// open it: every refusal is one of the reader's own texts. Files asking for
// a derivation above 1 MiB or one pass are left out: their cost is the
// file's choice and bounded by the reader, not a parsing question.
#include <string>

#include "base/json.hpp"
#include "exchange/envelope.hpp"
#include "../support.hpp"

using namespace zuvi;

namespace {
bool costly(std::string_view text) {
    auto doc = jsonio::parse(text);
    if (!doc || !doc->is_object()) return false;
    const auto kdf = doc->find("kdf");
    if (kdf == doc->end() || !kdf->is_object()) return false;
    for (const auto& [name, limit] : {std::pair{"m", 1024}, std::pair{"t", 1}, std::pair{"p", 1}}) {
        const auto v = kdf->find(name);
        if (v != kdf->end() && v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(limit)) return true;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    if (costly(text)) return 0;
    auto read = exchange::read(text, "Phrase-Fuzz-2026");
    if (read.ok()) return 0;
    const std::string& why = read.error().text;
    fuzz::must(why == exchange::kTooLarge || why == exchange::kNotExchange || why == exchange::kNewerVersion ||
                   why == exchange::kWrongPassphrase,
               "an envelope refusal");
    return 0;
}
