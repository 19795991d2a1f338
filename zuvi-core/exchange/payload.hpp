#pragma once
// What an exchange file carries once decrypted: the origin, the date, the
// billing profile and five lists of plain JSON elements. Elements are not
// stored records: patients are linked to their consultations and invoices by
// a reference ("p1", "p2", …) that exists only inside one file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::exchange {

struct Payload {
    std::string source;
    std::string exported_at;
    std::optional<Json> billing_profile;  // an object, or nothing
    std::vector<Json> patients;
    std::vector<Json> invoices;
    std::vector<Json> templates;
    std::vector<Json> consultations;
    std::vector<Json> contacts;

    bool operator==(const Payload&) const = default;
};

inline constexpr std::string_view kUnreadableContent = "Le contenu de ce fichier est illisible.";

// Compact JSON, UTF-8 unescaped, the eight members in their fixed order and
// the members of every element (and of the profile) sorted by name byte by
// byte, so that two exports of the same records give the same bytes.
// Database "export illisible" when a text is not valid UTF-8.
[[nodiscard]] DomainResult<std::string> serialise(const Payload& payload);

// The structure only: any member may be missing, a payload member given twice
// is refused, unknown members are ignored, every list element and a non-null
// profile must be objects. Invalid kUnreadableContent otherwise. Element
// values are judged later, one by one, by the import.
[[nodiscard]] DomainResult<Payload> parse_payload(std::string_view text);

// The text-member rule of the elements: a JSON string whose trimmed form (of
// Unicode white space) is not empty, returned as written; nothing otherwise.
std::optional<std::string> read_text(const Json& element, std::string_view member);

// "p" and the 1-based position in the patients list.
std::string patient_ref(std::size_t index);

// Stable sort on (byte length of patient_ref, patient_ref, consultation_date),
// texts compared byte by byte; a member that is not a string counts as "".
void sort_consultations(std::vector<Json>& consultations);

}  // namespace zuvi::exchange
