// Patient mails through the real host: the invoice mail composed and
// previewed, handed to the mail program or the webmail page as effect
// lines, its PDF in a private folder of the outbox, the invoice marked; the
// channels by mail mode; the refusals in their order; reminders, follow-ups
// and free messages with their marks; the due lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "billing_host.hpp"
#include "outbox_files.hpp"
#include "mail/defaults.hpp"

using namespace zuvi;
namespace fs = std::filesystem;
using testkit::b64;
using testkit::code_of;
using testkit::message_of;
using testkit::mode_of;

namespace {

// Just enough of a PDF to pass the check made by mail_send, and short enough to compare byte for
// byte with the file in the outbox.
const std::string kPdf = "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n";
// Written as refusal() joins it, the code, a colon and the message, so that it can be compared
// directly.
const std::string kLocked = "locked: Talvero Zuvi est verrouillé.";

// Undoes percent encoding byte by byte, so "%C3%A9" becomes the two bytes of "é". A plus sign is
// left alone, because these addresses write a space as %20.
std::string url_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the percent sign; a cut escape at the end of the text is
        // copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            // Skips the two hexadecimal digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One field of a mailto: or webmail address, decoded.
std::string field(const std::string& url, const std::string& key) {
    // A match counts only just after "?" or "&", or at the very start. Otherwise a search for "s"
    // would stop at the end of "fs=". Values cannot cause a false match, since "=" is encoded
    // inside them.
    std::size_t at = url.find(key + "=");
    while (at != std::string::npos && at > 0 && url[at - 1] != '?' && url[at - 1] != '&')
        at = url.find(key + "=", at + 1);
    // A marker distinct from the empty text, so that a missing field is not taken for one that is
    // present and empty.
    if (at == std::string::npos) return "<absent>";
    const std::size_t start = at + key.size() + 1;
    // The last field has no "&" after it and runs to the end of the address.
    const std::size_t end = url.find('&', start);
    return url_decode(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Skips the seven characters of "mailto:" and stops at the question mark. The caller must first
// remove the "open_url " that opens an effect line.
std::string recipient(const std::string& mailto) { return url_decode(mailto.substr(7, mailto.find('?') - 7)); }

// A host with its clock on 10 March 2026, a practitioner's profile and one patient who has an
// address. Tests run commands through ok() or refusal(), then read what was handed over with
// effects() and what was left on disk with outbox_files().
struct Mailroom : testkit::BillingHost {
    std::string anne;  // Mme Anne Martin, with an address

    Mailroom() : BillingHost("2026-03-10T10:15:00", false) {
        // The profile has no practice name. Several expected texts depend on that: a template line
        // holding only the practice's name disappears.
        ok("billing_profile_set", {{"input",
                                    {{"practitioner_name", "Durand"},
                                     {"practitioner_first_name", "Léa"},
                                     {"phone", "01 02 03 04 05"},
                                     {"email", "lea@cabinet.fr"}}}});
        anne = patient({{"first_name", "Anne"}, {"last_name", "Martin"}, {"sex", "F"}, {"email", "anne@exemple.fr"}});
    }

    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        // The expectation does not stop the test. After a refusal the function returns null, so
        // later lines may fail as well; the first message printed shows the command, its arguments
        // and the reply.
        EXPECT_EQ(code_of(r), "ok") << cmd << " " << args.dump() << " -> " << r.dump();
        return r.contains("ok") ? r["ok"] : Json();
    }
    std::string refusal(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        return code_of(r) + ": " + message_of(r);
    }
    // Reads the settings, changes the mode and sends the whole record back, so that the templates
    // already saved are kept.
    void set_mode(const std::string& mode) {
        Json s = ok("mail_settings_get");
        s["mode"] = mode;
        ok("mail_settings_set", {{"input", s}});
    }
    // The effect lines met since the last look, as "kind arg".
    std::vector<std::string> effects() {
        std::vector<std::string> out;
        for (const auto& l : h.other)
            if (l.contains("effect")) out.push_back(l["effect"].get<std::string>() + " " + l["args"][0].get<std::string>());
        // Emptying the list makes each look cover only the commands run since the one before.
        // Lines that are not effects are dropped with the rest.
        h.other.clear();
        return out;
    }
    std::string invoice(const Json& changes = Json::object()) { return issue(anne, changes)["ok"]["id"]; }
    // Picks the invoice out of the full list. An unknown id gives null, and reading a member of it
    // then fails the test.
    Json invoice_row(const std::string& id) {
        for (const auto& inv : ok("invoice_list", Json::object()))
            if (inv["id"] == id) return inv;
        return Json();
    }
    std::vector<fs::path> outbox_files() {
        std::vector<fs::path> out;
        // The helper's names are relative to the outbox, so the folder is put back in front to
        // give full paths, the form in which the effect lines show them.
        for (const auto& f : testkit::outbox(dir.path())) out.push_back(dir.path() / "envoi" / f);
        return out;
    }
    // Returns the raw reply, refusals included, unlike ok(). The extra members are merged over the
    // two base ones, which is how a test adds its own subject and body.
    Json send(const std::string& id, const Json& more = Json::object()) {
        Json args = {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}};
        args.update(more);
        return h.call("mail_send", args);
    }
    std::string consultation(const Json& input) {
        return ok("consultation_create", {{"patientId", anne}, {"input", input}})["id"];
    }
    // Defaults to the day after the host's date, within reach of the reminders. The changes
    // overwrite the defaults, so a null patient_id detaches the appointment from Anne.
    std::string appointment(const Json& changes) {
        Json in = {{"who", "Anne Martin"}, {"date", "2026-03-11"}, {"start_time", "09:30"}, {"duration_min", 45},
                   {"patient_id", anne}};
        in.update(changes);
        return ok("appointment_create", {{"input", in}})["id"];
    }
};

}  // namespace

