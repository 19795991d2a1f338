// Moving records between two hosts with stores of their own: A exports,
// B imports through the command, as the page does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "books_host.hpp"
#include "exchange/envelope.hpp"
#include "exchange/import.hpp"

using namespace zuvi;
using testkit::BooksHost;
using testkit::code_of;
using testkit::HostProcess;
using testkit::message_of;
namespace fs = std::filesystem;

namespace {

// Every export and every sealed file here uses this passphrase, and import takes it by default.
constexpr const char* kPass = "lune verte sur le toit";
// Both the code registered for the second practitioner and the code that later reopens the store
// in their name.
constexpr const char* kCollaborator = "Vert-Sapin-77";

// Merges the given texts into an input that already holds the date. A consultation_date among the
// texts would replace the first one.
Json consultation(const std::string& date, const Json& texts) {
    Json in = {{"consultation_date", date}};
    for (const auto& [k, v] : texts.items()) in[k] = v;
    return in;
}

// A practice with both hosts' ways of adding records.
struct Side : BooksHost {
    std::string collaborator_id;

    // Each side gets its second practitioner at once, so any test can change who has the store
    // open with a code alone.
    Side() { collaborator_id = practitioner("CB", "read", "read", kCollaborator); }

    std::string add_consultation(const std::string& patient_id, const Json& input) {
        Json r = ok_value("consultation_create", {{"patientId", patient_id}, {"input", input}});
        // A failed command gives no object, and looking up "id" in it would throw; the empty id
        // lets the test carry on and report.
        return r.is_object() ? r["id"].get<std::string>() : std::string();
    }
    void add(const std::string& cmd, const Json& input) { ok_value(cmd, {{"input", input}}); }

    // A snapshot for comparing the store before and after. Notes are gathered as one list per
    // patient, in the order of the patient list, so a note attached to the wrong patient changes
    // the result even when the totals agree. A store without patients has no "consultations"
    // member at all.
    Json everything() {
        Json all = Json::object();
        all["patients"] = ok_value("patient_list", {{"query", nullptr}, {"recent", false}});
        all["invoices"] = ok_value("invoice_list", {{"patientId", nullptr}, {"from", nullptr}, {"to", nullptr}});
        all["contacts"] = ok_value("contact_list", {{"search", nullptr}});
        all["templates"] = ok_value("template_list", {{"category", nullptr}});
        all["profile"] = ok_value("billing_profile_get");
        for (const Json& p : all["patients"])
            all["consultations"].push_back(ok_value("consultation_list", {{"patientId", p["id"]}}));
        return all;
    }
    // Manual ones: reopening the store makes the day's own.
    std::size_t backups() {
        std::size_t n = 0;
        // The comparison is a bool and adds 1 for each manual backup.
        for (const Json& e : ok_value("backup_list")) n += e["kind"] == "manuelle";
        return n;
    }

