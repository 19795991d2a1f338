// Commands of the invoicing: billing profile, invoices, stamp, layout and
// accepted payment methods, and the hand-off of the PDFs the page draws.
// Forms are converted inside the worker, after the test for an open store;
// the layout, the methods and the stamp's numbers are read with the
// arguments, so a value of the wrong type is refused before any work.
#include <utility>

#include "base/base64.hpp"
#include "billing/handoff.hpp"
#include "billing/invoices.hpp"
#include "billing/issue.hpp"
#include "billing/layout.hpp"
#include "billing/profile.hpp"
#include "billing/stamp.hpp"
#include "bridge.hpp"
#include "commands.hpp"
#include "mail/outbox.hpp"

namespace zuvi::bridge {

namespace {

// Keeps the order of the codes, and writes an empty list as an empty array rather than null.
Json codes_json(const std::vector<std::string>& codes) {
    Json out = Json::array();
    for (const auto& c : codes) out.push_back(c);
    return out;
}

// Builds the reader that checks a numeric argument before the handler runs. Either way the value
// is stored as std::optional<double>, so a handler must ask record for that type and not for a
// plain double, because std::any matches types exactly.
RecordReader number_reader(bool optional) {
    return [optional](const Json& v) -> Result<std::any, std::string> {
        // With optional set, null becomes an empty optional. Without it, null falls through to the
        // next test and is refused as a wrong type.
        if (optional && v.is_null()) return std::any(std::optional<double>());
        // Whole numbers count as numbers too: 2 is accepted and stored as 2.0, while the text "2"
        // is refused.
        if (!v.is_number()) return err("invalid type: " + jsonio::type_name(v) + ", expected f64");
        return std::any(std::optional<double>(v.get<double>()));
    };
}

// Adapts a typed form function to the registry's reader. The std::any holds exactly T, so the
// handler must name the same T in record. The reader's own error text is passed on here, unlike
// that of the forms converted under the session.
template <class T>
RecordReader reader_of(Result<T, std::string> (*read)(const Json&)) {
    return [read](const Json& v) -> Result<std::any, std::string> {
        auto r = read(v);
        if (!r) return err(std::move(r.error()));
        return std::any(std::move(r.value()));
    };
}

// The PDF or image the page sends, decoded before any lock.
Result<std::vector<std::uint8_t>, core::CoreError> decoded_file(const Args& a) {
    // The limit is handed to the decoder, so it applies to the file's bytes. Both PDF commands
    // share it, along with the argument name pdfBase64.
    auto bytes = base64::decode(a.text("pdfBase64"), mail::kInvoicePdfMaxBytes);
    if (!bytes) return err(from_domain(std::move(bytes).error()));
    return std::move(bytes.value());
}

}  // namespace

// Handlers return JSON through add, except invoice_list, which returns finished text through
// add_written. The readers given as the last argument of add run before the handler, so those
// arguments are already checked when it starts.
void register_billing(Registry& r) {
    // ---- profile
    r.add("billing_profile_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto p = billing::get_profile(*s.db);
            if (!p) return failed(p);
            return billing::profile_to_json(p.value());
        });
    });
    r.add("billing_profile_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = billing::profile_input_from_json(a.json("input"));
            // Only the profile form's failure to convert ends here; what save_profile refuses
            // comes back below with its own error.
            if (!in) return err(core::CoreError::invalid(kInvalidForm));
            auto p = billing::save_profile(*s.db, std::move(*in));
            if (!p) return failed(p);
            // The reply is built from what save_profile returns, not from the form the page sent.
            return billing::profile_to_json(p.value());
        });
    });

    // ---- invoices
    r.add_written("invoice_list", [](Context& ctx, const Args& a) -> WrittenOutcome {
        // The three filters are taken out before the session is entered, and each may be absent.
        const auto patient = a.optional_text("patientId");
        const auto from = a.optional_text("from");
        const auto to = a.optional_text("to");
        return with_session(ctx.state, [&](Session& s) -> WrittenOutcome {
            // A period (the calendar views) lists all of it; without one the
            // newest 1000, written straight into the reply's text.
            auto list = billing::write_invoice_list(*s.db, patient, from, to);
            // failed cannot be used here because it returns an Outcome, while this handler answers
            // with a WrittenOutcome. The conversion it makes is therefore spelled out.
            if (!list) return err(from_domain(std::move(list).error()));
            return std::move(list).value();
        });
    });
    r.add("invoice_cancel", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto inv = billing::cancel_invoice(*s.db, a.text("id"));
            if (!inv) return failed(inv);
            return billing::invoice_to_json(inv.value());
        });
    });
    r.add("invoice_create", [](Context& ctx, const Args& a) -> Outcome {
        // The date is fixed before the session is entered and handed down, so the whole issue
        // works with one day even if midnight passes meanwhile.
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto in = billing::invoice_input_from_json(a.json("input"));
            if (!in) return err(core::CoreError::invalid(kInvalidForm));
            // The form is consumed by this call, so any later step must use the invoice it
            // returns.
            auto inv = billing::issue_invoice(*s.db, std::move(*in), today);
            if (!inv) return failed(inv);
            return billing::invoice_to_json(inv.value());
        });
    });

    // ---- stamp
    r.add("billing_stamp_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto stamp = billing::get_stamp(*s.db);
            if (!stamp) return failed(stamp);
            // Having no stamp is a normal answer, not an error: the outer result tells whether the
            // read worked, the optional inside it whether a stamp exists.
            return stamp.value() ? billing::stamp_to_json(*stamp.value()) : Json(nullptr);
        });
    });
    r.add("billing_stamp_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // The image is passed on still as Base64 text, unlike the PDFs, which are decoded in
            // this file first.
            auto stamp = billing::set_stamp(*s.db, a.text("dataBase64"));
            if (!stamp) return failed(stamp);
            return billing::stamp_to_json(stamp.value());
        });
    });
    r.add(
        "billing_stamp_position_set",
        [](Context& ctx, const Args& a) -> Outcome {
            // Both read as numbers already; a missing or null one removes the position.
            const Json& x = a.json("x");
            const Json& y = a.json("y");
            std::optional<std::pair<double, double>> xy;
            // The position is set only as a pair. With x 0.5 and y 0.25 the pair is filled; with x
            // 0.5 and y null it stays empty, and the given x is dropped.
            if (x.is_number() && y.is_number()) xy.emplace(x.get<double>(), y.get<double>());
            return with_session(ctx.state,
                                [&](Session& s) { return reply_null(billing::set_stamp_position(*s.db, xy)); });
        },
        {{"x", number_reader(true)}, {"y", number_reader(true)}});
    r.add(
        "billing_stamp_scale_set",
        [](Context& ctx, const Args& a) -> Outcome {
            // Dereferencing needs no test because number_reader(false) refuses null, so the
            // optional is always filled. If the reader below were made optional, this line would
            // need a test first.
            const double scale = *a.record<std::optional<double>>("scale");
            return with_session(ctx.state,
                                [&](Session& s) { return reply_null(billing::set_stamp_scale(*s.db, scale)); });
        },
        {{"scale", number_reader(false)}});
    r.add("billing_stamp_clear", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) { return reply_null(billing::clear_stamp(*s.db)); });
    });

    // ---- layout and accepted payment methods
    r.add("invoice_layout_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto layout = billing::get_layout(*s.db);
            if (!layout) return failed(layout);
            return billing::layout_to_json(layout.value());
        });
    });
    r.add(
        "invoice_layout_set",
        [](Context& ctx, const Args& a) -> Outcome {
            return with_session(ctx.state, [&](Session& s) -> Outcome {
                // The type named here must be the one layout_from_json yields, since the reader
                // below stored exactly that. A bad layout has been refused by then, even when the
                // store is locked.
                auto layout = billing::set_layout(*s.db, a.record<InvoiceLayout>("layout"));
                if (!layout) return failed(layout);
                return billing::layout_to_json(layout.value());
            });
        },
        {{"layout", reader_of(&billing::layout_from_json)}});
    r.add("accepted_payments_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // These are bare codes, written as an array of strings by codes_json, as in the set
            // command.
            auto codes = billing::get_accepted_payments(*s.db);
            if (!codes) return failed(codes);
            return codes_json(codes.value());
        });
    });
    r.add(
        "accepted_payments_set",
        [](Context& ctx, const Args& a) -> Outcome {
            return with_session(ctx.state, [&](Session& s) -> Outcome {
                // The reply lists the codes this call returns, which need not be read as an echo
                // of the argument.
                auto codes =
                    billing::set_accepted_payments(*s.db, a.record<std::vector<std::string>>("methods"));
                if (!codes) return failed(codes);
                return codes_json(codes.value());
            });
        },
        {{"methods", reader_of(&billing::methods_from_json)}});

    // ---- PDF hand-off: the opening is the platform layer's, after the write.
    r.add("invoice_pdf_show", [](Context& ctx, const Args& a) -> Outcome {
        // Decoding comes first, so an unreadable or oversized file is refused before anything is
        // written.
        auto pdf = decoded_file(a);
        if (!pdf) return err(std::move(pdf).error());
        auto path = core::invoice_pdf_show(ctx.state, a.text("invoiceId"), pdf.value());
        // A failed write needs no test here: reply_revealed returns the error before it touches
        // the platform, and otherwise answers with the bare file name.
        return reply_revealed(ctx, std::move(path));
    });
    r.add("billing_preview_open", [](Context& ctx, const Args& a) -> Outcome {
        auto bytes = decoded_file(a);
        if (!bytes) return err(std::move(bytes).error());
        auto path = core::billing_preview_open(ctx.state, bytes.value());
        // The path exists only on success, so this test must stand before the opening.
        if (!path) return err(std::move(path).error());
        (void)ctx.platform.open_path(path.value());
        // The page gets null and not the file name, and gets it whether or not the viewer started.
        return Json(nullptr);
    });
}

}  // namespace zuvi::bridge
