#pragma once
// Where a text the system or a library wrote goes: SQLite's messages, an
// exception's what(), the C library's strerror. They are English, and for
// whoever looks after the machine: the user reads a French text of ours in
// their place (db::error_from_code, fsutil::error_text), never them.
#include <string_view>

namespace zuvi::diag {

// Writes "zuvi: <where> : <text>" as one line to standard error. Any thread.
void log(std::string_view where, std::string_view text) noexcept;

}  // namespace zuvi::diag
