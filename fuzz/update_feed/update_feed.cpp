// What the update servers send: the first byte chooses the version check's
// HTTP response or the installer's latest.json; the rest is the body.
#include "updates/check.hpp"
#include "updates/install.hpp"
#include "../support.hpp"

using namespace zuvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view body = fuzz::text_of(data + 1, size - 1);
    if (data[0] & 1) {
        auto checked = update::read_response(body, "0.4.8");
        if (checked.ok()) fuzz::must(checked.value().current == "0.4.8", "the current version told back");
        return 0;
    }
    bool usable = false;
    auto release = update::read_manifest(body, "0.4.8", usable);
    if (release.ok() && release.value()) {
        fuzz::must(usable, "a release only from a usable manifest");
        fuzz::must(release.value()->url.rfind("https://", 0) == 0, "an https package address");
    }
    return 0;
}
