// Commands of the social charges and tax estimates: the activity status and
// its settings, the micro-social dues, the official CSG and the forecast,
// the regime comparison with its what-if and marginal rate, and the social
// charges table. Today's date is read before the session lock; the table's
// lines are converted after the test for an open store.
#include <optional>
#include <string>

#include "accounting/entries.hpp"
#include "accounting/report.hpp"
#include "bridge.hpp"
#include "commands.hpp"
#include "social/activity.hpp"
#include "social/comparison.hpp"
#include "social/csg.hpp"
#include "social/micro_dues.hpp"
#include "social/status.hpp"
#include "social/table.hpp"

namespace zuvi::bridge {

namespace {

// Read in place: moving the large status records out tripped a false
// "may be used uninitialized" in GCC's variant moves.
template <class T>
Outcome reply(const DomainResult<T>& r) {
    using accounting::to_json;
    using activity::to_json;
    using social_table::to_json;
    // The result is const and only read, so the error is copied into from_domain instead of being
    // moved out as in the other handlers.
    if (!r) return err(from_domain(r.error()));
    // The using declarations above bring the to_json functions of three namespaces side by side,
    // and the type of the value picks one. A record type from elsewhere needs a to_json that can
    // be found from here.
    return to_json(r.value());
}

// The activity form is read with the arguments: a refusal is the channel's
// plain-text argument error.
std::vector<std::pair<std::string_view, RecordReader>> activity_reader() {
    RecordReader read = [](const Json& v) -> Result<std::any, std::string> {
        auto in = activity::activity_input_from_json(v);
        // The converter gives an empty optional without a reason, so the text for the page is
        // written here.
        if (!in) return err(std::string("expected an ActivityInput record without repeated or mistyped fields"));
        return std::any(std::move(*in));
    };
    // The key must stay equal to the name used in a.record<activity::ActivityInput>("input").
    return {{"input", std::move(read)}};
}

void register_activity(Registry& r) {
    r.add("accounting_activity_get", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        // Date and year are both settled before with_session, so the callback works with fixed
        // values while it holds the lock.
        const auto year = a.year("year");
        return with_session(ctx.state, [&](Session& s) { return reply(activity::status(*s.db, year, today)); });
    });
    r.add(
        "accounting_activity_set",
        [](Context& ctx, const Args& a) -> Outcome {
            const std::string today = core::today(ctx.state);
            const auto year = a.year("year");
            const auto& input = a.record<activity::ActivityInput>("input");
            return with_session(ctx.state, [&](Session& s) -> Outcome {
                // The right before anything is stored, not only in the status.
                auto allowed = accounting::require_rights(*s.db);
                if (!allowed) return failed(allowed);
                // The save takes no year. The year argument only selects the status that is read
                // back afterwards.
                auto saved = activity::save(*s.db, input);
                if (!saved) return failed(saved);
                // The status is worked out again after the save, so the page sees the effect of
                // the new form and needs no second command.
                return reply(activity::status(*s.db, year, today));
            });
        },
        activity_reader());
    r.add("accounting_micro_dues", [](Context& ctx, const Args&) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // There is no year argument: the dues are worked out from the database and today's
            // date alone.
            auto dues = accounting::micro_dues(*s.db, today);
            if (!dues) return failed(dues);
            Json out = Json::array();
            for (const auto& p : dues.value()) out.push_back(accounting::to_json(p));
            return out;
        });
    });
}

void register_estimates(Registry& r) {
    r.add("accounting_csg_official_set", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        // The amount stays text at this level, and a missing one goes on as an empty optional, not
        // as zero. The save function can therefore tell "no amount" from "0".
        const auto amount = a.optional_text("amount");
        return with_session(ctx.state,
                            [&](Session& s) { return reply(accounting::save_csg_official(*s.db, year, amount, today)); });
    });
    r.add("accounting_forecast_set", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        // Optional for the same reason as the official CSG: a missing forecast must not arrive as
        // an amount of zero.
        const auto amount = a.optional_text("amount");
        return with_session(ctx.state,
                            [&](Session& s) { return reply(accounting::save_forecast(*s.db, year, amount, today)); });
    });
    r.add("accounting_comparison", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        return with_session(ctx.state,
                            [&](Session& s) { return reply(accounting::compare_regimes(*s.db, year, today)); });
    });
    r.add("accounting_hypothesis_set", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        // Receipts and expenses are independent of each other. One may be given without the other,
        // and no pairing is tested here.
        const auto receipts = a.optional_text("receipts");
        const auto expenses = a.optional_text("expenses");
        return with_session(ctx.state, [&](Session& s) {
            return reply(accounting::save_hypothesis(*s.db, year, receipts, expenses, today));
        });
    });
    r.add("accounting_tmi_set", [](Context& ctx, const Args& a) -> Outcome {
        const auto percent = a.optional_integer("percent");
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // The result has two layers: a failure of the save, tested next, and within a success
            // a rate that may be absent.
            auto stored = accounting::save_tmi(*s.db, percent);
            if (!stored) return failed(stored);
            // Tests whether a rate is present, not its value: a stored 30 gives 30, a stored 0
            // gives 0, and no rate gives null.
            return stored.value() ? Json(*stored.value()) : Json(nullptr);
        });
    });
}

// Both commands answer with the table in the same form, so the page can draw the reply to a save
// just as it draws the reply to a read.
void register_table(Registry& r) {
    r.add("social_table_get", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        return with_session(ctx.state, [&](Session& s) { return reply(social_table::get(*s.db, year, today)); });
    });
    r.add("social_table_set", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto lines = social_table::lines_from_json(a.json("lines"));
            // Returns before set is called, so a refused form changes no line of the table. The
            // error takes the same domain route as those of social_table::set.
            if (!lines) return err(from_domain(DomainError::invalid(kInvalidForm)));
            return reply(social_table::set(*s.db, year, *lines, today));
        });
    });
}

}  // namespace

// The three groups are local to this file, so a new one has to be called here to reach the
// registry.
void register_social(Registry& r) {
    register_activity(r);
    register_estimates(r);
    register_table(r);
}

}  // namespace zuvi::bridge
