// Commands of the fee relations. Each runs one domain operation under the
// session lock; today's date is read before the lock by the operations that
// need it. The relation and VAT forms are read strictly with the arguments.
#include <any>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "commands.hpp"
#include "fees/documents.hpp"
#include "fees/forecast.hpp"
#include "fees/franchise.hpp"
#include "fees/payments.hpp"
#include "fees/periods.hpp"
#include "fees/received.hpp"
#include "fees/relations.hpp"
#include "fees/validation.hpp"
#include "fees/vat.hpp"

namespace zuvi::bridge {

namespace {

// The writer is not passed in, as it is in the shared reply, but found at compile time from T
// among the to_json overloads. A new result type therefore needs its own to_json before it can be
// returned this way.
template <class T>
Outcome reply(DomainResult<T> r) {
    if (!r) return failed(r);
    using fees::to_json;
    return to_json(r.value());
}

// For a vector this overload is the more specialised one, so the compiler prefers it to the one
// above and each item is written by itself. An empty vector gives an empty array.
template <class T>
Outcome reply(DomainResult<std::vector<T>> r) {
    if (!r) return failed(r);
    using fees::to_json;
    Json out = Json::array();
    for (const T& item : r.value()) out.push_back(to_json(item));
    return out;
}

// `input` read into its record by `read` while the arguments are read.
template <class T>
std::vector<std::pair<std::string_view, RecordReader>> input_reader(Result<T, std::string> (*read)(const Json&)) {
    // The function pointer is captured by value, so the reader stays valid in the registry. It
    // stores exactly T, and the handler must ask record for that same T.
    RecordReader reader = [read](const Json& v) -> Result<std::any, std::string> {
        auto in = read(v);
        // The form's own message is passed on, and the handler is not run.
        if (!in.ok()) return err(std::move(in.error()));
        return std::any(std::move(in.value()));
    };
    // The table has one entry, so these commands have a single strictly read argument. Others,
    // such as the id, are read by the handler as usual.
    return {{"input", std::move(reader)}};
}

void register_relations(Registry& r) {
    r.add("fees_relations", [](Context& ctx, const Args&) -> Outcome {
        // Picks the list form of reply, since the operation returns a vector.
        return with_session(ctx.state, [&](Session& s) { return reply(fees::list_relations(*s.db)); });
    });
    r.add(
        "fees_relation_create",
        [](Context& ctx, const Args& a) -> Outcome {
            return with_session(ctx.state, [&](Session& s) {
                // RelationInput must match what read_relation_input yields. Since the form was
                // read with the arguments, a bad one is refused even when the store is locked.
                return reply(fees::create_relation(*s.db, a.record<fees::RelationInput>("input")));
            });
        },
        input_reader(&fees::read_relation_input));
    r.add(
        "fees_relation_update",
        [](Context& ctx, const Args& a) -> Outcome {
            return with_session(ctx.state, [&](Session& s) {
                // The relation is chosen by the separate id, while the form is read by the same
                // function as for create.
                return reply(fees::update_relation(*s.db, a.text("id"), a.record<fees::RelationInput>("input")));
            });
        },
        input_reader(&fees::read_relation_input));
    r.add("fees_relation_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) { return reply_null(fees::delete_relation(*s.db, a.text("id"))); });
    });
    r.add("fees_vat_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply(fees::vat_settings(*s.db)); });
    });
    r.add(
        "fees_vat_set",
        [](Context& ctx, const Args& a) -> Outcome {
            return with_session(ctx.state, [&](Session& s) {
                return reply(fees::save_vat_settings(*s.db, a.record<fees::VatSettingsInput>("input")));
            });
        },
        input_reader(&fees::read_vat_settings_input));
}

