/*
 * Makes, checks, lists and rotates backups, each a dated folder with the database, the vault file
 * and, when it has content, the write-ahead log. The work has two steps: copy() fills a ".tmp"
 * folder, then finish() opens that copy, renames it into place or sets it apart as damaged, and
 * prunes. Both rely on a process-wide list of names under way, where a Copy object keeps its name
 * until it is destroyed. The core functions at the end copy under the session lock, finish without
 * it, and record damage in CoreState.
 */
#include "backups/backup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "backups/restore.hpp"
#include "base/after_reply.hpp"
#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace zuvi::backup {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unsigned 32-bit decimal: optional leading '+', at least one digit.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !all_digits(s)) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so v stays below about 43 billion and cannot overflow 64 bits
        // however long the input: 4294967295 passes, 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

constexpr std::string_view kMigrationPrefix = "avant-migration-";

// Places for each tag in prune(). The numbers of a migration are not part of the tag, so all
// backups made before migrations share five places.
std::size_t quota(BackupKind::Tag t) {
    return (t == BackupKind::Tag::Daily || t == BackupKind::Tag::Manual) ? 14 : 5;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// One spelling per folder, for the shared maps: a relative path, a path with ".." and the absolute
// one must give the same key, or a name taken through one would look free through another.
std::string folder_key(const fs::path& p) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) key = p.lexically_normal();
    // A trailing separator leaves an empty last part: "/srv/data/" becomes "/srv/data".
    if (!key.has_filename()) key = key.parent_path();
    return key.string();
}

// The copies between copy() and their end, by data folder and name: their
// names are taken, their ".tmp" folders are no leftovers, and a listing
// that waits for them sees what they became.
struct Flights {
    std::mutex m;
    std::condition_variable done;
    // Pairs of folder_key() and backup name, without ".tmp".
    std::multiset<std::pair<std::string, std::string>> names;
};
Flights& flights() {
    static Flights f;
    return f;
}
bool in_flight(const std::string& dir_key, const std::string& name) {
    std::lock_guard lk(flights().m);
    return flights().names.count({dir_key, name}) > 0;
}

// What the check found of a backup folder, kept while its database file
// keeps its size and time: a backup is never written once named.
struct Seen {
    std::uintmax_t size = 0;
    fs::file_time_type written{};
    bool sound = false;
};
// Held for each access to seen(), but not while a file is read or a backup is checked.
std::mutex& seen_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Seen>& seen() {
    static std::map<std::string, Seen> s;
    return s;
}
std::optional<Seen> stat_of(const fs::path& folder) {
    std::error_code ec;
    Seen s;
    s.size = fs::file_size(folder / "talvero.db", ec);
    if (ec) return std::nullopt;
    s.written = fs::last_write_time(folder / "talvero.db", ec);
    if (ec) return std::nullopt;
    return s;
}
void remember(const fs::path& folder, bool sound) {
    auto s = stat_of(folder);
    if (!s) return;
    s->sound = sound;
    std::lock_guard lk(seen_mutex());
    seen()[folder_key(folder)] = *s;
}
// Nothing means unknown (not yet checked, changed since, or unreadable), which is not the same as
// false, a check that failed.
std::optional<bool> remembered(const fs::path& folder) {
    auto now = stat_of(folder);
    if (!now) return std::nullopt;
    std::lock_guard lk(seen_mutex());
    auto it = seen().find(folder_key(folder));
    if (it == seen().end() || it->second.size != now->size || it->second.written != now->written) return std::nullopt;
    return it->second.sound;
}

// The status does not follow links, so a symbolic link counts as neither absent nor empty.
bool empty_or_absent(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (status.type() == fs::file_type::not_found) return true;
    return fs::is_regular_file(status) && fs::file_size(p, ec) == 0 && !ec;
}

// What a restore demands of a backup: the copy opens read-only as it stands
// under the key, holds our schema, and passes SQLite's integrity check.
// The empty log and the index a read-only opening may leave are removed
// after: a backup holds a log only when the store's held something.
bool passes_check(const fs::path& folder, const keys::Key& key) {
    bool sound = false;
    {
        // The inner block closes the database before its side files are removed.
        auto found = db::open_as_found(folder / "talvero.db", key.span());
        sound = found.ok() && db::integrity_check(*found.value()).ok();
    }
    std::error_code ec;
    fs::remove(folder / "talvero.db-shm", ec);
    if (empty_or_absent(folder / "talvero.db-wal")) fs::remove(folder / "talvero.db-wal", ec);
    return sound;
}