TEST(MailFlow, TheInvoiceMailIsComposedFromTheRecordsAndTheTemplates) {
    Mailroom m;
    const std::string id = m.invoice();
    // The preview takes only the invoice's id: the recipient, the subject and the body come from
    // the stored records and templates.
    Json preview = m.ok("mail_preview", {{"invoiceId", id}});
    EXPECT_EQ(preview["to"], "anne@exemple.fr");
    EXPECT_EQ(preview["subject"], "Votre facture d\u2019ostéopathie \u2013 N\u00B0 2026-000001");
    EXPECT_EQ(preview["warnings"], Json::array());
    const std::string body = preview["body"];
    // Only the first line is compared; the expectations that follow look at the invoice's details
    // and at the signature.
    EXPECT_EQ(body.substr(0, body.find('\n')), "Bonjour Anne,");
    EXPECT_NE(body.find("\n\U0001F4C4 Facture n\u00B0 : 2026-000001\n\U0001F4C5 Date : 10 mars 2026\n"),
              std::string::npos);
    // No practice name: its line is gone; the signature ends with the contacts.
    EXPECT_TRUE(body.ends_with("\n\nLéa Durand\nOstéopathe D.O.\n\U0001F4DE 01 02 03 04 05\n\u2709\uFE0F lea@cabinet.fr"))
        << body;

    // The practice's own templates, with a placeholder no invoice knows.
    m.ok("mail_settings_set", {{"input",
                                {{"mode", "auto"},
                                 {"subject", "{date_rdv} {civilite} {nom_patient} : {montant}"},
                                 {"body", "{conseils}\nLe {date_rdv} ou {autre}.\n{x}{date_rdv}"}}}});
    preview = m.ok("mail_preview", {{"invoiceId", id}});
    // The unknown placeholder stays in the text as typed, while the title, the name and the amount
    // are filled in.
    EXPECT_EQ(preview["subject"], "{date_rdv} Mme Martin : 60,00 €");
    // The line holding only {conseils} is gone: the placeholder is known but this invoice has no
    // advice. An unknown placeholder keeps its line.
    EXPECT_EQ(preview["body"], "Le {date_rdv} ou {autre}.\n{x}{date_rdv}");
    // Names are listed in the order they are first met, subject before body, and once each
    // although {date_rdv} occurs three times. {conseils} is known, so it is absent.
    EXPECT_EQ(preview["warnings"], Json::array({"date_rdv", "autre", "x"}));

    // The advice mail replaces the body when the consultation carries advice.
    m.ok("mail_advice_set", {{"input", {{"enabled", true}, {"body", "Conseils :\n{conseils}\nFin"}}}});
    // The advice is surrounded by blanks and line ends. They are trimmed when it is inserted,
    // leaving "Marcher.\nBoire." between the two fixed lines.
    const std::string with_advice = m.consultation({{"consultation_date", "2026-03-10"}, {"advice_given", "  Marcher.\nBoire.\n "}});
    const std::string blank_advice = m.consultation({{"consultation_date", "2026-03-09"}, {"advice_given", " \n "}});
    EXPECT_EQ(m.ok("mail_preview", {{"invoiceId", m.invoice({{"consultation_id", with_advice}})}})["body"],
              "Conseils :\nMarcher.\nBoire.\nFin");
    // Advice made of blanks alone counts as none, so the ordinary body is used even with the
    // advice mail enabled.
    EXPECT_EQ(m.ok("mail_preview", {{"invoiceId", m.invoice({{"consultation_id", blank_advice}})}})["body"],
              "Le {date_rdv} ou {autre}.\n{x}{date_rdv}");

    // A patient deleted since: the name on the invoice, no address.
    const std::string luc = m.patient({{"first_name", "Luc"}, {"last_name", "de la Tour"}, {"email", "luc@exemple.fr"}});
    // The invoice must exist before the patient is deleted, since what it recorded is then the
    // only source of the name.
    const std::string lucs = m.issue(luc)["ok"]["id"];
    m.ok("patient_delete", {{"id", luc}});
    preview = m.ok("mail_preview", {{"invoiceId", lucs}});
    EXPECT_EQ(preview["to"], "");
    // The surname of several words comes back whole. With no title to insert, the space around
    // {civilite} is closed up too, leaving one space and not two.
    EXPECT_EQ(preview["subject"], "{date_rdv} de la Tour : 60,00 €");

    EXPECT_EQ(m.refusal("mail_preview", {{"invoiceId", "99999999-9999-4999-8999-999999999999"}}), "not_found: Introuvable.");
    // A badly formed id gets the same answer as a well-formed one that matches nothing.
    EXPECT_EQ(m.refusal("mail_preview", {{"invoiceId", "pas-un-id"}}), "not_found: Introuvable.");
}

