#include "db/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <openssl/crypto.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/diag.hpp"
#include "base/text.hpp"
#include "db/migrations.hpp"

namespace zuvi {
namespace db {

// ---- errors -----------------------------------------------------------------

std::string error_message(const DbError& e) {
    switch (e.kind) {
        case DbError::Kind::BadKey:
            return "Clé de base incorrecte ou fichier illisible.";
        case DbError::Kind::Missing:
            return "Le fichier de données est introuvable. Restaurez une sauvegarde.";
        case DbError::Kind::Forbidden:
            return "Instruction non autorisée.";
        case DbError::Kind::TooNew:
            return fmt::format(
                "Ces données ont été créées par une version plus récente de Talvero Zuvi (format {}, cette version "
                "connaît le format {}). Installez la dernière version.",
                e.found, e.known);
        case DbError::Kind::Migration:
            return "La mise à jour de vos données a échoué : " + text::ending_sentence(e.text) +
                   " Vos données n'ont pas été modifiées.";
        case DbError::Kind::UnsupportedParam:
            return "Paramètre non pris en charge.";
        case DbError::Kind::UnsupportedValue:
            return "Valeur non prise en charge dans le résultat.";
        case DbError::Kind::Sqlite:
            return "Erreur de base de données : " + e.text;
    }
    return "Erreur de base de données : " + e.text;
}

namespace {

// By the result code's class; the system's error tells a full disk or a
// read-only folder behind an I/O failure (SQLite reports a full disk met
// while it maps its shared-memory file as such), and is set only for those.
DbError::Cause cause_of(int code, int sys_errno) {
    using C = DbError::Cause;
    switch (code & 0xff) {
        case SQLITE_FULL: return C::DiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM: return C::ReadOnly;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return C::Busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return C::Corrupt;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            if (code == SQLITE_IOERR_NOMEM) return C::Other;
            if (sys_errno == ENOSPC || sys_errno == EDQUOT) return C::DiskFull;
            if (sys_errno == EROFS || sys_errno == EACCES || sys_errno == EPERM) return C::ReadOnly;
            return C::Io;
        default: return C::Other;
    }
}

constexpr const char* kDenied = "instruction non autorisée";

// SQLite's failures that nobody but a developer can see to: a French
// reason by the result code's class.
const char* other_text(int code) {
    if (code == SQLITE_IOERR_NOMEM) return "la mémoire manque. Fermez d'autres programmes, puis recommencez.";
    switch (code & 0xff) {
        case SQLITE_NOMEM: return "la mémoire manque. Fermez d'autres programmes, puis recommencez.";
        case SQLITE_INTERRUPT:
        case SQLITE_ABORT: return "l'opération a été interrompue. Recommencez.";
        case SQLITE_CONSTRAINT:
            switch (code) {
                case SQLITE_CONSTRAINT_NOTNULL: return "une valeur obligatoire manque";
                case SQLITE_CONSTRAINT_UNIQUE:
                case SQLITE_CONSTRAINT_PRIMARYKEY: return "cet enregistrement existe déjà";
                case SQLITE_CONSTRAINT_FOREIGNKEY: return "l'enregistrement renvoie à une fiche qui n'existe pas";
                case SQLITE_CONSTRAINT_CHECK: return "une valeur sort des limites permises";
                default: return "l'enregistrement contredit une règle des données";
            }
        case SQLITE_AUTH: return kDenied;
        case SQLITE_TOOBIG: return "une donnée dépasse la taille permise";
        case SQLITE_ERROR: return "une instruction de la base de données a échoué";
        default: return "incident interne de la base de données";
    }
}

}  // namespace

const char* cause_text(DbError::Cause c) {
    switch (c) {
        case DbError::Cause::DiskFull: return "le disque est plein. Libérez de la place, puis recommencez.";
        case DbError::Cause::ReadOnly:
            return "le dossier des données est en lecture seule. Rendez-le modifiable, puis recommencez.";
        case DbError::Cause::Io: return "le disque n'a pas pu être lu ou écrit. Vérifiez-le, puis recommencez.";
        case DbError::Cause::Busy: return "le fichier de données est occupé. Recommencez dans un instant.";
        case DbError::Cause::Corrupt: return "le fichier de données est endommagé. Restaurez une sauvegarde.";
        case DbError::Cause::Other: break;
    }
    return nullptr;
}

DbError error_from_code(int code, int sys_errno, std::string_view text) {
    // A trigger's RAISE() refusal carries the text our own SQL gave it.
    if (code == SQLITE_CONSTRAINT_TRIGGER) return DbError::sqlite(std::string(text), DbError::Cause::Other, code);
    diag::log(fmt::format("SQLite {}", code), text);
    const DbError::Cause cause = cause_of(code, sys_errno);
    if (const char* french = cause_text(cause)) return DbError::sqlite(french, cause, code);
    return DbError::sqlite(other_text(code), cause, code);
}

DbError error_from_sqlite(sqlite3* conn) {
    return error_from_code(sqlite3_extended_errcode(conn), sqlite3_system_errno(conn), sqlite3_errmsg(conn));
}

// ---- Db -----------------------------------------------------------------------

// ---- kept statements -----------------------------------------------------------

namespace {
// Longer texts (lists of quoted ids) are prepared for their call alone.
constexpr std::size_t kMaxKeptText = 8192;
}  // namespace

class StatementCache {
public:
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
        std::uint64_t used = 0;
    };

