// vault.json as read at unlocking: what is accepted writes back to a text
// that reads again to the same record.
#include "vault/vault.hpp"
#include "../support.hpp"

using namespace zuvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto vault = keys::parse_vault(fuzz::text_of(data, size));
    if (!vault) return 0;
    const std::string written = keys::serialize_vault(*vault);
    auto again = keys::parse_vault(written);
    fuzz::must(again.has_value(), "the written form reads back");
    fuzz::must(keys::serialize_vault(*again) == written, "reading back changes nothing");
    return 0;
}