TEST(MailFlow, TheInvoiceMailGoesToTheMailProgramWithItsPdfShownFirst) {
    Mailroom m;
    // The mode is named explicitly, so the result does not depend on what automatic mode would
    // choose on the machine.
    m.set_mode("mailto");
    const std::string id = m.invoice();
    Json sent = m.send(id);
    ASSERT_EQ(code_of(sent), "ok") << sent.dump();
    // The reply names the channel really used and the placeholders left unfilled, here none.
    EXPECT_EQ(sent["ok"], Json({{"used", "mailto"}, {"warnings", Json::array()}}));

    // The PDF in a private folder of its own, shown selected, then the address.
    auto files = m.outbox_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "Facture-2026-000001.pdf");
    EXPECT_EQ(testkit::read_file(files[0]), kPdf);
    // Only the owner can read the invoice or enter the folders that lead to it; the modes are
    // checked on the file, on its own folder and on the outbox itself.
    EXPECT_EQ(mode_of(files[0]), 0600u);
    EXPECT_EQ(mode_of(files[0].parent_path()), 0700u);
    EXPECT_EQ(mode_of(m.dir.path() / "envoi"), 0700u);
    auto effects = m.effects();
    ASSERT_EQ(effects.size(), 2u);
    // The file is shown before the mail opens, because a mailto: address cannot carry an
    // attachment: the user has to drag it in.
    EXPECT_EQ(effects[0], "reveal_path " + files[0].string());
    ASSERT_EQ(effects[1].rfind("open_url mailto:", 0), 0u);
    // Nine characters are removed, the length of "open_url ".
    const std::string url = effects[1].substr(9);
    EXPECT_EQ(recipient(url), "anne@exemple.fr");
    EXPECT_EQ(field(url, "subject"), "Votre facture d\u2019ostéopathie \u2013 N\u00B0 2026-000001");
    // The template's line feed leaves as carriage return and line feed. The fifteen characters are
    // the thirteen of the greeting plus those two.
    EXPECT_EQ(field(url, "body").substr(0, 15), "Bonjour Anne,\r\n");
    // The invoice is marked at the hand-over; whether the user then sends the mail is not known to
    // the host.
    EXPECT_FALSE(m.invoice_row(id)["emailed_at"].is_null());

    // The user's own texts: checked, the subject on one line; no warnings.
    m.ok("mail_settings_set", {{"input", {{"mode", "gmail"}, {"subject", "{inconnu}"}, {"body", "{inconnu}"}}}});
    sent = m.send(id, {{"subject", "  Votre   facture  "}, {"body", "\n\tLigne 1\r\n\tLigne 2\n"}});
    ASSERT_EQ(code_of(sent), "ok") << sent.dump();
    // The stored templates hold an unknown placeholder, yet there is no warning: texts supplied by
    // the user replace the templates entirely.
    EXPECT_EQ(sent["ok"], Json({{"used", "gmail"}, {"warnings", Json::array()}}));
    effects = m.effects();
    ASSERT_EQ(effects.size(), 2u);
    ASSERT_EQ(effects[1].rfind("open_url https://mail.google.com/mail/?view=cm&fs=1&to=anne%40exemple.fr&su=", 0), 0u);
    EXPECT_EQ(field(effects[1], "su"), "Votre facture");
    // The outer blanks are trimmed, the tab before the first line included, while the tab inside
    // the text stays. A line end already in two characters is not doubled.
    EXPECT_EQ(field(effects[1], "body"), "Ligne 1\r\n\tLigne 2");
    // Without the user's texts the unknown placeholder is reported.
    EXPECT_EQ(m.send(id)["ok"]["warnings"], Json::array({"inconnu"}));
    // The mail program and webmail leave the PDFs for the user to attach.
    EXPECT_EQ(m.outbox_files().size(), 3u);
}

