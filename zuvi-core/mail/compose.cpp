/*
 * Each compose function reads its main record first, then the linked records, the profile and the
 * templates, gathers the placeholder values in one list and fills subject and body from it.
 * Optional records go through unless_refused, which turns a refusal into an absent value but keeps
 * a database failure an error. The invoice mail can be composed without a patient or an address,
 * while the follow-up and reminder mails are refused.
 */
#include "mail/compose.hpp"

#include "agenda/agenda.hpp"
#include "agenda/types.hpp"
#include "base/text.hpp"
#include "billing/invoices.hpp"
#include "billing/profile.hpp"
#include "db/data.hpp"
#include "mail/reminder_settings.hpp"
#include "mail/settings.hpp"
#include "mail/templates.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"

namespace zuvi::mail {

namespace {

const char* const kNoAddress = "Ce patient n'a pas d'adresse e-mail dans son dossier.";

// An absent profile or patient field becomes an empty value in the mail rather than an error.
std::string or_empty(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// The four values every mail takes from the billing profile, in list order.
void add_practitioner(PlaceholderValues& v, const BillingProfile& p) {
    v.push_back({"nom_praticien", or_empty(data::join_name_parts(p.practitioner_name, p.practitioner_first_name))});
    v.push_back({"telephone_praticien", or_empty(p.phone)});
    v.push_back({"email_praticien", or_empty(p.email)});
    v.push_back({"cabinet", or_empty(p.practice_name)});
}

void add_patient(PlaceholderValues& v, const Patient& p) {
    v.push_back({"civilite", civilite(p.sex)});
    v.push_back({"prenom_patient", p.first_name});
    v.push_back({"nom_patient", p.last_name});
}

// The patient's stored address, or the refusal of a mail without one.
DomainResult<std::string> address_of(const Patient& p) {
    // A missing address and one stored as an empty string are refused alike.
    if (!p.email || p.email->empty()) return err(DomainError::invalid(kNoAddress));
    return *p.email;
}

// A read whose refusal (unknown, hidden by the access rules) only leaves a
// value out of the mail; a database failure still fails the mail, so that
// it is never mistaken for a patient without an address.
template <class T>
DomainResult<std::optional<T>> unless_refused(DomainResult<T> r) {
    if (r) return std::optional<T>(std::move(r.value()));
    if (r.error().kind == DomainError::Kind::Database) return err(std::move(r).error());
    // Success holding an empty optional. Callers therefore test twice: first the result, for a
    // database failure, then the optional, for a record that was refused.
    return std::optional<T>();
}

// Keeps only the filled texts: the unknown placeholder names found while filling are dropped here,
// whereas the invoice mail reports them as warnings.
OutgoingMail filled(std::string to, std::string_view subject, std::string_view body, const PlaceholderValues& v) {
    return OutgoingMail{std::move(to), fill_subject(subject, v).text, render_template(body, v).text, std::nullopt};
}

}  // namespace

DomainResult<InvoiceMail> compose_invoice_mail(const Db& db, std::string_view invoice_id) {
    auto invoice = billing::get_invoice(db, invoice_id);
    if (!invoice) return err(std::move(invoice).error());
    // Refers into `invoice`, which must stay alive and unmoved until the mail is complete.
    const Invoice& inv = invoice.value();
    auto profile = billing::get_profile(db);
    if (!profile) return err(std::move(profile).error());
    auto settings = get_settings(db);
    if (!settings) return err(std::move(settings).error());

    // A patient the acting practitioner may not read, or one deleted since,
    // leaves the mail with the name written on the invoice.
    std::optional<Patient> patient;
    if (inv.patient_id) {
        auto p = unless_refused(patients::get(db, *inv.patient_id));
        if (!p) return err(std::move(p).error());
        patient = std::move(p.value());
    }

    auto advice = get_advice(db);
    if (!advice) return err(std::move(advice).error());
    // Starts from the ordinary invoice body, which stays in place unless all the conditions below
    // for the advice body are met.
    std::string body_template = settings->body;
    std::string conseils;
    // The advice body needs the setting switched on, a consultation linked to the invoice, leave
    // to read it, and advice that is not blank. Advice made only of spaces trims to nothing, so
    // the ordinary body is used instead of one with a gap where the advice belongs.
    if (advice->enabled && inv.consultation_id) {
        auto c = unless_refused(consultations::get(db, *inv.consultation_id));
        if (!c) return err(std::move(c).error());
        if (c.value() && c.value()->advice_given) {
            std::string given = text::trim(*c.value()->advice_given);
            if (!given.empty()) {
                body_template = advice->body;
                conseils = std::move(given);
            }
        }
    }

    PlaceholderValues v;
    // Added even when empty, so the list holds the same names whichever body was chosen.
    v.push_back({"conseils", conseils});
    if (patient) {
        add_patient(v, *patient);
    } else {
        // Splits the written name at its first space: "Anna Le Goff" gives "Anna" and "Le Goff".
        // With no space, substr(0, npos) takes the whole text as first name and the last name
        // stays empty; the npos test matters because npos + 1 wraps to 0 and would repeat the
        // whole name.
        const std::size_t space = inv.patient_name.find(' ');
        v.push_back({"civilite", ""});
        v.push_back({"prenom_patient", inv.patient_name.substr(0, space)});
        v.push_back({"nom_patient", space == std::string::npos ? "" : inv.patient_name.substr(space + 1)});
    }
    v.push_back({"numero_facture", inv.invoice_number});
    v.push_back({"montant", format_amount(inv.amount_cents)});
    v.push_back({"date_facture", format_date_long(inv.issue_date)});
    add_practitioner(v, profile.value());

    FilledTemplate subject = fill_subject(settings->subject, v);
    FilledTemplate body = render_template(body_template, v);
    InvoiceMail out;
    // No patient or no stored address leaves the recipient empty instead of failing, so a caller
    // must check it before sending.
    out.mail.to = patient ? or_empty(patient->email) : std::string();
    out.mail.subject = std::move(subject.text);
    out.mail.body = std::move(body.text);
    out.invoice_number = inv.invoice_number;
    // Only the text members were moved out above, so both name lists are still intact here.
    out.warnings = merge_names(std::move(subject.unknown_names), body.unknown_names);
    return out;
}

DomainResult<OutgoingMail> compose_followup_mail(const Db& db, std::string_view consultation_id) {
    auto consultation = consultations::get(db, consultation_id);
    if (!consultation) return err(std::move(consultation).error());
    auto patient = patients::get(db, consultation->patient_id);
    if (!patient) return err(std::move(patient).error());
    // Checked before the profile and templates are read, so a missing address is reported ahead of
    // any trouble with those.
    auto to = address_of(patient.value());
    if (!to) return err(std::move(to).error());
    auto profile = billing::get_profile(db);
    if (!profile) return err(std::move(profile).error());
    auto templates = get_followup_mail(db);
    if (!templates) return err(std::move(templates).error());

    PlaceholderValues v;
    add_patient(v, patient.value());
    v.push_back({"date_de_consultation", format_date_long(consultation->consultation_date)});
    // Without a follow-up date the placeholder is still supplied, with an empty value.
    v.push_back({"date_suivi", consultation->follow_up_date ? format_date_long(*consultation->follow_up_date) : ""});
    add_practitioner(v, profile.value());
    return filled(std::move(to.value()), templates->subject, templates->body, v);
}

DomainResult<OutgoingMail> compose_reminder_mail(const Db& db, std::string_view appointment_id) {
    auto appointment = agenda::get(db, appointment_id);
    if (!appointment) return err(std::move(appointment).error());
    const Appointment& a = appointment.value();
    // A patient hidden or deleted leaves the reminder with no one to go to.
    std::optional<Patient> patient;
    if (a.patient_id) {
        auto p = unless_refused(patients::get(db, *a.patient_id));
        if (!p) return err(std::move(p).error());
        patient = std::move(p.value());
    }
    // Reached both when the appointment has no patient and when its patient was refused; the user
    // reads the same text in either case.
    if (!patient) return err(DomainError::invalid("Ce rendez-vous n'est pas rattaché à un dossier patient."));
    auto to = address_of(*patient);
    if (!to) return err(std::move(to).error());
    auto profile = billing::get_profile(db);
    if (!profile) return err(std::move(profile).error());
    auto settings = get_reminder_settings(db);
    if (!settings) return err(std::move(settings).error());
    // Stays empty when the appointment has no type or the type is refused: unlike the patient, the
    // type is not essential to the reminder.
    std::string type_name;
    if (a.type_id) {
        auto t = unless_refused(agenda::get_type(db, *a.type_id));
        if (!t) return err(std::move(t).error());
        if (t.value()) type_name = t.value()->name;
    }

    PlaceholderValues v;
    add_patient(v, *patient);
    v.push_back({"date_rdv", format_date_long(a.date)});
    // The time goes in as stored, while the date is put into its long form.
    v.push_back({"heure_rdv", a.start_time});
    v.push_back({"type_rdv", type_name});
    add_practitioner(v, profile.value());
    return filled(std::move(to.value()), settings->subject, settings->body, v);
}

// Takes a mail already composed and reads nothing itself; the invoice number is left out of the
// reply as a field of its own.
Json preview_json(const InvoiceMail& m) {
    Json j = Json::object();
    j["to"] = m.mail.to;
    j["subject"] = m.mail.subject;
    j["body"] = m.mail.body;
    j["warnings"] = m.warnings;
    return j;
}

}  // namespace zuvi::mail
