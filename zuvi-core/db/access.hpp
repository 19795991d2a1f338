#pragma once
// Who may see and change which practitioner-owned rows. A context is loaded
// for each operation from the acting practitioner's profile and dropped at
// its end; the filters give SQL conditions for the WHERE clause of list
// queries, the ensure_* checks test one record before it is read or changed.
// Everything here runs under the session lock.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace zuvi::access {

inline constexpr const char* kReadOnlyByOwnerChoice =
    "Ce dossier est en lecture seule pour vous : le praticien qui l'a créé n'a pas donné d'accès en écriture.";
inline constexpr const char* kReadOnlyOthersFile =
    "Ce dossier est en lecture seule pour vous : il appartient à un autre praticien.";
inline constexpr const char* kDeletionByOther =
    "Seul le praticien qui a créé ce dossier, ou le titulaire, peut le supprimer.";

struct AccessContext {
    std::string practitioner_id;
    std::string patients_scope;   // "own", "read", "write"
    std::string agenda_scope;     // "none", "read", "write"
    std::string compta_scope;     // "own", "none"
    std::string contacts_scope;   // "none", "read", "write"
    std::string templates_scope;  // "none", "read", "write"
    std::vector<std::string> restricted_ids;  // titulaire only: files it may not see
    std::vector<std::string> readonly_ids;    // titulaire only: files it may only read
    bool is_titulaire = false;
    bool history_shared = false;
    bool history_write = false;
};

// Same rule as ids::is_well_formed.
bool is_well_formed_id(std::string_view id);

// The acting practitioner's rights. NotFound when its profile is gone (or its
// id is malformed); Database on a failed query. While a PinnedContext of the
// same practitioner lives on `db`, its copy, without a query.
[[nodiscard]] DomainResult<AccessContext> load_context(const db::Db& db);

// For a run of writes in one hold of the session lock that changes no
// practitioner's rights (a batch of the exchange import): the context is
// read once when it is made, and load_context on `db` answers it for as long
// as the same practitioner acts, instead of reading the profile for every
// record and every read-back. When that first read fails nothing is pinned.
// The former pin is put back at its end. Lives on the stack, under the lock.
class PinnedContext {
public:
    explicit PinnedContext(const db::Db& db);
    ~PinnedContext();
    PinnedContext(const PinnedContext&) = delete;
    PinnedContext& operator=(const PinnedContext&) = delete;

private:
    const db::Db& db_;
    std::shared_ptr<const AccessContext> former_;
};

// For the titulaire, the well-formed ids of the practitioners whose
// titulaire_access equals `level`; empty without a query for anyone else.
[[nodiscard]] DomainResult<std::vector<std::string>> titulaire_access_ids(const db::Db& db, bool is_titulaire,
                                                                          std::string_view level);

// "'id1', 'id2'". Only for well-formed ids (the context's lists hold no other).
std::string quoted_id_list(const std::vector<std::string>& ids);

// Conditions on a column `practitioner_id` (contacts, templates), on patients
// as `p`, and on consultations as `c` joined to their patient as `p`.
// Only well-formed ids are ever written into them; a malformed acting id
// gives "1 = 0".
std::string scope_filter(const AccessContext& ctx, std::string_view scope);
std::string patient_filter(const AccessContext& ctx);
std::string consultation_filter(const AccessContext& ctx);

// The owner of a patient file; NotFound for a malformed id (no query), a
// missing file or an owner that is not text.
[[nodiscard]] DomainResult<std::string> patient_owner(const db::Db& db, std::string_view patient_id);

// The owner of a file the actor may see; NotFound as ensure_patient_visible.
[[nodiscard]] DomainResult<std::string> visible_owner(const AccessContext& ctx, const db::Db& db,
                                                      std::string_view patient_id);
// NotFound when the file does not exist or the actor may not see it.
[[nodiscard]] Result<void, DomainError> ensure_patient_visible(const AccessContext& ctx, const db::Db& db,
                                                               std::string_view patient_id);
// Visible, then Invalid with one of the two read-only texts when refused.
[[nodiscard]] Result<void, DomainError> ensure_patient_writable(const AccessContext& ctx, const db::Db& db,
                                                                std::string_view patient_id);
// Visible, then Invalid (read-only by the owner's choice, or deletion by another).
[[nodiscard]] Result<void, DomainError> ensure_patient_deletable(const AccessContext& ctx, const db::Db& db,
                                                                 std::string_view patient_id);
// The titulaire's read-only rule alone, for records whose owners the caller
// already knows; no query.
[[nodiscard]] Result<void, DomainError> ensure_owner_writable(const AccessContext& ctx, std::string_view owner_id,
                                                              std::optional<std::string_view> second_owner_id);

}  // namespace zuvi::access
