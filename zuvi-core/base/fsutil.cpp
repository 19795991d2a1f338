/*
 * Deletes folder trees as far as possible, creates private folders with their parents, and turns
 * errno values into French text. Both folder functions recurse, one down into the children before
 * removing the folder, the other up to the parents before creating it.
 */
#include "base/fsutil.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace zuvi::fsutil {

namespace fs = std::filesystem;

void remove_tree_quietly(const fs::path& dir) noexcept {
    std::error_code ec;
    // remove_all stops at the first entry it cannot remove; walk the tree
    // ourselves so that everything removable goes.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) {
        // symlink_status does not follow links, so a link to a folder is removed as a link and the
        // folder it points to keeps its content.
        if (fs::exists(fs::symlink_status(dir, ec))) fs::remove(dir, ec);
        return;
    }
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto st = it->symlink_status(ec);
        if (fs::is_directory(st))
            remove_tree_quietly(it->path());
        else
            fs::remove(it->path(), ec);
        // The loop stops on a set `ec`, so one failed removal would otherwise end the walk.
        ec.clear();
    }
    fs::remove(dir, ec);
}

bool create_private_dirs(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    if (fs::is_directory(dir, ec)) return true;
    // For "/a/b/c" with only "/a" present, the calls climb to "/a", then create "/a/b" and
    // "/a/b/c". The root is its own parent, which ends the climb.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (!create_private_dirs(dir.parent_path(), ec)) return false;
    }
    // EEXIST is let through because another process may have just created the folder; the check
    // below tells a folder from a file.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    ec.clear();
    if (fs::is_directory(dir, ec)) return true;
    // What stands there is a file: no error of the system says so.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
}

std::string error_text(int error) {
    switch (error) {
        case EROFS: return "le disque est en lecture seule";
        case EACCES: return "ce compte n'a pas le droit d'y lire et d'y écrire";
        case EPERM: return "le système refuse l'opération (le dossier appartient-il à un autre compte ?)";
        case ENOSPC:
        case EDQUOT: return "le disque est plein";
        case ENOTDIR: return "une partie du chemin n'est pas un dossier";
        case EISDIR: return "un dossier se trouve à la place du fichier";
        case ENOENT: return "une partie du chemin n'existe pas";
        case ENAMETOOLONG: return "le chemin est trop long";
        case ELOOP: return "le chemin passe par trop de liens symboliques";
        case EIO: return "erreur de lecture ou d'écriture du disque";
        case EMFILE:
        case ENFILE: return "trop de fichiers sont ouverts";
        case ENOMEM: return "la mémoire manque";
        // Keeps the number, so an unlisted error can still be identified.
        default: return "erreur du système n° " + std::to_string(error);
    }
}

}  // namespace zuvi::fsutil
