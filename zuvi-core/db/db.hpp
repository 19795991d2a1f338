#pragma once
// The encrypted database connection and its guarded query helpers.
// A Db is used by one thread at a time, under the session lock of CoreState.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

struct sqlite3;

namespace zuvi {

namespace access {
struct AccessContext;
}

struct DbError {
    enum class Kind { BadKey, Missing, Forbidden, TooNew, Migration, UnsupportedParam, UnsupportedValue, Sqlite };
    // What stood in the way of SQLite when it is something the user can see
    // to (db::error_from_code); Other for everything else.
    enum class Cause { Other, DiskFull, ReadOnly, Io, Busy, Corrupt };
    Kind kind = Kind::Sqlite;
    std::string text;         // Migration, Sqlite
    std::uint32_t found = 0;  // TooNew
    std::uint32_t known = 0;  // TooNew
    Cause cause = Cause::Other;  // Migration, Sqlite
    // SQLite's extended result code behind a Migration or Sqlite error (0
    // when SQLite reported none): what code tells failures apart by, never
    // the text.
    int code = 0;

    static DbError bad_key() { return {Kind::BadKey, {}, 0, 0}; }
    static DbError missing() { return {Kind::Missing, {}, 0, 0}; }
    static DbError forbidden() { return {Kind::Forbidden, {}, 0, 0}; }
    static DbError too_new(std::uint32_t f, std::uint32_t k) { return {Kind::TooNew, {}, f, k}; }
    static DbError migration(std::string t, Cause c = Cause::Other, int code = 0) {
        return {Kind::Migration, std::move(t), 0, 0, c, code};
    }
    static DbError unsupported_param() { return {Kind::UnsupportedParam, {}, 0, 0}; }
    static DbError unsupported_value() { return {Kind::UnsupportedValue, {}, 0, 0}; }
    // `t` is one of our French texts, never SQLite's (error_from_code).
    static DbError sqlite(std::string t, Cause c = Cause::Other, int code = 0) {
        return {Kind::Sqlite, std::move(t), 0, 0, c, code};
    }
};

struct DomainError {
    enum class Kind { Invalid, NotFound, Database };
    Kind kind = Kind::Database;
    std::string text;  // Invalid, Database

    static DomainError invalid(std::string t) { return {Kind::Invalid, std::move(t)}; }
    static DomainError not_found() { return {Kind::NotFound, {}}; }
    static DomainError database(std::string t) { return {Kind::Database, std::move(t)}; }
};

template <class T>
using DbResult = Result<T, DbError>;
template <class T>
using DomainResult = Result<T, DomainError>;

// One result row: column name -> value, ordered by column name.
using Row = std::map<std::string, Json>;

namespace db {

// The French text of a DbError.
std::string error_message(const DbError& e);
// A failure SQLite reported, as a Sqlite error: `code` is its extended
// result code, `sys_errno` the system's error behind an I/O or opening
// failure (sqlite3_system_errno; 0 when none) and `text` SQLite's own text,
// which goes to standard error only. The error's text is always French: a
// full disk, a read-only folder, an I/O failure, a busy or a damaged file
// get their cause and its text (cause_text), any other failure a reason by
// its result code's class; only a trigger's RAISE() keeps its text, which
// is our own SQL's. Every SQLite failure becomes a DbError here.
DbError error_from_code(int code, int sys_errno, std::string_view text);
// The French text of a cause ("le disque est plein. …"); null for Other.
const char* cause_text(DbError::Cause c);
// The last error of the connection, through error_from_code.
DbError error_from_sqlite(sqlite3* conn);

inline constexpr const char* TITULAIRE_ID = "00000000-0000-4000-a000-000000000001";

struct MigrationBackup {
    std::filesystem::path data_dir;
    LocalStamp stamp;
};

// The prepared statements a connection keeps for the guarded helpers,
// keyed by their SQL text (defined in db.cpp).
class StatementCache;

// Kept on the connection for a run of writes in one hold of the session
// lock; set by access::PinnedContext and activity::DeferredPruning.
struct BatchState {
    std::shared_ptr<const access::AccessContext> context;
    bool prune_deferred = false;
};

// One open encrypted connection. Closing happens on destruction, after the
// statements it keeps are finalized. The guarded helpers keep the
// statements they prepare (kKeptStatements at most, the least recently
// used dropped first), so the statement cache and the batch state are used
// under the session lock only, as the connection itself. The acting
// practitioner sits behind its own mutex, held only while the text is
// copied or replaced; it is bound as a parameter, never kept in a statement.
class Db {
public:
    static constexpr std::size_t kKeptStatements = 128;

    // Takes ownership of an open connection; starts with the titulaire acting.
    explicit Db(sqlite3* conn);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* conn() const { return conn_; }
    std::string acting_practitioner() const;
    void set_acting_practitioner(std::string id);
    // The clock behind the connection's clock_now() (seconds since 1970
    // UTC); a new connection reads the system's. False when it could not be
    // installed: the former one stays.
    [[nodiscard]] bool set_clock(std::function<std::int64_t()> epoch_seconds);

