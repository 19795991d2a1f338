/*
 * Keeps one random store key on disk in wrapped form only: under the opening code, under the
 * recovery secret and, for each practitioner with a code, in a profile slot of its own. Readers go
 * through read_vault, which falls back on the copy; changes are made to a VaultFile in memory and
 * put down whole by write_vault. Changing a code wraps the same key again, so the database and the
 * other wraps stay valid. Whoever reads, changes and writes must hold lock_key_file throughout, or
 * one change could undo another; write_vault, rewrap_opening and remove_vault do not take it
 * themselves.
 */
#include "vault/vault.hpp"

#include <algorithm>
#include <limits>

#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "base/json.hpp"

namespace zuvi {

PendingVault::PendingVault(PendingVault&& o) noexcept
    : vault(std::move(o.vault)), recovery_key(std::move(o.recovery_key)), key(std::move(o.key)) {
    // Moving a short string may copy its characters and leave them in the source, so the recovery
    // text is wiped there too.
    keys::wipe(o.recovery_key);
}

PendingVault& PendingVault::operator=(PendingVault&& o) noexcept {
    // Without this test, a self-assignment would wipe its own recovery text.
    if (this != &o) {
        // Wiped before the move below, which may free the old buffer with the text still in it.
        keys::wipe(recovery_key);
        vault = std::move(o.vault);
        recovery_key = std::move(o.recovery_key);
        key = std::move(o.key);
        keys::wipe(o.recovery_key);
    }
    return *this;
}

PendingVault::~PendingVault() { keys::wipe(recovery_key); }

namespace keys {

namespace fs = std::filesystem;

std::string key_error_message(const KeyError& e) {
    switch (e.kind) {
        case KeyError::Kind::AlreadyExists: return "Un coffre existe déjà.";
        case KeyError::Kind::NotCreated: return "Aucun coffre n'a été créé.";
        case KeyError::Kind::BadCode: return "Code incorrect.";
        case KeyError::Kind::BadRecoveryKey: return "Clé de secours incorrecte.";
        case KeyError::Kind::WeakCode: return weakness_message(e.weakness);
        case KeyError::Kind::Corrupt: return "Le fichier du coffre est illisible ou corrompu.";
        case KeyError::Kind::Write: return "Erreur d'écriture : " + e.text;
    }
    return {};
}

KeyError key_error_from_io(const std::error_code& ec) { return KeyError::write(fsutil::error_text(ec)); }

// Empties a pending store whose object lives on; the destructor covers the one that goes away.
void drop_pending_vault(PendingVault& pending) noexcept {
    pending.key.clear();
    wipe(pending.recovery_key);
    pending.vault = VaultFile{};
}

// ---- the file -------------------------------------------------------------------

namespace {

Json kdf_json(const KdfParams& k) {
    Json j = Json::object();
    j["m_kib"] = k.m_kib;
    j["t"] = k.t;
    j["p"] = k.p;
    return j;
}

// A JSON number holding an unsigned 32-bit integer: no sign, no fraction,
// no exponent form (those parse as floating point).
std::optional<std::uint32_t> read_u32(const Json& v) {
    // 4294967295 passes and 4294967296 is refused rather than cut to 0; -1, 1.0 and 1e0 fall
    // through to the end.
    if (v.is_number_unsigned()) {
        const auto x = v.get<std::uint64_t>();
        if (x <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(x);
        return std::nullopt;
    }
    // The parser keeps "-0" as a signed integer, so the unsigned branch above does not see it.
    if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0u;  // "-0"
    return std::nullopt;
}

// The member `name` of a strict record object, or nothing when missing.
const Json* member(const Json& obj, const char* name) {
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

bool read_string(const Json& obj, const char* name, std::string& out) {
    const Json* v = member(obj, name);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool read_number(const Json& obj, const char* name, std::uint32_t& out) {
    const Json* v = member(obj, name);
    if (!v) return false;
    const auto n = read_u32(*v);
    if (!n) return false;
    out = *n;
    return true;
}

// A name given twice is refused, so the reading never hangs on which of the two values the parser
// kept.
bool is_record(const Json& v) { return v.is_object() && !jsonio::has_duplicate(v); }

// Checks form only; the range is judged by open_wrap before a derivation. On failure `out` may be
// half filled, and the callers drop the whole record.
bool read_kdf(const Json& obj, const char* name, KdfParams& out) {
    const Json* v = member(obj, name);
    if (!v || !is_record(*v)) return false;
    return read_number(*v, "m_kib", out.m_kib) && read_number(*v, "t", out.t) && read_number(*v, "p", out.p);
}

std::optional<ProfileSlot> read_slot(const Json& v) {
    if (!is_record(v)) return std::nullopt;
    ProfileSlot s;
    if (!read_string(v, "id", s.id) || !read_kdf(v, "kdf", s.kdf) || !read_string(v, "salt", s.salt) ||
        !read_string(v, "wrapped", s.wrapped))
        return std::nullopt;
    return s;
}

fs::path file_in(const VaultConfig& c, const char* name) { return c.dir / name; }

// A file that parses but bears another version, 2 for instance, is treated like a damaged one.
bool is_usable(const std::optional<VaultFile>& v) { return v && v->version == 1; }

// The copy vault.json.bak when it holds a usable key file.
std::optional<VaultFile> read_copy(const VaultConfig& config) {
    auto copy = fsio::current().read_file(file_in(config, kVaultBackupFile));
    if (!copy) return std::nullopt;
    auto v = parse_vault(*copy);
    if (!is_usable(v)) return std::nullopt;
    return v;
}

// Looks at presence, not content: a damaged vault.json still counts, so vault_exists stops a
// creation over it and restore_missing_key_file leaves it alone.
bool main_file_present(const VaultConfig& config) {
    std::error_code ec;
    const auto st = fs::status(file_in(config, kVaultFile), ec);
    return !ec && fs::exists(st);
}

}  // namespace

std::string serialize_vault(const VaultFile& v) {
    Json j = Json::object();
    j["version"] = v.version;
    j["kdf"] = kdf_json(v.kdf);
    j["salt"] = v.salt;
    j["wrapped_by_code"] = v.wrapped_by_code;
    j["wrapped_by_recovery"] = v.wrapped_by_recovery;
    Json profiles = Json::array();
    // Slot order is kept on purpose, since first_slot_opened tries the slots as they stand in the
    // file.
    for (const auto& s : v.profiles) {
        Json slot = Json::object();
        slot["id"] = s.id;
        slot["kdf"] = kdf_json(s.kdf);
        slot["salt"] = s.salt;
        slot["wrapped"] = s.wrapped;
        profiles.push_back(std::move(slot));
    }
    j["profiles"] = std::move(profiles);
    // Texts are ours and valid UTF-8; `replace` only keeps a stray byte from
    // throwing.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Checks the shape of the record, not the hexadecimal inside it: a garbled salt passes here and
// fails in open_wrap. Members with unknown names are ignored, and the next write drops them.
std::optional<VaultFile> parse_vault(std::string_view text) {
    const auto parsed = jsonio::parse(text);
    if (!parsed || !is_record(*parsed)) return std::nullopt;
    const Json& j = *parsed;
    VaultFile v;
    if (!read_number(j, "version", v.version) || !read_kdf(j, "kdf", v.kdf) || !read_string(j, "salt", v.salt) ||
        !read_string(j, "wrapped_by_code", v.wrapped_by_code) ||
        !read_string(j, "wrapped_by_recovery", v.wrapped_by_recovery))
        return std::nullopt;
    // A file without "profiles" is valid and has no slots; one where it is not an array is
    // refused.
    if (const Json* p = member(j, "profiles")) {
        if (!p->is_array()) return std::nullopt;
        for (const auto& e : *p) {
            auto slot = read_slot(e);
            // One malformed slot condemns the whole file, which sends read_vault to the copy.
            if (!slot) return std::nullopt;
            v.profiles.push_back(std::move(*slot));
        }
    }
    return v;
}

Result<VaultFile, KeyError> read_vault(const VaultConfig& config) {
    auto main = fsio::current().read_file(file_in(config, kVaultFile));
    if (!main) {
        // Only a missing file leads to the copy. One that is there but cannot be read, for lack of
        // rights for instance, is reported, as it may hold newer wraps than the copy.
        if (main.error() != std::errc::no_such_file_or_directory) return err(key_error_from_io(main.error()));
        // A vault.json lost (a crash, a slip of the hand) beside its copy:
        // the copy is the store's key file, never a sign of no store.
        if (auto copy = read_copy(config)) return std::move(*copy);
        return err(KeyError::not_created());
    }
    if (auto v = parse_vault(*main); is_usable(v)) return std::move(*v);
    // vault.json stays as it is until the next write.
    if (auto copy = read_copy(config)) return std::move(*copy);
    // Reached when vault.json is there but unusable and the copy is missing or unusable too.
    return err(KeyError::corrupt());
}

Result<void, KeyError> write_vault(const VaultConfig& config, const VaultFile& vault) {
    std::error_code ec;
    if (!fsutil::create_private_dirs(config.dir, ec)) return err(key_error_from_io(ec));
    auto& files = fsio::current();
    const auto main = file_in(config, kVaultFile);
    const auto tmp = file_in(config, kVaultTempFile);
    const auto copy = file_in(config, kVaultBackupFile);
    const auto copy_tmp = file_in(config, kVaultBackupTempFile);
    const std::string text = serialize_vault(vault);
    // Written aside and synced, then renamed over the old file: a failure up to here leaves the
    // former vault.json whole, with its codes still working.
    if (auto e = files.write_file_synced(tmp, text)) return err(key_error_from_io(e));
    if (auto e = files.rename_over(tmp, main)) return err(key_error_from_io(e));
    // The copy stands in for a lost vault.json, so it too is replaced whole;
    // and no copy older than vault.json may remain.
    if (files.write_file_synced(copy_tmp, text) || files.rename_over(copy_tmp, copy)) {
        (void)files.remove_file(copy_tmp);
        (void)files.remove_file(copy);
    }
    // A success even if the copy failed, since vault.json is in place. The stale copy is removed
    // because, after change_code, it would still hold the wrap of the old code, and read_vault
    // would accept it if vault.json were lost.
    return {};
}

// A usable copy alone counts as a store. An unusable one does not, which is why
// refuse_creation_here also looks for the copy's mere presence.
bool vault_exists(const VaultConfig& config) { return main_file_present(config) || read_copy(config).has_value(); }

// Takes the key-file lock itself, so the caller must not hold it. A failed write is dropped:
// read_vault goes on serving the copy, and the next unlock tries again.
void restore_missing_key_file(const VaultConfig& config) {
    auto lock = lock_key_file(config);
    if (main_file_present(config)) return;
    if (auto copy = read_copy(config)) (void)write_vault(config, *copy);
}

// The copy goes too: left behind, it would make vault_exists report a store. Failures are ignored,
// a file that is not there included.
void remove_vault(const VaultConfig& config) {
    auto& files = fsio::current();
    for (const char* name : {kVaultFile, kVaultBackupFile, kVaultTempFile, kVaultBackupTempFile})
        (void)files.remove_file(file_in(config, name));
}

// The lock lasts as long as the returned object. The mutex is not recursive, so code that holds it
// calls set_profile_code_locked, not set_profile_code.
std::unique_lock<std::mutex> lock_key_file(const VaultConfig& config) {
    return std::unique_lock<std::mutex>(fsio::folder_mutex("vault", config.dir));
}

// ---- operations -----------------------------------------------------------------

namespace {

// Proves a code against one wrap: decode the salt and the wrap, derive with
// the parameters recorded beside the wrap, unwrap. The derived key wipes
// itself on every path.
Result<Key, KeyError> open_wrap(std::string_view code, std::string_view salt_hex, const KdfParams& kdf,
                                std::string_view wrap_hex) {
    Salt salt{};
    if (!from_hex_exact(salt_hex, salt)) return err(KeyError::corrupt());
    // These numbers come from the file, so they are bounded before derive_key works with them.
    if (!kdf_params_in_bounds(kdf)) return err(KeyError::corrupt());
    const auto wrap = from_hex(wrap_hex);
    // A wrap of the wrong length is refused before paying for a derivation.
    if (!wrap || wrap->size() != kWrapSize) return err(KeyError::corrupt());
    const auto kek = derive_key(code, salt, kdf);
    if (!kek) return err(KeyError::corrupt());
    auto key = unwrap_key(*wrap, *kek);
    // The distinction steers unlock: only BadCode moves on to the practitioner codes or counts as
    // a failed attempt, while Corrupt ends the attempt uncounted.
    if (!key) return err(key.error() == UnwrapError::WrongKey ? KeyError::bad_code() : KeyError::corrupt());
    return std::move(key).value();
}

// A fresh salt and the wrap of `key` under `code` with the configured
// parameters, both as lower-case hexadecimal.
struct NewWrap {
    std::string salt;
    std::string wrapped;
};
// The parameters are not in the answer: the caller must record config.kdf beside the salt and the
// wrap, or open_wrap would later derive another key from the right code.
Result<NewWrap, KeyError> wrap_under(const VaultConfig& config, std::span<const std::uint8_t, kKeySize> key,
                                     std::string_view code) {
    Salt salt{};
    random_bytes(salt);
    const auto kek = derive_key(code, salt, config.kdf);
    if (!kek) return err(KeyError::corrupt());
    return NewWrap{to_hex(salt), to_hex(wrap_key(key, *kek))};
}

// The first slot in file order, other than the one of `skip_id`, that the
// code opens. A damaged slot never fails the whole search.
std::optional<ProfileUnlock> first_slot_opened(const VaultFile& vault, std::string_view code,
                                               std::optional<std::string_view> skip_id) {
    // Costs up to one derivation per slot, as each has its own salt and parameters.
    for (const auto& slot : vault.profiles) {
        if (skip_id && slot.id == *skip_id) continue;
        auto key = open_wrap(code, slot.salt, slot.kdf, slot.wrapped);
        if (key) return ProfileUnlock{std::move(key).value(), slot.id};
    }
    return std::nullopt;
}

// set_profile_code under the key-file lock held by the caller.
Result<void, KeyError> set_profile_code_locked(const VaultConfig& config, std::span<const std::uint8_t, kKeySize> key,
                                               std::string_view id, std::string_view code) {
    // Needs no file and no derivation, so it comes before both.
    if (auto w = check_code_strength(code)) return err(KeyError::weak_code(*w));
    auto vault = read_vault(config);
    if (!vault) return err(std::move(vault).error());
    // Judged under the lock, so two codes given at once cannot both pass.
    if (code_in_use(*vault, code, id))
        return err(KeyError::weak_code(CodeWeakness::InUse));
    auto wrap = wrap_under(config, key, code);
    if (!wrap) return err(std::move(wrap).error());
    // With slots a, b, c, a new code for b leaves a, c, b. Only this copy in memory changes until
    // write_vault.
    auto& slots = vault->profiles;
    // Last in the file: whoever set a code another slot already holds is
    // tried after that slot, and never takes its place at unlock.
    std::erase_if(slots, [&](const ProfileSlot& s) { return s.id == id; });
    slots.push_back(ProfileSlot{std::string(id), config.kdf, std::move(wrap->salt), std::move(wrap->wrapped)});
    return write_vault(config, *vault);
}

}  // namespace

// Writes nothing: the caller keeps the result until confirm_create, which checks under the lock
// that the place is still empty.
Result<PendingVault, KeyError> create_vault(const VaultConfig& config, std::string_view code) {
    if (vault_exists(config)) return err(KeyError::already_exists());
    if (auto w = check_code_strength(code)) return err(KeyError::weak_code(*w));
    PendingVault pending;
    // The store key is drawn at random, not derived from the code; that is what lets several wraps
    // open the same store.
    random_bytes(pending.key.span());
    Salt salt{};
    random_bytes(salt);
    const auto kek = derive_key(code, salt, config.kdf);
    if (!kek) return err(KeyError::corrupt());  // pending.key wipes itself
    RecoverySecret secret;
    random_bytes(secret.span());
    const Key recovery_kek = recovery_wrap_key(secret);
    pending.vault.version = 1;
    pending.vault.kdf = config.kdf;
    pending.vault.salt = to_hex(salt);
    pending.vault.wrapped_by_code = to_hex(wrap_key(pending.key, *kek));
    pending.vault.wrapped_by_recovery = to_hex(wrap_key(pending.key, recovery_kek));
    // The file gets only the wrap made with this secret, so the text returned here is the one
    // chance to show it.
    pending.recovery_key = format_recovery_key(secret);
    return pending;
}

// Tries the opening wrap alone: BadCode here may still be a practitioner's valid code.
Result<Key, KeyError> unlock_with_code(const VaultConfig& config, std::string_view code) {
    auto vault = read_vault(config);
    if (!vault) return err(std::move(vault).error());
    return open_wrap(code, vault->salt, vault->kdf, vault->wrapped_by_code);
}

Result<ProfileUnlock, KeyError> unlock_with_profile_code(const VaultConfig& config, std::string_view code) {
    auto vault = read_vault(config);
    if (!vault) return err(std::move(vault).error());
    if (auto opened = first_slot_opened(*vault, code, std::nullopt)) return std::move(*opened);
    return err(KeyError::bad_code());
}

// `own_id` is skipped so that a practitioner may set the same code again; the opening code is
// never skipped. A wrap too damaged to open counts as not in use.
bool code_in_use(const VaultFile& vault, std::string_view code, std::string_view own_id) {
    if (open_wrap(code, vault.salt, vault.kdf, vault.wrapped_by_code)) return true;
    return first_slot_opened(vault, code, own_id).has_value();
}

Result<Key, KeyError> open_profile_slot(const VaultConfig& config, std::string_view id, std::string_view code) {
    auto vault = read_vault(config);
    if (!vault) return err(std::move(vault).error());
    const auto& slots = vault->profiles;
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const ProfileSlot& s) { return s.id == id; });
    // An unknown id gets the same answer as a wrong code.
    if (it == slots.end()) return err(KeyError::bad_code());
    return open_wrap(code, it->salt, it->kdf, it->wrapped);
}

// The key is wrapped as given, without being compared with the store's: with another one, the new
// code would be accepted at unlock and the database would then not open.
Result<void, KeyError> set_profile_code(const VaultConfig& config, std::span<const std::uint8_t, kKeySize> key,
                                        std::string_view id, std::string_view code) {
    auto lock = lock_key_file(config);
    return set_profile_code_locked(config, key, id, code);
}

Result<void, KeyError> change_profile_code(const VaultConfig& config, std::string_view id, std::string_view old_code,
                                           std::string_view new_code) {
    // Held from the proof of the old code to the write, so the slot replaced is the one that was
    // proved.
    auto lock = lock_key_file(config);
    auto key = open_profile_slot(config, id, old_code);
    if (!key) return err(std::move(key).error());
    return set_profile_code_locked(config, *key, id, new_code);
}

Result<void, KeyError> change_code(const VaultConfig& config, std::string_view old_code, std::string_view new_code) {
    auto lock = lock_key_file(config);
    // Proved before the new code is judged: a caller without the old code does not learn whether
    // the new one is in use.
    auto key = unlock_with_code(config, old_code);
    if (!key) return err(std::move(key).error());
    if (auto w = check_code_strength(new_code)) return err(KeyError::weak_code(*w));
    // A practitioner's code as opening code would open the store as the titulaire.
    if (unlock_with_profile_code(config, new_code)) return err(KeyError::weak_code(CodeWeakness::InUse));
    auto vault = read_vault(config);
    if (!vault) return err(std::move(vault).error());
    return rewrap_opening(config, *vault, *key, new_code);
}

// The caller holds the key-file lock and has proved `key`. The recovery and profile wraps are
// written back unchanged.
Result<void, KeyError> rewrap_opening(const VaultConfig& config, VaultFile& vault,
                                      std::span<const std::uint8_t, kKeySize> key, std::string_view new_code) {
    auto wrap = wrap_under(config, key, new_code);
    if (!wrap) return err(std::move(wrap).error());
    // Parameters, salt and wrap belong together; replacing one without the others would make the
    // opening code fail.
    vault.kdf = config.kdf;
    vault.salt = std::move(wrap->salt);
    vault.wrapped_by_code = std::move(wrap->wrapped);
    return write_vault(config, vault);
}

Result<Key, KeyError> recover(const VaultConfig& config, std::string_view recovery_key, std::string_view new_code) {
    const auto secret = parse_recovery_key(recovery_key);
    // A text that does not parse is a wrong recovery key, so unlock_recovery counts it as a failed
    // attempt.
    if (!secret) return err(KeyError::bad_recovery_key());
    auto lock = lock_key_file(config);
    auto vault = read_vault(config);
    if (!vault) return err(std::move(vault).error());
    const Key recovery_kek = recovery_wrap_key(*secret);
    const auto wrap = from_hex(vault->wrapped_by_recovery);
    if (!wrap) return err(KeyError::corrupt());
    auto key = unwrap_key(*wrap, recovery_kek);
    if (!key) return err(key.error() == UnwrapError::WrongKey ? KeyError::bad_recovery_key() : KeyError::corrupt());
    // Judged only once the recovery key is proved; a refusal here leaves the file as it was.
    if (auto w = check_code_strength(new_code)) return err(KeyError::weak_code(*w));
    if (unlock_with_profile_code(config, new_code)) return err(KeyError::weak_code(CodeWeakness::InUse));
    auto written = rewrap_opening(config, *vault, *key, new_code);
    // The key is withheld if the new code could not be saved, so the store never opens on a code
    // that would fail next time.
    if (!written) return err(std::move(written).error());
    return std::move(key).value();
}

}  // namespace keys

namespace core {

// Only a weak code and a write failure carry a text across; the other listed kinds become the
// CoreError of the same meaning.
CoreError from_key_error(const keys::KeyError& e) {
    using K = keys::KeyError::Kind;
    switch (e.kind) {
        case K::AlreadyExists: return CoreError::already_exists();
        case K::NotCreated: return CoreError::not_initialized();
        case K::BadCode: return CoreError::bad_code();
        case K::BadRecoveryKey: return CoreError::bad_recovery_key();
        case K::WeakCode: return CoreError::weak_code(keys::weakness_message(e.weakness));
        case K::Corrupt: return CoreError::corrupt();
        case K::Write: return CoreError::write(e.text);
    }
    return CoreError::internal(keys::key_error_message(e));
}

}  // namespace core
}  // namespace zuvi
