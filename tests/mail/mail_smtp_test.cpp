// Patient mails sent directly through a real SMTP server on loopback: the
// reminder and the follow-up as the patient receives them, then marked; the
// invoice mail with the user's own texts and its PDF, after which its
// outbox folder is gone; a patient without address refused by the sending
// itself, leaving the invoice unmarked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "billing_host.hpp"
#include "replies.hpp"
#include "smtp_server.hpp"
#include "testkit.hpp"

using namespace zuvi;
using namespace zuvi::testkit;
namespace fs = std::filesystem;

namespace {

// Each test starts the loopback servers, then a practice whose constructor creates a vault, saves
// the SMTP account and mail texts, and adds one patient. The servers come first, since the
// practice needs their port and authority file. The tests then drive the host by commands and
// compare both ends: its replies and stored marks, and the messages the server took. Commands that
// must succeed mostly go through ok(), while the refused sending calls the host directly. The PDF
// bytes are built with an explicit length because they hold a NUL; they also hold a line with a
// lone dot.
const std::string kPdf = std::string("%PDF-1.7\n") + std::string("\x00\x01\xfe\r\n.\r\n", 8) + "%%EOF\n";

// A practice whose mails go out through the STARTTLS port of the servers,
// trusted through the host's --ca-file.
struct DirectPractice {
    // Declared before the host because members are built in this order: the host starts on this
    // folder and is destroyed before it.
    TempDir dir;
    HostProcess h;
    std::string anne;

    // The vault is created and confirmed before anything is saved in it. The dates in the tests
    // are set around the time given here, 10 March 2026 at 10:15.
    explicit DirectPractice(const SmtpServers& srv)
        : h(dir.path(), "2026-03-10T10:15:00", {"--ca-file", srv.ca().string()}) {
        EXPECT_TRUE(h.call("vault_create", {{"code", BillingHost::kOpening}})["ok"].is_string());
        ok("vault_confirm_create");
        ok("smtp_settings_set", {{"input",
                                  {{"host", "127.0.0.1"},
                                   {"port", std::to_string(srv.port("starttls"))},
                                   {"security", "starttls"},
                                   {"username", "cabinet@zuvi.test"},
                                   {"password", "secret"},
                                   {"from_name", "Cabinet Durand"}}}});
        // The two spaces after {numero_facture} must not survive: the preview in the invoice test
        // expects the subject to end with the number.
        ok("mail_settings_set", {{"input", {{"mode", "smtp"}, {"subject", "Facture n\u00B0 {numero_facture}  "},
                                            {"body", "Bonjour {prenom_patient},\nCi-joint."}}}});
        ok("billing_profile_set", {{"input", {{"practitioner_name", "Durand"}, {"practitioner_first_name", "Léa"}}}});
        anne = ok("patient_create", {{"input",
                                      {{"first_name", "Anne"},
                                       {"last_name", "Martin"},
                                       {"sex", "F"},
                                       {"email", "anne@exemple.fr"}}}})["id"];
    }

    // Runs a command that must succeed and unwraps its value. A failure is recorded with the whole
    // reply, but EXPECT does not end the test, so the caller goes on with a null value.
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << " -> " << r.dump();
        return r.contains("ok") ? r["ok"] : Json();
    }
};

}  // namespace

TEST(MailSmtp, AReminderAndAFollowUpReachThePatientAndAreMarked) {
    SmtpServers srv;
    DirectPractice p(srv);
    // The day after the host's date, which puts the appointment among the reminders due.
    const std::string appointment = p.ok("appointment_create", {{"input",
                                                                 {{"who", "Anne Martin"},
                                                                  {"date", "2026-03-11"},
                                                                  {"start_time", "09:30"},
                                                                  {"duration_min", 45},
                                                                  {"patient_id", p.anne}}}})["id"];
    ASSERT_EQ(p.ok("reminder_due").size(), 1u);
    EXPECT_EQ(p.ok("reminder_send", {{"appointmentId", appointment}}), "smtp");
    // A sent reminder leaves the due list, so the mark is seen here as an absence.
    EXPECT_EQ(p.ok("reminder_due"), Json::array());

    auto got = srv.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["rcpt_tos"], Json::array({"anne@exemple.fr"}));
    // The envelope carries the bare account address; only the From header adds the display name.
    EXPECT_EQ(got[0]["mail_from"], "cabinet@zuvi.test");
    EXPECT_EQ(got[0]["from"], "Cabinet Durand <cabinet@zuvi.test>");
    EXPECT_EQ(got[0]["to"], "anne@exemple.fr");
    EXPECT_EQ(got[0]["tls"], true);
    EXPECT_EQ(got[0]["subject"], "Rappel de votre rendez-vous d\u2019ostéopathie 11 mars 2026");
    EXPECT_FALSE(got[0]["date_epoch"].is_null());
    // The default body, its practice, type and contact lines left out for
    // want of values.
    const std::string body = got[0]["body"];
    // Compares the text up to the paragraph starting with "En cas". If that were absent, find
    // would give npos, substr the whole body, and the comparison would fail.
    EXPECT_EQ(body.substr(0, body.find("En cas")),
              "Bonjour Anne,\r\n\r\nJe me permets de vous rappeler votre prochain rendez-vous d\u2019ostéopathie :\r\n"
              "\r\n\U0001F4C5 Date : 11 mars 2026\r\n\U0001F552 Heure : 09:30\r\n\r\n");
    EXPECT_TRUE(body.ends_with("\r\n\r\nLéa Durand\r\nOstéopathe D.O.\r\n")) << body;

    // The follow-up date is one day before the host's date, so it is already due.
    const std::string note = p.ok("consultation_create", {{"patientId", p.anne},
                                                          {"input", {{"consultation_date", "2026-03-02"},
                                                                     {"follow_up_date", "2026-03-09"}}}})["id"];
    EXPECT_EQ(p.ok("followup_send", {{"consultationId", note}}), "smtp");
    // The server's list accumulates: the reminder is still at index 0 and the follow-up comes
    // after it.
    got = srv.received();
    ASSERT_EQ(got.size(), 2u);
    // The subject names the day of the consultation, 2 March, not the follow-up date.
    EXPECT_EQ(got[1]["subject"], "Suivi après votre consultation du 2 mars 2026");
    // The length is in bytes: 17 for the greeting and its two line ends, then 30 for the sentence,
    // whose "è" takes two in UTF-8.
    EXPECT_EQ(got[1]["body"].get<std::string>().substr(0, 47), "Bonjour Anne,\r\n\r\nJ'espère que vous allez bien.");
    // Unlike a sent reminder, a sent follow-up stays in its list and is flagged as done.
    EXPECT_EQ(p.ok("followups_due")[0]["done"], true);
}

