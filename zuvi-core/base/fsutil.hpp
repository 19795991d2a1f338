#pragma once
// Small file-system helpers shared by the modules.
#include <filesystem>
#include <string>

namespace zuvi::fsutil {

// Removes a folder tree, ignoring every failure (missing folder included).
// What cannot be removed stays in place; the rest is still removed.
void remove_tree_quietly(const std::filesystem::path& dir) noexcept;

// Creates a folder with its missing parents; new folders get mode 0700.
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec);

// Why a file operation failed, in French, from the system's error number
// ("le disque est plein"): what the user reads after "Erreur de sauvegarde : "
// and the like, never the system's English text.
std::string error_text(int error);
inline std::string error_text(const std::error_code& ec) { return error_text(ec.value()); }

}  // namespace zuvi::fsutil
