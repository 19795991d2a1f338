#pragma once
// The key file "vault.json": its records, its written and read forms, its
// reading with fall-back on "vault.json.bak", its writing through
// "vault.json.tmp" (and of the copy through "vault.json.bak.tmp"), and the
// operations that create, open and re-key it.
//
// Locks: the operations that change the file (set_profile_code,
// change_profile_code, change_code, recover) hold the folder's key-file lock
// from their read to their write, so two changes never lose one another.
// Lock order: a caller that also holds the lock-out gate takes the gate
// first; neither is taken under the session mutex by these functions.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/core.hpp"
#include "vault/keys.hpp"
#include "base/result.hpp"

namespace zuvi {

// One practitioner's wrap of the database key.
struct ProfileSlot {
    std::string id;
    KdfParams kdf;
    std::string salt;     // 32 hexadecimal digits, checked only when used
    std::string wrapped;  // 120 hexadecimal digits, checked only when used
};

// The content of vault.json.
struct VaultFile {
    std::uint32_t version = 1;
    KdfParams kdf;  // parameters of salt and wrapped_by_code
    std::string salt;
    std::string wrapped_by_code;
    std::string wrapped_by_recovery;
    std::vector<ProfileSlot> profiles;  // in the order the slots were first added
};

// A store created in memory and not written yet. Its key and recovery text
// are wiped when it is destroyed.
struct PendingVault {
    VaultFile vault;
    std::string recovery_key;
    keys::Key key;

    PendingVault() = default;
    PendingVault(PendingVault&& o) noexcept;
    PendingVault& operator=(PendingVault&& o) noexcept;
    PendingVault(const PendingVault&) = delete;
    PendingVault& operator=(const PendingVault&) = delete;
    ~PendingVault();
};

namespace keys {

struct KeyError {
    enum class Kind { AlreadyExists, NotCreated, BadCode, BadRecoveryKey, WeakCode, Corrupt, Write };
    Kind kind = Kind::Corrupt;
    CodeWeakness weakness = CodeWeakness::TooShort;  // WeakCode only
    std::string text;                                // Write only: the system's description