    StatementCache() = default;
    ~StatementCache() {
        for (auto& [sql, e] : kept_) sqlite3_finalize(e.stmt);
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement of `sql`, marked busy; null when there is none or
    // it is in use (a read whose rows are handed to code that runs it again).
    Entry* take(std::string_view sql) {
        auto it = kept_.find(sql);
        if (it == kept_.end() || it->second.busy) return nullptr;
        it->second.busy = true;
        it->second.used = ++clock_;
        return &it->second;
    }

    // Keeps `stmt`, just prepared for `sql`, marked busy, making room by
    // finalizing the least recently used free one; null when it is not kept
    // (one with that text exists, or every kept one is in use): the caller
    // then finalizes it. Entries stay where they are as others come and go.
    Entry* keep(std::string_view sql, sqlite3_stmt* stmt) {
        if (sql.size() > kMaxKeptText || kept_.find(sql) != kept_.end()) return nullptr;
        if (kept_.size() >= Db::kKeptStatements) {
            auto oldest = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (!it->second.busy && (oldest == kept_.end() || it->second.used < oldest->second.used)) oldest = it;
            if (oldest == kept_.end()) return nullptr;
            sqlite3_finalize(oldest->second.stmt);
            kept_.erase(oldest);
        }
        Entry& e = kept_[std::string(sql)];
        e = Entry{stmt, true, ++clock_};
        return &e;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> kept_;
    std::uint64_t clock_ = 0;
};

Db::Db(sqlite3* conn) : conn_(conn), statements_(std::make_unique<StatementCache>()), acting_(TITULAIRE_ID) {}

Db::~Db() {
    // Finalized first: a connection with statements left would stay open.
    statements_.reset();
    sqlite3_close_v2(conn_);
}

std::string Db::acting_practitioner() const {
    std::lock_guard<std::mutex> lock(acting_mutex_);
    return acting_;
}

void Db::set_acting_practitioner(std::string id) {
    std::lock_guard<std::mutex> lock(acting_mutex_);
    acting_ = std::move(id);
}

std::string acting_practitioner(const Db& db) { return db.acting_practitioner(); }

// ---- opening ----------------------------------------------------------------

namespace {

// The -wal and -shm files a failed opening made: removed once its
// connection is closed, so that the failure leaves the folder as it was.
// Kept when they were there before (a -wal may hold commits) or when the
// -wal has content.
class OpeningLeftovers {
public:
    explicit OpeningLeftovers(const std::string& path) : wal_(path + "-wal"), shm_(path + "-shm") {
        struct stat st;
        wal_existed_ = ::lstat(wal_.c_str(), &st) == 0;
        shm_existed_ = ::lstat(shm_.c_str(), &st) == 0;
    }
    ~OpeningLeftovers() {
        if (kept_) return;
        struct stat st;
        const bool wal_left = !wal_existed_ && ::lstat(wal_.c_str(), &st) == 0;
        if (wal_left && st.st_size != 0) return;
        if (wal_left) (void)::unlink(wal_.c_str());
        if (!shm_existed_) (void)::unlink(shm_.c_str());
    }
    OpeningLeftovers(const OpeningLeftovers&) = delete;
    OpeningLeftovers& operator=(const OpeningLeftovers&) = delete;
    void keep() { kept_ = true; }

private:
    std::string wal_;
    std::string shm_;
    bool wal_existed_ = false;
    bool shm_existed_ = false;
    bool kept_ = false;
};

// Closes a connection that never reached a Db.
struct ConnHolder {
    sqlite3* conn = nullptr;
    ~ConnHolder() {
        if (conn) sqlite3_close_v2(conn);
    }
    sqlite3* release() { return std::exchange(conn, nullptr); }
};

bool valid_utf8(const char* p, std::size_t n) {
    for (std::int32_t i = 0, len = static_cast<std::int32_t>(n); i < len;) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(p), i, len, c);
        if (c < 0) return false;
    }
    return true;
}

// Creates the file owner-only before SQLite sees it, whatever the umask; an
// existing file is left as it is. SQLite then gives its -wal and -shm files
// the mode of the database file.
Result<void, DbError> create_private(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const auto failed = [](int e) {
        return err(error_from_code(SQLITE_CANTOPEN, e, fmt::format("unable to open database file: {}", std::strerror(e))));
    };
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return failed(errno);
    }
    int rc = ::fchmod(fd, 0600);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return failed(saved);
    return {};
}

// Writes the raw-key statement and runs it; both texts are wiped whatever happens.
Result<void, DbError> apply_key(sqlite3* conn, std::span<const std::uint8_t, 32> key) {
    static constexpr char digits[] = "0123456789abcdef";
    static constexpr char head[] = "PRAGMA key = \"x'";
    static constexpr char tail[] = "'\";";
    std::array<char, 64> hex;
    std::array<char, sizeof(head) - 1 + 64 + sizeof(tail) - 1 + 1> stmt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        hex[2 * i] = digits[key[i] >> 4];
        hex[2 * i + 1] = digits[key[i] & 0x0f];
    }
    char* out = stmt.data();
    std::memcpy(out, head, sizeof(head) - 1);
    out += sizeof(head) - 1;
    std::memcpy(out, hex.data(), hex.size());
    out += hex.size();
    std::memcpy(out, tail, sizeof(tail));  // with its NUL

