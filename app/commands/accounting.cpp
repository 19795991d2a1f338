// Commands of the expense book: expenses, recurring charges, external
// receipts and the vehicle allowance. Each runs one domain operation under
// the session lock; forms are converted after the test for an open store,
// so a locked store answers "locked" whatever the form holds. Today's date
// is read before the lock, and only by the operations that check a date.
#include <optional>
#include <string>

#include "accounting/deductions.hpp"
#include "accounting/expenses.hpp"
#include "accounting/export_entries.hpp"
#include "accounting/params.hpp"
#include "accounting/receipts.hpp"
#include "accounting/recurring.hpp"
#include "accounting/report.hpp"
#include "bridge.hpp"
#include "commands.hpp"

namespace zuvi::bridge {

namespace {

// Turns one domain result into the command's outcome. Both namespaces' to_json are made visible
// because the same template serves operations of accounting and of deductions.
template <class T>
Outcome reply(DomainResult<T> r) {
    if (!r) return failed(r);
    using accounting::to_json;
    using deductions::to_json;
    return to_json(r.value());
}

// Chosen over the template above for a vector, being the more specialized of the two. Starting
// from Json::array() matters for an empty list, which is sent as [] and not as null. The items
// keep the order the operation gave them.
template <class T>
Outcome reply(DomainResult<std::vector<T>> r) {
    if (!r) return failed(r);
    using accounting::to_json;
    Json out = Json::array();
    for (const T& item : r.value()) out.push_back(to_json(item));
    return out;
}

// Converts the form of `input`, then runs `op` with it; the fixed refusal
// when it does not read.
template <class In, class Op>
Outcome with_form(const Args& a, std::optional<In> (*read)(const Json&), Op&& op) {
    // The form comes from the argument named input; a command whose catalogue entry lacks that key
    // aborts the process in Args::slot instead of giving an error reply.
    auto in = read(a.json("input"));
    // An empty optional says only that the form did not read, so the page gets one fixed text with
    // no field name, and op is not run.
    if (!in) return err(from_domain(DomainError::invalid(kInvalidForm)));
    return op(std::move(*in));
}

void register_expenses(Registry& r) {
    r.add("expense_list", [](Context& ctx, const Args& a) -> Outcome {
        // A slot declared as Year was range-checked by read_args before the handler ran, so
        // reading it as 32 bits loses nothing: 2147483648 is refused there with an invalid-args
        // text.
        const auto year = a.year("year");
        // Capturing by reference holds because with_session runs its work before it returns. The
        // JSON is built inside that work too, so the session lock is still held meanwhile.
        return with_session(ctx.state, [&](Session& s) { return reply(accounting::list_expenses(*s.db, year)); });
    });
    r.add("expense_create", [](Context& ctx, const Args& a) -> Outcome {
        // The date is fixed before any wait for the session lock, so a call that waits past
        // midnight still uses the day it started on.
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) {
            return with_form(a, accounting::expense_input_from_json, [&](accounting::ExpenseInput in) {
                return reply(accounting::create_expense(*s.db, std::move(in), today));
            });
        });
    });
    r.add("expense_update", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) {
            return with_form(a, accounting::expense_input_from_json, [&](accounting::ExpenseInput in) {
                return reply(accounting::update_expense(*s.db, a.text("id"), std::move(in), today));
            });
        });
    });
    r.add("expense_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) { return reply_null(accounting::delete_expense(*s.db, a.text("id"))); });
    });
}

void register_recurring(Registry& r) {
    r.add("recurring_list", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply(accounting::list_recurring(*s.db)); });
    });
    // No date is read here: create_recurring and update_recurring take none, unlike their expense
    // counterparts.
    r.add("recurring_create", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) {
            return with_form(a, accounting::recurring_input_from_json, [&](accounting::RecurringInput in) {
                return reply(accounting::create_recurring(*s.db, std::move(in)));
            });
        });
    });
    r.add("recurring_update", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) {
            return with_form(a, accounting::recurring_input_from_json, [&](accounting::RecurringInput in) {
                return reply(accounting::update_recurring(*s.db, a.text("id"), std::move(in)));
            });
        });
    });
    r.add("recurring_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) { return reply_null(accounting::delete_recurring(*s.db, a.text("id"))); });
    });
}

