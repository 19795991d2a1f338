#pragma once
// Documents and photos of a patient file: PDF, PNG and JPEG contents of at
// most 8 MiB, kept as Base64 text inside the encrypted store, so backups
// carry them and deleting the file deletes them. Every function taking a Db
// runs under the session lock its caller holds and applies the patient
// file's visibility and write rules for the Db's acting practitioner;
// core::document_open takes the session lock itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi {

// One document without its content. Field order is that of its JSON form.
struct DocumentInfo {
    std::string id;
    std::string patient_id;
    std::string title;
    std::string mime;
    std::int64_t size_bytes = 0;
    std::string created_at;
};

struct DocumentData {
    DocumentInfo info;
    std::string data_base64;  // the stored standard Base64
};

// The upload form as sent: title as typed, content in Base64.
struct DocumentInput {
    std::string title;
    std::string data_base64;
};

namespace documents {

inline constexpr std::size_t kMaxBytes = 8'388'608;
inline constexpr std::size_t kTitleMaxChars = 120;
inline constexpr std::size_t kListLimit = 500;

// Strict reader: an object of exactly the two text members, or an array of
// exactly two texts (title, content). No user text on refusal.
std::optional<DocumentInput> input_from_json(const Json& value);
Json info_to_json(const DocumentInfo& d);
// {"info": {...}, "data_base64": "..."}.
Json data_to_json(const DocumentData& d);

// "application/pdf", "image/png" or "image/jpeg" from the first bytes; none
// for anything else, and for every content of fewer than 3 bytes.
std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes);

// Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<DocumentInfo> decode_row(Row row);

// Newest first (same second: by id), at most 500, never the content.
// NotFound for a malformed, missing or hidden patient.
[[nodiscard]] DomainResult<std::vector<DocumentInfo>> list(const Db& db, std::string_view patient_id);
// Checks the rights, the title, the content (Base64, size, type) in that
// order, stores the standard re-encoding of the bytes and journals the
// addition under a neutral label (never the title).
[[nodiscard]] DomainResult<DocumentInfo> add(const Db& db, std::string_view patient_id, DocumentInput input);
// NotFound for a malformed or missing id and for a document whose patient
// file is hidden from the acting practitioner.
[[nodiscard]] DomainResult<DocumentInfo> get_info(const Db& db, std::string_view id);
[[nodiscard]] DomainResult<DocumentData> get(const Db& db, std::string_view id);
// Changes the title only: the date, the content and the list place stay.
[[nodiscard]] DomainResult<DocumentInfo> rename(const Db& db, std::string_view id, std::string_view title);
// Journals the deletion once the row is gone.
[[nodiscard]] Result<void, DomainError> remove(const Db& db, std::string_view id);

}  // namespace documents

namespace core {

// Writes one stored document into a fresh private folder of "envoi" and
// returns the file's path; the caller has it opened. Takes the session lock
// itself and holds it until the file is written, so a lock (which empties
// "envoi" under the same lock) never leaves a clear copy behind.
[[nodiscard]] Result<std::filesystem::path, CoreError> document_open(CoreState& st, std::string_view id);

}  // namespace core
}  // namespace zuvi
