/*
 * Turns contact forms into rows of the contacts table and rows back into contacts, under the
 * acting practitioner's rights. Reads pass through the helpers of books, which load those rights,
 * add the visibility condition to the SQL, decode with decode_row and set the editable flag.
 * Writes first turn the form into nine values whose order the SQL placeholders rely on, then look
 * for the RPPS in the target book. Changing or deleting starts with check_writable, and a saved
 * contact is returned by reading it again.
 */
#include "documents/contacts.hpp"

#include <array>

#include <fmt/format.h>

#include "db/access.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "documents/books.hpp"
#include "patients/patients.hpp"

namespace zuvi::contacts {

namespace {

using CF = records::TextField<Contact>;
using IF = records::TextField<ContactInput>;

// An entry fills one of two member pointers: the first for a plain string, the second for an
// optional one. kRequiredColumns names entries by position, so a column inserted in the middle
// means renumbering it. The editable flag has no entry because no column holds it.
const std::array<CF, 13> kColumns = {{
    {"id", &Contact::id, nullptr},
    {"name", &Contact::name, nullptr},
    {"specialty", nullptr, &Contact::specialty},
    {"phone", nullptr, &Contact::phone},
    {"email", nullptr, &Contact::email},
    {"address_line", nullptr, &Contact::address_line},
    {"postal_code", nullptr, &Contact::postal_code},
    {"city", nullptr, &Contact::city},
    {"rpps", nullptr, &Contact::rpps},
    {"note", nullptr, &Contact::note},
    {"practitioner_id", nullptr, &Contact::practitioner_id},
    {"created_at", &Contact::created_at, nullptr},
    {"updated_at", &Contact::updated_at, nullptr},
}};
constexpr std::array<std::size_t, 4> kRequiredColumns = {0, 1, 11, 12};

const std::array<IF, 9> kInputFields = {{
    {"name", &ContactInput::name, nullptr},
    {"specialty", nullptr, &ContactInput::specialty},
    {"phone", nullptr, &ContactInput::phone},
    {"email", nullptr, &ContactInput::email},
    {"address_line", nullptr, &ContactInput::address_line},
    {"postal_code", nullptr, &ContactInput::postal_code},
    {"city", nullptr, &ContactInput::city},
    {"rpps", nullptr, &ContactInput::rpps},
    {"note", nullptr, &ContactInput::note},
}};
constexpr std::array<std::size_t, 1> kRequiredInput = {0};

constexpr std::size_t kListLimit = 500;
// Counted from 0 in the output of validate_input. The id goes in front when the statements are
// built, so index 7 becomes placeholder ?9.
constexpr std::size_t kRppsAt = 7;  // place of the RPPS among the validated values

constexpr books::Scope kScope = &access::AccessContext::contacts_scope;

}  // namespace

std::optional<ContactInput> input_from_json(const Json& value) {
    return books::read_form(value, kInputFields, kRequiredInput);
}

Json to_json(const Contact& c) {
    Json j = records::to_json(c, kColumns);
    j["editable"] = c.editable;
    return j;
}

DomainResult<std::vector<Json>> validate_input(ContactInput in) {
    std::vector<Json> out;
    // Appends a value only when its check passed, so positions in the result follow the order of
    // the calls. Wrapping in an optional lets the required name and the optional fields share one
    // path.
    auto keep = [&](auto r) -> Result<void, DomainError> {
        if (!r) return err(std::move(r).error());
        out.push_back(records::opt_json(std::optional<std::string>(std::move(r.value()))));
        return {};
    };
    // These nine calls follow the column order of the INSERT and UPDATE: name ends up at ?2 and
    // note at ?10. Swapping two of them would store values in the wrong columns without any error.
    ZUVI_TRY(keep(data::require_text("Nom", in.name, 120)));
    ZUVI_TRY(keep(data::optional_text("Spécialité", in.specialty, 80, false)));
    ZUVI_TRY(keep(data::check_phone("Téléphone", in.phone)));
    ZUVI_TRY(keep(data::check_email("E-mail", in.email)));
    ZUVI_TRY(keep(data::optional_text("Adresse", in.address_line, 200, false)));
    ZUVI_TRY(keep(data::check_digits("Code postal", in.postal_code, 5)));
    ZUVI_TRY(keep(data::optional_text("Ville", in.city, 80, false)));
    ZUVI_TRY(keep(data::check_digits("RPPS", in.rpps, 11)));
    ZUVI_TRY(keep(data::optional_text("Note", in.note, 2000, true)));
    return out;
}

DomainResult<Contact> decode_row(Row row) {
    auto c = records::from_row(std::move(row), kColumns, kRequiredColumns);
    if (!c) return err(DomainError::database("ligne illisible"));
    return std::move(*c);
}

DomainResult<std::vector<Contact>> list(const Db& db, const std::optional<std::string>& search) {
    return books::visible<
        std::vector<Contact>>(db, kScope, [&](const access::AccessContext& ctx, const std::string& cond) {
        std::string sql = "SELECT * FROM contacts WHERE " + cond;
        std::vector<Json> params;
        // The patient search's words and comparison: "ÉLODIE" finds "élodie"
        // however either was typed, and a word never grows past 200 characters.
        for (const std::string& w : patients::search_words(search.value_or(std::string()))) {
            // The word is pushed before the clause is built, so params.size() is its placeholder
            // number, counted from 1. Two words give ?1 and ?2, each used three times, and the AND
            // lets one match the name and the other the city.
            params.push_back(Json(w));
            sql += fmt::format(" AND (contains_lower(name, ?{0}) OR contains_lower(specialty, ?{0}) OR "
                               "contains_lower(city, ?{0}))",
                               params.size());
        }
        sql += fmt::format(" ORDER BY name COLLATE NOCASE LIMIT {}", kListLimit);
        return books::read<Contact>(db, ctx, kScope, sql, params, decode_row);
    });
}

DomainResult<std::vector<Contact>> list_all(const Db& db) {
    return books::visible<std::vector<Contact>>(
        db, kScope, [&](const access::AccessContext& ctx, const std::string& cond) {
            // The id breaks ties between equal names, so two contacts of the same name keep a
            // fixed order from one call to the next.
            return books::read<Contact>(db, ctx, kScope,
                                        "SELECT * FROM contacts WHERE " + cond + " ORDER BY name COLLATE NOCASE, id",
                                        {}, decode_row);
        });
}

DomainResult<Contact> get(const Db& db, std::string_view id) {
    return books::get<Contact>(db, "contacts", kScope, id, decode_row);
}

DomainResult<Contact> check_writable(const Db& db, std::string_view id) {
    // A hidden contact already fails in get as NotFound, so the refusal text is given only for a
    // contact the practitioner can see.
    return books::writable(get(db, id), kNotEditable);
}

DomainResult<bool> rpps_taken(const Db& db, const Json& rpps, std::string_view owner_key,
                              std::optional<std::string_view> leave_out) {
    // validate_input gives null for an absent number. Leaving before the query lets many contacts
    // without an RPPS share a book.
    if (!rpps.is_string()) return false;
    // COALESCE turns a missing owner into '', matching the key of the practice's book; a plain
    // comparison with NULL would never be true.
    return books::other_row(db, "SELECT id FROM contacts WHERE rpps = ?1 AND COALESCE(practitioner_id, '') = ?2",
                            {rpps, Json(std::string(owner_key))}, leave_out);
}

DomainResult<Contact> create(const Db& db, ContactInput input) {
    auto values = validate_input(std::move(input));
    if (!values) return err(std::move(values).error());
    const std::string owner = db::acting_practitioner(db);
    // Nothing is left out because the new contact has no row yet. Looking before the insert gives
    // the user the kRppsTaken message instead of a general database error.
    auto taken = rpps_taken(db, values.value()[kRppsAt], owner, std::nullopt);
    if (!taken) return err(std::move(taken).error());
    if (taken.value()) return err(DomainError::invalid(kRppsTaken));
    const std::string id = ids::new_id();
    std::vector<Json> params{Json(id)};
    // The id is ?1, the nine form values take ?2 to ?10, and the owner pushed last is ?11.
    params.insert(params.end(), values->begin(), values->end());
    params.push_back(Json(owner));
    auto done = db::execute(db,
                            "INSERT INTO contacts (id, name, specialty, phone, email, address_line, postal_code, city, "
                            "rpps, note, practitioner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                            params);
    if (!done) return err(domain::from_db_error(done.error()));
    // Reading the row back supplies the creation and update times, which the INSERT does not set,
    // and the editable flag.
    return get(db, id);
}

DomainResult<Contact> update(const Db& db, std::string_view id, ContactInput input) {
    auto current = check_writable(db, id);
    if (!current) return current;
    auto values = validate_input(std::move(input));
    if (!values) return err(std::move(values).error());
    // The number is checked in the contact's own book, whoever changes it.
    auto taken = rpps_taken(db, values.value()[kRppsAt], books::book_key(current->practitioner_id), id);
    if (!taken) return err(std::move(taken).error());
    if (taken.value()) return err(DomainError::invalid(kRppsTaken));
    // The same layout as in create but without an owner, since the UPDATE leaves practitioner_id
    // alone. The id passed to rpps_taken keeps a contact saved with its number unchanged from
    // colliding with itself.
    std::vector<Json> params{Json(std::string(id))};
    params.insert(params.end(), values->begin(), values->end());
    auto done = db::execute(db,
                            "UPDATE contacts SET name = ?2, specialty = ?3, phone = ?4, email = ?5, address_line = ?6, "
                            "postal_code = ?7, city = ?8, rpps = ?9, note = ?10, updated_at = clock_now() "
                            "WHERE id = ?1",
                            params);
    if (!done) return err(domain::from_db_error(done.error()));
    return get(db, id);
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    // The rights must be settled here because delete_row looks at the id alone.
    auto current = check_writable(db, id);
    if (!current) return err(std::move(current).error());
    return books::delete_row(db, "contacts", id);
}

}  // namespace zuvi::contacts