    int rc = sqlite3_exec(conn, stmt.data(), nullptr, nullptr, nullptr);
    OPENSSL_cleanse(hex.data(), hex.size());
    OPENSSL_cleanse(stmt.data(), stmt.size());
    if (rc != SQLITE_OK) return err(error_from_sqlite(conn));
    return {};
}

// Reading the schema table fails when the key does not decrypt the file:
// BadKey. A disk that cannot be read or written, or a file another program
// holds, stops the reading before the key is judged: that failure, never
// taken for a wrong key.
Result<void, DbError> check_key(sqlite3* conn) {
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(conn, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK &&
              stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER;
    DbError failure = ok ? DbError{} : error_from_sqlite(conn);
    sqlite3_finalize(stmt);
    if (ok) return {};
    switch (failure.cause) {
        case DbError::Cause::DiskFull:
        case DbError::Cause::ReadOnly:
        case DbError::Cause::Io:
        case DbError::Cause::Busy: return err(std::move(failure));
        case DbError::Cause::Corrupt:
        case DbError::Cause::Other: break;
    }
    return err(DbError::bad_key());
}

// The settings of every connection to a store, reading or writing, set in
// this one place. Every page read from disk is decrypted and checked: a
// 16 MiB cache (instead of 2 MiB) keeps a practice's lists, and the
// integrity check of a backup being restored, from decrypting the same pages
// again and again.
Result<void, DbError> apply_settings(sqlite3* conn, bool writes) {
    const char* common =
        "PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY; PRAGMA secure_delete=ON; PRAGMA cache_size=-16384;";
    if (sqlite3_exec(conn, common, nullptr, nullptr, nullptr) != SQLITE_OK) return err(error_from_sqlite(conn));
    const char* mode = writes ? "PRAGMA journal_mode=WAL;" : "PRAGMA query_only=ON;";
    if (sqlite3_exec(conn, mode, nullptr, nullptr, nullptr) != SQLITE_OK) return err(error_from_sqlite(conn));
    return {};
}

// Opens `native` with `flags` into `holder`, keys it and applies the
// connection settings: BadKey unless the key reads the schema table
// (check_key).
Result<void, DbError> connect(ConnHolder& holder, const std::string& native, int flags,
                              std::span<const std::uint8_t, 32> key) {
    int rc = sqlite3_open_v2(native.c_str(), &holder.conn, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (!holder.conn) return err(error_from_code(rc, 0, sqlite3_errstr(rc)));
        return err(error_from_sqlite(holder.conn));
    }
    sqlite3_extended_result_codes(holder.conn, 1);
    sqlite3_busy_timeout(holder.conn, 5000);
    // Asked to write, SQLite opens a file it may not write read-only, and
    // every write would then fail: refused before the key is tried.
    if ((flags & SQLITE_OPEN_READWRITE) != 0 && sqlite3_db_readonly(holder.conn, "main") == 1)
        return err(error_from_code(SQLITE_READONLY, 0, "attempt to write a readonly database"));
    ZUVI_TRY(apply_key(holder.conn, key));
    ZUVI_TRY(check_key(holder.conn));
    return apply_settings(holder.conn, (flags & SQLITE_OPEN_READWRITE) != 0);
}

Result<void, DbError> check_path(const std::string& native) {
    if (native.find('\0') != std::string::npos || !valid_utf8(native.data(), native.size()))
        return err(DbError::sqlite("chemin de fichier inutilisable"));
    return {};
}

// The names of the tables of `conn`'s main schema, SQLite's own left out.
Result<std::vector<std::string>, DbError> table_names(sqlite3* conn) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn,
                           "SELECT name FROM sqlite_master WHERE type = 'table' "
                           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        auto e = error_from_sqlite(conn);
        sqlite3_finalize(stmt);
        return err(std::move(e));
    }
    std::vector<std::string> names;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        names.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return err(error_from_sqlite(conn));
    return names;
}