    // Returns the raw reply instead of going through ok_value, because many tests expect a refusal
    // and look at its code and message.
    Json import(const std::string& bytes, const std::string& pass = kPass) {
        return h.call("exchange_import", {{"contentBase64", testkit::b64(bytes)}, {"passphrase", pass}});
    }
    // Returns the bytes of the file, not its name, and an empty string when the export failed. A
    // test can check for that before it imports.
    std::string exported() {
        Json name = ok_value("exchange_export", {{"passphrase", kPass}});
        return name.is_string() ? testkit::read_file(dir.path() / "echange" / name.get<std::string>()) : "";
    }
};

// A: accented and decomposed names, clinical and questionnaire notes, an
// invoice cancelled, contacts, templates, a named profile.
std::string seed_a(Side& a) {
    // The profile must be named before the export below, which is what carries it to the other
    // side.
    a.name_profile("Durand");
    const std::string helene = a.patient({{"first_name", "Hélène"}, {"last_name", "Lefèvre"},
                                          {"date_of_birth", "1980-01-01"}, {"city", "Lyon"}, {"weight_kg", "61"}});
    const std::string zoe = a.patient({{"first_name", "Zoé"}, {"last_name", "Lefe\xcc\x81vre"},
                                       {"date_of_birth", "1990-02-02"}});
    const std::string jean = a.patient({{"first_name", "Jean"}, {"last_name", "Dupont"},
                                        {"date_of_birth", "1980-01-01"}});
    a.patient({{"first_name", "Paul"}, {"last_name", "Martin"}});
    a.add_consultation(helene, consultation("2026-01-10", {{"reason", "Lombalgie"}, {"follow_up_date", "2026-02-10"}}));
    // Of the three notes this one is structured and stays behind, so the file holds two.
    a.add_consultation(zoe, consultation("2026-01-11", {{"reason", "Cervicalgie"}, {"note_mode", "structured"}}));
    a.add_consultation(jean, consultation("2026-01-12", {{"reason", "Cervicalgie"}, {"treatment_performed", "HVLA"}}));
    // Numbers follow the order of issue: Jean's invoice takes 000001 and Hélène's 000002. B also
    // issues its first invoice to Jean, so the two practices share a number.
    EXPECT_EQ(a.number_of_issue(jean), "2026-000001");
    Json second = a.issue(helene, {{"act_label", "Bilan"}});
    EXPECT_EQ(code_of(second), "ok") << second.dump();
    // Cancelled but not removed: the invoice still travels in the file, with its status.
    a.ok_value("invoice_cancel", {{"id", second["ok"]["id"]}});
    a.add("contact_create", {{"name", "MARTIN Jean"}, {"specialty", "Kinésithérapeute"}});
    // The street holds a comma of its own, so the importer cannot simply cut the composed address
    // at the first one.
    a.add("contact_create", {{"name", "Rose Petit"}, {"address_line", "12 rue des Lilas, Bâtiment B"},
                             {"postal_code", "69003"}, {"city", "Lyon"}, {"rpps", "10101010101"}});
    // "/Dos" here and "dos" in B must be taken for the same shortcut, despite the slash and the
    // capital.
    a.add("template_create", {{"category", "anamnesis"}, {"shortcut", "/Dos"}, {"content", "Douleur dorsale"}});
    a.add("template_create", {{"category", "advice"}, {"shortcut", "etir"}, {"content", "Étirements"}});
    return a.exported();
}

// B already holds Jean Dupont with the same note, Helene without accent,
// its own first invoice, MARTIN Jean, the "dos" template and its profile.
void seed_b(Side& b) {
    b.name_profile("Martin");
    // Spaces around the first name and capitals in the last name do not make another person when
    // the birth date agrees.
    const std::string jean = b.patient({{"first_name", " jean "}, {"last_name", "DUPONT"},
                                        {"date_of_birth", "1980-01-01"}});
    // An accent does make a difference: with the same birth date, Helene and A's Hélène remain two
    // patients, and the second is added.
    b.patient({{"first_name", "Helene"}, {"last_name", "Lefevre"}, {"date_of_birth", "1980-01-01"}});
    // Same day and same texts as A's note for Jean, so the import has to recognise it instead of
    // doubling it.
    b.add_consultation(jean, consultation("2026-01-12", {{"reason", "Cervicalgie"}, {"treatment_performed", "HVLA"}}));
    EXPECT_EQ(b.number_of_issue(jean), "2026-000001");
    // Differs from A's contact by case and by a double space, and still counts as the same one.
    b.add("contact_create", {{"name", "Martin  jean"}});
    // Same category and shortcut as A's template but another content. Those two decide the match,
    // so B's text has to survive.
    b.add("template_create", {{"category", "anamnesis"}, {"shortcut", "dos"}, {"content", "Autre texte"}});
}

// Returns the first match, or null when there is none. The pointer leads into the list itself, so
// the list must outlive it and stay unchanged. A missing member reads as null and matches no text.
const Json* find_by(const Json& list, const std::string& member, const std::string& value) {
    for (const Json& e : list)
        if (e.value(member, Json()) == value) return &e;
    return nullptr;
}

// False when `flag` has not appeared within a minute.
bool wait_for(const fs::path& flag) {
    // The steady clock keeps the limit at one minute even if the machine's time is changed while
    // waiting.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(flag))
        if (std::chrono::steady_clock::now() > give_up) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// Lets a paused host go on at each pause, until destroyed.
struct Releaser {
    // Declared before the thread because members are built in that order: the loop reads this flag
    // as soon as it starts.
    std::atomic<bool> stop{false};
    std::thread worker;
    explicit Releaser(fs::path flag)
        : worker([this, flag = std::move(flag)] {
              while (!stop) {
                  // With an error code, remove does not throw when the flag cannot be removed. An
                  // exception leaving the thread would end the whole test program.
                  std::error_code ec;
                  fs::remove(flag, ec);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Releaser() {
        // Must come before join, which would otherwise wait for a loop that has no reason to end.
        stop = true;
        worker.join();
    }
};

// Reads lines until the one with this id, or until a null line. Lines read on the way are dropped
// and cannot be asked for again, so the reply to a paused command has to be awaited after the
// others.
Json reply_to(HostProcess& h, const std::string& id) {
    while (true) {
        Json line = h.read_line();
        if (line.is_null() || (line.contains("id") && line["id"] == id)) return line;
    }
}

// Sends without waiting, which is what lets a second command reach the host while the first is
// still held.
void send(HostProcess& h, const std::string& id, const std::string& cmd, const Json& args) {
    h.send_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

// A side whose exchange commands stop at `point` while the flag file exists.
struct PausedSide {
    // Held by pointer so that the side can be built in the constructor's body, between setting and
    // unsetting the variable.
    std::unique_ptr<Side> side;
    fs::path flag;
    explicit PausedSide(const std::string& point) {
        ::setenv("ZUVI_TEST_EXCHANGE_PAUSE", point.c_str(), 1);
        // The host has to start while the variable is set, since a process gets its environment at
        // its start. Unsetting it afterwards keeps hosts started later from pausing.
        side = std::make_unique<Side>();
        ::unsetenv("ZUVI_TEST_EXCHANGE_PAUSE");
        // The host makes this file when it reaches the point, and goes on once the file is gone.
        // The name carries the point, so it has to match the one asked for above.
        flag = side->dir.path() / ("exchange-pause." + point);
    }
    // Sends `cmd`, and once it waits at the pause, the store is relocked and
    // reopened by the collaborator; then the command goes on.
    Json run_while_collaborator_reopens(const std::string& cmd, const Json& args) {
        HostProcess& h = side->h;
        send(h, "x", cmd, args);
        // Without this wait, the lock could arrive before the command's first check. The command
        // would then be refused there, and the later check would go untested.
        EXPECT_TRUE(wait_for(flag));
        send(h, "l", "vault_lock", Json::object());
        EXPECT_EQ(code_of(reply_to(h, "l")), "ok");
        send(h, "u", "vault_unlock", {{"code", kCollaborator}});
        EXPECT_EQ(code_of(reply_to(h, "u")), "ok");
        // Removed only after both replies have come, so the command resumes in a store that the
        // collaborator already has open.
        fs::remove(flag);
        return reply_to(h, "x");
    }
};

}  // namespace

TEST(ExchangeImport, MergesAnotherPracticesFileThenFindsEverythingKnown) {
    Side a;
    const std::string file = seed_a(a);
    ASSERT_FALSE(file.empty());
    Side b;
    seed_b(b);
    // Counted after the seeding, so that the difference below belongs to the import alone.
    const std::size_t backups_before = b.backups();

    Json first = b.import(file);
    ASSERT_EQ(code_of(first), "ok") << first.dump();
    // Worked out by hand: Jean Dupont, his note, invoice 2026-000001,
    // MARTIN Jean and "dos" are B's already; Zoé's questionnaire note never
    // left A; B's profile names its practitioner.
    const Json expected = {{"source", "talvero-zuvi"},
                           {"patients_added", 3},      {"patients_known", 1},      {"patients_refused", 0},
                           {"invoices_added", 1},      {"invoices_known", 1},      {"invoices_refused", 0},
                           {"templates_added", 1},     {"templates_known", 1},     {"templates_refused", 0},
                           {"consultations_added", 1}, {"consultations_known", 1}, {"consultations_refused", 0},
                           {"contacts_added", 1},      {"contacts_known", 1},      {"contacts_refused", 0},
                           {"profile_imported", false}};
    EXPECT_EQ(first["ok"], expected);
    EXPECT_EQ(first["ok"].dump(), expected.dump());  // member order too
    // One backup for the whole import, however many kinds of record it merges.
    EXPECT_EQ(b.backups(), backups_before + 1);

    const Json after = b.everything();
    // B's two patients and the three added: Hélène, Zoé and Paul.
    ASSERT_EQ(after["patients"].size(), 5u);
    const Json* helene = find_by(after["patients"], "first_name", "Hélène");
    ASSERT_NE(helene, nullptr);
    // Looked up by her accented name, which tells her from B's own Helene. The full record is
    // fetched for the address, the weight and the owner.
    Json full = b.ok_value("patient_get", {{"id", (*helene)["id"]}});
    EXPECT_EQ(full["last_name"], "Lefèvre");
    EXPECT_EQ(full["city"], "Lyon");
    EXPECT_EQ(full["weight_kg"], "61");
    // Imported patients belong to the titulaire, who is the one allowed to import.
    EXPECT_EQ(full["owner_practitioner_id"], BooksHost::kTitulaireId);
    EXPECT_NE(find_by(after["patients"], "last_name", "Lefe\xcc\x81vre"), nullptr);  // decomposed kept as written
    // In the file the note only names a ref such as p2. Finding it under Hélène's new id shows
    // that refs are translated to the ids given in this store.
    Json notes = b.ok_value("consultation_list", {{"patientId", (*helene)["id"]}});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["reason"], "Lombalgie");
    EXPECT_EQ(notes[0]["follow_up_date"], "2026-02-10");
    EXPECT_EQ(notes[0]["note_mode"], "clinical");
    const Json* zoe = find_by(after["patients"], "first_name", "Zoé");
    ASSERT_NE(zoe, nullptr);
    EXPECT_TRUE(b.ok_value("consultation_list", {{"patientId", (*zoe)["id"]}}).empty());

    const Json* cancelled = find_by(after["invoices"], "invoice_number", "2026-000002");
    ASSERT_NE(cancelled, nullptr);
    EXPECT_EQ((*cancelled)["status"], "cancelled");
    // The invoice's ref goes through the same translation as the note's.
    EXPECT_EQ((*cancelled)["patient_id"], (*helene)["id"]);
    EXPECT_EQ((*cancelled)["act_label"], "Bilan");
    const Json* own = find_by(after["invoices"], "invoice_number", "2026-000001");
    ASSERT_NE(own, nullptr);
    // Both practices have a 2026-000001. The number alone marks it as known, and B's invoice stays
    // as it was.
    EXPECT_EQ((*own)["status"], "issued");  // B's own, untouched

    const Json* rose = find_by(after["contacts"], "name", "Rose Petit");
    ASSERT_NE(rose, nullptr);
    // The file holds one text, "12 rue des Lilas, Bâtiment B, 69003 Lyon". Only the last part is
    // taken for postal code and city, and the earlier comma stays in the street.
    EXPECT_EQ((*rose)["address_line"], "12 rue des Lilas, Bâtiment B");
    EXPECT_EQ((*rose)["postal_code"], "69003");
    EXPECT_EQ((*rose)["city"], "Lyon");
    EXPECT_EQ((*rose)["rpps"], "10101010101");
    EXPECT_EQ(after["contacts"].size(), 2u);
    const Json* etir = find_by(after["templates"], "shortcut", "etir");
    ASSERT_NE(etir, nullptr);
    EXPECT_EQ((*etir)["content"], "Étirements");
    const Json* dos = find_by(after["templates"], "shortcut", "dos");
    ASSERT_NE(dos, nullptr);
    // Known means left alone: B's content is not replaced by A's.
    EXPECT_EQ((*dos)["content"], "Autre texte");
    EXPECT_EQ(after["profile"]["practitioner_name"], "Martin");

    // Again: nothing added, nothing changed, everything known. (A later
    // second: the backup before it takes a name of its own.)
    b.h.set_clock("2026-03-10T11:00:00");
    Json second = b.import(file);
    ASSERT_EQ(code_of(second), "ok") << second.dump();
    Json all_known = expected;
    for (const char* kind : {"patients", "invoices", "templates", "consultations", "contacts"}) {
        const std::string k(kind);
        // What was added the first time moves over to known. For patients that is 3 + 1 = 4 known
        // and 0 added, for invoices 1 + 1 = 2. The refused counts and the profile answer stay the
        // same.
        all_known[k + "_known"] = expected[k + "_added"].get<int>() + expected[k + "_known"].get<int>();
        all_known[k + "_added"] = 0;
    }
    EXPECT_EQ(second["ok"], all_known);
    // Compares the full snapshots, so even a changed field in a known record would fail here, not
    // just an extra record.
    EXPECT_EQ(b.everything(), after);
}

TEST(ExchangeImport, ABlankStoreTakesTheProfileAndCanSendItBack) {
    Side a;
    const std::string file = seed_a(a);
    Side b;  // no profile of its own
    Json r = b.import(file);
    ASSERT_EQ(code_of(r), "ok") << r.dump();
    EXPECT_EQ(r["ok"]["patients_added"], 4);
    // Both invoices arrive, the cancelled one included, as this store has no number that clashes.
    EXPECT_EQ(r["ok"]["invoices_added"], 2);
    // The file's profile is taken only because this side has none that names a practitioner; the
    // merge test above shows the other outcome.
    EXPECT_EQ(r["ok"]["profile_imported"], true);
    EXPECT_EQ(b.ok_value("billing_profile_get")["practitioner_name"], "Durand");

    // B's own export brings A nothing new.
    Json back = a.import(b.exported());
    ASSERT_EQ(code_of(back), "ok") << back.dump();
    for (const char* kind : {"patients", "invoices", "templates", "consultations", "contacts"})
        EXPECT_EQ(back["ok"][std::string(kind) + "_added"], 0) << kind;
    EXPECT_EQ(back["ok"]["patients_known"], 4);
}

TEST(ExchangeImport, RefusalsLeaveTheStoreAsItWas) {
    Side a;
    const std::string file = seed_a(a);
    Side b;
    seed_b(b);
    // Taken with B fully seeded, so a refusal that overwrote or removed something would show as
    // well as one that added.
    const Json before = b.everything();
    const std::size_t backups = b.backups();

    // Changes the first occurrence in a copy of the file. The check that it was found matters: if
    // the text were missing, the unchanged file would be imported and the case would prove
    // nothing. The search texts include the spacing that the writer uses.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string out = file;
        const auto at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? out : out.replace(at, from.size(), to);
    };
    std::string flipped = file;
    // The search text is 9 characters long, so adding 9 leads to the first character of the data,
    // and 40 more to one well inside it.
    const auto data_at = flipped.find("\"data\": \"") + 9 + 40;
    // Both letters belong to the base64 alphabet, so the data still decodes. What fails is opening
    // the sealed content, hence the message about the passphrase.
    flipped[data_at] = flipped[data_at] == 'A' ? 'B' : 'A';

    struct Case {
        std::string name, content, pass, message;
    };
    // A passphrase short by one letter, altered data and an altered setting all give the same
    // message. Cutting the file in half breaks the envelope instead, and a version of 2 has its
    // own answer.
    const std::vector<Case> cases = {
        {"another passphrase", file, "lune verte sur le toi", std::string(exchange::kWrongPassphrase)},
        {"truncated", file.substr(0, file.size() / 2), kPass, std::string(exchange::kNotExchange)},
        {"byte flipped in data", flipped, kPass, std::string(exchange::kWrongPassphrase)},
        {"t set to 4", replaced("\"t\": 3", "\"t\": 4"), kPass, std::string(exchange::kWrongPassphrase)},
        {"version 2", replaced("\"version\": 1", "\"version\": 2"), kPass, std::string(exchange::kNewerVersion)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json r = b.import(c.content, c.pass);
        EXPECT_EQ(code_of(r), "invalid");
        EXPECT_EQ(message_of(r), c.message);
    }
    // Refused while the argument is being decoded, before any exchange format comes into it, hence
    // a message of its own.
    Json not_base64 = b.h.call("exchange_import", {{"contentBase64", "pas du base64"}, {"passphrase", kPass}});
    EXPECT_EQ(message_of(not_base64), "Fichier illisible.");
    EXPECT_EQ(b.backups(), backups);

    // The file and the passphrase are both right here, so only the person asking can be the
    // reason.
    b.open_as(kCollaborator);
    Json collaborator = b.import(file);
    EXPECT_EQ(code_of(collaborator), "invalid");
    EXPECT_EQ(message_of(collaborator), "Réservé au titulaire du cabinet.");
    // Back to the titulaire before comparing, since the first snapshot was taken with that access.
    b.open_as(BooksHost::kOpening);
    EXPECT_EQ(b.backups(), backups);
    EXPECT_EQ(b.everything(), before);
}

TEST(ExchangeImport, TooManyPatientsIsRefusedAfterTheBackup) {
    exchange::Payload payload;
    payload.source = "talvero";
    // Sealing accepts this many patients; it is the import that sets a limit. The names differ, so
    // no element can pass for a duplicate of another.
    for (int i = 0; i < 50'001; ++i)
        payload.patients.push_back(Json{{"first_name", "P"}, {"last_name", "N" + std::to_string(i)}});
    auto sealed = exchange::write(payload, kPass);
    ASSERT_TRUE(sealed.ok()) << sealed.error().text;

    Side b;
    const std::size_t backups = b.backups();
    Json r = b.import(sealed.value());
    EXPECT_EQ(code_of(r), "invalid");
    EXPECT_EQ(message_of(r), exchange::kTooManyElements);
    // The limit is checked later than the passphrase and the format. By then the backup is made,
    // unlike in the refusals of the previous test.
    EXPECT_EQ(b.backups(), backups + 1);
    EXPECT_TRUE(b.ok_value("patient_list", {{"query", nullptr}, {"recent", false}}).empty());
}

// The store relocked and reopened by a collaborator while the command waits
// between its first check and its lock: nothing is read out or merged.
TEST(ExchangeImport, ACollaboratorReopeningMeanwhileIsRefused) {
    Side a;
    const std::string file = seed_a(a);

    // The pause comes after the command has let the titulaire in, so only a second check, made
    // before merging, can notice the change.
    PausedSide importing("import-before-merge");
    Json imported = importing.run_while_collaborator_reopens(
        "exchange_import", {{"contentBase64", testkit::b64(file)}, {"passphrase", kPass}});
    EXPECT_EQ(code_of(imported), "invalid") << imported.dump();
    EXPECT_EQ(message_of(imported), "Réservé au titulaire du cabinet.");
    // Reopened by the titulaire, to look at the store with full access and not through the
    // collaborator's view.
    importing.side->open_as(BooksHost::kOpening);
    EXPECT_TRUE(importing.side->ok_value("patient_list", {{"query", nullptr}, {"recent", false}}).empty());

    PausedSide exporting("export-before-read");
    // Gives the export something to write, so that the absence of the folder means a refusal and
    // not an empty store.
    exporting.side->patient({{"first_name", "Anne"}, {"last_name", "Leroy"}});
    Json exported = exporting.run_while_collaborator_reopens("exchange_export", {{"passphrase", kPass}});
    EXPECT_EQ(code_of(exported), "invalid") << exported.dump();
    EXPECT_EQ(message_of(exported), "Réservé au titulaire du cabinet.");
    // Not even the folder exists: the refusal comes before anything is created on disk.
    EXPECT_FALSE(fs::exists(exporting.side->dir.path() / "echange"));
}

// An import held between two of its batches, at the end of its patients or
// of its notes: the store answers other commands meanwhile. Then, per case,
// the store changes under it: the import stops, what it merged stays whole,
// and the same file imported again adds exactly the rest, once.
TEST(ExchangeImport, BetweenBatchesOthersAreAnsweredAndAStoppedImportIsCompletedLater) {
    Side a;
    const std::string file = seed_a(a);
    const std::string b64 = testkit::b64(file);
    struct Case {
        std::string name;
        int pause;                 // the pause at which the store changes (1: after the patients)
        std::string reopen_with;   // "-" to lock it; else the code that reopens it
        std::string answer;        // the code and message of the stop
    };
    // The stop says what the lock cut off, in numbers the store then holds,
    // and that the same file adds the rest; `locked` only while it is.
    const std::string after_patients =
        "L'importation s'est arrêtée car Talvero Zuvi a été verrouillé. Déjà ajoutés : 4 patients, 0 consultation, 0 "
        "contact, 0 facture et 0 modèle, ainsi que le profil de facturation. Importez de nouveau le même fichier pour "
        "ajouter le reste.";
    // At the second pause the notes are in as well: two, since the structured one is not in the
    // file. The wording follows French plurals, singular after 0 and plural from 2.
    const std::string after_notes =
        "L'importation s'est arrêtée car Talvero Zuvi a été verrouillé. Déjà ajoutés : 4 patients, 2 consultations, 0 "
        "contact, 0 facture et 0 modèle, ainsi que le profil de facturation. Importez de nouveau le même fichier pour "
        "ajouter le reste.";
    // The third case is the telling one. The titulaire reopens the store and could import, yet the
    // run stops all the same: having been locked in between is enough to end it, whoever comes
    // back.
    const std::vector<Case> cases = {
        {"locked", 1, "-", "locked: " + after_patients},
        {"reopened by a collaborator", 2, kCollaborator, "invalid: " + after_notes},
        {"reopened by the titulaire", 2, BooksHost::kOpening, "invalid: " + after_notes},
    };
    const std::vector<std::string> kinds = {"patients", "consultations", "contacts", "invoices", "templates"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new, empty store, so the counts do not carry over from one to
        // the next.
        PausedSide b("import-between-batches");
        HostProcess& h = b.side->h;
        send(h, "x", "exchange_import", {{"contentBase64", b64}, {"passphrase", kPass}});
        // Lets the pauses before the wanted one go by: none for pause 1, one for pause 2. The flag
        // is gone when remove returns, so the next wait can only see a new pause.
        for (int i = 1; i < c.pause; ++i) {
            ASSERT_TRUE(wait_for(b.flag));
            fs::remove(b.flag);
        }
        ASSERT_TRUE(wait_for(b.flag)) << "no pause between batches";
        // One command that reads and one that writes, both answered while the import is held. The
        // import therefore does not keep the store to itself between batches.
        send(h, "q", "patient_list", {{"query", nullptr}, {"recent", false}});
        EXPECT_EQ(code_of(reply_to(h, "q")), "ok");
        // This patient is not in the file. She has to be taken off the first count below, and has
        // to survive both the stop and the second import.
        send(h, "w", "patient_create", {{"input", {{"first_name", "Marie"}, {"last_name", "Témoin"}}}});
        EXPECT_EQ(code_of(reply_to(h, "w")), "ok");
        send(h, "l", "vault_lock", Json::object());
        EXPECT_EQ(code_of(reply_to(h, "l")), "ok");
        if (c.reopen_with != "-") {
            send(h, "u", "vault_unlock", {{"code", c.reopen_with}});
            EXPECT_EQ(code_of(reply_to(h, "u")), "ok");
        }
        // Removes the flag as often as it comes back. It lives until the end of this case because
        // the second import runs on the same host and meets the same pauses. Declared after the
        // side, it is destroyed first, and its thread ends before the side goes.
        Releaser go_on(b.flag);
        const Json first = reply_to(h, "x");
        EXPECT_EQ(BooksHost::outcome(first), c.answer) << first.dump();

        // What the first run left, read as the titulaire: whole kinds up to
        // the pause, each note with its patient.
        if (c.reopen_with != BooksHost::kOpening) b.side->open_as(BooksHost::kOpening);
        Json left = b.side->everything();
        std::map<std::string, std::size_t> merged;
        merged["patients"] = left["patients"].size() - 1;  // less the one made during the pause
        merged["consultations"] = 0;
        // Notes come as one list per patient, so their sizes are added up; the size of the outer
        // list would count patients.
        for (const Json& notes : left["consultations"]) merged["consultations"] += notes.size();
        for (const char* k : {"contacts", "invoices", "templates"}) merged[k] = left[k].size();
        EXPECT_EQ(merged["patients"], 4u);
        // Contacts come after the notes, so nothing of theirs is in yet at either pause.
        EXPECT_EQ(merged["consultations"], c.pause >= 2 ? 2u : 0u);
        EXPECT_EQ(merged["contacts"], 0u);

        b.side->h.set_clock("2026-03-10T11:00:00");  // the backup before it gets a name of its own
        Json again = b.side->import(file);
        ASSERT_EQ(code_of(again), "ok") << again.dump();
        // What A's export holds: four patients, two notes without the structured one, and two
        // invoices with the cancelled one.
        const std::map<std::string, std::size_t> in_file = {
            {"patients", 4}, {"consultations", 2}, {"contacts", 2}, {"invoices", 2}, {"templates", 2}};
        Json all = b.side->everything();
        // The file's four patients and Marie, who was added during the pause.
        EXPECT_EQ(all["patients"].size(), 5u);
        std::size_t notes = 0;
        for (const Json& n : all["consultations"]) notes += n.size();
        EXPECT_EQ(notes, 2u);
        for (const std::string& k : kinds) {
            // What the first run merged is now known and the rest is added. In the locked case
            // that is 0 patients added and 4 known, but 2 notes added and 0 known; at pause 2 the
            // notes turn into 0 added and 2 known.
            EXPECT_EQ(again["ok"][k + "_added"], in_file.at(k) - merged[k]) << k;
            EXPECT_EQ(again["ok"][k + "_known"], merged[k]) << k;
            // These two have their totals checked above: the patients include one from outside the
            // file, and the size of the notes' list is a number of patients.
            if (k != "patients" && k != "consultations") {
                EXPECT_EQ(all[k].size(), in_file.at(k)) << k;
            }
        }
    }
}
