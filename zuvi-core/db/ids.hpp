#pragma once
// Record identifiers: random version-4 UUIDs in their 36-character lower-case
// text form.
#include <string>
#include <string_view>

namespace zuvi::ids {

// A new identifier from the system's random source. Safe from any thread.
// A failing random source throws InvariantViolation (the command then ends
// as an internal failure); no other failure.
std::string new_id();

// 36 characters, "-" at positions 9, 14, 19 and 24 (from 1), lower-case
// hexadecimal digits elsewhere. Ids are tested with this before they are
// looked up or written into SQL text.
bool is_well_formed(std::string_view id);

}  // namespace zuvi::ids