// "12/03/2026 à 09 h 00" from a backup name.
std::string stamp_text(std::string_view name) {
    // The offsets rely on the fixed layout make_stamp demands: "2026-03-12" is cut at 8, 5 and 0,
    // and "090000" at 0 and 2. A name that does not parse is shown as it is.
    const auto parsed = parse_folder_name(name);
    if (!parsed) return std::string(name);
    const auto& d = parsed->stamp.date;
    const auto& t = parsed->stamp.time;
    return fmt::format("{}/{}/{} à {} h {}", d.substr(8, 2), d.substr(5, 2), d.substr(0, 4), t.substr(0, 2),
                       t.substr(2, 2));
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto size = fs::file_size(a, ec);
    if (ec || fs::file_size(b, ec) != size || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    // A file of exactly 65536 bytes needs a second round: the first read fills the buffer without
    // reaching the end, the second gets 0 bytes and sets eof.
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    // Only the end of both files counts as equal; a stream that failed to open or to read gives
    // false.
    return fa.eof() && fb.eof();
}

}  // namespace

// The fixed widths make backup names sort as text in time order, which list() and prune() rely on.
std::optional<LocalStamp> make_stamp(std::string_view date, std::string_view time) {
    // Exactly three parts split at '-', of 4, 2 and 2 digits.
    const std::size_t first = date.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = date.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (date.find('-', second + 1) != std::string_view::npos) return std::nullopt;
    const auto y = date.substr(0, first);
    const auto m = date.substr(first + 1, second - first - 1);
    const auto d = date.substr(second + 1);
    if (y.size() != 4 || m.size() != 2 || d.size() != 2) return std::nullopt;
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
    if (time.size() != 6 || !all_digits(time)) return std::nullopt;
    return LocalStamp{std::string(date), std::string(time)};
}

// These words are part of folder names on disk and must stay the exact inverse of parse_kind(): a
// changed word would hide the existing backups of that kind from list().
std::string kind_name(const BackupKind& k) {
    switch (k.tag) {
        case BackupKind::Tag::Daily: return "quotidienne";
        case BackupKind::Tag::Manual: return "manuelle";
        case BackupKind::Tag::BeforeMigration: return fmt::format("{}{}-{}", kMigrationPrefix, k.from, k.to);
        case BackupKind::Tag::BeforeRestore: return "avant-restauration";
        case BackupKind::Tag::BeforeDeletion: return "avant-suppression";
    }
    return {};
}

