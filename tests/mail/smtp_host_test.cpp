// Direct sending through a real zuvi-host: the account saved by the
// commands reaches a loopback server only when the host was told to trust
// the test authority (--ca-file); without it the certificate is refused.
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

// Each sender is a fresh host on its own store, with an account aimed at one kind of test server
// and trust in the test authority switched on or off. Tests send through it, then compare the
// host's reply with what the servers received. The servers are started first because the account
// needs their port, and they outlive the senders, so their list can be read after a host is gone.
// One test works without them and only looks at how the host exits when its authority file is
// unusable.
const std::string kPdf = std::string("%PDF-1.4\n% facture\n") + std::string("\x00\xff\r\n.\r\n", 7) + "%%EOF\n";

// A host on a new store, its SMTP account aimed at one of the servers and
// its mail mode set to direct sending.
struct Sender {
    // Must stay ahead of the host, which is started on this folder and destroyed before it.
    TempDir dir;
    HostProcess h;

    // The kind selects only the port: the security saved is STARTTLS whatever the server speaks.
    // That mismatch is what the "plain" failure case relies on, and the implicit TLS test has to
    // save the account again. Without trust the host gets no extra argument.
    Sender(const SmtpServers& srv, const std::string& kind, bool trust)
        : h(dir.path(), "2026-03-10T10:15:00",
            trust ? std::vector<std::string>{"--ca-file", srv.ca().string()} : std::vector<std::string>{}) {
        EXPECT_TRUE(h.call("vault_create", {{"code", BillingHost::kOpening}})["ok"].is_string());
        ok("vault_confirm_create");
        ok("smtp_settings_set", {{"input",
                                  {{"host", "127.0.0.1"},
                                   {"port", std::to_string(srv.port(kind))},
                                   {"security", "starttls"},
                                   {"username", "cabinet@zuvi.test"},
                                   {"password", "abcd efgh ijkl mnop"},
                                   {"clear_password", false},
                                   {"from_name", "Cabinet Durand"}}}});
        // Reads the settings, changes the mode and writes them back, so the other mail settings
        // keep their values.
        Json mode = ok("mail_settings_get");
        mode["mode"] = "smtp";
        ok("mail_settings_set", {{"input", mode}});
    }

    // Records a failed command and returns null instead of ending the test.
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << " -> " << r.dump();
        return r.contains("ok") ? r["ok"] : Json();
    }

    // A missing outbox counts as empty; the check is needed because the directory iterator throws
    // on an absent folder. The search is recursive since PDFs lie in subfolders.
    std::vector<fs::path> outbox_files() {
        std::vector<fs::path> out;
        if (!fs::exists(dir.path() / "envoi")) return out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / "envoi"))
            if (e.is_regular_file()) out.push_back(e.path());
        return out;
    }
};

}  // namespace

TEST(SmtpHost, TheTrustedAuthorityMustBeACertificateFile) {
    TempDir dir;
    testkit::write_file(dir.path() / "vide.pem", "pas un certificat\n");
    // A missing file and a readable file without a certificate must both stop the host with exit
    // code 2, rather than let it start without the authority.
    for (const auto& path : {dir.path() / "absent.pem", dir.path() / "vide.pem"}) {
        HostProcess h(dir.path() / "data", "", {"--ca-file", path.string()});
        EXPECT_EQ(h.finish(), 2) << path;
    }
}

