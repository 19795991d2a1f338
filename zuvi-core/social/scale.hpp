#pragma once
// The yearly contributions of the classic social regime for one income base:
// eight lines, integer arithmetic only. Pure; reads and writes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace zuvi::social_scale {

enum class ScaleLevel { verified, regulatory };

struct ScaleLine {
    std::string key;
    std::string label;
    std::int64_t base_cents = 0;
    std::int64_t cents = 0;  // whole euros
    ScaleLevel level = ScaleLevel::verified;
    bool minimum_applied = false;
};

struct ScaleEstimate {
    std::int32_t year = 0;
    std::vector<ScaleLine> lines;
    std::vector<std::string> warnings;
    std::int64_t total_cents = 0;
    std::int64_t csg_crds_cents = 0;
    bool minima_applied = false;
    ScaleLevel level = ScaleLevel::verified;
};

// The estimate, or none for a year without figures (2025 and before);
// `year` is the year asked either way.
struct ScaleAnswer {
    std::int32_t year = 0;
    std::optional<ScaleEstimate> estimate;
    explicit operator bool() const { return estimate.has_value(); }
};

inline constexpr std::int64_t kPass = 4806000;

// Every year from 2026 on uses the same figures; there is no other set.
ScaleAnswer contribution_lines(std::int32_t year, std::int64_t base_cents);

const char* level_text(ScaleLevel level);
Json to_json(const ScaleLine& line);
Json to_json(const std::vector<ScaleLine>& lines);

// (x * bp + 5000) / 10000, truncating toward zero.
inline std::int64_t rate_share(std::int64_t x, std::int64_t bp) { return (x * bp + 5000) / 10000; }

}  // namespace zuvi::social_scale
