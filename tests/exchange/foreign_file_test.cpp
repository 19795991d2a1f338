// The exchange file against a reader and writer of its own, written in
// Python from the byte layout alone: it opens the host's file and seals the
// files, good and crafted, that the host must read or refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "billing_host.hpp"
#include "exchange/envelope.hpp"
#include "exchange/payload.hpp"

using namespace zuvi;
using testkit::code_of;
using testkit::message_of;
namespace fs = std::filesystem;

namespace {

// The host seals with this spelling and the Python reader opens with the decomposed one, so both
// must arrive at the same key. The apostrophe and the spaces also have to get through the shell
// unchanged.
constexpr const char* kPass = "phrase d'échange très longue";
// The same passphrase with its accents decomposed.
const std::string kPassDecomposed = "phrase d'e\xcc\x81" "change tre\xcc\x80s longue";
const std::string kScript = std::string(ZUVI_SOURCE_DIR) + "/tests/support/exchange_file.py";

// Wraps a text in single quotes for the shell, where nothing but a single quote needs care. Each
// of those closes the quoting, adds an escaped quote and opens it again, so d'e becomes 'd'\''e'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the script and fails the test unless it exits with 0. ASSERT needs a function returning
// void, and it leaves this function only: the caller goes on and meets the missing output at its
// next step.
void python(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 " + quoted(kScript);
    for (const auto& a : args) cmd += " " + quoted(a);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace

TEST(ForeignFile, OpensTheHostsFileToTheExpectedBytes) {
    // The clock fixes the day that appears as exported_at in the expected text.
    testkit::BillingHost a("2026-03-10T09:00:00");
    // The decomposed name, the quotes and the line break each test how texts are escaped and
    // encoded in the payload.
    const std::string id = a.patient({{"first_name", "Zoé"}, {"last_name", "Lefe\xcc\x81vre"},
                                      {"date_of_birth", "1990-02-02"}, {"general_note", "Dit \"aïe\"\nLigne 2"}});
    Json note = a.h.call("consultation_create",
                         {{"patientId", id}, {"input", {{"consultation_date", "2026-01-11"}, {"reason", "Lombalgie"}}}});
    ASSERT_EQ(code_of(note), "ok") << note.dump();
    ASSERT_EQ(code_of(a.h.call("contact_create", {{"input", {{"name", "Rose Petit"}, {"city", "Lyon"}}}})), "ok");
    Json name = a.h.call("exchange_export", {{"passphrase", kPass}});
    ASSERT_EQ(code_of(name), "ok") << name.dump();
    const fs::path file = a.dir.path() / "echange" / name["ok"].get<std::string>();

    const fs::path out = a.dir.path() / "opened.json";
    // The passphrase handed over here is the decomposed spelling, not the one the host was given.
    python({"open", file.string(), kPassDecomposed, out.string()});
    auto opened = jsonio::parse(testkit::read_file(out));
    ASSERT_TRUE(opened.has_value());
    // Top-level members keep a fixed order and empty lists are written as [], while members inside
    // an element come out alphabetically, although the element writers put the ref first. The raw
    // string is broken around the accent because escapes such as \xcc are not processed inside
    // one.
    const std::string expected =
        R"({"source":"talvero-zuvi","exported_at":"2026-03-10","billing_profile":{"practitioner_name":"Durand"},)"
        R"("patients":[{"date_of_birth":"1990-02-02","first_name":"Zoé","general_note":"Dit \"aïe\"\nLigne 2",)"
        R"("last_name":"Lefe)" "\xcc\x81" R"(vre","ref":"p1"}],"invoices":[],"templates":[],)"
        R"("consultations":[{"consultation_date":"2026-01-11","patient_ref":"p1","reason":"Lombalgie",)"
        R"("status":"final"}],"contacts":[{"address":"Lyon","last_name":"Rose Petit"}]})";
    // The payload member holds the opened content as one string, so this compares text with text,
    // spacing and member order included.
    EXPECT_EQ((*opened)["payload"], expected);
    EXPECT_EQ((*opened)["rebuilt"], true);
    EXPECT_EQ((*opened)["salt_bytes"], 16);
    EXPECT_EQ((*opened)["nonce_bytes"], 12);
}

TEST(ForeignFile, TheHostReadsWhatAnotherWriterSealed) {
    testkit::BillingHost b("2026-03-10T09:00:00", /*with_profile=*/false);
    const fs::path folder = b.dir.path() / "crafted";
    fs::create_directories(folder);
    // Writes the whole set of crafted files in one run, each named after its case; import below
    // adds the extension to find it.
    python({"craft", folder.string(), kPass});
    auto import = [&](const std::string& name) {
        const std::string bytes = testkit::read_file(folder / (name + ".talvero"));
        return b.h.call("exchange_import", {{"contentBase64", testkit::b64(bytes)}, {"passphrase", kPass}});
    };

    struct Refusal {
        const char* file;
        std::string_view message;
    };
    // The message tells how far reading got. Files that open but hold content against the rules
    // are unreadable content; a changed header or bad sealing parameters look like a wrong
    // passphrase; a malformed envelope is not an exchange file at all. A version number other than
    // 1 is reported as newer, even 0, but a version given as text falls in the last group.
    const std::vector<Refusal> refusals = {
        {"duplicate-payload-member", exchange::kUnreadableContent},
        {"list-element-not-object", exchange::kUnreadableContent},
        {"version-2", exchange::kNewerVersion},
        {"version-0", exchange::kNewerVersion},
        {"header-not-bound", exchange::kWrongPassphrase},
        {"salt-15-bytes", exchange::kWrongPassphrase},
        {"memory-over-bound", exchange::kWrongPassphrase},
        {"nonce-not-base64", exchange::kWrongPassphrase},
        {"duplicate-envelope-member", exchange::kNotExchange},
        {"duplicate-kdf-member", exchange::kNotExchange},
        {"format-capital", exchange::kNotExchange},
        {"version-as-text", exchange::kNotExchange},
        {"trailing-text", exchange::kNotExchange},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.file);
        Json reply = import(r.file);
        EXPECT_EQ(code_of(reply), "invalid");
        EXPECT_EQ(message_of(reply), r.message);
    }
    // None of the refused files led to a backup: they are turned away before the import reaches
    // that step.
    EXPECT_TRUE(b.h.call("backup_list")["ok"].empty());

