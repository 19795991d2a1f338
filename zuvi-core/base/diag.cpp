#include "base/diag.hpp"

#include <cstdio>

namespace zuvi::diag {

void log(std::string_view where, std::string_view text) noexcept {
    // One call, so lines of several threads never mix.
    std::fprintf(stderr, "zuvi: %.*s : %.*s\n", static_cast<int>(where.size()), where.data(),
                 static_cast<int>(text.size()), text.data());
}

}  // namespace zuvi::diag