std::optional<BackupKind> parse_kind(std::string_view word) {
    if (word == "quotidienne") return BackupKind::daily();
    if (word == "manuelle") return BackupKind::manual();
    if (word == "avant-restauration") return BackupKind::before_restore();
    if (word == "avant-suppression") return BackupKind::before_deletion();
    if (word.substr(0, kMigrationPrefix.size()) != kMigrationPrefix) return std::nullopt;
    const auto rest = word.substr(kMigrationPrefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto from = parse_u32(rest.substr(0, dash));
    const auto to = parse_u32(rest.substr(dash + 1));
    if (!from || !to) return std::nullopt;
    return BackupKind::before_migration(*from, *to);
}

std::string folder_name(const LocalStamp& stamp, const BackupKind& kind) {
    return stamp.date + "_" + stamp.time + "_" + kind_name(kind);
}

std::optional<ParsedName> parse_folder_name(std::string_view name) {
    const auto a = name.find('_');
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = name.find('_', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto stamp = make_stamp(name.substr(0, a), name.substr(a + 1, b - a - 1));
    const auto word = name.substr(b + 1);
    auto kind = parse_kind(word);
    // The kind must write back to the same word. "avant-migration-07-8" parses as 7 and 8 but
    // would be written "avant-migration-7-8", so it is refused and one backup has one name.
    if (!stamp || !kind || kind_name(*kind) != word) return std::nullopt;
    return ParsedName{std::move(*stamp), *kind};
}

std::string error_message(const BackupError& e) {
    switch (e.kind) {
        case BackupError::Kind::AlreadyExists: return "Cette sauvegarde existe déjà.";
        case BackupError::Kind::MissingFile: return "Fichier à sauvegarder introuvable : " + e.text;
        case BackupError::Kind::Io: return "Erreur de sauvegarde : " + e.text;
        case BackupError::Kind::Prepare: return e.text;
        case BackupError::Kind::Damaged: {
            std::string out = "Vos données semblent endommagées : la copie du " + stamp_text(e.text) +
                              " n'a pas passé le contrôle d'intégrité. Elle est mise à part et ne remplace aucune "
                              "sauvegarde. ";
            if (e.sound.empty())
                return out + "Aucune sauvegarde saine n'a été trouvée : ne supprimez rien du dossier des données et "
                             "faites-vous aider.";
            return out + "La dernière sauvegarde saine est celle du " + stamp_text(e.sound) +
                   " : restaurez-la (Réglages, rubrique Sauvegardes, ou « Restaurer une sauvegarde » sur l'écran "
                   "d'ouverture) avec le code qu'elle avait à cette date.";
        }
    }
    return e.text;
}

Json entry_json(const BackupEntry& e) {
    Json j = Json::object();
    j["name"] = e.name;
    j["date"] = e.date;
    j["time"] = e.time;
    j["kind"] = e.kind;
    j["sizeBytes"] = e.size_bytes;
    return j;
}

Copy::Copy(fs::path data_dir, std::string name, std::optional<keys::Key> key)
    : data_dir_(std::move(data_dir)), name_(std::move(name)), key_(std::move(key)) {}

Copy::Copy(Copy&& other) noexcept
    : data_dir_(std::move(other.data_dir_)),
      name_(std::move(other.name_)),
      key_(std::move(other.key_)),
      pending_(std::exchange(other.pending_, false)) {
    // A moved-from string may keep its text, and the destructor goes by the empty name: otherwise
    // both objects would take an entry out of flights().
    other.name_.clear();
}

Copy::~Copy() {
    if (name_.empty()) return;  // moved from
    // Removed while the name is still taken, so a new copy of the same name cannot lose its own
    // folder to this call.
    if (pending_) fsutil::remove_tree_quietly(data_dir_ / kFolder / (name_ + ".tmp"));
    auto& f = flights();
    {
        std::lock_guard lk(f.m);
        // Erased by iterator, which removes one entry; erasing by value would remove all equal
        // ones.
        auto it = f.names.find({folder_key(data_dir_), name_});
        if (it != f.names.end()) f.names.erase(it);
    }
    f.done.notify_all();
}

// Writes the backup under its ".tmp" name and leaves the check and the final name to finish(). The
// caller must keep the store from changing until this returns, since the database, the vault file
// and the log are copied one after the other.
Result<Copy, BackupError> copy(const fs::path& data_dir, const Prepare& prepare, const LocalStamp& stamp,
                               const BackupKind& kind, const keys::Key* key) {
    auto io = [](const std::error_code& ec) { return err(BackupError{BackupError::Kind::Io, fsutil::error_text(ec)}); };
    if (!is_file(data_dir / "talvero.db"))
        return err(BackupError{BackupError::Kind::MissingFile, "talvero.db"});
    if (!is_file(data_dir / "vault.json"))
        return err(BackupError{BackupError::Kind::MissingFile, "vault.json"});

    auto& files = fsio::current();
    const fs::path store = data_dir / kFolder;
    std::error_code ec;
    fs::create_directories(store, ec);
    if (ec) return io(ec);
    // The store's own name must outlive a power cut too.
    if (auto e = files.sync_dir(data_dir)) return io(e);

    const std::string name = folder_name(stamp, kind);
    const fs::path final_dir = store / name;
    {
        // The name is taken by a backup, or by a copy still being checked.
        auto& f = flights();
        // The test and the insertion share one lock, so two copies with the same stamp and kind
        // cannot both take the name.
        std::lock_guard lk(f.m);
        const auto flight = std::make_pair(folder_key(data_dir), name);
        if (fs::exists(fs::symlink_status(final_dir, ec)) || f.names.count(flight))
            return err(BackupError{BackupError::Kind::AlreadyExists, {}});
        f.names.insert(flight);
    }
    // From here the Copy owns the name: any error return below destroys it, which removes the
    // ".tmp" folder and frees the name. The key is copied because the check may run after the
    // caller's own key is gone.
    Copy made(data_dir, name, key ? std::optional<keys::Key>(*key) : std::nullopt);

    // Runs once the name is taken and before any file is copied; with checkpoint_wal it moves the
    // log into the database file that is copied next.
    if (prepare) {
        auto p = prepare();
        if (!p.ok()) return err(BackupError{BackupError::Kind::Prepare, db::error_message(p.error())});
    }

    const fs::path tmp = store / (name + ".tmp");
    fsutil::remove_tree_quietly(tmp);
    // create_directory returns false without an error code when the folder already exists, so that
    // case gets a code of its own.
    if (!fs::create_directory(tmp, ec) || ec) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return io(ec);
    }
    // Each copy is flushed, then the folder holding them, before the final
    // name appears: a listed backup is never an empty one after a power cut.
    std::vector<const char*> copied = {"talvero.db", "vault.json"};
    const fs::path wal = data_dir / "talvero.db-wal";
    std::error_code wec;
    // After a complete checkpoint the log is empty and left out; otherwise it goes along, since
    // the database file alone could lack its pages.
    if (is_file(wal) && fs::file_size(wal, wec) > 0 && !wec) copied.push_back("talvero.db-wal");
    for (const char* file : copied)
        if (auto e = files.copy_over(data_dir / file, tmp / file)) return io(e);
    if (auto e = files.sync_dir(tmp)) return io(e);
    return made;
}

// Works once per Copy: after a rename pending_ is false and a second call is refused. The check
// runs before the rotation lock is taken, so a long one does not hold up other rotations.
Result<BackupEntry, BackupError> finish(Copy& c, const std::vector<std::string>& keep) {
    auto io = [](const std::error_code& ec) { return err(BackupError{BackupError::Kind::Io, fsutil::error_text(ec)}); };
    if (!c.pending_) return err(BackupError{BackupError::Kind::Io, "la sauvegarde créée est introuvable"});
    auto& files = fsio::current();
    const fs::path store = c.data_dir_ / kFolder;
    const fs::path tmp = store / (c.name_ + ".tmp");
    pause_at("backup-check");
    const bool sound = !c.key_ || passes_check(tmp, *c.key_);
    std::vector<std::string> kept = keep;
    std::optional<BackupError> damaged;
    {
        // One rotation at a time: a name appears and the rotation that
        // counts it runs before the next one.
        std::lock_guard rotation(fsio::folder_mutex("backup-rotation", c.data_dir_));
        if (sound) {
            const fs::path final_dir = store / c.name_;
            // On failure pending_ stays true, and the Copy's destructor removes the ".tmp" folder.
            if (auto e = files.rename_over(tmp, final_dir)) return io(e);
            c.pending_ = false;
            // Without this flush the new name may vanish while the rotation
            // already counted it against an older backup.
            if (auto e = files.sync_dir(store)) {
                fsutil::remove_tree_quietly(final_dir);
                return io(e);
            }
            if (c.key_) remember(final_dir, true);
            kept.push_back(c.name_);
        } else {
            // Set apart, out of the list and of the rotation of the backups;
            // the newest of its kind stays for whoever can read what is left.
            const std::string apart = c.name_ + std::string(kDamagedSuffix);
            fsutil::remove_tree_quietly(store / apart);
            // rename_over returns an error code, so a false value means success; after a failure
            // the destructor still removes the folder.
            if (!files.rename_over(tmp, store / apart)) c.pending_ = false;
            (void)files.sync_dir(store);
            kept.push_back(apart);
            damaged = BackupError{BackupError::Kind::Damaged, c.name_, {}};
        }
        prune(c.data_dir_, kept);
    }
    if (damaged) {
        // The key is set here, since a copy without one counts as sound. The search comes after
        // the rotation lock is released, as it may open several backups.
        if (auto best = newest_sound(c.data_dir_, *c.key_)) damaged->sound = best->name;
        return err(std::move(*damaged));
    }
    for (auto& e : list(c.data_dir_))
        if (e.name == c.name_) return std::move(e);
    return err(BackupError{BackupError::Kind::Io, "la sauvegarde créée est introuvable"});
}

Result<BackupEntry, BackupError> create(const fs::path& data_dir, const Prepare& prepare, const LocalStamp& stamp,
                                        const BackupKind& kind, const keys::Key* key,
                                        const std::vector<std::string>& keep) {
    auto made = copy(data_dir, prepare, stamp, kind, key);
    if (!made.ok()) return err(std::move(made.error()));
    return finish(made.value(), keep);
}

// Returns once no copy of this folder is under way. A thread that holds a Copy of the same folder
// must not call it: it would wait for itself.
void await_checks(const fs::path& data_dir) {
    const std::string dir = folder_key(data_dir);
    auto& f = flights();
    std::unique_lock lk(f.m);
    f.done.wait(lk, [&] {
        // Entries are ordered by folder, then name, and the empty name sorts first, so this finds
        // the folder's first entry if it has one.
        auto it = f.names.lower_bound({dir, std::string()});
        return it == f.names.end() || it->first != dir;
    });
}

// Goes through the list from the newest and stops at the first sound backup. A remembered result
// costs a look at size and time; an unknown one costs a full check, whose result is then kept.
std::optional<BackupEntry> newest_sound(const fs::path& data_dir, const keys::Key& key) {
    for (auto& e : list(data_dir)) {
        const fs::path folder = data_dir / kFolder / e.name;
        std::optional<bool> sound = remembered(folder);
        if (!sound) {
            sound = passes_check(folder, key);
            remember(folder, *sound);
        }
        if (*sound) return std::move(e);
    }
    return std::nullopt;
}

std::vector<BackupEntry> list(const fs::path& data_dir) {
    std::vector<BackupEntry> out;
    std::error_code ec;
    const fs::path store = data_dir / kFolder;
    for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!text::valid_utf8(name)) continue;
        auto parsed = parse_folder_name(name);
        // ".tmp" folders stop here too, since their last word is not a kind.
        if (!parsed) continue;
        const fs::path db = it->path() / "talvero.db";
        const fs::path vault = it->path() / "vault.json";
        if (!is_file(db) || !is_file(vault)) continue;
        std::error_code sec;
        const auto db_size = fs::file_size(db, sec);
        if (sec) continue;
        const auto vault_size = fs::file_size(vault, sec);
        if (sec) continue;
        out.push_back(BackupEntry{name, parsed->stamp.date, parsed->stamp.time, kind_name(parsed->kind),
                                  static_cast<std::uint64_t>(db_size + vault_size)});
    }
    std::stable_sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) { return a.name > b.name; });
    return out;
}

