/*
 * Stores, lists, renames, deletes and opens the documents of a patient file, with access decided
 * by the patient a document belongs to. Uploaded Base64 is decoded, measured and typed from its
 * bytes, then encoded again for storage. get_info is the common gate: get calls it directly, while
 * rename and remove reach it through writable, which adds the write check. Descriptions and
 * contents are read by separate queries. document_open goes the other way, from the stored text to
 * a file on disk, holding the session lock throughout.
 */
#include "documents/documents.hpp"

#include <algorithm>
#include <array>

#include "base/base64.hpp"
#include "db/access.hpp"
#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "documents/books.hpp"
#include "mail/outbox.hpp"
#include "vault/store.hpp"

namespace zuvi::documents {

namespace {

using IF = records::TextField<DocumentInput>;
using DF = records::TextField<DocumentInfo>;

const std::array<IF, 2> kInputFields = {{
    {"title", &DocumentInput::title, nullptr},
    {"data_base64", &DocumentInput::data_base64, nullptr},
}};
constexpr std::array<std::size_t, 2> kBothFields = {0, 1};

// Every column of DocumentInfo but size_bytes, which is read on its own.
const std::array<DF, 5> kTextColumns = {{
    {"id", &DocumentInfo::id, nullptr},
    {"patient_id", &DocumentInfo::patient_id, nullptr},
    {"title", &DocumentInfo::title, nullptr},
    {"mime", &DocumentInfo::mime, nullptr},
    {"created_at", &DocumentInfo::created_at, nullptr},
}};
constexpr std::array<std::size_t, 5> kEveryColumn = {0, 1, 2, 3, 4};

// data_b64 is left out so that a list does not load contents: a document of 8,388,608 bytes takes
// 11,184,812 characters of Base64, and a list may hold 500 of them.
constexpr const char* kInfoColumns = "SELECT id, patient_id, title, mime, size_bytes, created_at FROM documents";

DomainError unreadable() { return DomainError::database("ligne illisible"); }

// The size test must come first, because std::equal reads as many bytes as head holds and knows
// nothing of where the content ends.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

DomainResult<std::string> check_title(std::string_view title) {
    return data::require_text("Titre", std::string(title), kTitleMaxChars);
}

// What the journal says of a document: its kind, never its title, which may
// name a diagnosis.
std::string journal_label(std::string_view mime) { return mime == "application/pdf" ? "PDF" : "image"; }

// The document, once the acting practitioner may change its patient file.
DomainResult<DocumentInfo> writable(const Db& db, std::string_view id) {
    // Visibility comes before the write check, so a document in a hidden file is NotFound rather
    // than refused. This call also yields the patient_id that the write check needs.
    auto info = get_info(db, id);
    if (!info) return info;
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_writable(ctx.value(), db, info->patient_id));
    return info;
}

}  // namespace

std::optional<DocumentInput> input_from_json(const Json& value) {
    return books::read_form(value, kInputFields, kBothFields);
}

Json info_to_json(const DocumentInfo& d) {
    Json j = Json::object();
    j["id"] = d.id;
    j["patient_id"] = d.patient_id;
    j["title"] = d.title;
    j["mime"] = d.mime;
    j["size_bytes"] = d.size_bytes;
    j["created_at"] = d.created_at;
    return j;
}

Json data_to_json(const DocumentData& d) {
    Json j = Json::object();
    j["info"] = info_to_json(d.info);
    j["data_base64"] = d.data_base64;
    return j;
}

// The form carries no type, so it is taken from the content. A format added here also has to be
// named in the refusal message of add.
std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x25, 0x50, 0x44, 0x46, 0x2D})) return "application/pdf";
    if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
    return std::nullopt;
}

DomainResult<DocumentInfo> decode_row(Row row) {
    auto size = row.find("size_bytes");
    // The unsigned case is tested apart because a value such as 9223372036854775808, one above
    // INT64_MAX, would turn negative when read as a signed 64-bit number.
    if (size == row.end() || !size->second.is_number_integer() ||
        (size->second.is_number_unsigned() && size->second.get<std::uint64_t>() > INT64_MAX))
        return err(unreadable());
    const std::int64_t bytes = size->second.get<std::int64_t>();
    // The number is copied out first, since erasing invalidates the iterator. What remains is the
    // five text columns that kTextColumns describes.
    row.erase(size);
    auto info = records::from_row(std::move(row), kTextColumns, kEveryColumn);
    if (!info) return err(unreadable());
    info->size_bytes = bytes;
    return std::move(*info);
}

