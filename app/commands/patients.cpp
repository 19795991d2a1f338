// Commands of the patient files and their consultation notes. The forms are
// converted inside the worker, after the test for an open store.
#include "bridge.hpp"
#include "commands.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"

namespace zuvi::bridge {

namespace {

// The optional says only that the form was refused. It becomes a DomainError here so that the
// callers can treat it with failed, just like an error from the patient functions.
DomainResult<PatientInput> read_patient_input(const Json& input) {
    auto in = patients::patient_input_from_json(input);
    if (!in) return err(DomainError::invalid(kInvalidForm));
    return std::move(*in);
}

// Same contract as read_patient_input, for the notes: either a complete input that the caller may
// move from, or kInvalidForm without any detail.
DomainResult<ConsultationInput> read_consultation_input(const Json& input) {
    auto in = consultations::input_from_json(input);
    if (!in) return err(DomainError::invalid(kInvalidForm));
    return std::move(*in);
}

}  // namespace

void register_patients(Registry& r) {
    r.add("patient_list", [](Context& ctx, const Args& a) -> Outcome {
        const auto query = a.optional_text("query");
        // A missing flag counts as false, so a page that sends no arguments gets the ordinary
        // list.
        const bool recent = a.optional_boolean("recent").value_or(false);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // The query goes to both lists. With recent true and no query, list_recent receives an
            // empty optional; with recent false and a query, list receives the text.
            auto list = recent ? patients::list_recent(*s.db, query) : patients::list(*s.db, query);
            if (!list) return failed(list);
            Json out = Json::array();
            // The list carries summaries only. The full file of one patient comes from
            // patient_get, through patient_to_json.
            for (const auto& p : list.value()) out.push_back(patients::summary_to_json(p));
            return out;
        });
    });
    r.add("patient_get", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto p = patients::get(*s.db, a.text("id"));
            if (!p) return failed(p);
            return patients::patient_to_json(p.value());
        });
    });
    r.add("patient_create", [](Context& ctx, const Args& a) -> Outcome {
        // The date is fixed before the session lock is asked for, so a command that has to wait
        // for the lock past midnight keeps the day on which it started.
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_patient_input(a.json("input"));
            // Returns before create is called, so a refused form adds no patient.
            if (!in) return failed(in);
            auto p = patients::create(*s.db, std::move(in.value()), today);
            if (!p) return failed(p);
            // The reply is built from what create returned, not from the form, so the page shows
            // the patient as the store holds it.
            return patients::patient_to_json(p.value());
        });
    });
    r.add("patient_update", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_patient_input(a.json("input"));
            if (!in) return failed(in);
            // The form was converted first, so a bad form is reported even when the id matches no
            // patient. The input is moved from and must not be read after this call.
            auto p = patients::update(*s.db, a.text("id"), std::move(in.value()), today);
            if (!p) return failed(p);
            return patients::patient_to_json(p.value());
        });
    });
    // Takes the session lock itself, around the backup that precedes it.
    r.add("patient_delete", [](Context& ctx, const Args& a) -> Outcome {
        auto done = core::patient_delete(ctx.state, a.text("id"));
        // The core entry already returns a CoreError, so it goes out as it is, whereas the domain
        // errors in the other handlers need converting.
        if (!done) return err(std::move(done).error());
        return Json(nullptr);
    });

    r.add("consultation_list", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto list = consultations::list_for_patient(*s.db, a.text("patientId"));
            if (!list) return failed(list);
            // A patient without notes gets [] and not null.
            Json out = Json::array();
            for (const auto& c : list.value()) out.push_back(consultations::to_json(c));
            return out;
        });
    });
    r.add("consultation_get", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto c = consultations::get(*s.db, a.text("id"));
            if (!c) return failed(c);
            return consultations::to_json(c.value());
        });
    });
    r.add("consultation_create", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_consultation_input(a.json("input"));
            if (!in) return failed(in);
            // The patient is named by an argument beside the form. consultation_update passes only
            // the note's own id and no patient.
            auto c = consultations::create(*s.db, a.text("patientId"), std::move(in.value()), today);
            if (!c) return failed(c);
            return consultations::to_json(c.value());
        });
    });
    r.add("consultation_update", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = read_consultation_input(a.json("input"));
            if (!in) return failed(in);
            auto c = consultations::update(*s.db, a.text("id"), std::move(in.value()), today);
            if (!c) return failed(c);
            return consultations::to_json(c.value());
        });
    });
    r.add("consultation_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto done = consultations::remove(*s.db, a.text("id"));
            // A DomainError has to become a CoreError before it can leave as an Outcome;
            // from_domain does that here.
            if (!done) return err(from_domain(std::move(done).error()));
            return Json(nullptr);
        });
    });
}

}  // namespace zuvi::bridge
