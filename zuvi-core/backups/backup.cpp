#include "backups/backup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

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
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

constexpr std::string_view kMigrationPrefix = "avant-migration-";

std::size_t quota(BackupKind::Tag t) {
    return (t == BackupKind::Tag::Daily || t == BackupKind::Tag::Manual) ? 14 : 5;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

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

std::optional<ParsedName> parse_folder_name(std::string_view name) {
    const auto a = name.find('_');
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = name.find('_', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto stamp = make_stamp(name.substr(0, a), name.substr(a + 1, b - a - 1));
    const auto word = name.substr(b + 1);
    auto kind = parse_kind(word);
    if (!stamp || !kind || kind_name(*kind) != word) return std::nullopt;
    return ParsedName{std::move(*stamp), *kind};
}

std::string error_message(const BackupError& e) {
    switch (e.kind) {
        case BackupError::Kind::AlreadyExists: return "Cette sauvegarde existe déjà.";
        case BackupError::Kind::MissingFile: return "Fichier à sauvegarder introuvable : " + e.text;
        case BackupError::Kind::Io: return "Erreur de sauvegarde : " + e.text;
        case BackupError::Kind::Prepare: return e.text;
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

Result<BackupEntry, BackupError> create(const fs::path& data_dir, const Prepare& prepare, const LocalStamp& stamp,
                                        const BackupKind& kind) {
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

    const std::string name = stamp.date + "_" + stamp.time + "_" + kind_name(kind);
    const fs::path final_dir = store / name;
    if (fs::exists(fs::symlink_status(final_dir, ec))) return err(BackupError{BackupError::Kind::AlreadyExists, {}});

    if (prepare) {
        auto p = prepare();
        if (!p.ok()) return err(BackupError{BackupError::Kind::Prepare, db::error_message(p.error())});
    }

    const fs::path tmp = store / (name + ".tmp");
    fsutil::remove_tree_quietly(tmp);
    if (!fs::create_directory(tmp, ec) || ec) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return io(ec);
    }
    auto fail_in = [&](const fs::path& dir, const std::error_code& e) {
        fsutil::remove_tree_quietly(dir);
        return io(e);
    };
    // Each copy is flushed, then the folder holding them, before the final
    // name appears: a listed backup is never an empty one after a power cut.
    std::vector<const char*> copied = {"talvero.db", "vault.json"};
    const fs::path wal = data_dir / "talvero.db-wal";
    std::error_code wec;
    if (is_file(wal) && fs::file_size(wal, wec) > 0 && !wec) copied.push_back("talvero.db-wal");
    for (const char* file : copied)
        if (auto e = files.copy_over(data_dir / file, tmp / file)) return fail_in(tmp, e);
    if (auto e = files.sync_dir(tmp)) return fail_in(tmp, e);
    if (auto e = files.rename_over(tmp, final_dir)) return fail_in(tmp, e);
    // Without this flush the new name may vanish while the rotation already
    // counted it against an older backup.
    if (auto e = files.sync_dir(store)) return fail_in(final_dir, e);
    for (auto& e : list(data_dir))
        if (e.name == name) return std::move(e);
    return err(BackupError{BackupError::Kind::Io, "la sauvegarde créée est introuvable"});
}

std::vector<BackupEntry> list(const fs::path& data_dir) {
    std::vector<BackupEntry> out;
    std::error_code ec;
    const fs::path store = data_dir / kFolder;
    for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!text::valid_utf8(name)) continue;
        auto parsed = parse_folder_name(name);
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
    return false;
}

void prune(const fs::path& data_dir, const std::vector<std::string>& keep) noexcept {
    try {
        const fs::path store = data_dir / kFolder;
        std::error_code ec;
        std::vector<fs::path> leftovers;
        for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() >= 4 && name.ends_with(".tmp")) leftovers.push_back(it->path());
        }
        for (const auto& p : leftovers) fsutil::remove_tree_quietly(p);

        const auto entries = list(data_dir);
        constexpr std::array tags = {BackupKind::Tag::Daily, BackupKind::Tag::Manual, BackupKind::Tag::BeforeMigration,
                                     BackupKind::Tag::BeforeRestore, BackupKind::Tag::BeforeDeletion};
        auto kept = [&](const BackupEntry& e) { return std::find(keep.begin(), keep.end(), e.name) != keep.end(); };
        for (auto tag : tags) {
            auto of_tag = [tag](const BackupEntry& e) {
                auto k = parse_kind(e.kind);
                return k && k->tag == tag;
            };
            // Kept backups hold their places whatever their dates (a clock set
            // back names a new backup as the oldest); the others fill the rest.
            std::size_t seen = 0;
            for (const auto& e : entries) seen += of_tag(e) && kept(e);
            for (const auto& e : entries) {
                if (!of_tag(e) || kept(e)) continue;
                if (++seen > quota(tag)) fsutil::remove_tree_quietly(store / e.name);
            }
        }
    } catch (...) {
        // The rotation never fails its caller; what stays goes next time.
    }
}

Result<void, DbError> checkpoint_wal(sqlite3* conn) {
    char* msg = nullptr;
    if (const int rc = sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, &msg); rc != SQLITE_OK) {
        DbError e = db::error_from_code(rc, sqlite3_system_errno(conn), msg ? msg : sqlite3_errmsg(conn));
        sqlite3_free(msg);
        return err(std::move(e));
    }
    return {};
}

Result<void, DbError> before_migration(const std::optional<db::MigrationBackup>& context, sqlite3* conn,
                                       std::uint32_t from, std::uint32_t to) {
    if (from == 0 || !context) return {};
    auto made = create(context->data_dir, [conn] { return checkpoint_wal(conn); }, context->stamp,
                       BackupKind::before_migration(from, to));
    if (!made.ok())
        return err(DbError::migration("sauvegarde avant mise à jour impossible : " + error_message(made.error())));
    prune(context->data_dir, {made->name});
    return {};
}

}  // namespace zuvi::backup

namespace zuvi::core {

Result<BackupEntry, CoreError> create_backup(CoreState& st, const BackupKind& kind, const LocalStamp& stamp,
                                             const std::vector<std::string>& keep) {
    auto guard = lock_session(st);
    return create_backup(st, guard, kind, stamp, keep);
}

Result<BackupEntry, CoreError> create_backup(CoreState& st, SessionGuard& held, const BackupKind& kind,
                                             const LocalStamp& stamp, const std::vector<std::string>& keep) {
    Session* s = held.session();
    if (!s) return err(CoreError::locked());
    sqlite3* conn = s->db->conn();
    auto made = backup::create(st.data_dir, [conn] { return backup::checkpoint_wal(conn); }, stamp, kind);
    if (!made.ok()) return err(CoreError::backup(backup::error_message(made.error())));
    std::vector<std::string> kept = keep;
    kept.push_back(made->name);
    backup::prune(st.data_dir, kept);
    return std::move(made.value());
}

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

std::vector<BackupEntry> backup_list(const CoreState& st) { return backup::list(st.data_dir); }

}  // namespace zuvi::core
