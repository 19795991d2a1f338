// The host killed (SIGKILL) at random points while it writes: patient files,
// consultations, invoices, backups, exchange imports and changes of the
// opening code sent in flight. After each kill the store must open with the old or the new code
// (never neither), pass the integrity check, and hold every write that was
// answered before the kill; the invoice series stays without gaps.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "billing_host.hpp"
#include "db/db.hpp"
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
