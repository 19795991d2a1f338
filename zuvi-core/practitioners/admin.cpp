#include "practitioners/admin.hpp"

#include <utility>

#include "backups/restore.hpp"
#include "practitioners/codes.hpp"
#include "vault/keys.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

namespace zuvi::core {

namespace {

// The gate, then `work` over the open Db under the session lock.
template <class T, class F>
Result<T, CoreError> as_titulaire(CoreState& st, F&& work) {
    ZUVI_TRY(require_titulaire(st));
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    DomainResult<T> r = work(*s->db);
    if (!r.ok()) return err(from_domain_error(std::move(r.error())));
    return std::move(r.value());
}

}  // namespace

Result<Practitioner, CoreError> create_practitioner(CoreState& st, PractitionerInput form, std::string_view code) {
    // From the rights check to the mark: the new slot wraps the key of the
    // store whose vault.json it goes into, and no restore comes in between.
    std::lock_guard store(store_mutex(st.data_dir));
    ZUVI_TRY(require_titulaire(st));
    if (auto w = keys::check_code_strength(code)) return err(CoreError::weak_code(keys::weakness_message(*w)));
    // The form's own refusals come first, as before codes were compared: the
    // comparison costs a derivation per slot.
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        auto checked = practitioners::validate_input(*s->db, form, nullptr);
        if (!checked.ok()) return err(from_domain_error(std::move(checked.error())));
    }
    // Before the profile exists, so a code in use leaves no profile without a
    // slot; the slot's writing judges it again under the key-file lock.
    ZUVI_TRY(refuse_code_in_use(st, code));
    auto key = session_key(st);  // wipes itself on every path
    if (!key.ok()) return err(std::move(key.error()));
    std::string id;
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        auto made = practitioners::create(*s->db, std::move(form));
        if (!made.ok()) return err(from_domain_error(std::move(made.error())));
        id = made.value().id;
    }
    ZUVI_TRY(write_profile_slot(st, key.value(), id, code));
    return mark_initial_code(st, id);
}

Result<std::vector<Practitioner>, CoreError> list_practitioners(CoreState& st) {
    return as_titulaire<std::vector<Practitioner>>(st, [](const db::Db& db) { return practitioners::list(db); });
}

Result<Practitioner, CoreError> update_practitioner(CoreState& st, std::string_view id, PractitionerInput form) {
    return as_titulaire<Practitioner>(
        st, [&](const db::Db& db) { return practitioners::update(db, id, std::move(form)); });
}

Result<Practitioner, CoreError> set_practitioner_active(CoreState& st, std::string_view id, bool active) {
    return as_titulaire<Practitioner>(st, [&](const db::Db& db) { return practitioners::set_active(db, id, active); });
}

Result<Practitioner, CoreError> confirm_practitioner_rights(CoreState& st, std::string_view id) {
    return as_titulaire<Practitioner>(st, [&](const db::Db& db) { return practitioners::confirm_rights(db, id); });
}

Result<std::vector<JournalEntry>, CoreError> read_journal(CoreState& st,
                                                          const std::optional<std::string>& practitioner_id,
                                                          std::optional<std::int64_t> limit) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    auto rows = journal::list(*s->db, practitioner_id, limit.value_or(journal::kDefaultLimit));
    if (!rows.ok()) return err(from_domain_error(std::move(rows.error())));
    return std::move(rows.value());
}

}  // namespace zuvi::core