// Whether the file holds the schema our steps give it at its version: a
// version they reach (TooNew above the newest), and every table they make
// up to it, read from a scratch database in memory that they build.
Result<void, DbError> check_schema(sqlite3* conn, std::span<const migrations::MigrationStep> steps) {
    auto version = migrations::schema_version(conn);
    if (!version.ok()) return err(DbError::bad_key());
    const std::uint32_t v = version.value();
    const std::uint32_t newest = steps.empty() ? 0 : steps.back().version;
    if (v > newest) return err(DbError::too_new(v, newest));
    // Every store is created at the newest version: 0 is no store of ours.
    if (v == 0) return err(DbError::bad_key());

    ConnHolder scratch;
    if (sqlite3_open_v2(":memory:", &scratch.conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK)
        return err(scratch.conn ? error_from_sqlite(scratch.conn) : DbError::sqlite("base temporaire"));
    std::size_t upto = 0;
    while (upto < steps.size() && steps[upto].version <= v) ++upto;
    ZUVI_TRY(migrations::run(scratch.conn, steps.first(upto), {}));
    auto wanted = table_names(scratch.conn);
    if (!wanted.ok()) return err(std::move(wanted.error()));
    auto found = table_names(conn);
    if (!found.ok()) return err(DbError::bad_key());
    if (!std::includes(found->begin(), found->end(), wanted->begin(), wanted->end())) return err(DbError::bad_key());
    return {};
}

// Set by the authorizer when it refuses, on the thread that prepares (a
// connection is used by one thread at a time): the failure then reads as a
// refusal, which SQLite's result code alone does not tell.
thread_local bool t_denied = false;

int authorizer_callback(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
    if (authorize(action, arg1, arg2) == Decision::Allow) return SQLITE_OK;
    t_denied = true;
    return SQLITE_DENY;
}

using EpochSource = std::function<std::int64_t()>;

// clock_now(): the connection's clock in UTC as "YYYY-MM-DD HH:MM:SS", the
// text datetime('now') gives, so that marks a later rule compares with today
// follow the program's clock rather than the machine's.
void clock_now(sqlite3_context* ctx, int, sqlite3_value**) {
    const auto& source = *static_cast<const EpochSource*>(sqlite3_user_data(ctx));
    const auto t = static_cast<std::time_t>(source());
    std::tm tm{};
    char out[32];
    if (!gmtime_r(&t, &tm) || std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
        sqlite3_result_error(ctx, "horloge illisible", -1);
        return;
    }
    sqlite3_result_text(ctx, out, -1, SQLITE_TRANSIENT);
}

// The connection owns its copy of the clock: SQLite deletes it when the
// function is replaced, the connection closes or the registration fails.
bool install_clock(sqlite3* conn, EpochSource source) {
    return sqlite3_create_function_v2(conn, "clock_now", 0, SQLITE_UTF8, new EpochSource(std::move(source)), clock_now,
                                      nullptr, nullptr,
                                      [](void* p) { delete static_cast<EpochSource*>(p); }) == SQLITE_OK;
}

// A search word in its folded form, kept on the statement while the
// word's value stays the same.
struct FoldedWord {
    std::string raw;
    std::string folded;
};

// contains_lower(text, word): whether `word` occurs in `text`, both taken
// in the form text::fold gives (NFC, full case folding): "STRAUSS" finds
// "Strauß", and a name pasted with decomposed accents is found as typed.
// 0 for a NULL text or word; nothing in the word is a wildcard. Searches
// call it for every row and column, so the word is folded once per
// statement (the argument's auxiliary data), and ASCII text, most of a
// practice's names, is compared byte by byte without ICU or a copy.
void contains_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const auto view = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
    };
    const std::string_view raw = view(argv[1]);
    std::string made;
    const std::string* word = nullptr;
    if (const auto* kept = static_cast<const FoldedWord*>(sqlite3_get_auxdata(ctx, 1)); kept && kept->raw == raw) {
        word = &kept->folded;
    } else {
        made = text::fold(raw);
        word = &made;
        // SQLite may drop (and delete) it at once: only `made` is used below.
        sqlite3_set_auxdata(ctx, 1, new FoldedWord{std::string(raw), made},
                            [](void* p) { delete static_cast<FoldedWord*>(p); });
    }
    const std::string_view in = view(argv[0]);
    if (!std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        sqlite3_result_int(ctx, text::fold(in).find(*word) != std::string::npos);
        return;
    }
    // Folding ASCII is lowering A to Z.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto hit = std::search(in.begin(), in.end(), word->begin(), word->end(),
                                 [&](char a, char b) { return lower(a) == b; });
    sqlite3_result_int(ctx, hit != in.end() || word->empty());
}

}  // namespace

