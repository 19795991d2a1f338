#pragma once
// What the documents, the address book and the templates share: the strict
// reading of their page forms, and who may change a record of a book
// (contacts and templates belong to a practitioner, or to the practice when
// they have no owner).
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "db/access.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"

namespace zuvi::books {

// An object by key (no unknown, repeated or mistyped member) or an array of
// exactly N values in table order. The `required` positions must be given
// as texts; the other fields may be absent or null.
template <class R, std::size_t N>
std::optional<R> read_form(const Json& value, const std::array<records::TextField<R>, N>& fields,
                           std::span<const std::size_t> required) {
    return records::read_form(value, fields, required, records::ArrayForm::Whole);
}

// The titulaire, the owner, and a practitioner whose scope for the area is
// "write" may change a record; a record without owner is the practice's.
inline bool editable(const access::AccessContext& ctx, std::string_view scope,
                     const std::optional<std::string>& owner) {
    return ctx.is_titulaire || (owner && *owner == ctx.practitioner_id) || scope == "write";
}

// The key the unique indexes give a book: the owner's id, or "" for the
// practice's.
inline std::string book_key(const std::optional<std::string>& owner) { return owner.value_or(std::string()); }

using Scope = std::string access::AccessContext::*;

// Decodes the rows of `sql` (whose WHERE holds the visibility condition)
// and sets each record's flag for `ctx`; the first bad row fails the read.
template <class T, class Decode>
DomainResult<std::vector<T>> read(const Db& db, const access::AccessContext& ctx, Scope scope, const std::string& sql,
                                  const std::vector<Json>& params, Decode decode) {
    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    auto list = records::decode_all<T>(std::move(rows.value()), decode);
    if (!list) return list;
    for (T& r : list.value()) r.editable = editable(ctx, ctx.*scope, r.practitioner_id);
    return list;
}

// Loads the acting practitioner's rights, then runs `work(ctx, condition)`
// with the visibility condition of `scope` for a WHERE clause.
template <class T, class Work>
DomainResult<T> visible(const Db& db, Scope scope, Work&& work) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    return work(ctx.value(), access::scope_filter(ctx.value(), ctx.value().*scope));
}

// One visible record of `table`; NotFound for a malformed id (no query), a
// missing row or a hidden one alike.
template <class T, class Decode>
DomainResult<T> get(const Db& db, std::string_view table, Scope scope, std::string_view id, Decode decode) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    return visible<T>(
        db, scope, [&](const access::AccessContext& ctx, const std::string& condition) -> DomainResult<T> {
            auto found =
                read<T>(db, ctx, scope, "SELECT * FROM " + std::string(table) + " WHERE id = ?1 AND " + condition,
                        {Json(std::string(id))}, decode);
            if (!found) return err(std::move(found).error());
            if (found->empty()) return err(DomainError::not_found());
            return std::move(found->front());
        });
}

// The record when the acting practitioner may change it, else `refusal`.
template <class T>
DomainResult<T> writable(DomainResult<T> found, const char* refusal) {
    if (found && !found->editable) return err(DomainError::invalid(refusal));
    return found;
}

// Whether `sql`, which selects `id`, finds a row other than `leave_out`
// (with nothing left out, any row).
inline DomainResult<bool> other_row(const Db& db, std::string_view sql, const std::vector<Json>& params,
                                    std::optional<std::string_view> leave_out) {
    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    for (const Row& r : rows.value()) {
        auto it = r.find("id");
        if (!leave_out || it == r.end() || !it->second.is_string() || it->second.get<std::string>() != *leave_out)
            return true;
    }
    return false;
}

// Deletes one row by id; NotFound when none went.
inline Result<void, DomainError> delete_row(const Db& db, std::string_view table, std::string_view id) {
    auto done = db::execute(db, "DELETE FROM " + std::string(table) + " WHERE id = ?1", {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    if (done.value() == 0) return err(DomainError::not_found());
    return {};
}

}  // namespace zuvi::books
