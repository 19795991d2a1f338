#pragma once
// Practitioners' personal codes: the provisional code the titulaire gives,
// the personal code the practitioner chooses, the change of one's own code
// under the lock-out, and the marks they leave on the profile.
//
// Every entry takes and releases the session lock itself, only for its own
// reads and writes: never call one while holding it. The key file is
// changed by the keys:: operations, which hold the key-file lock
// themselves; these entries never hold it around them. The entries that
// write a slot hold the store mutex (core::store_mutex) from their checks
// of the session to the profile's mark, so a restore never slips between
// the copy of the key and the slot, nor between the slot and the mark. Copies of the
// database key are keys::Key buffers, wiped when they go.
//
// A code opens one profile only: every new code is compared with the opening
// code and the other practitioners' slots and refused when one opens with it.
// The refusal tells a practitioner that its guess is someone's code, so its
// own choices and changes that reach the comparison, taken or refused, are
// counted per practitioner on the lock screen's schedule (five free, then 30 s
// doubling up to an hour), in the store's settings under kOwnCodesKey and its
// id; a count whose last attempt is a day old starts again. The lock screen's
// own count is not touched by them.
#include <cstdint>
#include <string_view>

#include "base/core.hpp"
#include "vault/keys.hpp"
#include "vault/vault.hpp"
#include "practitioners/practitioners.hpp"
#include "base/result.hpp"

namespace zuvi::core {

inline constexpr const char* kTitulaireCodeHere =
    "Le code du titulaire est le code d'ouverture du cabinet : changez-le dans Réglages, Compte.";
inline constexpr const char* kCodeAlreadyPersonal =
    "Votre code est déjà personnel : utilisez « Changer mon code », avec l'ancien.";
// A copy of the open session's database key (Locked without one). The
// copy wipes itself when released.
[[nodiscard]] Result<keys::Key, CoreError> session_key(CoreState& st);

// Settings key of a practitioner's count of own choices and changes (its id
// follows); the value is in the lock-out's written form.
inline constexpr std::string_view kOwnCodesKey = "codes.own_changes.";
// How long a count lasts after its last attempt, in seconds.
inline constexpr std::uint64_t kOwnCodesSpan = 24 * 3600;

// Wraps `key` under `code` in the slot of `id` (the key-file lock is taken
// inside) and wipes `key` whatever happens. The caller holds the store
// mutex since it copied `key`. A code that opens the opening wrap or another
// practitioner's slot is refused (WeakCode, the InUse sentence).
[[nodiscard]] Result<void, CoreError> write_profile_slot(const CoreState& st, keys::Key& key, std::string_view id,
                                                         std::string_view code);

// WeakCode (the InUse sentence) when `code` opens the opening-code wrap or
// any practitioner's slot (one derivation per wrap), for a check before
// anything is written; any other outcome passes, since the key-file
// operation that follows reports the file's own failures. Takes no lock.
[[nodiscard]] Result<void, CoreError> refuse_code_in_use(const CoreState& st, std::string_view code);

// Marks the profile as having a slot with a personal code (must_change_code
// false) and journals "code modifié". NotFound for an unknown id.
[[nodiscard]] Result<void, CoreError> mark_code_personal(CoreState& st, std::string_view id);
// Marks it as having a provisional code (must_change_code true) and
// journals "code réinitialisé par le titulaire".
[[nodiscard]] Result<void, CoreError> mark_code_provisional(CoreState& st, std::string_view id);
// Marks a new profile's first, provisional code (not journalled) and
// returns the profile as re-read.
[[nodiscard]] Result<Practitioner, CoreError> mark_initial_code(CoreState& st, std::string_view id);

// The acting practitioner replaces its provisional code by a personal one
// without giving the old. Refused for the titulaire and when the code is
// already personal; LockedOut while its own count makes it wait (the clock of
// `st`); then the policy, the count and the comparison with the codes in use.
// The lock screen's count plays no part.
[[nodiscard]] Result<void, CoreError> choose_code(CoreState& st, std::string_view code);

// Titulaire only: gives another practitioner (active or not) a new
// provisional code, replacing its slot; the former code stops opening. A
// code in use is refused, not counted.
[[nodiscard]] Result<void, CoreError> reset_code(CoreState& st, std::string_view id, std::string_view code);

// The acting practitioner proves its current code and sets a new one, under
// the code-entry lock-out (`now`: seconds since 1970 UTC). A wrong old code
// (or no slot) is counted there; success clears that count. Once the old code
// is proved, the new one is judged, counted and compared as in choose_code.
[[nodiscard]] Result<void, CoreError> change_my_code(CoreState& st, std::string_view old_code,
                                                     std::string_view new_code, std::uint64_t now);

}  // namespace zuvi::core