bool Db::set_clock(std::function<std::int64_t()> epoch_seconds) {
    return install_clock(conn_, std::move(epoch_seconds));
}

DbResult<std::unique_ptr<Db>> open(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key,
                                   bool create, std::span<const migrations::MigrationStep> steps,
                                   MigrationHook hook) {
    const std::string& native = path.native();
    if (!create) {
        // A file shorter than its first page holds no database (the store
        // writes whole pages of 4096 bytes): SQLite would start a new one in
        // a file cut to a byte or two, and write it over.
        struct stat st;
        if (::stat(native.c_str(), &st) != 0 || st.st_size < 4096) return err(DbError::missing());
    }
    ZUVI_TRY(check_path(native));
    if (create) ZUVI_TRY(create_private(native));

    // Declared first, so it runs once the connection is closed.
    OpeningLeftovers leftovers(native);
    ConnHolder holder;
    // Without `create`, a file removed since the check is not made again.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    ZUVI_TRY(connect(holder, native, flags, key));
    sqlite3* conn = holder.conn;

    if (sqlite3_create_function_v2(conn, "contains_lower", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, contains_lower, nullptr, nullptr, nullptr) != SQLITE_OK ||
        !install_clock(conn, [] { return static_cast<std::int64_t>(std::time(nullptr)); }))
        return err(error_from_sqlite(conn));

    // A new file (version 0) has nothing worth backing up.
    migrations::Hook before = [&](std::uint32_t from, std::uint32_t to) -> Result<void, DbError> {
        if (from == 0 || !hook) return {};
        return hook(conn, from, to);
    };
    ZUVI_TRY(migrations::run(conn, steps, before));

    sqlite3_set_authorizer(conn, authorizer_callback, nullptr);
    leftovers.keep();
    return std::make_unique<Db>(holder.release());
}

DbResult<std::unique_ptr<Db>> open(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key,
                                   bool create, MigrationHook hook) {
    return open(path, key, create, migrations::steps(), std::move(hook));
}

DbResult<std::unique_ptr<Db>> open_as_found(const std::filesystem::path& path,
                                            std::span<const std::uint8_t, 32> key,
                                            std::span<const migrations::MigrationStep> steps) {
    const std::string& native = path.native();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return err(DbError::missing());
    ZUVI_TRY(check_path(native));
    ConnHolder holder;
    // Read-only and without CREATE: SQLite may only add the index of a log
    // that lies beside the file.
    ZUVI_TRY(connect(holder, native, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, key));
    ZUVI_TRY(check_schema(holder.conn, steps));
    sqlite3_set_authorizer(holder.conn, authorizer_callback, nullptr);
    return std::make_unique<Db>(holder.release());
}

DbResult<std::unique_ptr<Db>> open_as_found(const std::filesystem::path& path,
                                            std::span<const std::uint8_t, 32> key) {
    return open_as_found(path, key, migrations::steps());
}

DbResult<std::uint32_t> schema_version(const Db& db) { return migrations::schema_version(db.conn()); }

Result<void, DbError> integrity_check(const Db& db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.conn(), "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        auto e = error_from_sqlite(db.conn());
        sqlite3_finalize(stmt);
        return err(std::move(e));
    }
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
        DbError e = rc == SQLITE_DONE ? DbError::sqlite("contrôle d'intégrité : aucune réponse")
                                      : error_from_sqlite(db.conn());
        sqlite3_finalize(stmt);
        return err(std::move(e));
    }
    const auto row_text = [&] {
        const unsigned char* t = sqlite3_column_text(stmt, 0);
        return t ? std::string_view(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt, 0))
                 : std::string_view();
    };
    const bool whole = row_text() == "ok";
    // SQLite's findings are English and name pages and indexes: they go to
    // standard error, and the user reads that the file is damaged.
    if (!whole)
        do diag::log("contrôle d'intégrité", row_text());
        while (sqlite3_step(stmt) == SQLITE_ROW);
    sqlite3_finalize(stmt);
    if (whole) return {};
    return err(DbError::sqlite(std::string("contrôle d'intégrité : ") + cause_text(DbError::Cause::Corrupt),
                               DbError::Cause::Corrupt));
}