TEST(MailFlow, EachModeHasItsChannelAndItsRefusal) {
    Mailroom m;
    const std::string id = m.invoice();
    // Linux has no Outlook: automatic mode falls through to the mail program
    // without a word about Outlook.
    Json sent = m.send(id);
    ASSERT_EQ(code_of(sent), "ok") << sent.dump();
    EXPECT_EQ(sent["ok"]["used"], "mailto");
    // The two effects are those of the mail program's channel: the file shown, then the address
    // opened.
    EXPECT_EQ(m.effects().size(), 2u);

    m.set_mode("outlook");
    // The mark left by the successful send above, kept to compare after the refusals.
    const std::string before = m.invoice_row(id)["emailed_at"];
    // Chosen explicitly, Outlook has no fallback: the same absence that automatic mode passes over
    // in silence is now a refusal with advice.
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}}),
              "invalid: Outlook classique n'a pas répondu : il n'est peut-être pas encore configuré (terminez son "
              "assistant de bienvenue), ou seul le « nouvel Outlook » est disponible, qui ne peut pas être piloté. "
              "Choisissez « Messagerie par défaut » dans les réglages.");
    EXPECT_EQ(m.effects(), std::vector<std::string>{});

    m.set_mode("smtp");
    // The test mail and the invoice mail meet the same configuration check, so both give the same
    // text.
    EXPECT_EQ(m.refusal("mail_test"), "invalid: L'envoi direct n'est pas configuré : renseignez le serveur, l'adresse "
                                      "et le mot de passe dans les réglages.");
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}}),
              "invalid: L'envoi direct n'est pas configuré : renseignez le serveur, l'adresse et le mot de passe dans "
              "les réglages.");
    EXPECT_EQ(m.invoice_row(id)["emailed_at"], before);  // a failed hand-over records nothing
    EXPECT_EQ(m.effects(), std::vector<std::string>{});

    // The test mail opens without a recipient in the other modes.
    m.set_mode("mailto");
    // No recipient is needed to test the channel, and there is no file to show, so a single effect
    // is expected.
    EXPECT_EQ(m.ok("mail_test"), Json({{"used", "mailto"}, {"warnings", Json::array()}}));
    auto effects = m.effects();
    ASSERT_EQ(effects.size(), 1u);
    const std::string url = effects[0].substr(9);
    EXPECT_EQ(recipient(url), "");
    EXPECT_EQ(field(url, "subject"), "Essai d'envoi depuis Talvero Zuvi");
    EXPECT_EQ(field(url, "body"), "Ce message d'essai confirme que l'envoi depuis Talvero Zuvi fonctionne.\r\n"
                                  "Vous pouvez l'ignorer (ou le fermer sans l'envoyer).");
}