bool has_today(const fs::path& data_dir, std::string_view date) {
    for (const auto& e : list(data_dir))
        if (e.date == date && e.kind == "quotidienne") return true;
    // A daily copy still being checked has no listed folder yet but counts, or a second one could
    // start beside it.
    const std::string dir = folder_key(data_dir);
    const std::string daily = std::string(date) + "_";
    std::lock_guard lk(flights().m);
    for (const auto& [d, name] : flights().names) {
        if (d != dir || !name.starts_with(daily)) continue;
        const auto parsed = parse_folder_name(name);
        if (parsed && parsed->kind.tag == BackupKind::Tag::Daily) return true;
    }
    return false;
}

// Deletes leftover ".tmp" folders, then, kind by kind, the backups over quota() and the older
// copies set apart. Names in keep are spared. finish() calls it under the rotation lock, with the
// new name added to keep.
void prune(const fs::path& data_dir, const std::vector<std::string>& keep) noexcept {
    try {
        const fs::path store = data_dir / kFolder;
        const std::string dir = folder_key(data_dir);
        std::error_code ec;
        std::vector<fs::path> leftovers;
        // Copies set apart, newest first, with their kind.
        std::vector<std::pair<std::string, BackupKind::Tag>> apart;
        for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() >= 4 && name.ends_with(".tmp")) {
                if (!in_flight(dir, name.substr(0, name.size() - 4))) leftovers.push_back(it->path());
            } else if (name.ends_with(kDamagedSuffix)) {
                const auto parsed = parse_folder_name(std::string_view(name).substr(0, name.size() - kDamagedSuffix.size()));
                if (parsed) apart.emplace_back(name, parsed->kind.tag);
            }
        }
        for (const auto& p : leftovers) fsutil::remove_tree_quietly(p);

        const auto entries = list(data_dir);
        constexpr std::array tags = {BackupKind::Tag::Daily, BackupKind::Tag::Manual, BackupKind::Tag::BeforeMigration,
                                     BackupKind::Tag::BeforeRestore, BackupKind::Tag::BeforeDeletion};
        auto kept = [&](const std::string& name) { return std::find(keep.begin(), keep.end(), name) != keep.end(); };
        std::sort(apart.begin(), apart.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto tag : tags) {
            auto of_tag = [tag](const BackupEntry& e) {
                auto k = parse_kind(e.kind);
                return k && k->tag == tag;
            };
            // Kept backups hold their places whatever their dates (a clock set
            // back names a new backup as the oldest); the others fill the rest.
            std::size_t seen = 0;
            // With 20 daily backups of which 1 is kept, seen starts at 1, the 13 newest others
            // bring it to 14, and the remaining 6 are removed.
            for (const auto& e : entries) seen += of_tag(e) && kept(e.name);
            for (const auto& e : entries) {
                if (!of_tag(e) || kept(e.name)) continue;
                if (++seen > quota(tag)) fsutil::remove_tree_quietly(store / e.name);
            }
            // The same count with a single place: when finish() has just set a copy apart, it
            // fills that place and the older ones of its kind go.
            std::size_t set_apart = 0;
            for (const auto& [name, t] : apart) set_apart += t == tag && kept(name);
            for (const auto& [name, t] : apart) {
                if (t != tag || kept(name)) continue;
                if (++set_apart > 1) fsutil::remove_tree_quietly(store / name);
            }
        }
    } catch (...) {
        // The rotation never fails its caller; what stays goes next time.
    }
}