DomainResult<std::vector<DocumentInfo>> list(const Db& db, std::string_view patient_id) {
    if (!ids::is_well_formed(patient_id)) return err(DomainError::not_found());
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    // One check on the patient covers the whole list, because the query returns only that
    // patient's rows.
    ZUVI_TRY(access::ensure_patient_visible(ctx.value(), db, patient_id));
    auto rows = db::query(db,
                          std::string(kInfoColumns) + " WHERE patient_id = ?1 ORDER BY created_at DESC, id LIMIT " +
                              std::to_string(kListLimit),
                          {Json(std::string(patient_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<DocumentInfo>(std::move(rows.value()), decode_row);
}

DomainResult<DocumentInfo> add(const Db& db, std::string_view patient_id, DocumentInput input) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_writable(ctx.value(), db, patient_id));
    auto title = check_title(input.title);
    if (!title) return err(std::move(title).error());
    // The limit concerns the decoded bytes, not the received text, which is about a third longer.
    auto bytes = base64::decode(input.data_base64, kMaxBytes);
    if (!bytes) return err(std::move(bytes).error());
    // An empty file gets a message of its own: "8 Mo au plus" would send the
    // user looking for a size problem.
    if (bytes->empty()) return err(data::field_error("Fichier", "le fichier est vide"));
    // Exactly 8,388,608 bytes pass and one more is refused.
    if (bytes->size() > kMaxBytes) return err(data::field_error("Fichier", "taille de 8 Mo au plus"));
    // The view points to a string literal, so it stays valid after the bytes are gone. Typing
    // comes after the empty test, as an empty file would otherwise be refused for its format.
    const auto mime = sniff_mime(bytes.value());
    if (!mime) return err(data::field_error("Fichier", "seuls les PDF, PNG et JPEG sont acceptés"));

    const std::string id = ids::new_id();
    // The standard encoding of the bytes is stored, not the text received.
    auto done = db::execute(db,
                            "INSERT INTO documents (id, patient_id, title, mime, size_bytes, data_b64) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            {Json(id), Json(std::string(patient_id)), Json(title.value()), Json(std::string(*mime)),
                             Json(static_cast<std::int64_t>(bytes->size())), Json(base64::encode(bytes.value()))});
    if (!done) return err(domain::from_db_error(done.error()));
    // The INSERT gives no created_at, so the row is read back to return the stored date.
    auto info = get_info(db, id);
    if (!info) return info;
    activity::log(db, "ajouté", "document", id, journal_label(info->mime));
    return info;
}

DomainResult<DocumentInfo> get_info(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, std::string(kInfoColumns) + " WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    // The row has to be decoded before the rights can be checked, because only the row tells which
    // patient the document belongs to.
    auto info = decode_row(std::move(rows->front()));
    if (!info) return info;
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    ZUVI_TRY(access::ensure_patient_visible(ctx.value(), db, info->patient_id));
    return info;
}

DomainResult<DocumentData> get(const Db& db, std::string_view id) {
    // This must stay ahead of the content query, which selects by id alone and applies no access
    // rule.
    auto info = get_info(db, id);
    if (!info) return err(std::move(info).error());
    auto rows = db::query(db, "SELECT data_b64 FROM documents WHERE id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    auto data = rows->front().find("data_b64");
    if (data == rows->front().end() || !data->second.is_string()) return err(DomainError::not_found());
    // Taking the text by reference and moving it avoids copying several megabytes; rows is local
    // and not used again.
    return DocumentData{std::move(info.value()), std::move(data->second.get_ref<std::string&>())};
}

DomainResult<DocumentInfo> rename(const Db& db, std::string_view id, std::string_view title) {
    // The rights are settled before the title is looked at, so a bad title is reported only to
    // someone who may change the document.
    auto info = writable(db, id);
    if (!info) return info;
    auto checked = check_title(title);
    if (!checked) return err(std::move(checked).error());
    auto done = db::execute(db, "UPDATE documents SET title = ?2 WHERE id = ?1",
                            {Json(std::string(id)), Json(checked.value())});
    if (!done) return err(domain::from_db_error(done.error()));
    return get_info(db, id);
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    // The description is kept past the deletion because the journal label needs the mime type once
    // the row is gone.
    auto info = writable(db, id);
    if (!info) return err(std::move(info).error());
    auto done = db::execute(db, "DELETE FROM documents WHERE id = ?1", {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    // No deleted row means the document vanished after the check above, so the call ends before
    // the journal entry.
    if (done.value() == 0) return err(DomainError::not_found());
    // Journaled once the row is gone: a failed deletion leaves no entry.
    activity::log(db, "supprimé", "document", id, journal_label(info->mime));
    return {};
}

}  // namespace zuvi::documents

namespace zuvi::core {

Result<std::filesystem::path, CoreError> document_open(CoreState& st, std::string_view id) {
    // The guard is a local of the whole function, so the lock covers reading, decoding and writing
    // the file, and is released on every return.
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    auto doc = documents::get(*s->db, id);
    if (!doc) return err(from_domain_error(std::move(doc).error()));
    // The same limit as in add, so any content add accepted fits here too.
    auto bytes = base64::decode(doc->data_base64, documents::kMaxBytes);
    if (!bytes) return err(from_domain_error(std::move(bytes).error()));
    auto path = mail::write_document_file(st.data_dir, doc->info.title, bytes.value());
    if (!path) return err(from_domain_error(std::move(path).error()));
    return std::move(path.value());
}

}  // namespace zuvi::core