TEST(MailSmtp, TheInvoiceMailLeavesWithTheUsersTextsAndItsOutboxFolderGoes) {
    SmtpServers srv;
    DirectPractice p(srv);
    Json invoice = p.ok("invoice_create", {{"input", BillingHost::invoice_form(p.anne)}});
    const std::string id = invoice["id"];
    EXPECT_EQ(p.ok("mail_preview", {{"invoiceId", id}})["subject"],
              "Facture n\u00B0 " + invoice["invoice_number"].get<std::string>());

    // The subject and body given here replace the texts saved in the settings. The three spaces in
    // the subject, the tab and the bare line feeds are there to be checked on arrival.
    Json sent = p.ok("mail_send", {{"invoiceId", id},
                                   {"pdfBase64", b64(kPdf)},
                                   {"subject", "Votre facture d\u2019ostéopathie   n\u00B0 1"},
                                   {"body", "Bonjour,\n\n\tVoici la facture : 60,00 €.\n"}});
    EXPECT_EQ(sent, Json({{"used", "smtp"}, {"warnings", Json::array()}}));
    // Nothing else was in the outbox: the folder is gone with the PDF.
    EXPECT_FALSE(fs::exists(p.dir.path() / "envoi"));
    EXPECT_FALSE(p.ok("invoice_list", Json::object())[0]["emailed_at"].is_null());

    const auto got = srv.received();
    ASSERT_EQ(got.size(), 1u);
    const Json& m = got[0];
    // The run of three spaces has become one, whereas the tab in the body below is kept.
    EXPECT_EQ(m["subject"], "Votre facture d\u2019ostéopathie n\u00B0 1");
    // The text part as written, its line ends on the wire (the message's
    // last line end is the writer's own).
    std::string body = m["body"];
    if (body.ends_with("\r\n")) body.resize(body.size() - 2);
    EXPECT_EQ(body, "Bonjour,\r\n\r\n\tVoici la facture : 60,00 €.");
    EXPECT_EQ(m["parts"], Json::array({"multipart/mixed", "text/plain", "application/pdf"}));
    ASSERT_EQ(m["attachments"].size(), 1u);
    EXPECT_EQ(m["attachments"][0]["filename"], "Facture-" + invoice["invoice_number"].get<std::string>() + ".pdf");
    // Equal hashes show that the NUL, the high byte and the lone dot line came through unchanged.
    EXPECT_EQ(m["attachments"][0]["sha256"], sha256_hex(kPdf));
    // The body was given with bare line feeds, so they must have been converted before sending.
    EXPECT_EQ(m["bare_lf"], false);
}

TEST(MailSmtp, APatientWithoutAddressIsRefusedByTheSendingAndNothingIsMarked) {
    SmtpServers srv;
    DirectPractice p(srv);
    const std::string paul = p.ok("patient_create", {{"input", {{"first_name", "Paul"}, {"last_name", "Sans"}}}})["id"];
    const std::string id = p.ok("invoice_create", {{"input", BillingHost::invoice_form(paul)}})["id"];
    // The preview still succeeds without an address and leaves the recipient empty; the refusal
    // comes only with the sending.
    EXPECT_EQ(p.ok("mail_preview", {{"invoiceId", id}})["to"], "");
    // Called without ok(), which would record the expected refusal as a test failure.
    Json r = p.h.call("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}});
    EXPECT_EQ(code_of(r), "invalid");
    EXPECT_EQ(message_of(r), "L'e-mail n'a pas été envoyé : le patient n'a pas d'adresse e-mail.");
    EXPECT_TRUE(p.ok("invoice_list", Json::object())[0]["emailed_at"].is_null());
    // The PDF written before the failed hand-over stays until the outbox is cleared.
    EXPECT_TRUE(fs::exists(p.dir.path() / "envoi"));
    EXPECT_TRUE(srv.received().empty());
}
