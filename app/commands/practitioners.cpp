// Commands of the practitioners: the acting practitioner's state, the
// personal codes and the titulaire's administration of the profiles and the
// journal. The core entries take the session lock themselves.
#include <any>

#include "practitioners/admin.hpp"
#include "bridge.hpp"
#include "practitioners/codes.hpp"
#include "commands.hpp"
#include "vault/lockout.hpp"
#include "vault/store.hpp"

namespace zuvi::bridge {

namespace {

// For entries that have nothing to show on success: the page gets null. The result is taken by
// value so that its error can be moved out.
Outcome done(Result<void, core::CoreError> r) {
    if (!r.ok()) return err(std::move(r.error()));
    return Json(nullptr);
}

// For entries that return the practitioner they created or changed. The page receives that record
// and can update its row without asking for the list again.
Outcome one(Result<Practitioner, core::CoreError> r) {
    if (!r.ok()) return err(std::move(r.error()));
    return practitioners::to_json(r.value());
}

// The state's clock in whole seconds since 1970 UTC (the lock-out's time).
std::uint64_t now(const Context& ctx) { return core::epoch_now(ctx.state.clock); }

// "input" is read into a PractitionerInput with the arguments.
std::vector<std::pair<std::string_view, RecordReader>> input_reader() {
    // The std::any must hold a PractitionerInput exactly, because the create and update handlers
    // take it out again under that type.
    RecordReader read = [](const Json& v) -> Result<std::any, std::string> {
        auto in = practitioners::read_input(v);
        if (!in.ok()) return err(std::move(in.error()));
        return std::any(std::move(in.value()));
    };
    return {{"input", std::move(read)}};
}

}  // namespace

// No handler here uses with_session: it would put a second hold of the session lock around entries
// that take it themselves.
void register_practitioners(Registry& r) {
    r.add("practitioner_state", [](Context& ctx, const Args&) -> Outcome {
        auto s = core::practitioner_state(ctx.state);
        if (!s.ok()) return err(std::move(s.error()));
        return core::to_json(s.value());
    });

    // No id is passed, unlike in the reset below; the entry has to find the practitioner from the
    // state.
    r.add("practitioner_choose_code",
          [](Context& ctx, const Args& a) { return done(core::choose_code(ctx.state, a.text("code"))); });
    r.add("practitioner_reset_code", [](Context& ctx, const Args& a) {
        return done(core::reset_code(ctx.state, a.text("id"), a.text("code")));
    });
    r.add("practitioner_change_my_pin", [](Context& ctx, const Args& a) {
        // The old code is asked for again, and the current time goes along for the lock-out.
        return done(core::change_my_code(ctx.state, a.text("old"), a.text("new"), now(ctx)));
    });

    r.add("practitioner_list", [](Context& ctx, const Args&) -> Outcome {
        auto all = core::list_practitioners(ctx.state);
        if (!all.ok()) return err(std::move(all.error()));
        Json out = Json::array();
        for (const auto& p : all.value()) out.push_back(practitioners::to_json(p));
        return out;
    });
    r.add(
        "practitioner_create",
        [](Context& ctx, const Args& a) {
            // The first code is an argument of its own beside the record. practitioner_update
            // takes none, so a later change of code goes through the reset or change commands.
            return one(core::create_practitioner(ctx.state, a.record<PractitionerInput>("input"), a.text("pin")));
        },
        input_reader());
    r.add(
        "practitioner_update",
        [](Context& ctx, const Args& a) {
            return one(core::update_practitioner(ctx.state, a.text("id"), a.record<PractitionerInput>("input")));
        },
        input_reader());
    r.add("practitioner_confirm_rights",
          [](Context& ctx, const Args& a) { return one(core::confirm_practitioner_rights(ctx.state, a.text("id"))); });
    r.add("practitioner_set_active", [](Context& ctx, const Args& a) {
        return one(core::set_practitioner_active(ctx.state, a.text("id"), a.boolean("active")));
    });
    r.add("practitioner_journal", [](Context& ctx, const Args& a) -> Outcome {
        // Both filters are optional and go on as they came; no default limit is set here.
        auto rows = core::read_journal(ctx.state, a.optional_text("practitionerId"), a.optional_integer("limit"));
        if (!rows.ok()) return err(std::move(rows.error()));
        Json out = Json::array();
        for (const auto& e : rows.value()) out.push_back(journal::to_json(e));
        return out;
    });
}

}  // namespace zuvi::bridge