// ---- guard and authorizer -------------------------------------------------

namespace {

bool is_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Byte length of the white-space character that starts `s`, or 0.
std::size_t leading_white_space(std::string_view s) {
    if (s.empty()) return 0;
    std::int32_t i = 0;
    const std::int32_t len = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), 4));
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, len, c);
    return c >= 0 && is_white_space(c) ? static_cast<std::size_t>(i) : 0;
}

std::string_view skip_leading(std::string_view s) {
    for (;;) {
        while (std::size_t n = leading_white_space(s)) s.remove_prefix(n);
        if (s.size() < 2) return s;
        if (s.starts_with("--")) {
            auto p = s.find('\n');
            s = p == std::string_view::npos ? std::string_view{} : s.substr(p + 1);
        } else if (s.starts_with("/*")) {
            auto p = s.find("*/", 2);
            s = p == std::string_view::npos ? std::string_view{} : s.substr(p + 2);
        } else {
            return s;
        }
    }
}

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The next word at or after `pos`, lower-cased ASCII; empty when none. Moves `pos` past it.
std::string next_word(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && !word_char(s[pos])) ++pos;
    std::string w;
    while (pos < s.size() && word_char(s[pos])) {
        char c = s[pos++];
        w.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return w;
}

std::string ascii_lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool free_pragma(std::string_view name) {
    static constexpr std::string_view names[] = {
        "table_info",  "table_list",  "index_list",       "index_info",     "table_xinfo",  "index_xinfo",
        "quick_check", "integrity_check", "foreign_key_list", "wal_checkpoint", "data_version",
    };
    for (auto n : names)
        if (n == name) return true;
    return false;
}

bool read_only_pragma(std::string_view name) { return name == "user_version" || name == "foreign_keys"; }

}  // namespace

Result<void, DbError> check_statement(std::string_view sql) {
    const std::string_view rest = skip_leading(sql);
    std::size_t pos = 0;
    std::string first = next_word(rest, pos);
    if (first.size() != 6) return {};
    if (first == "vacuum" || first == "attach" || first == "detach") return err(DbError::forbidden());
    if (first != "pragma") return {};

    std::string name = next_word(rest, pos);
    if (name == "main") name = next_word(rest, pos);
    if (name.empty()) return err(DbError::forbidden());
    if (free_pragma(name)) return {};
    if (read_only_pragma(name) && rest.find_first_of("=(") == std::string_view::npos) return {};
    return err(DbError::forbidden());
}

Decision authorize(int action, const char* arg1, const char* arg2) {
    switch (action) {
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return Decision::Deny;
        case SQLITE_FUNCTION: {
            // SQLite hands the function's name as the second text.
            std::string name = ascii_lower(arg2);
            return name == "load_extension" || name == "sqlcipher_export" ? Decision::Deny : Decision::Allow;
        }
        case SQLITE_PRAGMA: {
            std::string name = ascii_lower(arg1);
            if (free_pragma(name)) return Decision::Allow;
            if (read_only_pragma(name) && arg2 == nullptr) return Decision::Allow;
            return Decision::Deny;
        }
        default:
            return Decision::Allow;
    }
}

// ---- query helpers ----------------------------------------------------------

namespace {

struct SqlValue {
    enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
    std::int64_t i = 0;
    double d = 0;
    const std::string* text = nullptr;  // points into the caller's parameters
};

DbResult<std::vector<SqlValue>> convert_params(const std::vector<Json>& params) {
    std::vector<SqlValue> out;
    out.reserve(params.size());
    for (const Json& p : params) {
        SqlValue v;
        if (p.is_null()) {
            v.kind = SqlValue::Kind::Null;
        } else if (p.is_boolean()) {
            v.kind = SqlValue::Kind::Integer;
            v.i = p.get<bool>() ? 1 : 0;
        } else if (p.is_number_unsigned()) {
            auto u = p.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                v.kind = SqlValue::Kind::Integer;
                v.i = static_cast<std::int64_t>(u);
            } else {
                v.kind = SqlValue::Kind::Real;
                v.d = static_cast<double>(u);
            }
        } else if (p.is_number_integer()) {
            v.kind = SqlValue::Kind::Integer;
            v.i = p.get<std::int64_t>();
        } else if (p.is_number_float()) {
            v.kind = SqlValue::Kind::Real;
            v.d = p.get<double>();
        } else if (p.is_string()) {
            v.kind = SqlValue::Kind::Text;
            v.text = p.get_ptr<const std::string*>();
        } else {
            return err(DbError::unsupported_param());
        }
        out.push_back(v);
    }
    return out;
}

