/*
 * Deletes the whole outbox tree, whichever writer filled its sub-folders.
 */
#include "mail/mail.hpp"

#include "base/fsutil.hpp"

namespace zuvi::mail {

void clear_outbox(const std::filesystem::path& data_dir) noexcept { fsutil::remove_tree_quietly(data_dir / "envoi"); }

}  // namespace zuvi::mail
