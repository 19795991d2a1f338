// The host killed (SIGKILL) at random points while it writes: patient files,
// consultations, invoices, backups, exchange imports and changes of the
// opening code sent in flight. After each kill the store must open with the old or the new code
// (never neither), pass the integrity check, and hold every write that was
// answered before the kill; the invoice series stays without gaps. Then an
// exchange import killed between its batches and inside them: the same file
// imported again adds exactly what the kill left out.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "billing_host.hpp"
#include "db/db.hpp"
#include "exchange/envelope.hpp"
#include "replies.hpp"
#include "testkit.hpp"
#include "vault/keys.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;
using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;

namespace {

const std::string kClock = "2026-12-17T10:00:00";
const std::string kCodes[2] = {"Bleu-Cobalt-42", "Vert-Olive-1789"};

std::string request(long id, const std::string& cmd, const Json& args) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// What the host answered before it was killed.
struct Answered {
    std::set<std::string> patients;          // last names
    std::set<std::string> consultations;     // reasons
    std::set<std::string> invoices;          // numbers
    bool imported = false;                   // an exchange import answered
    int code = 0;                            // index of the code known to open the store
};

// Opens with the known code, or with either code when a change was in
// flight; exactly one must open. Returns the index that opened.
int unlock_either(HostProcess& h, int known, bool change_in_flight) {
    std::vector<int> tried = {known};
    if (change_in_flight) tried.push_back(1 - known);
    int opened = -1;
    for (int i : tried) {
        Json r = h.call("vault_unlock", {{"code", kCodes[i]}});
        if (code_of(r) == "ok") {
            opened = i;
            break;
        }
        EXPECT_EQ(code_of(r), "bad_code") << r.dump();
    }
    return opened;
}

// Straight from the files, the host dead: the codes that unwrap the key
// (the known one, and the other while a change was in flight) must be
// exactly one, and the database it opens must pass the integrity check.
// Returns its index, -1 when none.
int sound_code(const fs::path& dir, int known, bool change_in_flight) {
    std::vector<int> opening;
    for (int i : {known, 1 - known}) {
        if (i != known && !change_in_flight) continue;
        if (keys::unlock_with_code(VaultConfig{dir, KdfParams{}}, kCodes[i]).ok()) opening.push_back(i);
    }
    EXPECT_EQ(opening.size(), 1u) << "codes that open: " << opening.size();
    if (opening.empty()) return -1;
    auto key = keys::unlock_with_code(VaultConfig{dir, KdfParams{}}, kCodes[opening[0]]);
    auto opened = db::open(dir / "talvero.db", key.value().span(), false, nullptr);
    EXPECT_TRUE(opened.ok()) << db::error_message(opened.error());
    if (opened.ok()) {
        EXPECT_TRUE(db::integrity_check(*opened.value()).ok());
    }
    return opening[0];
}

std::set<std::string> column(const Json& list, const char* key) {
    std::set<std::string> out;
    for (const Json& row : list)
        if (row.contains(key) && row[key].is_string()) out.insert(row[key].get<std::string>());
    return out;
}

}  // namespace

