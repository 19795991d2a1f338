#pragma once
// The numbered steps that build and change the schema, and their runner.
// Runs on the connection being opened, before the authorizer is installed.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "db/db.hpp"

struct sqlite3;

namespace zuvi::migrations {

struct MigrationStep {
    std::string_view name;
    std::string_view sql;  // run as one batch
    std::uint32_t version;
};

// The steps, versions 1 to the newest in order.
std::span<const MigrationStep> steps();

// user_version of the file; 0 or less reads as 0.
[[nodiscard]] DbResult<std::uint32_t> schema_version(sqlite3* conn);

// Called once with (current, newest) before the first pending step.
using Hook = std::function<Result<void, DbError>(std::uint32_t from, std::uint32_t to)>;

// Brings the file to the newest version, each step in its own BEGIN IMMEDIATE
// transaction that also records its version.
[[nodiscard]] Result<void, DbError> run(sqlite3* conn, std::span<const MigrationStep> steps, const Hook& hook);

}  // namespace zuvi::migrations

namespace zuvi::db {

// db::open with a step table of the caller's in place of migrations::steps()
// (tests and tools); everything else as db::open.
[[nodiscard]] DbResult<std::unique_ptr<Db>> open(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t, 32> key, bool create,
                                                 std::span<const migrations::MigrationStep> steps,
                                                 MigrationHook hook);
// db::open_as_found judged against a step table of the caller's.
[[nodiscard]] DbResult<std::unique_ptr<Db>> open_as_found(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t, 32> key,
                                                          std::span<const migrations::MigrationStep> steps);

}  // namespace zuvi::db
