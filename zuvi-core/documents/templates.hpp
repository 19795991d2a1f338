#pragma once
// Text templates for the consultation notes: a category (the note field it
// serves), a short lower-case shortcut and the text. Each template belongs
// to the practitioner who created it; templates without an owner are the
// practice's. The acting practitioner's templates_scope decides what it sees
// and changes beyond its own (the titulaire sees and changes all). Every
// function taking a Db runs under the session lock its caller holds; nothing
// is journaled.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi {

struct Template {
    std::string id;
    std::string category;
    std::string shortcut;
    std::string content;
    std::optional<std::string> practitioner_id;  // none: the practice's
    std::string created_at;
    std::string updated_at;
    bool editable = false;  // for the acting practitioner; never stored
};

// The form as sent, untrimmed.
struct TemplateInput {
    std::string category;
    std::string shortcut;
    std::string content;
};

namespace templates {

// Stored order of a list without category is the byte order of these codes.
inline constexpr std::array<std::string_view, 4> kCategories = {"anamnesis", "clinical", "treatment", "advice"};

inline constexpr const char* kNotEditable =
    "Ce modèle est celui du cabinet ou d'un autre praticien : vous ne pouvez pas le modifier.";
inline constexpr const char* kShortcutTaken = "Ce raccourci existe déjà dans cette catégorie.";

// Strict reader: an object of exactly the three text members, or an array
// of exactly three texts (category, shortcut, content).
std::optional<TemplateInput> input_from_json(const Json& value);
// The 8 fields in record order.
Json to_json(const Template& t);

// The category and content trimmed, the shortcut trimmed, lower-cased and
// without one leading "/"; or the first refused field's Invalid.
[[nodiscard]] DomainResult<TemplateInput> validate_input(TemplateInput input);
// `editable` false; Database("ligne illisible") for a row that does not fit.
[[nodiscard]] DomainResult<Template> decode_row(Row row);

// Without a category: every visible template by category code, then
// shortcut; with one (exactly one of the four codes): its templates by
// shortcut.
[[nodiscard]] DomainResult<std::vector<Template>> list(const Db& db, const std::optional<std::string>& category);
// NotFound for a malformed, missing or hidden id alike.
[[nodiscard]] DomainResult<Template> get(const Db& db, std::string_view id);
// Whether another template the acting practitioner sees, whatever its book,
// has this category and shortcut. Every book one may write into is seen,
// so this also keeps the per-book unique index out of reach.
[[nodiscard]] DomainResult<bool> shortcut_taken(const Db& db, std::string_view category, std::string_view shortcut,
                                                std::optional<std::string_view> leave_out);
// Into the acting practitioner's own templates, whatever its rights.
[[nodiscard]] DomainResult<Template> create(const Db& db, TemplateInput input);
// Rights before the form; the owner never changes. The shortcut is checked
// against the visible templates only when the category or shortcut changes.
[[nodiscard]] DomainResult<Template> update(const Db& db, std::string_view id, TemplateInput input);
[[nodiscard]] Result<void, DomainError> remove(const Db& db, std::string_view id);

}  // namespace templates
}  // namespace zuvi
