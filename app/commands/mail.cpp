// Commands of the mail: the invoice mail, reminder, follow-up, free message
// and test mail, the preview, the mail, advice, reminder and follow-up
// settings, the practice's SMTP account, and the lists of due reminders and
// follow-ups. The sending commands call the core entries, which take the
// session lock step by step and hand the mail over without it.
#include "agenda/followups.hpp"
#include "base/base64.hpp"
#include "bridge.hpp"
#include "commands.hpp"
#include "mail/compose.hpp"
#include "mail/outbox.hpp"
#include "mail/reminder_settings.hpp"
#include "mail/send.hpp"
#include "mail/settings.hpp"
#include "mail/smtp.hpp"
#include "platform/mail_transport.hpp"
#include "practitioners/journal.hpp"
#include "practitioners/practitioners.hpp"

namespace zuvi::bridge {

namespace {

// The sending entries return the channel they used, and the page gets it as a single JSON string
// from channel_word, not as an object. Their error is already a CoreError, so it moves through
// without conversion.
Outcome channel_reply(Result<mail::MailChannel, core::CoreError> r) {
    if (!r) return err(std::move(r).error());
    return Json(mail::channel_word(r.value()));
}

// A settings form converted late: the reader's own reasons are not passed on.
template <class Input, class Save, class Write>
Outcome save_form(const Db& db, std::optional<Input> in, Save save, Write write) {
    // An empty optional is the only sign of a bad form. It is tested before save is called, so a
    // refused form leaves the settings in the database as they were.
    if (!in) return err(core::CoreError::invalid(kInvalidForm));
    return reply(save(db, *in), write);
}

// T is deduced from both the rows and the writer, so the two have to name exactly the same row
// type.
template <class T>
Json rows_json(const std::vector<T>& rows, Json (*write)(const T&)) {
    // Set up as an array from the start, so that no rows still gives [] to the page.
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(write(r));
    return out;
}

// These wrappers each fix one parameter type. mail::to_json serves several types, and a name that
// stands for several functions cannot be deduced as the Write argument of save_form or passed on
// as a plain function.
Json write_mail_settings(const mail::MailSettings& s) { return mail::to_json(s); }
Json write_advice(const mail::AdviceMailSettings& s) { return mail::to_json(s); }
Json write_reminder_settings(const mail::ReminderSettings& s) { return mail::to_json(s); }
Json write_followup_mail(const mail::FollowUpMailSettings& s) { return mail::to_json(s); }
// The password goes in and never comes out: the reply says only whether one
// is stored.
Json write_smtp_settings(const smtp::SmtpSettings& s) { return smtp::to_json(s); }

// The follow-up form is read with the arguments: a refusal is the channel's
// plain-text argument error.
std::vector<std::pair<std::string_view, RecordReader>> followup_mail_reader() {
    // The record travels as std::any, which matches types exactly and does not convert. What is
    // stored here must therefore be the very type that followup_mail_set names in
    // a.record<mail::FollowUpMailSettings>("input").
    RecordReader read = [](const Json& v) -> Result<std::any, std::string> {
        auto in = mail::followup_mail_from_json(v);
        if (!in) return err(std::move(in).error());
        return std::any(std::move(in.value()));
    };
    // The key has to equal the argument name that the handler asks for; it ties this reader to
    // "input".
    return {{"input", std::move(read)}};
}

}  // namespace

// The sending handlers must stay outside with_session. Wrapped in it, they would hold the session
// lock during the whole hand-over of the mail, which the core entries avoid.
void register_mail(Registry& r) {
    // ---- sending
    r.add("mail_send", [](Context& ctx, const Args& a) -> Outcome {
        // Before anything else: a PDF that does not decode.
        auto pdf = base64::decode(a.text("pdfBase64"), mail::kInvoicePdfMaxBytes);
        if (!pdf) return failed(pdf);
        const auto subject = a.optional_text("subject");
        const auto body = a.optional_text("body");
        // True when just one of the two was given. A subject without a body compares true with
        // false and is refused; with neither, false equals false and the command goes on.
        if (subject.has_value() != body.has_value())
            return err(core::CoreError::invalid("L'objet et le message vont ensemble."));
        // Stays empty when the page sent no text of its own. After the pairing test the subject
        // stands for both, so the body needs no test before it is read.
        std::optional<mail::MailEdit> edit;
        if (subject) edit = mail::MailEdit{*subject, *body};
        platform::DesktopMailTransport transport(ctx.platform);
        auto sent = core::mail_send(ctx.state, a.text("invoiceId"), pdf.value(), edit, transport);
        if (!sent) return err(std::move(sent).error());
        return mail::to_json(sent.value());
    });
    r.add("mail_test", [](Context& ctx, const Args&) -> Outcome {
        platform::DesktopMailTransport transport(ctx.platform);
        auto used = core::mail_test(ctx.state, transport);
        if (!used) return err(std::move(used).error());
        // The test has only a channel to report. It is wrapped with an empty second member so that
        // the page receives the same record shape as from mail_send.
        return mail::to_json(mail::MailSendResult{used.value(), {}});
    });
    r.add("followup_send", [](Context& ctx, const Args& a) -> Outcome {
        platform::DesktopMailTransport transport(ctx.platform);
        return channel_reply(core::followup_send(ctx.state, a.text("consultationId"), transport));
    });
    r.add("reminder_send", [](Context& ctx, const Args& a) -> Outcome {
        platform::DesktopMailTransport transport(ctx.platform);
        return channel_reply(core::reminder_send(ctx.state, a.text("appointmentId"), transport));
    });
    r.add("patient_message_send", [](Context& ctx, const Args& a) -> Outcome {
        platform::DesktopMailTransport transport(ctx.platform);
        // Subject and body are read with text, not optional_text as in mail_send, so there is no
        // pairing to test and the edit is always filled.
        return channel_reply(core::patient_message_send(
            ctx.state, a.text("patientId"), mail::MailEdit{a.text("subject"), a.text("body")}, transport));
    });
    r.add("mail_preview", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // Only composes the invoice mail from the database. No transport is built, so a
            // preview cannot send anything.
            return reply(mail::compose_invoice_mail(*s.db, a.text("invoiceId")), mail::preview_json);
        });
    });

    // ---- settings
    r.add("mail_settings_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) -> Outcome { return reply(mail::get_settings(*s.db), write_mail_settings); });
    });
    r.add("mail_settings_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // The form is converted inside the callback, so a refusal by with_session itself is
            // reported ahead of an invalid form.
            return save_form(*s.db, mail::mail_settings_input_from_json(a.json("input")), mail::save_settings,
                             write_mail_settings);
        });
    });
    r.add("mail_advice_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) -> Outcome { return reply(mail::get_advice(*s.db), write_advice); });
    });
    r.add("mail_advice_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            return save_form(*s.db, mail::advice_input_from_json(a.json("input")), mail::save_advice, write_advice);
        });
    });
    r.add("reminder_settings_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            return reply(mail::get_reminder_settings(*s.db), write_reminder_settings);
        });
    });
    r.add("reminder_settings_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            return save_form(*s.db, mail::reminder_input_from_json(a.json("input")), mail::save_reminder_settings,
                             write_reminder_settings);
        });
    });
    r.add("followup_mail_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            return reply(mail::get_followup_mail(*s.db), write_followup_mail);
        });
    });
    r.add(
        "followup_mail_set",
        [](Context& ctx, const Args& a) -> Outcome {
            // The reader converted this record before the handler ran. The reference points into
            // the arguments, which outlive the call to with_session below.
            const auto& in = a.record<mail::FollowUpMailSettings>("input");
            return with_session(ctx.state, [&](Session& s) -> Outcome {
                // No optional is left to test at this point, hence reply directly instead of
                // save_form.
                return reply(mail::save_followup_mail(*s.db, in), write_followup_mail);
            });
        },
        followup_mail_reader());
    r.add("smtp_settings_get", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state,
                            [&](Session& s) -> Outcome { return reply(smtp::get_settings(*s.db), write_smtp_settings); });
    });
    // The role is checked under the same hold of the session lock as the
    // save, so the practitioner checked is the one whose save is written.
    r.add("smtp_settings_set", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto acting = practitioners::get(*s.db, s.db->acting_practitioner());
            if (!acting) return failed(acting);
            // The role comes before the form: anyone but a titulaire gets kTitulaireOnly, even
            // when the input is malformed as well.
            if (acting->role != "titulaire") return err(core::CoreError::invalid(journal::kTitulaireOnly));
            return save_form(*s.db, smtp::input_from_json(a.json("input")), smtp::save_settings, write_smtp_settings);
        });
    });

    // ---- due lists and marks
    r.add("reminder_due", [](Context& ctx, const Args&) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            auto settings = mail::get_reminder_settings(*s.db);
            if (!settings) return failed(settings);
            // Reminders switched off are no error: the page gets an empty list and the number of
            // days is not looked at.
            if (!settings->enabled) return Json::array();
            // The days must not be negative here, since the cast would turn -1 into
            // 18446744073709551615.
            return reply(agenda::reminders_due(*s.db, today, static_cast<std::uint64_t>(settings->days)),
                         [](const std::vector<ReminderDue>& rows) { return rows_json(rows, agenda::reminder_to_json); });
        });
    });
    r.add("followups_due", [](Context& ctx, const Args&) -> Outcome {
        const std::string today = core::today(ctx.state);
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // Unlike the reminders, this list has no switch and no number of days to read first;
            // it depends on the database and today's date alone.
            return reply(agenda::followups_due(*s.db, today),
                         [](const std::vector<FollowUpDue>& rows) { return rows_json(rows, agenda::followup_to_json); });
        });
    });
    r.add("reminder_mark_done", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // Marks the appointment without sending a mail. Success is answered with null, so the
            // page has to call reminder_due again for the new list.
            return reply_null(agenda::mark_reminder_sent(*s.db, a.text("appointmentId")));
        });
    });
    r.add("followup_mark_done", [](Context& ctx, const Args& a) -> Outcome {
        return with_session(ctx.state, [&](Session& s) -> Outcome {
            // The flag is passed on as given, so the same command carries both true and false; the
            // reminder mark above has no such flag.
            return reply_null(agenda::set_followup_done(*s.db, a.text("consultationId"), a.boolean("done")));
        });
    });
}

}  // namespace zuvi::bridge
