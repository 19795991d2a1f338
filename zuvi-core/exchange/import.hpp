#pragma once
// Merging a decrypted exchange file into the open store. An import only
// adds: each element goes through the ordinary create operation of its kind
// on behalf of the acting practitioner, is recognised when the store holds
// it already, or is counted refused. The merge goes in batches of one
// transaction each; no transaction spans the whole.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/core.hpp"
#include "base/json.hpp"
#include "db/db.hpp"
#include "documents/contacts.hpp"
#include "exchange/payload.hpp"

namespace zuvi::exchange {

struct ImportReport {
    std::string source;
    std::uint64_t patients_added = 0;
    std::uint64_t patients_known = 0;
    std::uint64_t patients_refused = 0;
    std::uint64_t invoices_added = 0;
    std::uint64_t invoices_known = 0;
    std::uint64_t invoices_refused = 0;
    std::uint64_t templates_added = 0;
    std::uint64_t templates_known = 0;
    std::uint64_t templates_refused = 0;
    std::uint64_t consultations_added = 0;
    std::uint64_t consultations_known = 0;
    std::uint64_t consultations_refused = 0;
    std::uint64_t contacts_added = 0;
    std::uint64_t contacts_known = 0;
    std::uint64_t contacts_refused = 0;
    bool profile_imported = false;

    bool operator==(const ImportReport&) const = default;
};

// The reply: the seventeen members in their fixed order.
Json report_to_json(const ImportReport& r);

// Why an import stopped between its batches when the store was locked, what
// it had added by then, and that the same file imported again adds the rest.
std::string stopped_by_lock(const ImportReport& r);

inline constexpr std::string_view kTooManyElements = "Ce fichier contient trop d'éléments pour être importé.";

// One batch's hold of the session lock, its commit included: well under a
// quarter second, with room for a commit slower than the recent ones.
inline constexpr std::chrono::milliseconds kBatchTime{150};
// Between batches, time for the commands woken by the release to take the lock.
inline constexpr std::chrono::milliseconds kBetweenBatches{5};

// The working tables of one import.
struct ImportTables {
    std::unordered_map<std::string, std::string> patient_keys;  // key -> patient id
    std::unordered_map<std::string, std::string> refs;          // file reference -> patient id
    std::unordered_set<std::string> created;                    // patients this import added: no stored notes
    std::unordered_set<std::string> consultation_keys;
    std::unordered_set<std::string> rpps;
    std::unordered_set<std::string> contact_names;
};

// first|last|birth date: the names trimmed of Unicode white space and fully
// lower-cased, the date trimmed.
std::string patient_key(std::string_view first, std::string_view last, std::string_view birth);
// id|date|the five texts trimmed, joined by U+0001; nothing case-folded.
std::string consultation_key(std::string_view patient_id, std::string_view date,
                             const std::vector<std::optional<std::string>>& texts);
// The words joined by one space, lower-cased.
std::string contact_name_key(std::string_view name);
// Without any white space.
std::string compact_rpps(std::string_view rpps);

struct SplitAddress {
    std::optional<std::string> address_line;
    std::optional<std::string> postal_code;
    std::optional<std::string> city;
    bool operator==(const SplitAddress&) const = default;
};
// "street, 69001 Lyon" into its parts when the last part starts with five
// digits and a space; otherwise the whole (line breaks made ", ") as street.
SplitAddress split_contact_address(std::string_view address);

// `full` false leaves out phone, email, postal code and RPPS.
ContactInput build_contact_input(const std::string& first, const std::string& last, const Json& element,
                                 const SplitAddress& address, const std::optional<std::string>& rpps,
                                 const std::optional<std::string>& note, bool full);

// One import's progress over several holds of the session lock. Kinds go in
// the fixed order profile, patients, notes, contacts, invoices, templates;
// each kind first reads the existing records it recognises, then merges the
// file's elements in file order. Borrows `payload`, which must outlive it.
class Merge {
public:
    Merge(const Payload& payload, std::string today);

    // One batch in one transaction: elements until the part of `budget`
    // (the whole hold, commit included) left by its commit has passed (at
    // least one element) or the kind ends, so a batch never runs into the
    // next kind's reading. The commit's part is the largest share of its
    // hold that one of the last eight commits took (half before any), so
    // the batches shrink when the disk's flushes slow down and grow back.
    // The acting practitioner's rights are read once per batch and the
    // journal pruned once. Each record is created whole or not at all, so a kill
    // anywhere leaves records that the next import of the file recognises.
    // The list limits come first (Invalid kTooManyElements, nothing read or
    // written). A failed read of existing records ends the merge with its
    // error; what earlier batches, and this one before it, wrote is kept.
    // Runs under the session lock; true once everything is merged.
    [[nodiscard]] DomainResult<bool> batch(const Db& db, std::chrono::steady_clock::duration budget);

    const ImportReport& report() const { return report_; }

private:
    enum class Stage { Limits, Profile, PatientKeys, Patients, NoteKeys, Notes, ContactKeys, Contacts, Invoices,
                       TemplatePairs, Templates, Done };

    // One element or one read; true when it ended a kind.
    DomainResult<bool> step(const Db& db);
    void enter(Stage next);

    // How long the work before the commit may run within `budget`.
    std::chrono::steady_clock::duration work_budget(std::chrono::steady_clock::duration budget) const;

    const Payload& payload_;
    std::string today_;
    // The last commits, each as a share of its batch's hold (commit over work plus commit).
    std::array<double, 8> commit_shares_{};
    std::size_t commits_ = 0;
    Stage stage_ = Stage::Limits;
    std::size_t next_ = 0;  // in the current stage's list
    ImportTables tables_;
    std::vector<std::string> note_patients_;  // referenced patients whose notes are read
    std::vector<std::pair<std::string, std::string>> template_pairs_;
    ImportReport report_;
};

// Every batch on this Db, one after the other; the caller holds the session
// lock throughout.
[[nodiscard]] DomainResult<ImportReport> import(const Db& db, const Payload& payload, std::string_view today);

}  // namespace zuvi::exchange

namespace zuvi::core {

// Titulaire only (checked first, then again under the lock of each batch).
// Decrypts with no lock held, then, one import at a time per data folder,
// makes a "manuelle" backup and merges in batches, the session lock taken
// for each and released between them so other commands run meanwhile. The
// merge stops when a batch finds the store locked (`locked`) or reopened
// since the first batch, by anyone (`invalid`), with the text of
// exchange::stopped_by_lock; before the first batch, a locked store is the
// plain `locked` and another practitioner acting `invalid`. The batches
// before stay, and importing the file again completes them. Test
// hosts may hold it, with no lock held, at the pause points
// "import-before-merge" and "import-between-batches" (backup::pause_at).
[[nodiscard]] Result<exchange::ImportReport, CoreError> exchange_import(CoreState& st, std::string_view content,
                                                                        std::string_view passphrase);

}  // namespace zuvi::core
