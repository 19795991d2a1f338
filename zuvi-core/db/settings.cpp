/*
 * Reads and upserts single rows of the settings table, binding keys and values as parameters and
 * passing database failures on as domain errors.
 */
#include "db/settings.hpp"

#include "db/records.hpp"

namespace zuvi::settings {

DomainResult<std::optional<std::string>> read(const Db& db, std::string_view key) {
    auto rows = db::query(db, "SELECT value FROM settings WHERE key = ?1", {Json(std::string(key))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return std::optional<std::string>();
    return records::opt_text_of(rows->front(), "value");
}

Result<void, DomainError> write(const Db& db, std::string_view key, std::string_view value) {
    // One statement serves both cases: a new key is inserted, while an existing key conflicts and
    // has its value and time replaced.
    auto done = db::execute(db,
                            "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET "
                            "value = excluded.value, updated_at = clock_now()",
                            {Json(std::string(key)), Json(std::string(value))});
    if (!done) return err(domain::from_db_error(done.error()));
    return {};
}

}  // namespace zuvi::settings