TEST(CrashConsistency, AKillAtAnyPointKeepsEveryAnsweredWriteAndAWholeStore) {
    testkit::TempDir dir;
    std::mt19937 rng(20261217);
    Answered answered;
    std::string patient;  // a file the consultations and invoices go to
    {
        HostProcess h(dir.path(), kClock);
        ASSERT_TRUE(h.call("vault_create", {{"code", kCodes[0]}})["ok"].is_string());
        ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
        ASSERT_EQ(code_of(h.call("billing_profile_set", {{"input", {{"practitioner_name", "Durand"}}}})), "ok");
        Json p = h.call("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", "Socle"}}}});
        ASSERT_EQ(code_of(p), "ok") << p.dump();
        patient = p["ok"]["id"];
        answered.patients.insert("Socle");
        ASSERT_EQ(h.finish(), 0);
    }

    // An exchange file from another practice, imported during the rounds.
    const std::string pass = "phrase-secrete-du-fichier";
    std::string exchange_b64;
    std::set<std::string> exchanged;  // its patients' last names
    {
        testkit::TempDir other;
        HostProcess o(other.path(), kClock);
        ASSERT_TRUE(o.call("vault_create", {{"code", kCodes[1]}})["ok"].is_string());
        ASSERT_EQ(code_of(o.call("vault_confirm_create")), "ok");
        for (int i = 0; i < 30; ++i) {
            const std::string name = fmt::format("Echange{}", i);
            ASSERT_EQ(code_of(o.call("patient_create", {{"input", {{"first_name", "Paul"}, {"last_name", name}}}})),
                      "ok");
            exchanged.insert(name);
        }
        Json file = o.call("exchange_export", {{"passphrase", pass}});
        ASSERT_EQ(code_of(file), "ok") << file.dump();
        exchange_b64 = testkit::b64(testkit::read_file(other.path() / "echange" / file["ok"].get<std::string>()));
        ASSERT_EQ(o.finish(), 0);
    }

    bool change_in_flight = false;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            // A later minute each round, so each round's backups get names of their own.
            HostProcess h(dir.path(), fmt::format("2026-12-17T10:{:02}:00", round + 1));
            const int opened = unlock_either(h, answered.code, change_in_flight);
            ASSERT_GE(opened, 0) << "neither code opens the store";
            answered.code = opened;
            change_in_flight = false;

            // Every answered write is there, and the invoice series has no gap.
            Json patients = h.call("patient_list", {{"recent", false}});
            ASSERT_EQ(code_of(patients), "ok") << patients.dump();
            const auto names = column(patients["ok"], "last_name");
            for (const auto& n : answered.patients) EXPECT_TRUE(names.count(n)) << n;
            Json consultations = h.call("consultation_list", {{"patientId", patient}});
            ASSERT_EQ(code_of(consultations), "ok") << consultations.dump();
            const auto reasons = column(consultations["ok"], "reason");
            for (const auto& r : answered.consultations) EXPECT_TRUE(reasons.count(r)) << r;
            Json invoices = h.call("invoice_list");
            ASSERT_EQ(code_of(invoices), "ok") << invoices.dump();
            const auto numbers = column(invoices["ok"], "invoice_number");
            for (const auto& n : answered.invoices) EXPECT_TRUE(numbers.count(n)) << n;
            if (answered.imported) {
                for (const auto& n : exchanged) EXPECT_TRUE(names.count(n)) << n;
            }
            for (std::size_t i = 1; i <= numbers.size(); ++i)
                EXPECT_TRUE(numbers.count(fmt::format("2026-{:06}", i))) << "gap at " << i;

            // A burst of writes in flight, then a kill after a random number
            // of replies, or before the first one.
            struct Sent {
                std::string cmd;
                std::string key;
            };
            std::map<long, Sent> sent;
            long id = 1000;
            auto send = [&](const std::string& cmd, const Json& args, const std::string& key) {
                sent[++id] = {cmd, key};
                h.send_line(request(id, cmd, args));
            };
            const int writes = 24;
            if (round % 2 == 0)
                send("exchange_import", {{"contentBase64", exchange_b64}, {"passphrase", pass}}, "import");
            for (int i = 0; i < writes; ++i) {
                const std::string tag = fmt::format("R{}W{}", round, i);
                switch (rng() % 7) {
                    case 0:
                    case 1: send("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", tag}}}}, tag); break;
                    case 2:
                        send("consultation_create", {{"patientId", patient}, {"input", {{"consultation_date", "2026-12-17"}, {"reason", tag}}}}, tag);
                        break;
                    case 3:
                        send("invoice_create",
                             {{"input",
                               {{"patient_id", patient},
                                {"service_date", "2026-12-17"},
                                {"act_label", "Consultation"},
                                {"amount", "60"},
                                {"payment_method", "cheque"}}}},
                             tag);
                        break;
                    case 4: send("backup_now", Json::object(), tag); break;
                    case 6:
                        if (i == 0 || i == 12)
                            send("exchange_import", {{"contentBase64", exchange_b64}, {"passphrase", pass}}, tag);
                        break;
                    case 5:
                        if (!change_in_flight) {
                            change_in_flight = true;
                            send("vault_change_code",
                                 {{"oldCode", kCodes[answered.code]}, {"newCode", kCodes[1 - answered.code]}}, tag);
                        }
                        break;
                }
            }
            // Now and then every reply is awaited first: the slow writes (an
            // import, a backup) are then answered before the kill too.
            const int replies =
                round % 4 == 2 ? static_cast<int>(sent.size()) : static_cast<int>(rng() % (sent.size() + 1));
            for (int i = 0; i < replies; ++i) {
                Json line = h.read_line();
                ASSERT_FALSE(line.is_null());
                if (!line.contains("id") || !line["id"].is_number()) {
                    --i;
                    continue;
                }
                const auto it = sent.find(line["id"].get<long>());
                ASSERT_NE(it, sent.end()) << line.dump();
                if (code_of(line) != "ok") continue;  // a change refused meanwhile, say
                const Sent& s = it->second;
                if (s.cmd == "patient_create") answered.patients.insert(s.key);
                if (s.cmd == "consultation_create") answered.consultations.insert(s.key);
                if (s.cmd == "invoice_create") answered.invoices.insert(line["ok"]["invoice_number"]);
                if (s.cmd == "exchange_import") answered.imported = true;
                if (s.cmd == "vault_change_code") {
                    answered.code = 1 - answered.code;
                    change_in_flight = false;
                }
            }
            if (rng() % 2) usleep(static_cast<useconds_t>(rng() % 20000));
            kill(h.pid(), SIGKILL);
        }  // reaped
        const int sound = sound_code(dir.path(), answered.code, change_in_flight);
        ASSERT_GE(sound, 0) << "neither code opens the key file";
    }

    HostProcess h(dir.path(), "2026-12-17T11:00:00");
    ASSERT_GE(unlock_either(h, answered.code, change_in_flight), 0);
    ASSERT_EQ(h.finish(), 0);
    // The rounds did write: answered writes of each kind were checked.
    EXPECT_GT(answered.patients.size(), 1u);
    EXPECT_FALSE(answered.consultations.empty());
    EXPECT_FALSE(answered.invoices.empty());
    std::printf("answered before the kills: %zu patients, %zu consultations, %zu invoices, import %s\n",
                answered.patients.size(), answered.consultations.size(), answered.invoices.size(),
                answered.imported ? "yes" : "no");
}