void register_receipts(Registry& r) {
    r.add("external_receipt_list", [](Context& ctx, const Args& a) -> Outcome {
        const auto year = a.year("year");
        return with_session(ctx.state,
                            [&](Session& s) { return reply(accounting::list_external_receipts(*s.db, year)); });
    });
    r.add("external_receipt_create", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) {
            return with_form(a, accounting::external_receipt_input_from_json, [&](accounting::ExternalReceiptInput in) {
                return reply(accounting::create_external_receipt(*s.db, std::move(in), today));
            });
        });
    });
    // With no form to convert and no date to read, an open store leads straight to the domain
    // operation.
    r.add("external_receipt_delete", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) {
            return reply_null(accounting::delete_external_receipt(*s.db, a.text("id")));
        });
    });
}

void register_vehicle(Registry& r) {
    r.add("vehicle_get", [](Context& ctx, const Args& a) -> Outcome {
        const auto year = a.year("year");
        return with_session(ctx.state, [&](Session& s) { return reply(deductions::vehicle_get(*s.db, year)); });
    });
    // The year and the three vehicle values are separate arguments, not an input object, so
    // with_form has no part here. read_args settles their types only; the ranges of cv and km are
    // left to vehicle_set.
    r.add("vehicle_set", [](Context& ctx, const Args& a) -> Outcome {
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        const auto cv = a.integer("cv");
        const bool electric = a.boolean("electric");
        const auto km = a.integer("km");
        return with_session(ctx.state, [&](Session& s) {
            return reply(deductions::vehicle_set(*s.db, year, cv, electric, km, today));
        });
    });
    // Answers with a value, not through reply_null as the deletes do: what vehicle_clear returns
    // is converted and sent to the page.
    r.add("vehicle_clear", [](Context& ctx, const Args& a) -> Outcome {
        const auto year = a.year("year");
        return with_session(ctx.state, [&](Session& s) { return reply(deductions::vehicle_clear(*s.db, year)); });
    });
}

void register_params(Registry& r) {
    r.add("accounting_params_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply(accounting::load_params(*s.db)); });
    });
    // What goes back is the result of save_params, not the form as it was sent.
    r.add("accounting_params_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) {
            return with_form(a, accounting::params_input_from_json, [&](accounting::ParamsInput in) {
                return reply(accounting::save_params(*s.db, std::move(in)));
            });
        });
    });
}

// Unlike the other groups, these handlers do not go through with_session: core gets the whole
// CoreState, and no session lock is held here when it is called. The result then passes through
// reply_revealed, which also needs the context.
void register_exports(Registry& r) {
    r.add("accounting_export", [](Context& ctx, const Args& a) -> Outcome {
        return reply_revealed(ctx, core::accounting_export(ctx.state, a.text("kind"), a.year("year"),
                                                           a.boolean("withNames")));
    });
    r.add("invoices_export", [](Context& ctx, const Args& a) -> Outcome {
        return reply_revealed(ctx, core::invoices_export(ctx.state, a.text("from"), a.text("to"), a.boolean("withNames")));
    });
}

// The year report, built anew from the stored rows at every call.
void register_report(Registry& r) {
    r.add("accounting_report", [](Context& ctx, const Args& a) -> Outcome {
        // Today's date and the year asked for are independent: a report on 2023 requested in 2025
        // still gets the 2025 date.
        const std::string today = core::today(ctx.state);
        const auto year = a.year("year");
        return with_session(ctx.state,
                            [&](Session& s) { return reply(accounting::build_report(*s.db, year, today)); });
    });
}

}  // namespace

// The order of these calls does not matter, since the dispatcher looks handlers up by name. Each
// name must be in the catalogue and registered once, or Registry aborts at startup; each key a
// handler reads must be declared there too, or the process aborts when the command is called.
void register_accounting(Registry& r) {
    register_expenses(r);
    register_recurring(r);
    register_receipts(r);
    register_vehicle(r);
    register_params(r);
    register_report(r);
    register_exports(r);
}

}  // namespace zuvi::bridge
