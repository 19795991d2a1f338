// Commands of the patient documents, the address book and the text
// templates. Forms are converted inside the worker, after the test for an
// open store, so a locked store answers "locked" whatever the form holds.
#include <optional>

#include "bridge.hpp"
#include "commands.hpp"
#include "documents/contacts.hpp"
#include "documents/documents.hpp"
#include "documents/templates.hpp"

namespace zuvi::bridge {

namespace {

// The list counterpart of reply: here the writer takes one item, not the whole result. Items are
// passed as const references and stay intact. No rows give an empty array, so the page can tell an
// empty list from a failure.
template <class T, class Write>
Outcome reply_list(DomainResult<std::vector<T>> r, Write write) {
    if (!r) return failed(r);
    Json out = Json::array();
    for (const T& item : r.value()) out.push_back(write(item));
    return out;
}

// The late form of `input`, converted by `read`; the fixed refusal otherwise.
template <class T>
DomainResult<T> form_of(const Args& a, std::optional<T> (*read)(const Json&)) {
    // The argument name is fixed to "input", so a command using this helper must receive its form
    // under that name.
    auto in = read(a.json("input"));
    // The refusal is a domain error, which lets callers hand it to failed like any error of the
    // store.
    if (!in) return err(DomainError::invalid(kInvalidForm));
    return std::move(*in);
}

void register_document_commands(Registry& r) {
    r.add("document_list", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) {
            // The list is written with info_to_json, as are add and rename; document_get is the
            // one that uses data_to_json.
            return reply_list(documents::list(*s.db, a.text("patientId")), documents::info_to_json);
        });
    });
    r.add("document_add", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // The form must be converted before add is called, since add consumes it. The
            // patient's id is a separate argument and not part of the form.
            auto in = form_of(a, documents::input_from_json);
            if (!in) return failed(in);
            return reply(documents::add(*s.db, a.text("patientId"), std::move(in.value())), documents::info_to_json);
        });
    });
    r.add("document_get", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(
            ctx.state, [&](Session& s) { return reply(documents::get(*s.db, a.text("id")), documents::data_to_json); });
    });
    // Takes the session lock itself; the opening is the platform layer's,
    // and a viewer that does not start is not the command's failure.
    r.add("document_open", [](Context& ctx, const Args& a) -> Outcome {
        // Not wrapped in with_session, because this call takes the session lock itself and a
        // wrapper would ask for it a second time.
        auto path = core::document_open(ctx.state, a.text("id"));
        // Only a failure to produce the file is reported; without this test there would be no path
        // to open.
        if (!path) return err(std::move(path).error());
        (void)ctx.platform.open_path(path.value());
        return Json(nullptr);
    });
    r.add("document_rename", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) {
            return reply(documents::rename(*s.db, a.text("id"), a.text("title")), documents::info_to_json);
        });
    });
    r.add("document_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) { return reply_null(documents::remove(*s.db, a.text("id"))); });
    });
}

// The four commands a book's records share: read one, create, update and
// delete. The names are literals, which outlive the registry.
template <class Rec, class In>
struct BookCommands {
    const char* get_name;
    const char* create_name;
    const char* update_name;
    const char* delete_name;
    // Plain function pointers carry no state, so the table can be copied into each handler. Their
    // exact signatures also pick the right function should a name be overloaded.
    std::optional<In> (*read)(const Json&);
    Json (*write)(const Rec&);
    DomainResult<Rec> (*get)(const Db&, std::string_view);
    // The form is taken by value, so the handler moves it in and must not use it afterwards.
    DomainResult<Rec> (*create)(const Db&, In);
    DomainResult<Rec> (*update)(const Db&, std::string_view, In);
    Result<void, DomainError> (*remove)(const Db&, std::string_view);
};

// Adds the four handlers for one kind of record. Each captures its own copy of the table, because
// the handlers live on in the registry after this function has returned; a captured reference
// would dangle.
template <class Rec, class In>
void register_book(Registry& r, const BookCommands<Rec, In> c) {
    r.add(c.get_name, [c](Context& ctx, const Args& a) -> Outcome {
        // The inner lambda refers to the handler's own copy of the table, which stays alive for
        // the whole call.
        return with_session(ctx.state, [&](Session& s) { return reply(c.get(*s.db, a.text("id")), c.write); });
    });
    r.add(c.create_name, [c](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // Create and update share this reader, so both accept and refuse the same forms.
            auto in = form_of(a, c.read);
            if (!in) return failed(in);
            return reply(c.create(*s.db, std::move(in.value())), c.write);
        });
    });
    r.add(c.update_name, [c](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = form_of(a, c.read);
            if (!in) return failed(in);
            // The id names the record to change and the form holds its new content; a form that
            // does not convert never gets this far.
            return reply(c.update(*s.db, a.text("id"), std::move(in.value())), c.write);
        });
    });
    r.add(c.delete_name, [c](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply_null(c.remove(*s.db, a.text("id"))); });
    });
}

void register_contact_commands(Registry& r) {
    r.add("contact_list", [](Context& ctx, const Args& a) -> Outcome {
        // The search text is optional and is read before the session is entered; contacts::list
        // receives it even when it is absent.
        const auto search = a.optional_text("search");
        return with_session(ctx.state,
                            [&](Session& s) { return reply_list(contacts::list(*s.db, search), contacts::to_json); });
    });
    // The values follow the order of the struct's fields: four names, then read, write, get,
    // create, update and remove. The names all have the same type, so two swapped names would
    // still compile and would bind a command to the wrong operation.
    register_book(r, BookCommands<Contact, ContactInput>{
                         "contact_get", "contact_create", "contact_update", "contact_delete", contacts::input_from_json,
                         contacts::to_json, contacts::get, contacts::create, contacts::update, contacts::remove});
}

void register_template_commands(Registry& r) {
    r.add("template_list", [](Context& ctx, const Args& a) -> Outcome {
        // Works like the contacts' search: an absent category is passed on as absent and not
        // replaced by a default.
        const auto category = a.optional_text("category");
        return with_session(
            ctx.state, [&](Session& s) { return reply_list(templates::list(*s.db, category), templates::to_json); });
    });
    // The order of the fields matters here just as it does for the contacts.
    register_book(r, BookCommands<Template, TemplateInput>{"template_get", "template_create", "template_update",
                                                           "template_delete", templates::input_from_json,
                                                           templates::to_json, templates::get, templates::create,
                                                           templates::update, templates::remove});
}

}  // namespace

// The three groups register distinct names and none relies on another, so their order is free. A
// new kind of record with the same four operations needs only its own table for register_book.
void register_documents(Registry& r) {
    register_document_commands(r);
    register_contact_commands(r);
    register_template_commands(r);
}

}  // namespace zuvi::bridge