    static KeyError already_exists() { return {Kind::AlreadyExists, {}, {}}; }
    static KeyError not_created() { return {Kind::NotCreated, {}, {}}; }
    static KeyError bad_code() { return {Kind::BadCode, {}, {}}; }
    static KeyError bad_recovery_key() { return {Kind::BadRecoveryKey, {}, {}}; }
    static KeyError weak_code(CodeWeakness w) { return {Kind::WeakCode, w, {}}; }
    static KeyError corrupt() { return {Kind::Corrupt, {}, {}}; }
    static KeyError write(std::string t) { return {Kind::Write, {}, std::move(t)}; }
};

// The French text of the error ("Code incorrect.", "Erreur d'écriture : ...").
std::string key_error_message(const KeyError& e);
// An input/output failure on the key files: Write with the system's text.
KeyError key_error_from_io(const std::error_code& ec);

// Wipes the key and the recovery text of a pending store and empties it.
void drop_pending_vault(PendingVault& pending) noexcept;

// ---- the file -------------------------------------------------------------------

inline constexpr const char* kVaultFile = "vault.json";
inline constexpr const char* kVaultBackupFile = "vault.json.bak";
inline constexpr const char* kVaultTempFile = "vault.json.tmp";
inline constexpr const char* kVaultBackupTempFile = "vault.json.bak.tmp";

// The written form: indented by two spaces, members in record order, no
// line break after the closing brace.
std::string serialize_vault(const VaultFile& vault);
// The read form: members in any order, unknown ones ignored, "profiles" may
// be missing; a missing, repeated or mistyped member, a number outside
// 0..4294967295 or anything but white space after the object refuse the
// text. The version is not judged here.
std::optional<VaultFile> parse_vault(std::string_view text);

// vault.json, or vault.json.bak when vault.json is missing, invalid or not
// version 1. NotCreated when vault.json is missing and the copy unusable;
// Write when vault.json exists but cannot be read; Corrupt when vault.json
// is invalid and the copy unusable.
Result<VaultFile, KeyError> read_vault(const VaultConfig& config);
// Creates the folder, writes vault.json.tmp (mode 0600, flushed), renames it
// over vault.json, then writes the copy the same way through
// vault.json.bak.tmp (a failed copy removes the .bak and is not reported).
// On failure vault.json is untouched.
// Takes no lock: callers that read, change and write hold lock_key_file.
Result<void, KeyError> write_vault(const VaultConfig& config, const VaultFile& vault);
// Whether vault.json can be looked up (its content is not read), or else
// whether vault.json.bak holds a usable key file.
bool vault_exists(const VaultConfig& config);
// Writes vault.json back from a usable copy when vault.json is missing;
// nothing otherwise, and a failure changes nothing. Takes the key-file lock.
void restore_missing_key_file(const VaultConfig& config);
// Removes vault.json, vault.json.bak and their temporary files; never fails.
void remove_vault(const VaultConfig& config);

// The key-file lock of config.dir, for callers that read and write the file
// themselves. Not re-entrant: do not call the changing operations below
// while holding it.
[[nodiscard]] std::unique_lock<std::mutex> lock_key_file(const VaultConfig& config);

// ---- operations -----------------------------------------------------------------
// Codes and ids are used as received. Keys returned are the caller's to use
// and release (they wipe themselves).

// A new store in memory: AlreadyExists (before the code is judged), WeakCode,
// Corrupt (derivation refused). Writes nothing.
Result<PendingVault, KeyError> create_vault(const VaultConfig& config, std::string_view code);
// The database key from the opening-code wrap.
Result<Key, KeyError> unlock_with_code(const VaultConfig& config, std::string_view code);

struct ProfileUnlock {
    Key key;
    std::string id;
};
// The first practitioner slot, in file order, that the code opens; damaged
// slots are skipped; BadCode when none opens.
Result<ProfileUnlock, KeyError> unlock_with_profile_code(const VaultConfig& config, std::string_view code);
// Whether `code` opens the opening-code wrap or the slot of a practitioner
// other than `own_id` (empty: any slot); damaged wraps never match. One
// derivation per wrap tried.
bool code_in_use(const VaultFile& vault, std::string_view code, std::string_view own_id);
// The database key from the slot of `id`: BadCode when it has no slot or
// `code` does not open it, Corrupt for a damaged slot.
Result<Key, KeyError> open_profile_slot(const VaultConfig& config, std::string_view id, std::string_view code);
// Wraps `key` (trusted to be the store's key) under a new code in the slot of
// `id`, which goes to the end of the slots (a new one is appended), so the
// slots stand in the order their codes were set and a code two slots share
// (only a file of an older version holds such codes) opens the one that held
// it first. Code policy first, then, under the key-file lock, WeakCode InUse
// when code_in_use: a code opens one profile only.
Result<void, KeyError> set_profile_code(const VaultConfig& config, std::span<const std::uint8_t, kKeySize> key,
                                        std::string_view id, std::string_view code);
// Checks the old code against the slot of `id` (BadCode when there is none),
// then as set_profile_code with the new code.
Result<void, KeyError> change_profile_code(const VaultConfig& config, std::string_view id, std::string_view old_code,
                                           std::string_view new_code);
// Checks the old opening code, judges the new one, rewraps the opening slot.
Result<void, KeyError> change_code(const VaultConfig& config, std::string_view old_code, std::string_view new_code);
// Puts a new opening-code wrap (configured kdf, fresh salt) into `vault` and
// writes it. The caller holds lock_key_file since it read `vault`.
Result<void, KeyError> rewrap_opening(const VaultConfig& config, VaultFile& vault,
                                      std::span<const std::uint8_t, kKeySize> key, std::string_view new_code);
// Opens the recovery wrap with the recovery key text (BadRecoveryKey when it
// is malformed or wrong), judges the new code, rewraps the opening slot and
// answers the database key. The recovery wrap is left as it was.
Result<Key, KeyError> recover(const VaultConfig& config, std::string_view recovery_key, std::string_view new_code);

}  // namespace keys

namespace core {
// KeyError to CoreError (NotCreated becomes NotInitialized, WeakCode carries
// the policy sentence, Write its text).
CoreError from_key_error(const keys::KeyError& e);
}  // namespace core

}  // namespace zuvi
