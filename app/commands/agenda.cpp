// Commands of the agenda: appointments and appointment types. The forms are
// converted inside the worker, after the test for an open store. None of
// them needs today's date.
#include "agenda/agenda.hpp"
#include "agenda/types.hpp"
#include "bridge.hpp"
#include "commands.hpp"

namespace zuvi::bridge {

namespace {

// The form readers' own reasons are not passed on.
template <class Input>
DomainResult<Input> read_input(std::optional<Input> in) {
    // An empty optional carries no reason, so the page gets the fixed text kInvalidForm whichever
    // field was wrong.
    if (!in) return err(DomainError::invalid(kInvalidForm));
    // The form is moved out of the optional, which this function owns because it takes it by
    // value.
    return std::move(*in);
}

// Create and update both read their form through here, so the two refuse the same input with the
// same error.
DomainResult<AppointmentInput> read_appointment_input(const Json& input) {
    return read_input(agenda::input_from_json(input));
}

DomainResult<TypeInput> read_type_input(const Json& input) { return read_input(agenda::type_input_from_json(input)); }

// Empties the entries it is given: each appointment is moved into its JSON, so a list can be
// written only once. That holds because reply owns the result it passes on and does not read it
// again. An empty list gives an empty array, not null.
Json write_appointments(std::vector<Appointment>& list) {
    Json out = Json::array();
    // Json itself has no reserve, so the array inside is reached directly. This must follow
    // Json::array(), since get_ref throws on a value of another type.
    out.get_ref<Json::array_t&>().reserve(list.size());
    for (auto& a : list) out.push_back(agenda::to_json(std::move(a)));
    return out;
}

}  // namespace

// The inner lambdas hold ctx, the arguments and the form by reference, so they are valid only
// while the outer handler runs and must not be stored.
void register_agenda(Registry& r) {
    r.add("appointment_list", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // Both bounds go on as plain text; nothing here checks their form or their order. The
            // writer runs only when the read succeeded.
            return reply(agenda::list_between(*s.db, a.text("from"), a.text("to")), write_appointments);
        });
    });
    r.add("appointment_get", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            return reply(agenda::get(*s.db, a.text("id")), agenda::to_json);
        });
    });
    r.add("appointment_create", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_appointment_input(a.json("input"));
            // failed moves the error out of the result, so nothing may read it afterwards.
            // Returning here also keeps a refused form away from the store.
            if (!in) return failed(in);
            return reply(agenda::create(*s.db, std::move(in.value())), agenda::to_json);
        });
    });
    r.add("appointment_update", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_appointment_input(a.json("input"));
            if (!in) return failed(in);
            // The id comes from its own argument and not from the form, so the form cannot
            // redirect the update to another appointment.
            return reply(agenda::update(*s.db, a.text("id"), std::move(in.value())), agenda::to_json);
        });
    });
    r.add("appointment_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) -> Outcome { return reply_null(agenda::remove(*s.db, a.text("id"))); });
    });
    r.add("appointment_list_for_patient", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            return reply(agenda::list_for_patient(*s.db, a.text("patientId")), write_appointments);
        });
    });

    r.add("appointment_type_list", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // Types are written from a const list and stay intact, unlike the appointments, whose
            // writer consumes them.
            return reply(agenda::list_types(*s.db), [](const std::vector<AppointmentType>& list) {
                Json out = Json::array();
                for (const auto& t : list) out.push_back(agenda::type_to_json(t));
                return out;
            });
        });
    });
    r.add("appointment_type_create", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_type_input(a.json("input"));
            if (!in) return failed(in);
            return reply(agenda::create_type(*s.db, std::move(in.value())), agenda::type_to_json);
        });
    });
    r.add("appointment_type_update", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_type_input(a.json("input"));
            if (!in) return failed(in);
            return reply(agenda::update_type(*s.db, a.text("id"), std::move(in.value())), agenda::type_to_json);
        });
    });
    r.add("appointment_type_delete", [](Context& ctx, const Args& a) -> Outcome {
        // Success has no value to give back, so the page receives JSON null.
        return with_session(ctx.state,
                            [&](Session& s) -> Outcome { return reply_null(agenda::delete_type(*s.db, a.text("id"))); });
    });
}

}  // namespace zuvi::bridge
