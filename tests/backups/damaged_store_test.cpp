// A store with one page zeroed, as a failing disk leaves it, through the
// real host: it keeps opening, but no copy of it ever becomes a backup or
// pushes a sound one out of the rotation, however many days of work follow;
// the backups' status says the data look damaged and names the newest sound
// backup, whose restore then puts the data back. A copy being checked after
// the unlock's reply holds nothing up, and a host killed during that check
// leaves no backup behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "db/db.hpp"
#include "replies.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;
using testkit::message_of;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "Bleu-Cobalt-42";
constexpr std::size_t kPage = 4096;

std::string day(int d) { return fmt::format("2026-03-{:02}T09:00:00", d); }

void open_new_store(HostProcess& h) {
    ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
}

// Enough files that the store spans many pages of patient rows.
void add_patients(HostProcess& h, int n) {
    const std::string history(600, 'h');
    for (int i = 0; i < n; ++i) {
        Json r = h.call("patient_create", {{"input",
                                            {{"first_name", "Anne"},
                                             {"last_name", fmt::format("Patient{:03}", i)},
                                             {"history_medical", history}}}});
        ASSERT_EQ(code_of(r), "ok") << r.dump();
    }
}

// A new day: the store is opened again, which makes that day's backup.
void open_on(HostProcess& h, const std::string& when) {
    ASSERT_EQ(code_of(h.call("vault_lock")), "ok");
    ASSERT_EQ(code_of(h.set_clock(when)), "ok");
    Json r = h.call("vault_unlock", {{"code", kCode}});
    ASSERT_EQ(code_of(r), "ok") << r.dump();
}

std::vector<std::string> listed(HostProcess& h) {
    const Json reply = h.call("backup_list");
    std::vector<std::string> out;
    for (const auto& e : reply["ok"]) out.push_back(e["name"]);
    return out;
}

// The folders of "sauvegardes" whose name ends with `suffix`.
std::vector<std::string> folders_ending(const fs::path& dir, std::string_view suffix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / backup::kFolder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(suffix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The database in `folder` passes the check a restore demands, opened on a
// copy so the reading changes nothing in place.
bool passes_integrity_check(const fs::path& folder, const keys::Key& key) {
    testkit::TempDir copy;
    for (const char* f : {"talvero.db", "talvero.db-wal"})
        if (fs::exists(folder / f)) fs::copy_file(folder / f, copy.path() / f);
    auto found = db::open_as_found(copy.path() / "talvero.db", key.span());
    return found.ok() && db::integrity_check(*found.value()).ok();
}

// Zeroes the page in the middle of the file, as a disk that lost it does.
void zero_middle_page(const fs::path& file) {
    const auto pages = fs::file_size(file) / kPage;
    ASSERT_GT(pages, 20u);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(pages / 2 * kPage));
    const std::string zeros(kPage, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(f.good());
}

// A store made on day 1 with one manual backup, its host ended; the
// backup's name.
std::string store_with_one_backup(const fs::path& dir) {
    HostProcess h(dir, day(1));
    open_new_store(h);
    Json made = h.call("backup_now");
    EXPECT_EQ(code_of(made), "ok") << made.dump();
    EXPECT_EQ(h.finish(), 0);
    return made["ok"].value("name", "");
}

std::string request(const std::string& id, const std::string& cmd, const Json& args = Json::object()) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// The host's lines until the reply with `id`.
Json reply_to(HostProcess& h, const std::string& id) {
    for (;;) {
        Json line = h.read_line();
        if (line.is_null() || line.value("id", Json(nullptr)) == id) return line;
    }
}

// A host whose backups stop before their check until the flag file goes.
struct PausedHost {
    fs::path flag;
    std::unique_ptr<HostProcess> host;
    PausedHost(const fs::path& dir, const std::string& clock) : flag(dir / "backup-pause.backup-check") {
        ::setenv("ZUVI_TEST_BACKUP_PAUSE", "backup-check", 1);
        host = std::make_unique<HostProcess>(dir, clock);
        ::unsetenv("ZUVI_TEST_BACKUP_PAUSE");
    }
    // False when the backup never reached its check within a minute (a
    // hang guard only).
    bool wait_until_paused() const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!fs::exists(flag)) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Sends an unlock, which makes the day's backup: answered while its
    // copy waits for its check.
    void unlock_and_pause() const {
        host->send_line(request("u", "vault_unlock", {{"code", kCode}}));
        ASSERT_TRUE(wait_until_paused());
        EXPECT_EQ(code_of(reply_to(*host, "u")), "ok");
    }
};

}  // namespace

