#pragma once
// The activity journal as the titulaire reads it: rows of activity_log with
// the acting practitioner's current name, newest first. Read-only; runs under
// the session lock its caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

struct JournalEntry {
    std::int64_t id = 0;
    std::string at;
    std::string practitioner_id;
    std::string practitioner_name;  // "(profil supprimé)" when no profile has the id
    std::string action;
    std::string entity;
    std::optional<std::string> entity_id;
    std::optional<std::string> label;
};

namespace journal {

inline constexpr std::int64_t kDefaultLimit = 200;
inline constexpr std::int64_t kMaxLimit = 1000;
inline constexpr const char* kTitulaireOnly = "Réservé au titulaire du cabinet.";

// The 8 fields as keys in record order; an absent field is null.
Json to_json(const JournalEntry& e);

// The newest rows, optionally of one practitioner (compared byte for byte,
// never checked or written into the SQL), at most `limit` clamped to 1..1000.
// Only the acting titulaire may read: Invalid otherwise; the context's own
// NotFound or Database failure is returned unchanged.
[[nodiscard]] DomainResult<std::vector<JournalEntry>> list(const Db& db,
                                                           const std::optional<std::string>& practitioner_id,
                                                           std::int64_t limit);

// One row of the journal query; never fails (a column of another type gives
// 0, an empty text or an absent field).
JournalEntry map_row(const Row& row);

}  // namespace journal
}  // namespace zuvi
