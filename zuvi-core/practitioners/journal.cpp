/*
 * Reads the activity log for the titulaire and turns its rows into entries, then into JSON. The
 * list query loads the acting context first and stops before touching the log when that person is
 * not the titulaire. It then builds one SELECT with bound values and passes each row through the
 * row mapper; the JSON form is a separate step left to the caller.
 */
#include "practitioners/journal.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "db/access.hpp"
#include "db/records.hpp"

namespace zuvi::journal {

using records::text_of;
using records::opt_text_of;

namespace {

}  // namespace

Json to_json(const JournalEntry& e) {
    Json j = Json::object();
    j["id"] = e.id;
    j["at"] = e.at;
    j["practitioner_id"] = e.practitioner_id;
    j["practitioner_name"] = e.practitioner_name;
    j["action"] = e.action;
    j["entity"] = e.entity;
    j["entity_id"] = e.entity_id ? Json(*e.entity_id) : Json(nullptr);
    j["label"] = e.label ? Json(*e.label) : Json(nullptr);
    return j;
}

JournalEntry map_row(const Row& row) {
    JournalEntry e;
    auto id = row.find("id");
    // The signed integer test also accepts unsigned JSON numbers, hence the second check before
    // the conversion. A missing, non-integer or too large id leaves e.id at 0.
    if (id != row.end() && id->second.is_number_integer()) {
        // Unsigned values beyond the signed range are not integers of the table.
        if (!id->second.is_number_unsigned() || id->second.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            e.id = id->second.get<std::int64_t>();
    }
    e.at = text_of(row, "at");
    e.practitioner_id = text_of(row, "practitioner_id");
    e.practitioner_name = text_of(row, "practitioner_name");
    e.action = text_of(row, "action");
    e.entity = text_of(row, "entity");
    e.entity_id = opt_text_of(row, "entity_id");
    e.label = opt_text_of(row, "label");
    return e;
}

DomainResult<std::vector<JournalEntry>> list(const Db& db, const std::optional<std::string>& practitioner_id,
                                             std::int64_t limit) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    if (!ctx->is_titulaire) return err(DomainError::invalid(kTitulaireOnly));

    // SQLite reads a negative LIMIT as no limit, so the lower bound matters as much as the upper:
    // -5 becomes 1 and 5000 becomes 1000.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxLimit);
    // The LEFT JOIN keeps entries whose profile no longer exists; an inner join would drop them
    // silently.
    std::string sql =
        "SELECT l.id, l.at, l.practitioner_id, COALESCE(p.display_name, '(profil supprimé)') AS practitioner_name, "
        "l.action, l.entity, l.entity_id, l.label FROM activity_log l LEFT JOIN practitioners p ON p.id = "
        "l.practitioner_id ";
    std::vector<Json> params;
    if (practitioner_id) {
        sql += "WHERE l.practitioner_id = ?1";
        params.emplace_back(*practitioner_id);
    }
    sql += " ORDER BY l.id DESC LIMIT ";
    // The limit's placeholder follows the filter: with a practitioner it is the second bound
    // value, without one the first.
    sql += practitioner_id ? "?2" : "?1";
    params.emplace_back(clamped);

    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<JournalEntry> out;
    out.reserve(rows->size());
    for (const Row& r : rows.value()) out.push_back(map_row(r));
    return out;
}

}  // namespace zuvi::journal