namespace {

// An exchange file of its own per round: its records' names carry `tag`.
struct RoundFile {
    static constexpr int kPatients = 120;
    static constexpr int kSmall = 6;  // contacts, invoices, templates
    std::string tag;
    std::string b64;

    RoundFile(const std::string& pass, int round) : tag(fmt::format("K{}", round)) {
        exchange::Payload p;
        p.source = "autre-cabinet";
        for (int i = 0; i < kPatients; ++i) {
            p.patients.push_back({{"ref", exchange::patient_ref(static_cast<std::size_t>(i))},
                                  {"first_name", "Paul"},
                                  {"last_name", fmt::format("{}-{}", tag, i)}});
            p.consultations.push_back({{"patient_ref", exchange::patient_ref(static_cast<std::size_t>(i))},
                                       {"consultation_date", "2026-12-01"},
                                       {"reason", fmt::format("{}-motif-{}", tag, i)}});
        }
        for (int j = 0; j < kSmall; ++j) {
            p.contacts.push_back({{"first_name", "Rose"}, {"last_name", fmt::format("{}-contact-{}", tag, j)}});
            p.invoices.push_back({{"number", fmt::format("2026-{:06}", 100'000 + round * 100 + j)},
                                  {"patient_ref", exchange::patient_ref(static_cast<std::size_t>(j))},
                                  {"patient_name", "Paul"},
                                  {"issue_date", "2026-12-01"},
                                  {"act_label", "Séance"},
                                  {"amount_cents", 6000},
                                  {"payment_method", "cheque"}});
            p.templates.push_back(
                {{"category", "advice"}, {"shortcut", fmt::format("{}-{}", tag, j)}, {"content", "Texte"}});
        }
        auto sealed = exchange::write(p, pass);
        EXPECT_TRUE(sealed.ok());
        if (sealed.ok()) b64 = testkit::b64(sealed.value());
    }

    // How many of this file's records of each kind the store holds, and the
    // records that break what a kill must never leave: a patient or note
    // without its journal row, a file's record twice.
    std::map<std::string, std::int64_t> held(const Db& db) const {
        const std::int64_t first_seq = 100'000 + std::stoi(tag.substr(1)) * 100;
        const std::map<std::string, std::string> sql = {
            {"patients", "SELECT count(*) AS n FROM patients WHERE last_name LIKE ?1"},
            {"consultations", "SELECT count(*) AS n FROM consultations WHERE reason LIKE ?1"},
            {"contacts", "SELECT count(*) AS n FROM contacts WHERE name LIKE 'Rose ' || ?1"},
            {"invoices", fmt::format("SELECT count(*) AS n FROM invoices WHERE seq BETWEEN {} AND {} AND ?1 <> ''",
                                     first_seq, first_seq + 99)},
            {"templates", "SELECT count(*) AS n FROM text_templates WHERE shortcut LIKE lower(?1)"},
            {"twice", "SELECT (SELECT count(*) - count(DISTINCT last_name) FROM patients WHERE last_name LIKE ?1) + "
                      "(SELECT count(*) - count(DISTINCT reason) FROM consultations WHERE reason LIKE ?1) AS n"},
            {"unjournaled",
             "SELECT (SELECT count(*) FROM patients p WHERE last_name LIKE ?1 AND NOT EXISTS "
             "(SELECT 1 FROM activity_log l WHERE l.entity_id = p.id)) + (SELECT count(*) FROM consultations c "
             "WHERE reason LIKE ?1 AND NOT EXISTS (SELECT 1 FROM activity_log l WHERE l.entity_id = c.id)) AS n"},
        };
        std::map<std::string, std::int64_t> out;
        for (const auto& [kind, query] : sql) {
            auto rows = db::query(db, query, {Json(tag + "-%")});
            EXPECT_TRUE(rows.ok()) << kind << ": " << (rows.ok() ? "" : db::error_message(rows.error()));
            out[kind] = rows.ok() && rows.value().size() == 1 ? rows.value()[0].at("n").get<std::int64_t>() : -1;
        }
        return out;
    }
};

std::unique_ptr<Db> open_directly(const fs::path& dir, const std::string& code) {
    auto key = keys::unlock_with_code(VaultConfig{dir, KdfParams{}}, code);
    EXPECT_TRUE(key.ok());
    if (!key.ok()) return nullptr;
    auto opened = db::open(dir / "talvero.db", key.value().span(), false, nullptr);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return nullptr;
    EXPECT_TRUE(db::integrity_check(*opened.value()).ok());
    return std::move(opened).value();
}

}  // namespace

TEST(CrashConsistency, AnImportKilledAnywhereIsCompletedByImportingTheFileAgain) {
    testkit::TempDir dir;
    const std::string code = kCodes[0];
    {
        HostProcess h(dir.path(), kClock);
        ASSERT_TRUE(h.call("vault_create", {{"code", code}})["ok"].is_string());
        ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
        ASSERT_EQ(h.finish(), 0);
    }
    const std::string pass = "phrase-secrete-du-fichier";
    // Killed while held after its 1st or 3rd batch, or some milliseconds
    // into the merge, inside a batch or between two.
    struct Kill {
        const char* point;
        int pause;     // the pause at "import-between-batches" the kill comes at
        int after_ms;  // or the time after the pause before the merge
    };
    const std::vector<Kill> kills = {{"import-between-batches", 1, 0},
                                     {"import-between-batches", 3, 0},
                                     {"import-before-merge", 0, 30},
                                     {"import-before-merge", 0, 90}};
    for (std::size_t round = 0; round < kills.size(); ++round) {
        const Kill& k = kills[round];
        SCOPED_TRACE(fmt::format("round {} ({} {} {})", round, k.point, k.pause, k.after_ms));
        const RoundFile file(pass, static_cast<int>(round));
        const Json args = {{"contentBase64", file.b64}, {"passphrase", pass}};
        const fs::path flag = dir.path() / (std::string("exchange-pause.") + k.point);
        {
            ::setenv("ZUVI_TEST_EXCHANGE_PAUSE", k.point, 1);
            HostProcess h(dir.path(), fmt::format("2026-12-17T11:{:02}:00", 2 * round));
            ::unsetenv("ZUVI_TEST_EXCHANGE_PAUSE");
            ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", code}})), "ok");
            h.send_line(request(1, "exchange_import", args));
            const int pauses = k.pause == 0 ? 1 : k.pause;
            for (int i = 1; i <= pauses; ++i) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!fs::exists(flag) && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ASSERT_TRUE(fs::exists(flag)) << "no pause " << i;
                if (i < pauses || k.pause == 0) fs::remove(flag);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(k.after_ms));
            kill(h.pid(), SIGKILL);
        }
        fs::remove(flag);

        auto db = open_directly(dir.path(), code);
        ASSERT_NE(db, nullptr);
        const auto left = file.held(*db);
        EXPECT_EQ(left.at("twice"), 0);
        EXPECT_EQ(left.at("unjournaled"), 0);
        if (k.pause > 0) {
            EXPECT_GT(left.at("patients"), 0);  // a batch was merged before the pause
        }

        HostProcess h(dir.path(), fmt::format("2026-12-17T11:{:02}:00", 2 * round + 1));
        ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", code}})), "ok");
        Json again = h.call("exchange_import", args);
        ASSERT_EQ(code_of(again), "ok") << again.dump();
        const std::map<std::string, std::int64_t> in_file = {{"patients", RoundFile::kPatients},
                                                             {"consultations", RoundFile::kPatients},
                                                             {"contacts", RoundFile::kSmall},
                                                             {"invoices", RoundFile::kSmall},
                                                             {"templates", RoundFile::kSmall}};
        const auto now = file.held(*db);
        for (const auto& [kind, n] : in_file) {
            EXPECT_EQ(again["ok"][kind + "_added"], n - left.at(kind)) << kind;
            EXPECT_EQ(again["ok"][kind + "_known"], left.at(kind)) << kind;
            EXPECT_EQ(now.at(kind), n) << kind;
        }
        EXPECT_EQ(now.at("twice"), 0);
        EXPECT_EQ(now.at("unjournaled"), 0);
        ASSERT_EQ(h.finish(), 0);
    }
}