TEST(MailFlow, RefusalsComeInTheirOrder) {
    Mailroom m;
    const std::string id = m.invoice();
    const std::string lone = "invalid: L'objet et le message vont ensemble.";
    // Two faults at once, unreadable base64 and a subject without its message. The file is
    // reported, so decoding comes first.
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", "pas du base64"}, {"subject", "s"}}),
              "invalid: Fichier illisible.");
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}, {"subject", "s"}}), lone);
    // A null subject counts as absent, which leaves the body alone and brings the same refusal as
    // the reverse case.
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}, {"body", "b"}, {"subject", nullptr}}),
              lone);
    // The base64 is valid but the content does not begin as a PDF does; this is a different
    // refusal from the unreadable file above.
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64("GIF89a")}}),
              "invalid: Le fichier n'est pas un PDF.");
    // A tab is refused in a subject, although ordinary runs of spaces are merely reduced.
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}, {"subject", "a\tb"}, {"body", "b"}}),
              "invalid: Champ « Objet » : caractère non autorisé.");
    // One character over the limit of 20000.
    EXPECT_EQ(m.refusal("patient_message_send", {{"patientId", m.anne}, {"subject", "s"}, {"body", std::string(20001, 'x')}}),
              "invalid: Champ « Message » : 20000 caractères au plus.");
    EXPECT_EQ(m.effects(), std::vector<std::string>{});
    // The refusals came before any file was written, so nothing has to be cleared from the outbox.
    EXPECT_EQ(m.outbox_files().size(), 0u);

    // The user's texts are checked before the store: their refusal wins over
    // a locked store; the rest answers "locked".
    m.ok("vault_lock");
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}, {"subject", " "}, {"body", "b"}}),
              "invalid: Champ « Objet » : obligatoire.");
    EXPECT_EQ(m.refusal("patient_message_send", {{"patientId", m.anne}, {"subject", "   "}, {"body", "b"}}),
              "invalid: Champ « Objet » : obligatoire.");
    // With acceptable texts the same command gets as far as the store, and the lock is what
    // answers.
    EXPECT_EQ(m.refusal("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}, {"subject", "s"}, {"body", "b"}}),
              kLocked);
    for (const char* cmd : {"mail_test", "reminder_due", "followups_due", "mail_settings_get"})
        EXPECT_EQ(m.refusal(cmd), kLocked) << cmd;
    EXPECT_EQ(m.refusal("mail_preview", {{"invoiceId", id}}), kLocked);
    // An invoice's id is passed as an appointment's. It does not matter here, because the lock
    // answers before any lookup.
    EXPECT_EQ(m.refusal("reminder_send", {{"appointmentId", id}}), kLocked);
}

