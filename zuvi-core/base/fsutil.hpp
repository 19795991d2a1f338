#pragma once
// Small file-system helpers shared by the modules.
#include <filesystem>

namespace zuvi::fsutil {

// Removes a folder tree, ignoring every failure (missing folder included).
// What cannot be removed stays in place; the rest is still removed.
void remove_tree_quietly(const std::filesystem::path& dir) noexcept;

// Creates a folder with its missing parents; new folders get mode 0700.
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec);

}  // namespace zuvi::fsutil