// A statement for one call: a kept one is given back reset, its bindings
// cleared (they point into the caller's parameters); any other is finalized.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    StatementCache::Entry* kept = nullptr;
    ~Stmt() {
        if (!kept) {
            sqlite3_finalize(s);
            return;
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        kept->busy = false;
    }
};

// Takes the kept statement of `sql` or prepares its first statement, then
// binds the values to ?1, ?2, ...
Result<void, DbError> prepare_and_bind(const Db& db, std::string_view sql, const std::vector<SqlValue>& values,
                                       Stmt& stmt) {
    sqlite3* conn = db.conn();
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return err(DbError::sqlite("instruction trop longue"));
    StatementCache& cache = db.statements();
    if (auto* kept = cache.take(sql)) {
        stmt.s = kept->stmt;
        stmt.kept = kept;
    } else {
        t_denied = false;
        if (sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt.s,
                               nullptr) != SQLITE_OK) {
            DbError e = error_from_sqlite(conn);
            if (t_denied) e.text = kDenied;
            return err(std::move(e));
        }
        if (!stmt.s) return err(DbError::sqlite("instruction vide"));
        stmt.kept = cache.keep(sql, stmt.s);
    }

    const int expected = sqlite3_bind_parameter_count(stmt.s);
    if (static_cast<std::size_t>(expected) != values.size())
        return err(DbError::sqlite(
            fmt::format("nombre de paramètres incorrect : {} attendu(s), {} fourni(s)", expected, values.size())));

    for (std::size_t k = 0; k < values.size(); ++k) {
        const SqlValue& v = values[k];
        const int idx = static_cast<int>(k) + 1;
        int rc = SQLITE_OK;
        switch (v.kind) {
            case SqlValue::Kind::Null: rc = sqlite3_bind_null(stmt.s, idx); break;
            case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt.s, idx, v.i); break;
            case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt.s, idx, v.d); break;
            case SqlValue::Kind::Text:
                // The parameters outlive the statement, so no copy is needed.
                rc = sqlite3_bind_text64(stmt.s, idx, v.text->data(), v.text->size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
        }
        if (rc != SQLITE_OK) return err(error_from_sqlite(conn));
    }
    return {};
}

// What both helpers do first, in this order: the guard, the conversion of
// the parameters (before anything is prepared), then preparation and binding.
Result<void, DbError> guarded_statement(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                        Stmt& stmt) {
    ZUVI_TRY(check_statement(sql));
    auto values = convert_params(params);
    if (!values.ok()) return err(std::move(values).error());
    return prepare_and_bind(db, sql, values.value(), stmt);
}

// Invalid byte sequences become U+FFFD, one per maximal ill-formed subpart.
std::string repaired_text(const unsigned char* p, int n) {
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    std::int32_t i = 0, run = 0;
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out.append(reinterpret_cast<const char*>(p) + run, static_cast<std::size_t>(start - run));
            out += "\xEF\xBF\xBD";
            run = i;
        }
    }
    out.append(reinterpret_cast<const char*>(p) + run, static_cast<std::size_t>(n - run));
    return out;
}

// Steps through the rows, handing each row's cells to `each` until it
// answers false; true when every row was handed over. Text cells point into
// the statement, or into `repairs` when the stored bytes were not valid UTF-8.
Result<bool, DbError> step_rows(sqlite3* conn, Stmt& stmt, const std::function<bool(RowCells)>& each) {
    int ncol = -1;
    std::vector<Cell> cells;
    std::vector<std::string> repairs;
    for (;;) {
        int rc = sqlite3_step(stmt.s);
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) return err(error_from_sqlite(conn));
        // Counted once stepped: a kept statement prepared again after a
        // change of the schema may have other columns ("SELECT *").
        if (ncol < 0) {
            ncol = sqlite3_column_count(stmt.s);
            cells.resize(static_cast<std::size_t>(ncol));
            repairs.resize(static_cast<std::size_t>(ncol));
        }
        for (int c = 0; c < ncol; ++c) {
            Cell& cell = cells[static_cast<std::size_t>(c)];
            cell = Cell{};
            switch (sqlite3_column_type(stmt.s, c)) {
                case SQLITE_INTEGER:
                    cell.kind = Cell::Kind::Integer;
                    cell.integer = sqlite3_column_int64(stmt.s, c);
                    break;
                case SQLITE_FLOAT: {
                    // An infinity has no JSON form: it reads as null.
                    double d = sqlite3_column_double(stmt.s, c);
                    if (!std::isinf(d)) {
                        cell.kind = Cell::Kind::Real;
                        cell.real = d;
                    }
                    break;
                }
                case SQLITE_TEXT: {
                    const unsigned char* t = sqlite3_column_text(stmt.s, c);
                    const int n = sqlite3_column_bytes(stmt.s, c);
                    cell.kind = Cell::Kind::Text;
                    if (!t) break;
                    const char* chars = reinterpret_cast<const char*>(t);
                    if (valid_utf8(chars, static_cast<std::size_t>(n))) {
                        cell.text = std::string_view(chars, static_cast<std::size_t>(n));
                    } else {
                        std::string& r = repairs[static_cast<std::size_t>(c)];
                        r = repaired_text(t, n);
                        cell.text = r;
                    }
                    break;
                }
                case SQLITE_BLOB: return err(DbError::unsupported_value());
                default: break;
            }
        }
        if (!each(RowCells(cells))) return false;
    }
}

