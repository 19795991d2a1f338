#include "db/activity.hpp"

#include "base/text.hpp"

namespace zuvi::activity {

namespace {
void prune(const db::Db& db) {
    (void)db::execute(db, "DELETE FROM activity_log WHERE id <= (SELECT max(id) FROM activity_log) - ?1",
                      {Json(kKeptRows)});
}
}  // namespace

void log(const db::Db& db, std::string_view action, std::string_view entity,
         std::optional<std::string_view> entity_id, std::optional<std::string_view> label) {
    const Json id_param = entity_id ? Json(std::string(*entity_id)) : Json(nullptr);
    const Json label_param = label ? Json(std::string(text::first_code_points(*label, kLabelMaxChars))) : Json(nullptr);
    // The journal must never undo or fail the change it records: both
    // outcomes are dropped, and the pruning runs even when the insert failed.
    (void)db::execute(db,
                      "INSERT INTO activity_log (practitioner_id, action, entity, entity_id, label) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                      {Json(db.acting_practitioner()), Json(std::string(action)), Json(std::string(entity)), id_param,
                       label_param});
    if (!db.batch_state().prune_deferred) prune(db);
}

DeferredPruning::DeferredPruning(const db::Db& db) : db_(db), former_(db.batch_state().prune_deferred) {
    db.batch_state().prune_deferred = true;
}

DeferredPruning::~DeferredPruning() {
    db_.batch_state().prune_deferred = former_;
    if (!former_) prune(db_);
}

}  // namespace zuvi::activity
