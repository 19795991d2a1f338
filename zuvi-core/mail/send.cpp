/*
 * Sends invoices, reminders, follow-ups and free messages to patients, and a test mail, through
 * the configured channel. Each entry gathers what it needs in short locked steps, hands the
 * finished mail to the transport without holding the session lock, then records the result in
 * another locked step where there is something to mark. The session can therefore close, or the
 * settings change, between two steps, and each step checks anew for an open session. Refusals that
 * can be known beforehand come before the hand-over, because a mail that has left cannot be taken
 * back.
 */
#include "mail/send.hpp"

#include <functional>

#include "agenda/agenda.hpp"
#include "agenda/followups.hpp"
#include "billing/invoices.hpp"
#include "mail/compose.hpp"
#include "mail/outbox.hpp"
#include "mail/reminder_settings.hpp"
#include "mail/smtp.hpp"
#include "mail/templates.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "vault/store.hpp"

namespace zuvi::mail {

DomainResult<MailEdit> check_message(const MailEdit& edit) {
    auto subject = required_field("Objet", edit.subject, kMessageSubjectMax, false);
    if (!subject) return err(std::move(subject).error());
    auto body = required_field("Message", edit.body, kMessageBodyMax, true);
    if (!body) return err(std::move(body).error());
    // The subject goes through one_line because OutgoingMail holds a single line there; the body
    // does not.
    return MailEdit{one_line(subject.value()), std::move(body.value())};
}

Result<void, DomainError> validate_message(const MailEdit& edit, OutgoingMail& message) {
    // Works on a checked copy, so a refusal leaves `message` as it was; recipient and attachment
    // are not touched in either case.
    auto checked = check_message(edit);
    if (!checked) return err(std::move(checked).error());
    message.subject = std::move(checked->subject);
    message.body = std::move(checked->body);
    return {};
}

Json to_json(const MailSendResult& r) {
    Json j = Json::object();
    j["used"] = channel_word(r.used);
    j["warnings"] = r.warnings;
    return j;
}

}  // namespace zuvi::mail