Json json_of(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Integer: return Json(cell.integer);
        case Cell::Kind::Real: return Json(cell.real);
        case Cell::Kind::Text: return Json(std::string(cell.text));
        case Cell::Kind::Null: break;
    }
    return Json();
}

}  // namespace

DbResult<std::vector<Row>> query(const Db& db, std::string_view sql, const std::vector<Json>& params) {
    Stmt stmt;
    ZUVI_TRY(guarded_statement(db, sql, params, stmt));

    std::vector<std::string> names;
    std::vector<Row> rows;
    ZUVI_TRY(step_rows(db.conn(), stmt, [&](RowCells cells) {
        if (rows.empty()) {  // named as the first row is read, for the same reason
            names.clear();
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const char* n = sqlite3_column_name(stmt.s, static_cast<int>(c));
                names.emplace_back(n ? n : "");
            }
        }
        Row row;
        for (std::size_t c = 0; c < cells.size(); ++c) row[names[c]] = json_of(cells[c]);
        rows.push_back(std::move(row));
        return true;
    }));
    return rows;
}

Result<void, DbError> query_each(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                 const std::function<void(RowCells)>& each) {
    ZUVI_TRY(query_while(db, sql, params, [&](RowCells cells) {
        each(cells);
        return true;
    }));
    return {};
}

Result<bool, DbError> query_while(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                  const std::function<bool(RowCells)>& each) {
    Stmt stmt;
    ZUVI_TRY(guarded_statement(db, sql, params, stmt));
    return step_rows(db.conn(), stmt, each);
}

DbResult<std::uint64_t> execute(const Db& db, std::string_view sql, const std::vector<Json>& params) {
    sqlite3* conn = db.conn();
    Stmt stmt;
    ZUVI_TRY(guarded_statement(db, sql, params, stmt));

    // Refused before it runs: a statement with result columns would either
    // lose its rows or, with none, report another statement's change count.
    if (sqlite3_column_count(stmt.s) > 0)
        return err(DbError::sqlite("instruction qui renvoie des lignes : utilisez une lecture"));

    const sqlite3_int64 before = sqlite3_total_changes64(conn);
    int rc = sqlite3_step(stmt.s);
    if (rc == SQLITE_ROW) return err(DbError::sqlite("instruction qui renvoie des lignes : utilisez une lecture"));
    if (rc != SQLITE_DONE) return err(error_from_sqlite(conn));
    if (sqlite3_reset(stmt.s) != SQLITE_OK) return err(error_from_sqlite(conn));
    // Statements other than INSERT, UPDATE and DELETE leave the connection's
    // change count as the last such statement set it; they changed no row.
    if (sqlite3_total_changes64(conn) == before) return std::uint64_t{0};
    return static_cast<std::uint64_t>(sqlite3_changes64(conn));
}

std::vector<std::string> update_assignments(std::span<const std::string_view> columns, std::size_t offset) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) out.push_back(fmt::format("{} = ?{}", columns[i], offset + 2 + i));
    return out;
}

std::vector<std::string> placeholders(std::size_t first, std::size_t last) {
    std::vector<std::string> out;
    if (first > last) return out;
    out.reserve(last - first + 1);
    for (std::size_t i = first;; ++i) {
        out.push_back(fmt::format("?{}", i));
        if (i == last) break;
    }
    return out;
}

}  // namespace db

namespace domain {

DomainError from_db_error(const DbError& e) { return DomainError::database(db::error_message(e)); }

}  // namespace domain
}  // namespace zuvi