TEST(MailFlow, RemindersFollowUpsAndFreeMessages) {
    Mailroom m;
    m.set_mode("mailto");
    const std::string type = m.ok("appointment_type_create", {{"input", {{"name", "Suivi"}, {"duration_min", 30}, {"color", "sky"}}}})["id"];
    // The appointment is on 11 March, one day ahead, inside the two days set just below; without
    // the mark it would be in the due list.
    const std::string soon = m.appointment({{"type_id", type}});
    m.ok("reminder_settings_set", {{"input", {{"enabled", true}, {"days", 2}, {"subject", "Rappel du {date_rdv}"},
                                              {"body", "Le {date_rdv} à {heure_rdv} ({type_rdv})\n{cabinet}\n{nom_praticien}"}}}});
    // A reminder answers with the name of the channel alone, where mail_send answers with an
    // object that also holds warnings.
    EXPECT_EQ(m.ok("reminder_send", {{"appointmentId", soon}}), "mailto");
    auto effects = m.effects();
    ASSERT_EQ(effects.size(), 1u);  // no attachment: nothing shown first
    EXPECT_EQ(recipient(effects[0].substr(9)), "anne@exemple.fr");
    EXPECT_EQ(field(effects[0], "subject"), "Rappel du 11 mars 2026");
    // The {cabinet} line is dropped because the profile has no practice name, so the signature
    // follows the first line directly.
    EXPECT_EQ(field(effects[0], "body"), "Le 11 mars 2026 à 09:30 (Suivi)\r\nLéa Durand");
    // Marked: it leaves the due list.
    EXPECT_EQ(m.ok("reminder_due"), Json::array());

    // The type deleted: an empty value; reminders off: refused before the
    // appointment is even read.
    const std::string later = m.appointment({{"date", "2026-03-12"}, {"type_id", type}});
    m.ok("appointment_type_delete", {{"id", type}});
    EXPECT_EQ(m.ok("reminder_send", {{"appointmentId", later}}), "mailto");
    // The type's value is now empty but its line holds other text, so the line stays, with its
    // parentheses around nothing.
    EXPECT_EQ(field(m.effects().at(0), "body"), "Le 12 mars 2026 à 09:30 ()\r\nLéa Durand");
    m.ok("reminder_settings_set", {{"input", {{"enabled", false}, {"days", 2}, {"subject", "s"}, {"body", "b"}}}});
    EXPECT_EQ(m.refusal("reminder_send", {{"appointmentId", "inconnu"}}),
              "invalid: Les rappels aux patients sont désactivés (Réglages, Rappels aux patients).");
    m.ok("reminder_settings_set", {{"input", {{"enabled", true}, {"days", 2}, {"subject", "s"}, {"body", "b"}}}});
    // The appointment has a name but no patient record, so there is no address to look up.
    const std::string nobody = m.appointment({{"patient_id", nullptr}, {"who", "Inconnu"}});
    EXPECT_EQ(m.refusal("reminder_send", {{"appointmentId", nobody}}),
              "invalid: Ce rendez-vous n'est pas rattaché à un dossier patient.");

    // A follow-up without a date is refused before anything is handed over,
    // so no mail goes out that is then reported as failed.
    m.ok("followup_mail_set", {{"input", {{"subject", "Après le {date_de_consultation}"},
                                          {"body", "Bonjour {civilite} {nom_patient},\nSuivi prévu le {date_suivi}\nFin"}}}});
    // This consultation exists but has no follow-up date, so for the follow-up commands it is as
    // if absent.
    const std::string undated = m.consultation({{"consultation_date", "2026-03-01"}});
    EXPECT_EQ(m.refusal("followup_send", {{"consultationId", undated}}), "not_found: Introuvable.");
    EXPECT_EQ(m.effects(), std::vector<std::string>{});
    const std::string dated = m.consultation({{"consultation_date", "2026-03-02"}, {"follow_up_date", "2026-03-09"}});
    EXPECT_EQ(m.ok("followup_send", {{"consultationId", dated}}), "mailto");
    effects = m.effects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(field(effects[0], "subject"), "Après le 2 mars 2026");
    // The title comes from the sex recorded for Anne, and the two dates are those of the
    // consultation and of the follow-up.
    EXPECT_EQ(field(effects[0], "body"), "Bonjour Mme Martin,\r\nSuivi prévu le 9 mars 2026\r\nFin");
    Json due = m.ok("followups_due");
    // Only the dated consultation is listed. Sending marked it done, and it stays in the list with
    // that mark, whereas a reminder that was sent leaves its own.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0]["consultation_id"], dated);
    EXPECT_EQ(due[0]["done"], true);

    // A free message: the typed texts as they are, no placeholder filled.
    EXPECT_EQ(m.ok("patient_message_send", {{"patientId", m.anne}, {"subject", " Un  mot\u00A0{prenom_patient} "},
                                            {"body", " Bonjour {prenom_patient}\n "}}),
              "mailto");
    effects = m.effects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(field(effects[0], "subject"), "Un mot {prenom_patient}");
    EXPECT_EQ(field(effects[0], "body"), "Bonjour {prenom_patient}");
    const std::string mute = m.patient({{"first_name", "Paul"}, {"last_name", "Sans"}});
    EXPECT_EQ(m.refusal("patient_message_send", {{"patientId", mute}, {"subject", "s"}, {"body", "b"}}),
              "invalid: Ce patient n'a pas d'adresse e-mail dans son dossier.");
    // The follow-up has its date, so the missing address is the only thing left to refuse.
    const std::string mute_note = m.ok("consultation_create", {{"patientId", mute},
                                                               {"input", {{"consultation_date", "2026-03-03"}, {"follow_up_date", "2026-03-10"}}}})["id"];
    EXPECT_EQ(m.refusal("followup_send", {{"consultationId", mute_note}}),
              "invalid: Ce patient n'a pas d'adresse e-mail dans son dossier.");
    EXPECT_EQ(m.effects(), std::vector<std::string>{});
}

