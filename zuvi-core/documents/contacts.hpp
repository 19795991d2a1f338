#pragma once
// The address book of health professionals. Every practitioner keeps a book
// of their own; contacts without an owner form the practice's book. The
// acting practitioner's contacts_scope decides whether the other books are
// seen and changed (the titulaire sees and changes all). An RPPS number is
// unique within one book. Every function taking a Db runs under the session
// lock its caller holds; nothing is journaled.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi {

struct Contact {
    std::string id;
    std::string name;
    std::optional<std::string> specialty;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> address_line;
    std::optional<std::string> postal_code;
    std::optional<std::string> city;
    std::optional<std::string> rpps;
    std::optional<std::string> note;
    std::optional<std::string> practitioner_id;  // none: the practice's book
    std::string created_at;
    std::string updated_at;
    bool editable = false;  // for the acting practitioner; never stored
};

// The form as sent, untrimmed.
struct ContactInput {
    std::string name;
    std::optional<std::string> specialty;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> address_line;
    std::optional<std::string> postal_code;
    std::optional<std::string> city;
    std::optional<std::string> rpps;
    std::optional<std::string> note;
};

namespace contacts {

inline constexpr const char* kNotEditable =
    "Ce contact est celui du cabinet ou d'un autre praticien : vous ne pouvez pas le modifier.";
inline constexpr const char* kRppsTaken = "Ce numéro RPPS est déjà dans le carnet.";

// Strict reader: an object with a text `name` and the eight others as text,
// null or absent, or an array of exactly nine such values in field order.
std::optional<ContactInput> input_from_json(const Json& value);
// The 14 fields in record order, absent ones null.
Json to_json(const Contact& c);

// The nine stored values in form order (text or null), or the first refused
// field's Invalid.
[[nodiscard]] DomainResult<std::vector<Json>> validate_input(ContactInput input);
// `editable` false; Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<Contact> decode_row(Row row);

// The visible contacts holding every word of the search (the patient
// search's words: at most five within its first 200 characters) in their
// name, specialty or city, compared as the connection's contains_lower
// does (NFC and full case folding on both sides), "\", "%" and "_"
// literally; by name, at most 500.
[[nodiscard]] DomainResult<std::vector<Contact>> list(const Db& db, const std::optional<std::string>& search);
// Every visible contact, by name then id.
[[nodiscard]] DomainResult<std::vector<Contact>> list_all(const Db& db);
// NotFound for a malformed, missing or hidden id alike.
[[nodiscard]] DomainResult<Contact> get(const Db& db, std::string_view id);
// The visible contact when the acting practitioner may change it.
[[nodiscard]] DomainResult<Contact> check_writable(const Db& db, std::string_view id);
// Whether another contact of the book `owner_key` (an owner id, "" for the
// practice's) has this RPPS; an absent RPPS is never taken.
[[nodiscard]] DomainResult<bool> rpps_taken(const Db& db, const Json& rpps, std::string_view owner_key,
                                            std::optional<std::string_view> leave_out);
// Into the acting practitioner's own book, whatever its rights.
[[nodiscard]] DomainResult<Contact> create(const Db& db, ContactInput input);
// Rights before the form; the owner never changes.
[[nodiscard]] DomainResult<Contact> update(const Db& db, std::string_view id, ContactInput input);
[[nodiscard]] Result<void, DomainError> remove(const Db& db, std::string_view id);

}  // namespace contacts
}  // namespace zuvi