    // Needs the session lock.
    StatementCache& statements() const { return *statements_; }
    BatchState& batch_state() const { return batch_; }

private:
    sqlite3* conn_;
    std::unique_ptr<StatementCache> statements_;
    mutable BatchState batch_;
    mutable std::mutex acting_mutex_;
    std::string acting_;
};

// A copy of the acting practitioner's id.
std::string acting_practitioner(const Db& db);

// Backs the store up before pending migrations (from, to); runs on the
// connection being opened. Absent hook: no backup is made.
using MigrationHook = std::function<Result<void, DbError>(sqlite3* conn, std::uint32_t from, std::uint32_t to)>;

// Opens (or creates) the encrypted file with the raw 32-byte key, checks the
// key, applies the connection settings and SQL functions (contains_lower
// (text, word): the one comparison of every search, both sides in the form
// of text::fold; clock_now: the time a mark is written with, as
// datetime('now') writes it but read from Db::set_clock's clock), migrates
// with migrations::steps() and installs the authorizer. Without `create`, a
// missing file, or one shorter than a page (4096 bytes, an empty one too), is
// Missing and no file is made. `hook` runs before the first pending step
// only for an existing file (version above 0); an empty hook is never called.
// A new file and its -wal/-shm files get mode 0600. The key is borrowed; its
// hex copy and the key statement are wiped before returning.
[[nodiscard]] DbResult<std::unique_ptr<Db>> open(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t, 32> key, bool create,
                                                 MigrationHook hook);

// Opens an existing file read-only, as it stands: nothing is created,
// migrated or written (SQLite may add the index of a log lying beside it).
// Missing when it is no file; TooNew when its version is above the newest
// step; BadKey unless the key opens it and it holds this program's schema:
// a version above 0 that the steps know, and every table they make up to
// it. The Db reads only (the authorizer installed as by open). The key is
// borrowed and wiped from the key statement as by open.
[[nodiscard]] DbResult<std::unique_ptr<Db>> open_as_found(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t, 32> key);

[[nodiscard]] DbResult<std::uint32_t> schema_version(const Db& db);
// SQLite's integrity check; a file found damaged is a Sqlite error of cause
// Corrupt whose text begins "contrôle d'intégrité : ", SQLite's findings
// written to standard error.
[[nodiscard]] Result<void, DbError> integrity_check(const Db& db);

// Guarded helpers: the statement guard first, then only the first statement
// of `sql` is prepared (or taken from the connection's kept statements when
// one with that text is not in use), bound with `params` (?1, ?2, ...), and
// at the end reset with its bindings cleared, so it holds no read and no
// pointer into `params`. The authorizer decides at preparation; its rule
// depends on the statement alone. They use the connection and so run under
// the session lock; execute refuses a statement that returns rows and
// answers the rows that statement changed.
[[nodiscard]] DbResult<std::vector<Row>> query(const Db& db, std::string_view sql, const std::vector<Json>& params);
[[nodiscard]] DbResult<std::uint64_t> execute(const Db& db, std::string_view sql, const std::vector<Json>& params);
// One column value as query_each hands it. `text` is valid UTF-8 (ill-formed
// sequences repaired as query does) and lives only until `each` returns.
struct Cell {
    enum class Kind { Null, Integer, Real, Text };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;
};
using RowCells = std::span<const Cell>;
// As query, but each row's values, in column order, go to `each` as they are
// read, without copies: for long reads of a few columns.
[[nodiscard]] Result<void, DbError> query_each(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                               const std::function<void(RowCells)>& each);
// As query_each, but the read stops at the first row `each` answers false
// for (a row its reader refuses): true when every row was read.
[[nodiscard]] Result<bool, DbError> query_while(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                                const std::function<bool(RowCells)>& each);

std::vector<std::string> update_assignments(std::span<const std::string_view> columns, std::size_t offset);
std::vector<std::string> placeholders(std::size_t first, std::size_t last);

// Statement guard: refuses VACUUM, ATTACH, DETACH and pragmas off the allow-list.
[[nodiscard]] Result<void, DbError> check_statement(std::string_view sql);

// The rule behind the connection's authorizer. `action` is SQLite's action
// code; `arg1`/`arg2` are its two texts as SQLite hands them (null when absent).
enum class Decision { Allow, Deny };
Decision authorize(int action, const char* arg1, const char* arg2);

}  // namespace db

using db::Db;

namespace domain {
DomainError from_db_error(const DbError& e);

// Runs `body` inside a savepoint: released when it succeeds, rolled back (and
// released) when it fails, so a failed step leaves no part written. Nests
// inside a transaction the caller may hold. Needs the session lock.
template <class T, class F>
DomainResult<T> in_savepoint(const Db& db, F&& body) {
    auto begin = db::execute(db, "SAVEPOINT domain_write", {});
    if (!begin) return err(from_db_error(begin.error()));
    DomainResult<T> r = body();
    if (r.ok()) {
        auto release = db::execute(db, "RELEASE domain_write", {});
        if (release) return r;
        r = err(from_db_error(release.error()));
    }
    (void)db::execute(db, "ROLLBACK TO domain_write", {});
    (void)db::execute(db, "RELEASE domain_write", {});
    return r;
}
}  // namespace domain

}  // namespace zuvi
