/*
 * Turns the acting practitioner's profile into an AccessContext and applies it as SQL conditions
 * for lists and as checks on one record. load_context answers from the pinned copy when it belongs
 * to the practitioner now acting; otherwise read_context builds the rights from the database. The
 * ensure_patient_* checks start at visible_owner, which finds the file's owner and tests
 * visibility before a write or deletion rule is applied. A hidden file therefore gives the same
 * NotFound as a missing one, and Invalid is kept for files the actor can see.
 */
#include "db/access.hpp"

#include <algorithm>

#include "db/ids.hpp"
#include "practitioners/practitioners.hpp"

namespace zuvi::access {

namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// "read" and "write" open other practitioners' files; any other value is
// taken as the narrowest scope, "own".
bool sees_others(const AccessContext& ctx) { return ctx.patients_scope == "read" || ctx.patients_scope == "write"; }

// The single-record twin of patient_filter. A rule changed in one must change in the other, or
// lists would show files that then answer NotFound.
Result<void, DomainError> visible_with_owner(const AccessContext& ctx, const std::string& owner) {
    if (ctx.is_titulaire) {
        if (contains(ctx.restricted_ids, owner)) return err(DomainError::not_found());
        return {};
    }
    // With scope "own", practitioner A opens a file owned by A but gets NotFound for one owned by
    // B; with "read" or "write" both pass.
    if (sees_others(ctx) || owner == ctx.practitioner_id) return {};
    return err(DomainError::not_found());
}

}  // namespace

bool is_well_formed_id(std::string_view id) { return ids::is_well_formed(id); }

namespace {
// Reads from the database even when a pin exists. The first failure ends the load, so a
// half-filled context never reaches a caller.
DomainResult<AccessContext> read_context(const db::Db& db, std::string acting) {
    AccessContext ctx;
    ctx.practitioner_id = std::move(acting);
    auto profile = practitioners::get(db, ctx.practitioner_id);
    if (!profile) return err(std::move(profile).error());
    const Practitioner& p = profile.value();
    ctx.is_titulaire = p.role == "titulaire";
    // An error here must not be taken for an empty list: no restricted ids means that no file is
    // hidden, and no readonly ids means that every visible file is writable.
    auto restricted = titulaire_access_ids(db, ctx.is_titulaire, "restricted");
    if (!restricted) return err(std::move(restricted).error());
    auto readonly = titulaire_access_ids(db, ctx.is_titulaire, "readonly");
    if (!readonly) return err(std::move(readonly).error());
    ctx.restricted_ids = std::move(restricted.value());
    ctx.readonly_ids = std::move(readonly.value());
    ctx.patients_scope = p.patients_scope;
    ctx.agenda_scope = p.agenda_scope;
    ctx.compta_scope = p.compta_scope;
    ctx.contacts_scope = p.contacts_scope;
    ctx.templates_scope = p.templates_scope;
    ctx.history_shared = p.history_shared;
    ctx.history_write = p.history_write;
    return ctx;
}
}  // namespace

DomainResult<AccessContext> load_context(const db::Db& db) {
    std::string acting = db.acting_practitioner();
    // The id is compared because the acting practitioner may change while the pin lives; another
    // practitioner's rights must not be used. The caller gets its own copy, which may outlive the
    // pin.
    if (const auto& pinned = db.batch_state().context; pinned && pinned->practitioner_id == acting) return *pinned;
    return read_context(db, std::move(acting));
}

// former_ is saved before the body replaces the pin. read_context is called directly, since
// load_context could hand back the copy of an outer pin. After a failed read the pin is null, even
// inside an outer one, so the next load_context queries again and reports its own error.
PinnedContext::PinnedContext(const db::Db& db) : db_(db), former_(db.batch_state().context) {
    auto ctx = read_context(db, db.acting_practitioner());
    db.batch_state().context = ctx ? std::make_shared<const AccessContext>(std::move(ctx).value()) : nullptr;
}

PinnedContext::~PinnedContext() { db_.batch_state().context = std::move(former_); }

