/*
 * Brings a SQLite file's schema up to date, keeping its progress in the file's own user_version.
 * The stored number is read first and compared with the last entry of the step table, so the table
 * must be in ascending order. Pending steps then run one by one, each committed with its number,
 * so a later failure keeps the earlier steps.
 */
#include "db/migrations.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>

#include <fmt/format.h>

namespace zuvi::migrations {

namespace {

// Runs a batch; on failure answers SQLite's error, read before anything
// else can replace it.
std::optional<DbError> exec_batch(sqlite3* conn, const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return std::nullopt;
    DbError e = db::error_from_code(rc, sqlite3_system_errno(conn), msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return e;
}

}  // namespace

DbResult<std::uint32_t> schema_version(sqlite3* conn) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        auto e = db::error_from_sqlite(conn);
        sqlite3_finalize(stmt);
        return err(std::move(e));
    }
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
        // SQLITE_DONE is not an error, so the connection has no message to report and the text is
        // given here.
        DbError e = rc == SQLITE_DONE ? DbError::sqlite("user_version sans valeur") : db::error_from_sqlite(conn);
        sqlite3_finalize(stmt);
        return err(std::move(e));
    }
    std::int64_t v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    // The header field is 32 bits signed; another program may have written a negative value.
    if (v <= 0) return std::uint32_t{0};
    return static_cast<std::uint32_t>(v);
}

Result<void, DbError> run(sqlite3* conn, std::span<const MigrationStep> steps, const Hook& hook) {
    auto cur = schema_version(conn);
    if (!cur.ok()) return err(std::move(cur).error());
    const std::uint32_t current = cur.value();
    const std::uint32_t newest = steps.empty() ? 0 : steps.back().version;

    // With an empty table newest is 0, so a file at 0 passes and a file at 1 is refused.
    if (current > newest) return err(DbError::too_new(current, newest));

    bool pending = false;
    for (const auto& s : steps) pending = pending || s.version > current;
    if (!pending) return {};

    // Runs outside any transaction; an error here returns before any step has begun.
    if (hook) ZUVI_TRY(hook(current, newest));

    for (const auto& step : steps) {
        // For a file at 3 and steps 1 to 5, only 4 and 5 run; if 5 fails, the file stays at 4 and
        // the next run resumes with 5.
        if (step.version <= current) continue;
        if (auto e = exec_batch(conn, "BEGIN IMMEDIATE")) return err(std::move(*e));

        auto failed = exec_batch(conn, std::string(step.sql));
        if (!failed) failed = exec_batch(conn, fmt::format("PRAGMA user_version = {}", step.version));
        if (failed) {
            (void)exec_batch(conn, "ROLLBACK");
            return err(DbError::migration(fmt::format("migration {} ({}) : {}", step.version, step.name, failed->text),
                                          failed->cause, failed->code));
        }

        // A transaction left open by a failed COMMIT is rolled back when the
        // caller closes the connection.
        if (auto e = exec_batch(conn, "COMMIT")) return err(std::move(*e));
    }
    return {};
}

}  // namespace zuvi::migrations