// Moves the log into the database file and cuts it to zero length. SQLite reports a checkpoint
// held back by another connection in the result row and not in rc, so success here does not prove
// an empty log; copy() and before_migration() look at its size.
Result<void, DbError> checkpoint_wal(sqlite3* conn) {
    char* msg = nullptr;
    if (const int rc = sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, &msg); rc != SQLITE_OK) {
        DbError e = db::error_from_code(rc, sqlite3_system_errno(conn), msg ? msg : sqlite3_errmsg(conn));
        sqlite3_free(msg);
        return err(std::move(e));
    }
    return {};
}

// With from at 0 or no context it makes no backup and reports success. The key is passed on, so a
// new backup is checked before this returns.
Result<void, DbError> before_migration(const std::optional<db::MigrationBackup>& context, sqlite3* conn,
                                       std::uint32_t from, std::uint32_t to, const keys::Key& key) {
    if (from == 0 || !context) return {};
    const BackupKind kind = BackupKind::before_migration(from, to);
    auto made = create(context->data_dir, [conn] { return checkpoint_wal(conn); }, context->stamp, kind, &key);
    if (!made.ok()) {
        // An opening stopped after its backup, in this same second, left the
        // store as it was: the backup already there is of these very files.
        const fs::path left = context->data_dir / kFolder / folder_name(context->stamp, kind);
        // A create() refused for a taken name stopped before its checkpoint, so it runs here. Both
        // logs must then be empty: only then do the database files hold everything, and equal
        // bytes of the two files prove the same store.
        const bool taken = made.error().kind == BackupError::Kind::AlreadyExists && checkpoint_wal(conn).ok() &&
                           empty_or_absent(context->data_dir / "talvero.db-wal") &&
                           empty_or_absent(left / "talvero.db-wal") &&
                           same_bytes(left / "talvero.db", context->data_dir / "talvero.db") &&
                           same_bytes(left / "vault.json", context->data_dir / "vault.json");
        if (!taken)
            return err(DbError::migration("sauvegarde avant mise à jour impossible : " + error_message(made.error())));
    }
    pause_at("migration-backup-made");
    return {};
}

}  // namespace zuvi::backup