TEST(MailFlow, TheDueListsFollowTheReminderSettings) {
    Mailroom m;
    // At 18:00 this is still ahead of the host's 10:15, on the same day.
    const std::string today = m.appointment({{"date", "2026-03-10"}, {"start_time", "18:00"}});
    // With three days set, 13 March is the last day included: 10 + 3. The appointment created
    // next, on the 14th, is one day too far.
    const std::string edge = m.appointment({{"date", "2026-03-13"}});
    m.appointment({{"date", "2026-03-14"}});
    m.ok("reminder_settings_set", {{"input", {{"enabled", true}, {"days", 3}, {"subject", "s"}, {"body", "b"}}}});
    Json due = m.ok("reminder_due");
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0]["id"], today);
    EXPECT_EQ(due[0]["days_until"], 0);
    EXPECT_EQ(due[1]["id"], edge);
    EXPECT_EQ(due[1]["days_until"], 3);
    std::vector<std::string> members;
    for (const auto& [k, v] : due[0].items()) members.push_back(k);
    // The order is compared too, as the members are collected while iterating.
    EXPECT_EQ(members, (std::vector<std::string>{"id", "patient_id", "patient_name", "email", "date", "start_time",
                                                 "type_name", "days_until"}));
    // An appointment without a type keeps the member, with null as its value.
    EXPECT_TRUE(due[0]["type_name"].is_null());

    // Marked by hand, even while reminders are off; off lists nothing.
    m.ok("reminder_settings_set", {{"input", {{"enabled", false}, {"days", 3}, {"subject", "s"}, {"body", "b"}}}});
    EXPECT_EQ(m.ok("reminder_due"), Json::array());
    EXPECT_EQ(m.ok("reminder_mark_done", {{"appointmentId", today}}), Json(nullptr));
    m.ok("reminder_settings_set", {{"input", {{"enabled", true}, {"days", 3}, {"subject", "s"}, {"body", "b"}}}});
    // Two were due before; the one marked while reminders were off is gone, so the mark was stored
    // although the list was empty at that time.
    EXPECT_EQ(m.ok("reminder_due").size(), 1u);

    // Eva has no appointment after her consultation: her follow-up is open.
    const std::string eva = m.patient({{"first_name", "Eva"}, {"last_name", "Roux"}});
    const std::string c = m.ok("consultation_create", {{"patientId", eva},
                                                       {"input", {{"consultation_date", "2026-03-01"}, {"follow_up_date", "2026-03-20"}}}})["id"];
    EXPECT_EQ(m.ok("followup_mark_done", {{"consultationId", c}, {"done", true}}), Json(nullptr));
    EXPECT_EQ(m.ok("followups_due")[0]["done"], true);
    // The mark can be withdrawn: the follow-up opens again and its done_at returns to null, as
    // checked below.
    EXPECT_EQ(m.ok("followup_mark_done", {{"consultationId", c}, {"done", false}}), Json(nullptr));
    Json open = m.ok("followups_due");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["done"], false);
    EXPECT_TRUE(open[0]["done_at"].is_null());
    // From 10 March, the host's date, to 20 March.
    EXPECT_EQ(open[0]["days_until"], 10);
    const std::string undated = m.consultation({{"consultation_date", "2026-03-02"}});
    EXPECT_EQ(m.refusal("followup_mark_done", {{"consultationId", undated}, {"done", true}}), "not_found: Introuvable.");
    // Without "done" the channel refuses the arguments, hence "plain"; the consultation is not
    // looked up.
    EXPECT_EQ(code_of(m.h.call("followup_mark_done", {{"consultationId", c}})), "plain");
}

