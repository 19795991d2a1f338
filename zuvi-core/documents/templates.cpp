/*
 * Keeps the text templates of the text_templates table: lists them, looks one up, creates, changes
 * and deletes. Reads go through the books helpers with kScope, which hand back an SQL condition
 * for what the acting practitioner sees. A form passes validate_input before its shortcut is
 * compared with stored ones, since both sides must be in the same cleaned form. create and update
 * end by reading the row back through get, so the caller receives the stored timestamps and the
 * editable flag rather than a copy of its input.
 */
#include "documents/templates.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "db/access.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "documents/books.hpp"

namespace zuvi::templates {

namespace {

using TF = records::TextField<Template>;
using IF = records::TextField<TemplateInput>;

// Each entry pairs a column with one of two member pointers: the first for a plain text, the
// second for an optional one. The order counts, because kRequiredColumns refers to entries by
// position.
const std::array<TF, 7> kColumns = {{
    {"id", &Template::id, nullptr},
    {"category", &Template::category, nullptr},
    {"shortcut", &Template::shortcut, nullptr},
    {"content", &Template::content, nullptr},
    {"practitioner_id", nullptr, &Template::practitioner_id},
    {"created_at", &Template::created_at, nullptr},
    {"updated_at", &Template::updated_at, nullptr},
}};
// Positions in kColumns that a row must fill. Position 4, practitioner_id, is left out because a
// template of the practice has no owner. Moving or inserting a column means renumbering this list.
constexpr std::array<std::size_t, 6> kRequiredColumns = {0, 1, 2, 3, 5, 6};

const std::array<IF, 3> kInputFields = {{
    {"category", &TemplateInput::category, nullptr},
    {"shortcut", &TemplateInput::shortcut, nullptr},
    {"content", &TemplateInput::content, nullptr},
}};
constexpr std::array<std::size_t, 3> kEveryField = {0, 1, 2};

// Names the member of the access context that holds the scope for templates; passing it to the
// books helpers makes them apply this scope.
constexpr books::Scope kScope = &access::AccessContext::templates_scope;

constexpr std::size_t kShortcutMaxChars = 30;  // as typed, a leading "/" included
constexpr std::size_t kContentMaxChars = 20000;

// Plain ASCII, byte by byte: an accented letter is several bytes in UTF-8, none of them in these
// ranges, so it is refused. Capitals fail too, which is why validate_input lower-cases first.
bool shortcut_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Turns "valid but absent" into a refusal, so that callers deal with one kind of failure. An error
// already in r passes through unchanged.
DomainResult<std::string> required(DomainResult<std::optional<std::string>> r, std::string_view label) {
    if (!r) return err(std::move(r).error());
    if (!r.value()) return err(data::field_error(label, "obligatoire"));
    return std::move(*r.value());
}

// Taken gives the refusal; a failed read its error.
Result<void, DomainError> ensure_free(const Db& db, const TemplateInput& clean,
                                      std::optional<std::string_view> leave_out) {
    // `clean` must come from validate_input: a raw "/Lomb" would not match a stored "lomb".
    auto taken = shortcut_taken(db, clean.category, clean.shortcut, leave_out);
    if (!taken) return err(std::move(taken).error());
    if (taken.value()) return err(DomainError::invalid(kShortcutTaken));
    return {};
}

}  // namespace

std::optional<TemplateInput> input_from_json(const Json& value) {
    return books::read_form(value, kInputFields, kEveryField);
}

Json to_json(const Template& t) {
    Json j = records::to_json(t, kColumns);
    // Added by hand because it is worked out for the actor and is not a column, so kColumns does
    // not know it.
    j["editable"] = t.editable;
    return j;
}

DomainResult<TemplateInput> validate_input(TemplateInput in) {
    auto category = required(data::check_choice("Catégorie", in.category, kCategories), "Catégorie");
    if (!category) return err(std::move(category).error());

    auto typed = required(data::optional_text("Raccourci", in.shortcut, kShortcutMaxChars, false), "Raccourci");
    if (!typed) return err(std::move(typed).error());
    // "/Lomb-1" becomes "/lomb-1", then "lomb-1". One slash is removed, so "//a" becomes "/a" and
    // the character test below refuses it.
    std::string shortcut = text::to_lower(typed.value());
    if (!shortcut.empty() && shortcut.front() == '/') shortcut.erase(0, 1);
    // The empty test is needed on its own: a lone "/" leaves nothing, and all_of is true for an
    // empty range.
    if (shortcut.empty() || !std::all_of(shortcut.begin(), shortcut.end(), shortcut_char))
        return err(data::field_error("Raccourci", "lettres minuscules, chiffres, - et _ seulement"));

    auto content =
        required(data::optional_text("Texte du modèle", in.content, kContentMaxChars, true), "Texte du modèle");
    if (!content) return err(std::move(content).error());
    return TemplateInput{std::move(category.value()), std::move(shortcut), std::move(content.value())};
}

DomainResult<Template> decode_row(Row row) {
    auto t = records::from_row(std::move(row), kColumns, kRequiredColumns);
    if (!t) return err(DomainError::database("ligne illisible"));
    return std::move(*t);
}

DomainResult<std::vector<Template>> list(const Db& db, const std::optional<std::string>& category) {
    // An unknown category is an error here, not an empty list, so a mistyped code does not look
    // like a category without templates.
    if (category && std::find(kCategories.begin(), kCategories.end(), *category) == kCategories.end())
        return err(data::field_error("Catégorie", "valeur non permise"));
    return books::visible<std::vector<Template>>(
        db, kScope, [&](const access::AccessContext& ctx, const std::string& cond) {
            // The condition is SQL text joined into the statement, while the category travels as
            // the bound value ?1. With the category fixed, sorting by shortcut alone gives the
            // same order as the general query.
            if (!category)
                return books::read<Template>(
                    db, ctx, kScope, "SELECT * FROM text_templates WHERE " + cond + " ORDER BY category, shortcut", {},
                    decode_row);
            return books::read<Template>(
                db, ctx, kScope, "SELECT * FROM text_templates WHERE category = ?1 AND " + cond + " ORDER BY shortcut",
                {Json(*category)}, decode_row);
        });
}

DomainResult<Template> get(const Db& db, std::string_view id) {
    return books::get<Template>(db, "text_templates", kScope, id, decode_row);
}

DomainResult<bool> shortcut_taken(const Db& db, std::string_view category, std::string_view shortcut,
                                  std::optional<std::string_view> leave_out) {
    // Among every template the actor sees, not only one book: the page
    // expands a shortcut to the first visible template that has it.
    return books::visible<bool>(db, kScope, [&](const access::AccessContext&, const std::string& cond) {
        // Looks for a matching row other than leave_out. With nullopt, as create passes, each
        // visible match counts.
        return books::other_row(
            db, "SELECT id FROM text_templates WHERE category = ?1 AND shortcut = ?2 AND " + cond,
            {Json(std::string(category)), Json(std::string(shortcut))}, leave_out);
    });
}

DomainResult<Template> create(const Db& db, TemplateInput input) {
    auto clean = validate_input(std::move(input));
    if (!clean) return err(std::move(clean).error());
    const std::string owner = db::acting_practitioner(db);
    ZUVI_TRY(ensure_free(db, clean.value(), std::nullopt));
    const std::string id = ids::new_id();
    // created_at and updated_at are not given here although decode_row requires both, so the table
    // itself has to fill them.
    auto done =
        db::execute(db,
                    "INSERT INTO text_templates (id, category, shortcut, content, practitioner_id) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)",
                    {Json(id), Json(clean->category), Json(clean->shortcut), Json(clean->content), Json(owner)});
    if (!done) return err(domain::from_db_error(done.error()));
    return get(db, id);
}

DomainResult<Template> update(const Db& db, std::string_view id, TemplateInput input) {
    // Besides settling the rights, this keeps the stored category and shortcut, which `kept` needs
    // further down.
    auto current = books::writable(get(db, id), kNotEditable);
    if (!current) return current;
    auto clean = validate_input(std::move(input));
    if (!clean) return err(std::move(clean).error());
    // A template one may change is one it sees, so its own book's index is
    // covered by the check among the visible ones. One that keeps its
    // category and shortcut is not checked again: an older version let
    // several books share a shortcut, and each must stay editable (the
    // templates screen says which share one, so that one can be renamed).
    const bool kept = clean->category == current->category && clean->shortcut == current->shortcut;
    // The comparison used cleaned values, so typing "/LOMB" over a stored "lomb" in the same
    // category counts as kept and skips this check.
    if (!kept) ZUVI_TRY(ensure_free(db, clean.value(), id));
    // practitioner_id and created_at are absent from the SET list, which is what keeps the owner
    // and the creation time as they were.
    auto done =
        db::execute(db,
                    "UPDATE text_templates SET category = ?2, shortcut = ?3, content = ?4, "
                    "updated_at = clock_now() WHERE id = ?1",
                    {Json(std::string(id)), Json(clean->category), Json(clean->shortcut), Json(clean->content)});
    if (!done) return err(domain::from_db_error(done.error()));
    return get(db, id);
}

Result<void, DomainError> remove(const Db& db, std::string_view id) {
    // The rights must be settled before the delete, because delete_row is given just the table and
    // the id and knows nothing of the actor.
    auto current = books::writable(get(db, id), kNotEditable);
    if (!current) return err(std::move(current).error());
    return books::delete_row(db, "text_templates", id);
}

}  // namespace zuvi::templates