namespace zuvi::core {

namespace {
// The copy under the session lock, released before the check.
Result<backup::Copy, CoreError> copy_locked(CoreState& st, const BackupKind& kind, const LocalStamp& stamp) {
    auto guard = lock_session(st);
    return copy_store(st, guard, kind, stamp);
}
}  // namespace

Result<BackupEntry, CoreError> create_backup(CoreState& st, const BackupKind& kind, const LocalStamp& stamp,
                                             const std::vector<std::string>& keep) {
    auto copied = copy_locked(st, kind, stamp);
    if (!copied.ok()) return err(std::move(copied.error()));
    return finish_backup(st, copied.value(), keep);
}

// The caller passes the session guard it holds, so the connection and the key come from a session
// that stays locked during the copy. A guard without a session gives the locked error.
Result<backup::Copy, CoreError> copy_store(CoreState& st, SessionGuard& held, const BackupKind& kind,
                                           const LocalStamp& stamp) {
    Session* s = held.session();
    if (!s) return err(CoreError::locked());
    sqlite3* conn = s->db->conn();
    const keys::Key key{std::span<const std::uint8_t, keys::kKeySize>(s->key)};
    auto made = backup::copy(st.data_dir, [conn] { return backup::checkpoint_wal(conn); }, stamp, kind, &key);
    if (!made.ok()) return err(CoreError::backup(backup::error_message(made.error())));
    return std::move(made.value());
}

Result<BackupEntry, CoreError> record_check(CoreState& st, Result<BackupEntry, BackupError> done) {
    if (done.ok()) {
        // A copy of the live store passed: whatever was found before is gone.
        clear_backup_damage(st);
        return std::move(done.value());
    }
    const std::string message = backup::error_message(done.error());
    // Only a Damaged result is recorded; other failures are returned and leave an earlier record
    // as it was.
    if (done.error().kind == BackupError::Kind::Damaged) {
        std::lock_guard lk(st.backup_error_mutex);
        st.backup_damage = std::make_pair(message, done.error().sound);
    }
    return err(CoreError::backup(message));
}

Result<BackupEntry, CoreError> finish_backup(CoreState& st, backup::Copy& c, const std::vector<std::string>& keep) {
    return record_check(st, backup::finish(c, keep));
}

// The copy is made before this returns, and the check is left to after_reply. If the copy fails,
// done is called at once, before the return, with damaged false.
void create_backup_after_reply(CoreState& st, const BackupKind& kind, const LocalStamp& stamp,
                               std::function<void(const Result<BackupEntry, CoreError>&, bool damaged)> done) {
    auto copied = copy_locked(st, kind, stamp);
    if (!copied.ok()) {
        if (done) done(err(std::move(copied.error())), false);
        return;
    }
    // Copy can be moved but not copied, and the shared pointer makes the lambda below copyable.
    // The name stays in flights() until the job is destroyed, so done must not call await_checks()
    // on this folder.
    auto job = std::make_shared<backup::Copy>(std::move(copied.value()));
    // st is held by reference and must outlive the job.
    after_reply([&st, job, done = std::move(done)] {
        auto checked = backup::finish(*job, {});
        // Read before record_check() takes the result.
        const bool damaged = !checked.ok() && checked.error().kind == BackupError::Kind::Damaged;
        const auto finished = record_check(st, std::move(checked));
        // Told before the copy stops counting as under way, so a status read
        // that waited for it sees the outcome.
        if (done) done(finished, damaged);
    });
}

// Two calls within the same second give the same name, and the second one gets the error for an
// existing backup.
Result<BackupEntry, CoreError> backup_now(CoreState& st) {
    const LocalStamp stamp = st.clock.stamp();
    return create_backup(st, BackupKind::manual(), stamp);
}

std::filesystem::path backups_folder(const CoreState& st) {
    const auto p = st.data_dir / backup::kFolder;
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
}

std::optional<std::string> backup_status(CoreState& st) {
    std::lock_guard lk(st.backup_error_mutex);
    return st.backup_error;
}

// The pair holds the message and the name of the newest sound backup, copied out under the lock
// that record_check() writes under.
std::optional<BackupDamage> backup_damage(CoreState& st) {
    std::lock_guard lk(st.backup_error_mutex);
    if (!st.backup_damage) return std::nullopt;
    return BackupDamage{st.backup_damage->first, st.backup_damage->second};
}

void clear_backup_damage(CoreState& st) {
    std::lock_guard lk(st.backup_error_mutex);
    st.backup_damage.reset();
}

// A copy still being checked is not in it; await_checks() waits for those.
std::vector<BackupEntry> backup_list(const CoreState& st) { return backup::list(st.data_dir); }

}  // namespace zuvi::core
