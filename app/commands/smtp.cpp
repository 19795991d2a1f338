// Commands of the practice's SMTP account. The password goes in and never
// comes out: both replies say only whether one is stored.
#include "bridge.hpp"
#include "commands.hpp"
#include "mail/smtp.hpp"
#include "practitioners/journal.hpp"
#include "practitioners/practitioners.hpp"

namespace zuvi::bridge {

namespace {

Outcome settings_or_failed(DomainResult<smtp::SmtpSettings> r) {
    if (!r) return err(from_domain(std::move(r).error()));
    return smtp::to_json(r.value());
}

}  // namespace

void register_smtp(Registry& r) {
    r.add("smtp_settings_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return settings_or_failed(smtp::get_settings(*s.db)); });
    });

    // The role is checked under the same hold of the session lock as the
    // save, so the practitioner checked is the one whose save is written.
    r.add("smtp_settings_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto acting = practitioners::get(*s.db, s.db->acting_practitioner());
            if (!acting) return err(from_domain(std::move(acting).error()));
            if (acting->role != "titulaire") return err(core::CoreError::invalid(journal::kTitulaireOnly));
            auto in = smtp::input_from_json(a.json("input"));
            if (!in) return err(core::CoreError::invalid(kInvalidForm));
            return settings_or_failed(smtp::save_settings(*s.db, *in));
        });
    });
}

}  // namespace zuvi::bridge
