#include "practitioners/codes.hpp"

#include <limits>
#include <string>

#include "backups/restore.hpp"
#include "db/activity.hpp"
#include "db/settings.hpp"
#include "vault/lockout.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

namespace zuvi::core {

namespace {

constexpr const char* kEntity = "profil";

// The acting practitioner's id, or Locked.
Result<std::string, CoreError> acting_id(CoreState& st) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    return s->db->acting_practitioner();
}

// Under the session lock: the slot marker and flag, then the profile re-read.
Result<Practitioner, CoreError> mark(CoreState& st, std::string_view id, bool must_change, const char* action) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    auto marked = practitioners::mark_code_reset(*s->db, id, must_change);
    if (!marked.ok()) return err(from_domain_error(std::move(marked.error())));
    auto p = practitioners::get(*s->db, id);
    if (!p.ok()) return err(from_domain_error(std::move(p.error())));
    if (action) activity::log(*s->db, action, kEntity, p.value().id, p.value().display_name);
    return std::move(p.value());
}

Result<void, CoreError> as_void(Result<Practitioner, CoreError> r) {
    if (!r.ok()) return err(std::move(r.error()));
    return {};
}

// The turn of `id`'s own choice or change at `now`: LockedOut with the wait
// its count still imposes, else nothing, and with `count` this attempt is
// counted. The count is written before any code is compared, so an attempt
// cut short by a crash is counted all the same, and one that cannot be
// written is refused. The caller holds the store mutex, so no other own
// attempt runs in between.
Result<void, CoreError> own_code_turn(CoreState& st, std::string_view id, std::uint64_t now, bool count) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    const std::string key = std::string(kOwnCodesKey) + std::string(id);
    auto stored = settings::read(*s->db, key);
    if (!stored.ok()) return err(from_domain_error(std::move(stored.error())));
    LockoutState state = parse_lockout(stored.value().value_or("")).value_or(LockoutState{});
    // A last attempt ahead of `now` (a clock set back) is moved to `now`, as
    // at the lock screen: the wait then ends at most its delay after it.
    const bool settled = state.last_failure_epoch > now;
    if (settled) state.last_failure_epoch = now;
    if (now - state.last_failure_epoch >= kOwnCodesSpan) state = LockoutState{};
    const std::uint64_t wait = lockout_wait(state, now);
    const bool counted = count && wait == 0;
    if (counted) {
        if (state.failures < std::numeric_limits<std::uint32_t>::max()) ++state.failures;
        state.last_failure_epoch = now;
    }
    if (counted || settled) {
        auto written = settings::write(*s->db, key, serialize_lockout(state));
        // An attempt whose count is not kept is not compared either.
        if (!written.ok() && counted) return err(from_domain_error(std::move(written.error())));
    }
    if (wait) return err(CoreError::locked_out(wait));
    return {};
}

}  // namespace

Result<keys::Key, CoreError> session_key(CoreState& st) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    return keys::Key(std::span<const std::uint8_t, keys::kKeySize>(s->key));
}

Result<void, CoreError> write_profile_slot(const CoreState& st, keys::Key& key, std::string_view id,
                                           std::string_view code) {
    auto set = keys::set_profile_code(st.vault, key, id, code);
    key.clear();
    if (!set.ok()) return err(from_key_error(set.error()));
    return {};
}

Result<void, CoreError> refuse_code_in_use(const CoreState& st, std::string_view code) {
    auto vault = keys::read_vault(st.vault);
    if (vault.ok() && keys::code_in_use(vault.value(), code, {}))
        return err(CoreError::weak_code(keys::weakness_message(keys::CodeWeakness::InUse)));
    return {};
}

Result<void, CoreError> mark_code_personal(CoreState& st, std::string_view id) {
    return as_void(mark(st, id, false, "code modifié"));
}

Result<void, CoreError> mark_code_provisional(CoreState& st, std::string_view id) {
    return as_void(mark(st, id, true, "code réinitialisé par le titulaire"));
}

Result<Practitioner, CoreError> mark_initial_code(CoreState& st, std::string_view id) {
    return mark(st, id, true, nullptr);
}