// Marks that a later rule compares with today are dated by the host's clock,
// not the machine's: moved a year ahead, a follow-up marked done still shows
// as done (its mark is not months older than today).
TEST(MailFlow, MarksAreDatedByTheHostsClock) {
    Mailroom m;
    // The clock is moved before any record is made, and the dates below are chosen around the new
    // day so that the due rules apply to them.
    ASSERT_EQ(code_of(m.h.set_clock("2027-06-01T12:00:00")), "ok");
    // Keeps the date, the first ten characters of the stamp. A missing stamp gives its JSON text,
    // such as "null", so the comparison fails clearly instead of throwing.
    auto day_of = [](const Json& stamp) { return stamp.is_string() ? stamp.get<std::string>().substr(0, 10) : stamp.dump(); };

    const std::string c = m.consultation({{"consultation_date", "2027-05-20"}, {"follow_up_date", "2027-05-31"}});
    m.ok("followup_mark_done", {{"consultationId", c}, {"done", true}});
    Json due = m.ok("followups_due");
    ASSERT_EQ(due.size(), 1u);
    // If the mark took the machine's date while the list used the host's, the two could be months
    // apart and the follow-up could show as open.
    EXPECT_EQ(due[0]["done"], true);
    EXPECT_EQ(day_of(due[0]["done_at"]), "2027-06-01");

    const std::string a = m.appointment({{"date", "2027-06-02"}});
    m.ok("reminder_mark_done", {{"appointmentId", a}});
    // The appointment is read directly, because once marked it no longer appears in the due list.
    EXPECT_EQ(day_of(m.ok("appointment_get", {{"id", a}})["reminder_sent_at"]), "2027-06-01");

    // The service date is given on the new day, in step with the moved clock; the cancellation's
    // stamp must then carry that same day.
    const std::string invoice = m.ok("invoice_create", {{"input", m.invoice_form(m.anne, {{"service_date", "2027-06-01"}})}})["id"];
    EXPECT_EQ(day_of(m.ok("invoice_cancel", {{"id", invoice}})["cancelled_at"]), "2027-06-01");
}