namespace zuvi::core {

namespace {

// One short step over the open store; the lock is released on every path.
template <class T, class F>
Result<T, CoreError> locked_step(CoreState& st, F&& work) {
    // The guard lives until the return, so `work` runs with the lock held and should stay short.
    // Its result must own its data, since the session may close once the lock is gone.
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    DomainResult<T> r = work(static_cast<const Db&>(*s->db));
    if (!r) return err(from_domain_error(std::move(r).error()));
    return std::move(r.value());
}

// The recording step after a hand-over.
Result<void, CoreError> record(CoreState& st, const std::function<Result<void, DomainError>(const Db&)>& mark) {
    // locked_step() moves a value out of its result, which void does not have, so Unit fills the
    // place.
    auto r = locked_step<Unit>(st, [&](const Db& db) -> DomainResult<Unit> {
        ZUVI_TRY(mark(db));
        return Unit{};
    });
    if (!r) return err(std::move(r).error());
    return {};
}

// The mail mode and the SMTP account, each in its own step, then the
// hand-over without the lock. A failed hand-over is refused with the
// channel's text.
Result<mail::MailChannel, CoreError> hand_over(CoreState& st, const mail::OutgoingMail& message,
                                               mail::MailTransport& transport) {
    auto settings = mail_settings_snapshot(st);
    if (!settings) return err(std::move(settings).error());
    auto smtp = smtp_snapshot(st);
    if (!smtp) return err(std::move(smtp).error());
    auto used = mail::dispatch(settings->mode, message, transport, smtp.value());
    if (!used) return err(CoreError::invalid(mail::message(used.error())));
    return used.value();
}

}  // namespace

Result<mail::MailSettings, CoreError> mail_settings_snapshot(CoreState& st) {
    return locked_step<mail::MailSettings>(st, [](const Db& db) { return mail::get_settings(db); });
}

// An empty optional is a success, not an error; the callers pass it on to dispatch as it is.
Result<std::optional<SmtpConfig>, CoreError> smtp_snapshot(CoreState& st) {
    return locked_step<std::optional<SmtpConfig>>(st, [](const Db& db) { return smtp::load_config(db); });
}

Result<mail::MailSendResult, CoreError> mail_send(CoreState& st, std::string_view invoice_id,
                                                  std::span<const std::uint8_t> pdf,
                                                  const std::optional<mail::MailEdit>& edit,
                                                  mail::MailTransport& transport) {
    // The user's texts are checked before the store is touched, so their
    // refusal wins over a locked store.
    std::optional<mail::MailEdit> typed;
    if (edit) {
        auto c = mail::check_message(*edit);
        if (!c) return err(from_domain_error(std::move(c).error()));
        typed = std::move(c.value());
    }
    auto composed = locked_step<mail::InvoiceMail>(
        st, [&](const Db& db) { return mail::compose_invoice_mail(db, invoice_id); });
    if (!composed) return err(std::move(composed).error());
    mail::InvoiceMail& m = composed.value();
    // Typed texts replace both composed ones, and the warnings that came with those are dropped,
    // so the reply then lists none. Recipient and invoice number still come from the composed
    // mail.
    if (typed) {
        m.mail.subject = std::move(typed->subject);
        m.mail.body = std::move(typed->body);
        m.warnings.clear();
    }

    // Read before the PDF is written, so a refusal at this point leaves no file in the outbox.
    auto settings = mail_settings_snapshot(st);
    if (!settings) return err(std::move(settings).error());
    // The number comes from the composed mail, not from the caller. The PDF must be on disk before
    // dispatch, because the mail carries only its path.
    auto written = mail::write_invoice_pdf(st.data_dir, m.invoice_number, pdf);
    if (!written) return err(from_domain_error(std::move(written).error()));
    m.mail.attachment = written.value();
    auto smtp = smtp_snapshot(st);
    if (!smtp) return err(std::move(smtp).error());
    auto used = mail::dispatch(settings->mode, m.mail, transport, smtp.value());
    if (!used) return err(CoreError::invalid(mail::message(used.error())));

    // Outlook has attached its copy and SMTP has sent it: the PDF is no
    // longer needed. Only this mail's folder goes; the files other commands
    // are handing over stay.
    if (used.value() == mail::MailChannel::Outlook || used.value() == mail::MailChannel::Smtp)
        mail::remove_written(st.data_dir, written.value());

    // Runs for whichever channel took the mail, and only after a successful hand-over. An error
    // from here concerns the mark; the mail has already been handed over.
    auto marked = record(st, [&](const Db& db) { return billing::mark_emailed(db, invoice_id); });
    if (!marked) return err(std::move(marked).error());
    return mail::MailSendResult{used.value(), std::move(m.warnings)};
}

Result<mail::MailChannel, CoreError> mail_test(CoreState& st, mail::MailTransport& transport) {
    // The steps of hand_over() are written out here because the message depends on the settings
    // they read.
    auto settings = mail_settings_snapshot(st);
    if (!settings) return err(std::move(settings).error());
    auto smtp = smtp_snapshot(st);
    if (!smtp) return err(std::move(smtp).error());
    mail::OutgoingMail message;
    // An SMTP test goes to the account's own user name. In other modes, or without an account, the
    // recipient stays empty.
    if (settings->mode == mail::MailMode::Smtp && smtp.value()) message.to = smtp.value()->username;
    message.subject = std::string(mail::kTestSubject);
    message.body = std::string(mail::kTestBody);
    auto used = mail::dispatch(settings->mode, message, transport, smtp.value());
    if (!used) return err(CoreError::invalid(mail::message(used.error())));
    return used.value();
}

Result<mail::MailChannel, CoreError> followup_send(CoreState& st, std::string_view consultation_id,
                                                   mail::MailTransport& transport) {
    // Composing and checking share one locked step, so both see the same session and the same
    // acting practitioner.
    auto message = locked_step<mail::OutgoingMail>(st, [&](const Db& db) -> DomainResult<mail::OutgoingMail> {
        auto m = mail::compose_followup_mail(db, consultation_id);
        if (!m) return m;
        // The mark after the hand-over would find nothing to mark: refuse
        // now, while no mail has gone.
        auto c = consultations::get(db, consultation_id);
        if (!c) return err(std::move(c).error());
        if (!c->follow_up_date || c->practitioner_id != db::acting_practitioner(db))
            return err(DomainError::not_found());
        return m;
    });
    if (!message) return err(std::move(message).error());
    auto used = hand_over(st, message.value(), transport);
    if (!used) return used;
    // Marked done only once the hand-over succeeded, so a failed one stays unmarked and can be
    // tried again.
    auto marked = record(st, [&](const Db& db) { return agenda::set_followup_done(db, consultation_id, true); });
    if (!marked) return err(std::move(marked).error());
    return used;
}

Result<mail::MailChannel, CoreError> reminder_send(CoreState& st, std::string_view appointment_id,
                                                   mail::MailTransport& transport) {
    // The switch is read first: with reminders off, the appointment is not even looked up.
    auto reminders = locked_step<mail::ReminderSettings>(st, [](const Db& db) { return mail::get_reminder_settings(db); });
    if (!reminders) return err(std::move(reminders).error());
    if (!reminders->enabled)
        return err(CoreError::invalid("Les rappels aux patients sont désactivés (Réglages, Rappels aux patients)."));
    auto message = locked_step<mail::OutgoingMail>(st, [&](const Db& db) -> DomainResult<mail::OutgoingMail> {
        auto m = mail::compose_reminder_mail(db, appointment_id);
        if (!m) return m;
        // A colleague's appointment shown through agenda rights cannot be
        // marked as reminded: refuse before the mail goes.
        auto a = agenda::get(db, appointment_id);
        if (!a) return err(std::move(a).error());
        if (a->practitioner_id != db::acting_practitioner(db)) return err(DomainError::not_found());
        return m;
    });
    if (!message) return err(std::move(message).error());
    auto used = hand_over(st, message.value(), transport);
    if (!used) return used;
    // Marked last, so a refused hand-over does not leave the appointment counted as reminded.
    auto marked = record(st, [&](const Db& db) { return agenda::mark_reminder_sent(db, appointment_id); });
    if (!marked) return err(std::move(marked).error());
    return used;
}

Result<mail::MailChannel, CoreError> patient_message_send(CoreState& st, std::string_view patient_id,
                                                          const mail::MailEdit& typed,
                                                          mail::MailTransport& transport) {
    // Checked before the patient is looked up, so a bad text is refused even when the store is
    // locked.
    auto text = mail::check_message(typed);
    if (!text) return err(from_domain_error(std::move(text).error()));
    auto to = locked_step<std::string>(st, [&](const Db& db) -> DomainResult<std::string> {
        auto p = patients::get(db, patient_id);
        if (!p) return err(std::move(p).error());
        // The address comes from the patient's record, not from the caller. Absent and empty are
        // refused alike.
        if (!p->email || p->email->empty())
            return err(DomainError::invalid("Ce patient n'a pas d'adresse e-mail dans son dossier."));
        return *p->email;
    });
    if (!to) return err(std::move(to).error());
    // There is no attachment and no mark afterwards: success means only that the channel took the
    // mail.
    mail::OutgoingMail message{std::move(to.value()), std::move(text->subject), std::move(text->body), std::nullopt};
    return hand_over(st, message, transport);
}

}  // namespace zuvi::core
