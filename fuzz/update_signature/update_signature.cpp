// The .minisig text of a package, checked against a fixed package with a
// fixed key; the first byte chooses instead the reading of a public key.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "updates/minisign.hpp"
#include "../support.hpp"

using namespace zuvi;

namespace {
// A key of our own making ("Ed" + id + key), Base64 of its two-line file.
constexpr const char* kPublicKeyFile =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldRQkFnTUVCUVlIQ0FrS0N3d05EZzhRRVJJVEZCVVdGeGdaR2hzY0hSNGZJQ0VpSXlRbEppY28K";

// The package, unlinked as soon as it is written and read through its
// descriptor: a run that ends without unwinding leaves no file behind.
const std::filesystem::path& package() {
    static const std::filesystem::path p = [] {
        char name[] = "/tmp/zuvi-fuzz-package-XXXXXX";
        const int fd = ::mkstemp(name);
        fuzz::must(fd >= 0 && ::write(fd, "le paquet", 9) == 9, "the package is written");
        ::unlink(name);
        return std::filesystem::path("/proc/self/fd/" + std::to_string(fd));
    }();
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text = fuzz::text_of(data + 1, size - 1);
    if (data[0] == 'K') {
        (void)update::parse_public_key(text);
        return 0;
    }
    static const auto key = update::parse_public_key(kPublicKeyFile);
    fuzz::must(key.ok(), "the fixed key reads");
    auto verified = update::verify_file(package(), text, key.value(), "0.5.0");
    // Nobody holds the secret half of this key: nothing may verify.
    fuzz::must(!verified.ok(), "no signature verifies without the secret key");
    return 0;
}
