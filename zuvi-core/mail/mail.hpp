#pragma once
// Mail: for now only the outbox folder "envoi" of the data folder.
#include <filesystem>

namespace zuvi::mail {

// Removes the folder "envoi" with its contents. Never fails: whatever resists
// removal stays in place.
void clear_outbox(const std::filesystem::path& data_dir) noexcept;

}  // namespace zuvi::mail