TEST(DamagedStore, DaysOfWorkOnAZeroedPageNeverPushTheSoundBackupsOut) {
    testkit::TempDir dir;
    const fs::path store = dir.path() / "talvero.db";
    Json sound_patients;
    std::vector<std::string> sound;
    {
        HostProcess h(dir.path(), day(1));
        ASSERT_NO_FATAL_FAILURE(open_new_store(h));
        ASSERT_NO_FATAL_FAILURE(add_patients(h, 150));
        for (int d = 2; d <= 4; ++d) ASSERT_NO_FATAL_FAILURE(open_on(h, day(d)));
        ASSERT_EQ(code_of(h.call("backup_now")), "ok");
        sound_patients = h.call("patient_list")["ok"];
        sound = listed(h);
        ASSERT_EQ(sound.size(), 4u);  // three daily ones and the manual one
        ASSERT_EQ(h.call("backup_status")["ok"]["damaged"], Json(nullptr));
        ASSERT_EQ(h.finish(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(zero_middle_page(store));
    auto key = keys::unlock_with_code(VaultConfig{dir.path(), KdfParams{}}, kCode);
    ASSERT_TRUE(key.ok());
    ASSERT_FALSE(passes_integrity_check(dir.path(), key.value())) << "the fixture is not damaged";

    HostProcess h(dir.path(), day(4));
    Json opened = h.call("vault_unlock", {{"code", kCode}});
    ASSERT_EQ(code_of(opened), "ok") << opened.dump();
    // Fifteen days of work, one more than the daily backups kept.
    for (int d = 5; d <= 19; ++d) {
        SCOPED_TRACE(day(d));
        ASSERT_NO_FATAL_FAILURE(open_on(h, day(d)));
        (void)h.call("patient_create", {{"input", {{"first_name", "Jour"}, {"last_name", fmt::format("J{}", d)}}}});
        EXPECT_EQ(listed(h), sound);
        const Json status = h.call("backup_status")["ok"];
        EXPECT_EQ(status["error"], Json(nullptr)) << status.dump();
        ASSERT_TRUE(status["damaged"].is_object()) << status.dump();
        EXPECT_EQ(status["damaged"]["sound"]["name"], sound.front()) << status.dump();
        EXPECT_EQ(status["damaged"]["message"],
                  fmt::format("Vos données semblent endommagées : la copie du {}/03/2026 à 09 h 00 n'a pas passé le "
                              "contrôle d'intégrité. Elle est mise à part et ne remplace aucune sauvegarde. La "
                              "dernière sauvegarde saine est celle du 04/03/2026 à {} h {} : restaurez-la (Réglages, "
                              "rubrique Sauvegardes, ou « Restaurer une sauvegarde » sur l'écran d'ouverture) avec le "
                              "code qu'elle avait à cette date.",
                              fmt::format("{:02}", d), sound.front().substr(11, 2), sound.front().substr(13, 2)));
        EXPECT_EQ(status["last"]["name"], sound.front());
    }
    // Made by hand, the copy is refused with the same words and takes no place either.
    Json manual = h.call("backup_now");
    EXPECT_EQ(code_of(manual), "backup");
    EXPECT_TRUE(message_of(manual).starts_with("Vos données semblent endommagées : la copie du 19/03/2026"))
        << manual.dump();
    EXPECT_EQ(listed(h), sound);

    // Only the newest damaged copy of each kind stays, set apart, and none is
    // restored: not under its own name, nor under a backup's.
    EXPECT_EQ(folders_ending(dir.path(), ".endommagee").size(), 2u);
    const auto apart = folders_ending(dir.path(), "_quotidienne.endommagee");
    ASSERT_EQ(apart.size(), 1u);
    EXPECT_TRUE(apart[0].starts_with("2026-03-19_09")) << apart[0];
    const auto manual_apart = folders_ending(dir.path(), "_manuelle.endommagee");
    ASSERT_EQ(manual_apart.size(), 1u);
    EXPECT_TRUE(manual_apart[0].starts_with("2026-03-19_09")) << manual_apart[0];
    EXPECT_TRUE(folders_ending(dir.path(), ".tmp").empty());
    Json by_apart_name = h.call("backup_restore", {{"name", apart[0]}, {"code", kCode}});
    EXPECT_EQ(code_of(by_apart_name), "backup");
    EXPECT_EQ(message_of(by_apart_name), "Nom de sauvegarde invalide.");
    const std::string renamed = apart[0].substr(0, apart[0].size() - std::string_view(".endommagee").size());
    fs::rename(dir.path() / backup::kFolder / apart[0], dir.path() / backup::kFolder / renamed);
    Json by_backup_name = h.call("backup_restore", {{"name", renamed}, {"code", kCode}});
    EXPECT_EQ(code_of(by_backup_name), "backup") << by_backup_name.dump();
    EXPECT_EQ(h.call("vault_status")["ok"]["state"], "unlocked");
    fs::remove_all(dir.path() / backup::kFolder / renamed);

    // The newest sound backup comes back, and with it the files of that day.
    Json restored = h.call("backup_restore", {{"name", sound.front()}, {"code", kCode}});
    ASSERT_EQ(code_of(restored), "ok") << restored.dump();
    EXPECT_EQ(h.call("vault_status")["ok"]["state"], "locked");
    EXPECT_EQ(h.call("backup_status")["ok"]["damaged"], Json(nullptr));
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
    EXPECT_EQ(h.call("patient_list")["ok"], sound_patients);
    const auto after = listed(h);
    EXPECT_TRUE(std::includes(after.rbegin(), after.rend(), sound.rbegin(), sound.rend()));
    // The restored store's own daily backup, sound.
    EXPECT_TRUE(after.front().starts_with("2026-03-19_09") && after.front().ends_with("_quotidienne")) << after.front();
    EXPECT_EQ(h.call("backup_status")["ok"]["damaged"], Json(nullptr));
    ASSERT_EQ(h.finish(), 0);
    EXPECT_TRUE(passes_integrity_check(dir.path(), key.value()));
}

TEST(DamagedStore, TheDailyCopyIsCheckedAfterTheUnlocksReplyAndAKillThenLeavesNoBackup) {
    testkit::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(store_with_one_backup(dir.path()));
    {
        PausedHost p(dir.path(), day(2));
        HostProcess& h = *p.host;
        // The unlock is answered while its copy waits for its check, and so
        // is a lock: neither waits for it.
        ASSERT_NO_FATAL_FAILURE(p.unlock_and_pause());
        h.send_line(request("l", "vault_lock"));
        EXPECT_EQ(code_of(reply_to(h, "l")), "ok");
        kill(h.pid(), SIGKILL);
    }
    // The killed copy is no backup; the next one clears it away, and the
    // day's daily backup is made at the next opening.
    EXPECT_EQ(folders_ending(dir.path(), "_quotidienne.tmp").size(), 1u);
    {
        HostProcess h(dir.path(), day(2));
        EXPECT_EQ(listed(h).size(), 1u);
        ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kCode}})), "ok");
        const auto now = listed(h);
        ASSERT_EQ(now.size(), 2u);
        EXPECT_TRUE(now.front().starts_with("2026-03-02_09") && now.front().ends_with("_quotidienne")) << now.front();
        EXPECT_TRUE(folders_ending(dir.path(), ".tmp").empty());
        ASSERT_EQ(h.finish(), 0);
    }
}

TEST(DamagedStore, ARestoreSentDuringTheDailyCheckWaitsForIt) {
    testkit::TempDir dir;
    const std::string first = store_with_one_backup(dir.path());
    PausedHost p(dir.path(), day(2));
    HostProcess& h = *p.host;
    ASSERT_NO_FATAL_FAILURE(p.unlock_and_pause());
    h.send_line(request("r", "backup_restore", {{"name", first}, {"code", kCode}}));
    fs::remove(p.flag);
    // The restore's own backup pauses in turn, once the daily one is named:
    // a restore that did not wait would have paused beside it and gone on
    // with it.
    ASSERT_TRUE(p.wait_until_paused());
    EXPECT_EQ(folders_ending(dir.path(), "_quotidienne").size(), 1u);
    fs::remove(p.flag);
    Json r = reply_to(h, "r");
    EXPECT_EQ(code_of(r), "ok") << r.dump();
    EXPECT_EQ(h.call("vault_status")["ok"]["state"], "locked");
    ASSERT_EQ(h.finish(), 0);
}
