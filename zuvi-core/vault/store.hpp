#pragma once
// The life of the encrypted store in memory: creation and confirmation,
// unlocking by code, practitioner code or recovery key, change of the opening
// code, locking, and the titulaire gate and practitioner state. These entries
// take the slot mutexes of CoreState themselves, one at a time: never call
// them while holding the session lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "db/db.hpp"
#include "vault/keys.hpp"
#include "practitioners/practitioners.hpp"
#include "base/result.hpp"

namespace zuvi::core {

enum class VaultState { Uninitialized, Locked, Unlocked };
const char* vault_state_text(VaultState s);

struct VaultStatus {
    VaultState state = VaultState::Uninitialized;
    std::uint64_t lockout_secs = 0;
};
Json to_json(const VaultStatus& s);

// Never fails. A created but unconfirmed store reports Uninitialized.
VaultStatus vault_status(CoreState& st, std::uint64_t now);

// A new store in memory (replacing a pending one); answers the recovery key
// text, shown once. Writes nothing. AlreadyExists over a key file, and (with
// a text naming the way to a backup) over a lone vault.json.bak or an
// existing talvero.db.
[[nodiscard]] Result<std::string, CoreError> create_vault(CoreState& st, std::string_view code);

// Refuses as create_vault does when files appeared meanwhile, then writes the
// pending key file, creates and opens the database and publishes the
// session. On failure nothing of this call stays on disk, and nothing else
// was touched.
[[nodiscard]] Result<void, CoreError> confirm_create(CoreState& st);

// Opens talvero.db with the key (migrating after a backup), publishes the
// session and makes the day's first backup. The key is taken over.
[[nodiscard]] Result<void, CoreError> open_store(CoreState& st, keys::Key key);

// Under the session lock (so after the command in flight), empties "envoi"
// and "exports" and closes the session; then drops a pending store. Never
// fails.
void lock(CoreState& st);
// The closing part of lock() under the session lock the caller holds; tells
// `CoreState::session_closed`, as an opening that replaces a session does.
void close_session(CoreState& st, SessionGuard& held);

// An opening's failure: Missing becomes DataMissing; a full disk, a
// read-only folder, an I/O failure or a file in use Internal with a text
// that says what to see to before opening again (the code was right);
// everything else Internal with its text.
CoreError from_db_error(const DbError& e);
// The failure of an unlock's opening, whose key the key file proved: as
// from_db_error, but a file the key does not read (BadKey) or one found
// damaged is DataMissing with the damaged-file text, which asks for a
// restore; it is never a wrong code.
CoreError from_opening_error(const DbError& e);
CoreError from_domain_error(DomainError e);

// Opening code first, then practitioner codes. Counts wrong codes. A proved
// code writes vault.json back from its copy when it was missing.
[[nodiscard]] Result<void, CoreError> unlock(CoreState& st, std::string_view code, std::uint64_t now);
[[nodiscard]] Result<void, CoreError> unlock_recovery(CoreState& st, std::string_view recovery,
                                                      std::string_view new_code, std::uint64_t now);
// Titulaire only, checked again under the store mutex (after a restore under
// way); the store stays open. A manual backup follows a success.
[[nodiscard]] Result<void, CoreError> change_code(CoreState& st, std::string_view old_code, std::string_view new_code,
                                                  std::uint64_t now);

// Passes only when the acting practitioner's role is "titulaire".
[[nodiscard]] Result<void, CoreError> require_titulaire(CoreState& st);

struct PractitionerState {
    std::vector<ClosingSoon> closing_soon;
    Practitioner active;
    std::vector<Practitioner> options;
};
Json to_json(const PractitionerState& s);

// Who acts, who may open the store today, who closes soon. Ends the session
// (Locked) when the acting profile is no longer usable today.
[[nodiscard]] Result<PractitionerState, CoreError> practitioner_state(CoreState& st);

}  // namespace zuvi::core
