#pragma once
// Keys and codes. For now the policy every new code must pass.
#include <optional>
#include <string>
#include <string_view>

namespace zuvi::keys {

enum class CodeWeakness { TooShort, TooRepetitive, TooCommon };

// Judges a new code exactly as received (no trimming, no normalisation).
std::optional<CodeWeakness> check_code_strength(std::string_view code);
std::string weakness_message(CodeWeakness w);

}  // namespace zuvi::keys