Result<void, CoreError> choose_code(CoreState& st, std::string_view code) {
    auto chooser = [&st]() -> Result<std::string, CoreError> {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        std::string id = s->db->acting_practitioner();
        if (id == db::TITULAIRE_ID) return err(CoreError::invalid(kTitulaireCodeHere));
        auto p = practitioners::get(*s->db, id);
        if (!p.ok()) return err(from_domain_error(std::move(p.error())));
        if (!p.value().must_change_code) return err(CoreError::invalid(kCodeAlreadyPersonal));
        return id;
    };
    auto first = chooser();
    if (!first.ok()) return err(std::move(first.error()));
    const std::string id = std::move(first.value());
    std::lock_guard store(store_mutex(st.data_dir));
    // A restore may have run while this call waited: judged again on the
    // store as it is now.
    auto again = chooser();
    if (!again.ok()) return err(std::move(again.error()));
    if (again.value() != id) return err(CoreError::locked());
    const std::uint64_t now = epoch_now(st.clock);
    ZUVI_TRY(own_code_turn(st, id, now, false));
    if (auto w = keys::check_code_strength(code)) return err(CoreError::weak_code(keys::weakness_message(*w)));
    ZUVI_TRY(own_code_turn(st, id, now, true));
    auto key = session_key(st);
    if (!key.ok()) return err(std::move(key.error()));
    ZUVI_TRY(write_profile_slot(st, key.value(), id, code));
    return mark_code_personal(st, id);
}

Result<void, CoreError> reset_code(CoreState& st, std::string_view id, std::string_view code) {
    // From the rights check to the mark: the slot wraps the key of the store
    // whose vault.json it is written into, and no restore comes in between.
    std::lock_guard store(store_mutex(st.data_dir));
    ZUVI_TRY(require_titulaire(st));
    if (id == db::TITULAIRE_ID) return err(CoreError::invalid(kTitulaireCodeHere));
    if (auto w = keys::check_code_strength(code)) return err(CoreError::weak_code(keys::weakness_message(*w)));
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        auto target = practitioners::get(*s->db, id);
        if (!target.ok()) return err(from_domain_error(std::move(target.error())));
    }
    auto key = session_key(st);
    if (!key.ok()) return err(std::move(key.error()));
    ZUVI_TRY(write_profile_slot(st, key.value(), id, code));
    return mark_code_provisional(st, id);
}

Result<void, CoreError> change_my_code(CoreState& st, std::string_view old_code, std::string_view new_code,
                                       std::uint64_t now) {
    auto id = acting_id(st);
    if (!id.ok()) return err(std::move(id.error()));
    if (id.value() == db::TITULAIRE_ID) return err(CoreError::invalid(kTitulaireCodeHere));
    std::unique_lock store(store_mutex(st.data_dir), std::defer_lock);
    {
        // Held from the wait check to the recording or clearing of the outcome.
        LockoutScope gate(st.data_dir, now);
        if (const auto w = gate.wait()) return err(CoreError::locked_out(w));
        // Held to the mark: the slot changed is the one of the store the
        // session has open, and no restore replaces it before the mark.
        store.lock();
        auto still = acting_id(st);
        if (!still.ok()) return err(std::move(still.error()));
        if (still.value() != id.value()) return err(CoreError::locked());
        ZUVI_TRY(own_code_turn(st, id.value(), now, false));
        // The new code is judged only once the old one opened the
        // practitioner's own slot. The slot is read and written in two holds
        // of the key-file lock: every other writer of vault.json waits for
        // the store mutex held here.
        auto key = keys::open_profile_slot(st.vault, id.value(), old_code);
        if (!key.ok()) {
            if (key.error().kind == keys::KeyError::Kind::BadCode)
                return err(gate.count_failure(CoreError::bad_code()));
            return err(from_key_error(key.error()));
        }
        if (auto w = keys::check_code_strength(new_code)) return err(CoreError::weak_code(keys::weakness_message(*w)));
        ZUVI_TRY(own_code_turn(st, id.value(), now, true));
        ZUVI_TRY(write_profile_slot(st, key.value(), id.value(), new_code));
        gate.clear();
    }
    return mark_code_personal(st, id.value());
}

}  // namespace zuvi::core