    Json first = import("good");
    ASSERT_EQ(code_of(first), "ok") << first.dump();
    // Refusals count per element, so one bad patient, template or note does not stop its
    // neighbours from being added. The expected source stops in the middle of a word after 40
    // characters, which shows that a long name is cut before it is reported.
    const Json expected = {{"source", "un autre logiciel écrit ailleurs, nom pl"},
                           {"patients_added", 1},      {"patients_known", 0},      {"patients_refused", 1},
                           {"invoices_added", 0},      {"invoices_known", 0},      {"invoices_refused", 0},
                           {"templates_added", 1},     {"templates_known", 0},     {"templates_refused", 1},
                           {"consultations_added", 1}, {"consultations_known", 0}, {"consultations_refused", 1},
                           {"contacts_added", 1},      {"contacts_known", 0},      {"contacts_refused", 0},
                           {"profile_imported", false}};
    EXPECT_EQ(first["ok"], expected);
    Json contacts = b.h.call("contact_list", {{"search", nullptr}})["ok"];
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0]["address_line"], "4 quai Z, Escalier 2");
    EXPECT_EQ(contacts[0]["postal_code"], "13002");
    EXPECT_EQ(contacts[0]["city"], "Marseille");
    // The web address ends up in the contact's note behind a label.
    EXPECT_EQ(contacts[0]["note"], "Site web : rose.example.org");
    Json patients = b.h.call("patient_list", {{"query", nullptr}, {"recent", false}})["ok"];
    ASSERT_EQ(patients.size(), 1u);
    Json zoe = b.h.call("patient_get", {{"id", patients[0]["id"]}})["ok"];
    // The accent is stored decomposed, as the file wrote it.
    EXPECT_EQ(zoe["first_name"], "Zoe\xcc\x81");
    EXPECT_TRUE(zoe["weight_kg"].is_null());
    EXPECT_EQ(zoe["phone"], "06 12 34 56 78");

    // The same content sealed with four passes: everything added before is known.
    b.h.set_clock("2026-03-10T10:00:00");
    // The first reply accounted for two templates, one added and one refused. This time both count
    // as known.
    Json again = import("good-indented-t4");
    ASSERT_EQ(code_of(again), "ok") << again.dump();
    EXPECT_EQ(again["ok"]["patients_known"], 1);
    EXPECT_EQ(again["ok"]["consultations_known"], 1);
    EXPECT_EQ(again["ok"]["contacts_known"], 1);
    EXPECT_EQ(again["ok"]["templates_known"], 2);
    EXPECT_EQ(again["ok"]["patients_added"], 0);
}