void register_statements(Registry& r) {
    r.add("fees_generate", [](Context& ctx, const Args&) -> Outcome {
        // Taken before the lock, so waiting for the session cannot change the day the statements
        // are generated for.
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto made = fees::generate(*s.db, today);
            if (!made) return failed(made);
            // The value goes straight into Json, so no to_json overload is involved and the local
            // reply is not used.
            return Json(made.value());
        });
    });
    r.add("fees_recompute", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply(fees::recompute(*s.db, a.text("id"))); });
    });
    r.add("fees_validate", [](Context& ctx, const Args& a) -> Outcome {
        // Stays empty when the page sends no figures, which is allowed and is told to validate by
        // a null pointer.
        std::optional<Json> shown;
        if (const Json& given = a.json("shown"); !given.is_null()) {
            auto read = fees::read_shown_figures(given);
            // The reader's own reason is replaced by the fixed text. This happens before the
            // session is entered, so bad figures are refused whether or not the store is open.
            if (!read) return err(core::CoreError::invalid(kInvalidForm));
            shown = std::move(read.value());
        }
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) {
            // The pointer leads into the handler's local variable, which outlives the session
            // call. It is valid only for that time and must not be kept.
            return reply(fees::validate(*s.db, a.text("id"), today, shown ? &*shown : nullptr));
        });
    });
    r.add("fees_cancel", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply(fees::cancel(*s.db, a.text("id"))); });
    });
    r.add("fees_statements", [](Context& ctx, const Args& a) -> Outcome {
        const auto year = a.optional_integer("year");
        // The range is tested on the wider integer, before the cast below could change the value.
        // 2147483647 passes and 2147483648 is refused; an absent year skips the test.
        if (year && (*year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max()))
            return err(core::CoreError::invalid("Champ « Année » : hors limites."));
        // The cast loses nothing after the test above. An absent year stays absent instead of
        // becoming 0, so the two remain distinct for list_statements.
        const std::optional<std::int32_t> y =
            year ? std::optional<std::int32_t>(static_cast<std::int32_t>(*year)) : std::nullopt;
        return with_session(ctx.state, [&](Session& s) { return reply(fees::list_statements(*s.db, y)); });
    });
    r.add("fees_document_data", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply(fees::document_data(*s.db, a.text("id"))); });
    });
    r.add("fees_export", [](Context& ctx, const Args& a) -> Outcome {
        // Called outside with_session, with only the application state and the year. The path is
        // tested before it is shown or named.
        auto path = core::fees_export(ctx.state, a.year("year"));
        if (!path) return err(std::move(path).error());
        (void)ctx.platform.reveal_path(path.value());  // a failed launch is not the command's failure
        // The page learns the file's name but not the folder it lies in.
        return Json(path.value().filename().string());
    });
}

void register_receipts(Registry& r) {
    r.add("fees_payment_record", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) {
            // The amount is read as an integer and passed on unchanged, so no rounding takes place
            // here. The day is a separate last argument, distinct from the period's start.
            return reply(fees::record_payment(*s.db, a.text("practitionerId"), a.text("periodStart"),
                                              a.integer("amountCents"), today));
        });
    });
    r.add("fees_payment_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) { return reply_null(fees::delete_payment(*s.db, a.text("id"))); });
    });
    r.add("fees_franchise", [](Context& ctx, const Args& a) -> Outcome {
        // The year is read before the session is entered, so the lock is not held while the
        // argument is converted.
        const auto year = a.year("year");
        return with_session(ctx.state, [&](Session& s) { return reply(fees::franchise_status(*s.db, year)); });
    });
    r.add("fees_received", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        // Both are needed: the year selects what is asked for, while today is the current day and
        // may lie in another year.
        return with_session(ctx.state, [&](Session& s) { return reply(fees::received(*s.db, year, today)); });
    });
    r.add("fees_forecast", [](Context& ctx, const Args&) -> Outcome {
        // The forecast takes no argument from the page; its one outside input is the current day.
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) { return reply(fees::forecast(*s.db, today)); });
    });
}

}  // namespace

// Each group adds its own names and uses nothing from the others, so the order of the calls is
// free.
void register_fees(Registry& r) {
    register_relations(r);
    register_statements(r);
    register_receipts(r);
}

}  // namespace zuvi::bridge