DomainResult<std::vector<std::string>> titulaire_access_ids(const db::Db& db, bool is_titulaire,
                                                            std::string_view level) {
    std::vector<std::string> out;
    if (!is_titulaire) return out;
    auto rows = db::query(db, "SELECT id FROM practitioners WHERE role <> 'titulaire' AND titulaire_access = ?1",
                          {Json(std::string(level))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    for (const Row& r : rows.value()) {
        auto it = r.find("id");
        // Rows without a well-formed text id are skipped, because quoted_id_list later writes
        // these ids straight into SQL.
        if (it == r.end() || !it->second.is_string()) continue;
        const auto& id = it->second.get_ref<const std::string&>();
        if (is_well_formed_id(id)) out.push_back(id);
    }
    return out;
}

// Nothing is escaped: a quote inside an id would end its SQL literal early. An empty list gives an
// empty string.
std::string quoted_id_list(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += '\'';
        out += id;
        out += '\'';
    }
    return out;
}

std::string scope_filter(const AccessContext& ctx, std::string_view scope) {
    // "read" and "write" give the same condition here; the filter decides which rows are listed,
    // not whether they may be changed.
    if (ctx.is_titulaire || scope != "none") return "1 = 1";
    if (!is_well_formed_id(ctx.practitioner_id)) return "1 = 0";
    return "practitioner_id = '" + ctx.practitioner_id + "'";
}

namespace {
// The titulaire sees every file but those of the practitioners it may not see.
std::string titulaire_filter(const AccessContext& ctx) {
    // With a and b restricted, the condition becomes p.owner_practitioner_id NOT IN ('a', 'b').
    if (ctx.restricted_ids.empty()) return "1 = 1";
    return "p.owner_practitioner_id NOT IN (" + quoted_id_list(ctx.restricted_ids) + ")";
}
}  // namespace

std::string patient_filter(const AccessContext& ctx) {
    if (ctx.is_titulaire) return titulaire_filter(ctx);
    if (sees_others(ctx)) return "1 = 1";
    // The acting id is tested here because read_context copies it unchecked, unlike the ids in the
    // two lists.
    if (!is_well_formed_id(ctx.practitioner_id)) return "1 = 0";
    return "p.owner_practitioner_id = '" + ctx.practitioner_id + "'";
}

// Without a shared history, a consultation shows to its own practitioner and to the owner of the
// patient's file: one made by A on B's file is listed for A and B, not for C. patients_scope plays
// no part.
std::string consultation_filter(const AccessContext& ctx) {
    if (ctx.is_titulaire) return titulaire_filter(ctx);
    if (ctx.history_shared) return "1 = 1";
    if (!is_well_formed_id(ctx.practitioner_id)) return "1 = 0";
    const std::string& id = ctx.practitioner_id;
    return "(c.practitioner_id = '" + id + "' OR p.owner_practitioner_id = '" + id + "')";
}

DomainResult<std::string> patient_owner(const db::Db& db, std::string_view patient_id) {
    if (!is_well_formed_id(patient_id)) return err(DomainError::not_found());
    auto rows = db::query(db, "SELECT owner_practitioner_id AS o FROM patients WHERE id = ?1",
                          {Json(std::string(patient_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    auto it = rows->front().find("o");
    if (it == rows->front().end() || !it->second.is_string()) return err(DomainError::not_found());
    return it->second.get<std::string>();
}

// Hands the owner back so that the write and deletion checks can test it without a second query.
DomainResult<std::string> visible_owner(const AccessContext& ctx, const db::Db& db, std::string_view patient_id) {
    auto owner = patient_owner(db, patient_id);
    if (!owner) return owner;
    ZUVI_TRY(visible_with_owner(ctx, owner.value()));
    return owner;
}

Result<void, DomainError> ensure_patient_visible(const AccessContext& ctx, const db::Db& db,
                                                 std::string_view patient_id) {
    auto owner = visible_owner(ctx, db, patient_id);
    if (!owner) return err(std::move(owner).error());
    return {};
}

Result<void, DomainError> ensure_patient_writable(const AccessContext& ctx, const db::Db& db,
                                                  std::string_view patient_id) {
    auto owner = visible_owner(ctx, db, patient_id);
    if (!owner) return err(std::move(owner).error());
    if (ctx.is_titulaire) {
        if (contains(ctx.readonly_ids, owner.value())) return err(DomainError::invalid(kReadOnlyByOwnerChoice));
        return {};
    }
    // With scope "read", another's file has passed the visibility test and is refused here as
    // Invalid; with "own" it already ended as NotFound above.
    if (ctx.patients_scope == "write" || owner.value() == ctx.practitioner_id) return {};
    return err(DomainError::invalid(kReadOnlyOthersFile));
}

Result<void, DomainError> ensure_patient_deletable(const AccessContext& ctx, const db::Db& db,
                                                   std::string_view patient_id) {
    auto owner = visible_owner(ctx, db, patient_id);
    if (!owner) return err(std::move(owner).error());
    if (ctx.is_titulaire) {
        if (contains(ctx.readonly_ids, owner.value())) return err(DomainError::invalid(kReadOnlyByOwnerChoice));
        return {};
    }
    // Narrower than the write rule: scope "write" lets a practitioner change another's file but
    // not delete it.
    if (owner.value() == ctx.practitioner_id) return {};
    return err(DomainError::invalid(kDeletionByOther));
}

Result<void, DomainError> ensure_owner_writable(const AccessContext& ctx, std::string_view owner_id,
                                                std::optional<std::string_view> second_owner_id) {
    // Anyone but the titulaire passes untested, so success here proves no right of theirs. For the
    // titulaire, one read-only owner of the two is enough to refuse.
    if (!ctx.is_titulaire || ctx.readonly_ids.empty()) return {};
    if (contains(ctx.readonly_ids, owner_id) || (second_owner_id && contains(ctx.readonly_ids, *second_owner_id)))
        return err(DomainError::invalid(kReadOnlyByOwnerChoice));
    return {};
}

}  // namespace zuvi::access
