#pragma once
// Sizes shared by the download of a package and the helper that unpacks it
// (tools/update_helper.cpp, which includes nothing else of the core).
#include <cstdint>

namespace zuvi::update {

// The largest package the download keeps, and so the largest member the
// helper ever unpacks from one.
inline constexpr std::uint64_t kMaxPackage = 512ull * 1024 * 1024;

}  // namespace zuvi::update