TEST(SmtpHost, TheTestMailLeavesOnlyWhenTheServerIsTrusted) {
    SmtpServers srv;
    {
        // The block ends this host before the trusted one starts. The account is the same in both,
        // so trust is the only difference.
        Sender untrusted(srv, "starttls", false);
        Json r = untrusted.h.call("mail_test");
        EXPECT_EQ(code_of(r), "invalid");
        EXPECT_EQ(message_of(r), "L'e-mail n'a pas été envoyé : connexion chiffrée impossible (vérifiez le port et le "
                                 "chiffrement).");
    }
    // The refused certificate stopped the exchange before a message was handed over.
    EXPECT_TRUE(srv.received().empty());

    Sender trusted(srv, "starttls", true);
    EXPECT_EQ(trusted.ok("mail_test"), Json({{"used", "smtp"}, {"warnings", Json::array()}}));
    const auto got = srv.received();
    ASSERT_EQ(got.size(), 1u);
    const Json& m = got[0];
    // The test mail goes to the account's own address, so no patient is needed.
    EXPECT_EQ(m["rcpt_tos"], Json::array({"cabinet@zuvi.test"}));
    EXPECT_EQ(m["from"], "Cabinet Durand <cabinet@zuvi.test>");
    EXPECT_EQ(m["subject"], "Essai d'envoi depuis Talvero Zuvi");
    EXPECT_EQ(m["body"], "Ce message d'essai confirme que l'envoi depuis Talvero Zuvi fonctionne.\r\n"
                         "Vous pouvez l'ignorer (ou le fermer sans l'envoyer).\r\n");
    // The application password typed in groups was stored and sent without its spaces.
    EXPECT_EQ(m["auth"]["password"], "abcdefghijklmnop");
}

TEST(SmtpHost, EachFailureReachesThePageInsideTheSendingMessage) {
    SmtpServers srv;
    // Each server kind is paired with the reason shown to the user. With "wrongname" the authority
    // is trusted and the connection is still refused, so trust alone is not enough.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"badlogin", "identifiants refusés (pour Gmail, utilisez un mot de passe d'application)"},
        {"badrcpt", "adresse refusée par le serveur"},
        {"plain", "serveur injoignable (vérifiez la connexion Internet, le serveur et le port)"},
        {"wrongname", "connexion chiffrée impossible (vérifiez le port et le chiffrement)"},
    };
    for (const auto& [kind, reason] : cases) {
        // A new store for each kind, so no settings carry over from the previous case.
        Sender s(srv, kind, true);
        Json r = s.h.call("mail_test");
        EXPECT_EQ(code_of(r), "invalid") << kind;
        // The reason is set between a fixed opening and a full stop, so the table holds it without
        // either.
        EXPECT_EQ(message_of(r), "L'e-mail n'a pas été envoyé : " + reason + ".") << kind;
    }
    // Checked once after the loop: none of the four cases delivered a message.
    EXPECT_TRUE(srv.received().empty());
}

// Implicit TLS from the host; the send removes the folder of its own PDF
// and leaves a file another command handed over.
TEST(SmtpHost, AnInvoiceMailRemovesOnlyItsOwnOutboxFolder) {
    SmtpServers srv;
    Sender s(srv, "ssl", true);
    // Replaces the STARTTLS account saved by the constructor, which does not fit this port; it has
    // to come before the sending.
    s.ok("smtp_settings_set", {{"input",
                                {{"host", "127.0.0.1"},
                                 {"port", std::to_string(srv.port("ssl"))},
                                 {"security", "ssl"},
                                 {"username", "cabinet@zuvi.test"},
                                 {"password", "mot de passe"},
                                 {"from_name", "Cabinet Durand"}}}});
    s.ok("billing_profile_set", {{"input", {{"practitioner_name", "Durand"}}}});
    const std::string anne = s.ok("patient_create", {{"input",
                                                      {{"first_name", "Anne"},
                                                       {"last_name", "Martin"},
                                                       {"email", "anne@exemple.fr"}}}})["id"];
    const std::string id = s.ok("invoice_create", {{"input", BillingHost::invoice_form(anne)}})["id"];
    // Puts a first copy of the PDF in the outbox, which the sending below must not touch.
    s.ok("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}});
    const auto shown = s.outbox_files();
    ASSERT_EQ(shown.size(), 1u);

    EXPECT_EQ(s.ok("mail_send", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}})["used"], "smtp");
    // Paths are compared, not just their number: the earlier file is still in place and the copy
    // made for the mail is gone. With a single file, the iteration order does not matter.
    EXPECT_EQ(s.outbox_files(), shown);

    const auto got = srv.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["port"], "ssl");
    // This password keeps its spaces, unlike the four groups of four letters in the constructor's
    // account.
    EXPECT_EQ(got[0]["auth"]["password"], "mot de passe");
    EXPECT_EQ(got[0]["rcpt_tos"], Json::array({"anne@exemple.fr"}));
    EXPECT_EQ(got[0]["attachments"][0]["sha256"], sha256_hex(kPdf));
}
