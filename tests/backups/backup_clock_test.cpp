// Backups made while the clock is behind the newest ones, through the real
// host: the new backup is named as the oldest of its kind, yet the rotation
// that follows keeps it, and removes the oldest of the others instead.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;
namespace fs = std::filesystem;

namespace {

const std::string kCode = "Bleu-Cobalt-42";

void open_new_store(HostProcess& h) {
    ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
    ASSERT_TRUE(h.call("vault_confirm_create").contains("ok"));
}

// Names of one kind as the host lists them, newest first.
std::vector<std::string> listed(HostProcess& h, const std::string& kind) {
    const Json reply = h.call("backup_list");
    std::vector<std::string> out;
    for (const auto& e : reply["ok"])
        if (e["kind"] == kind) out.push_back(e["name"]);
    return out;
}

std::map<std::string, std::size_t> counts_per_kind(const fs::path& dir) {
    std::map<std::string, std::size_t> n;
    for (const auto& e : backup::list(dir)) ++n[e.kind];
    return n;
}

bool on_disk(const fs::path& dir, const std::string& name) {
    const auto folder = dir / "sauvegardes" / name;
    return fs::is_regular_file(folder / "talvero.db") && fs::is_regular_file(folder / "vault.json") &&
           fs::file_size(folder / "talvero.db") > 0;
}

// What the rotation leaves: the new backup plus the newest of the earlier
// ones up to the quota, the earlier ones in their order.
std::vector<std::string> kept_after(std::vector<std::string> earlier_newest_first, std::size_t quota,
                                   const std::string& made) {
    earlier_newest_first.resize(quota - 1);
    earlier_newest_first.push_back(made);
    return earlier_newest_first;
}

}  // namespace

TEST(BackupClock, AManualBackupUnderAClockSetBackIsKept) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:00:00");
    open_new_store(h);
    for (int minute = 0; minute < 14; ++minute) {
        h.set_clock(fmt::format("2026-03-10T10:{:02}:00", minute));
        ASSERT_TRUE(h.call("backup_now").contains("ok"));
    }
    const auto before = listed(h, "manuelle");
    ASSERT_EQ(before.size(), 14u);

    h.set_clock("2025-06-01T08:00:00");
    Json made = h.call("backup_now");
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string name = made["ok"]["name"];
    EXPECT_EQ(name.rfind("2025-06-01_0800", 0), 0u) << name;
    EXPECT_TRUE(on_disk(dir.path(), name));
    EXPECT_EQ(listed(h, "manuelle"), kept_after(before, 14, name));
    EXPECT_EQ(counts_per_kind(dir.path()), (std::map<std::string, std::size_t>{{"manuelle", 14}}));
}

TEST(BackupClock, APatientDeletionUnderAClockSetBackKeepsItsBackup) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:00:00");
    open_new_store(h);
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        Json r = h.call("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", fmt::format("P{}", i)}}}});
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        ids.push_back(r["ok"]["id"]);
    }
    for (int i = 0; i < 5; ++i) {
        h.set_clock(fmt::format("2026-03-10T11:{:02}:00", i));
        ASSERT_TRUE(h.call("patient_delete", {{"id", ids[static_cast<std::size_t>(i)]}}).contains("ok"));
    }
    const auto before = listed(h, "avant-suppression");
    ASSERT_EQ(before.size(), 5u);

    h.set_clock("2025-06-01T08:00:00");
    Json deleted = h.call("patient_delete", {{"id", ids.back()}});
    ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
    EXPECT_EQ(h.call("patient_get", {{"id", ids.back()}})["err"]["code"], "not_found");
    const auto after = listed(h, "avant-suppression");
    ASSERT_FALSE(after.empty());
    const std::string name = after.back();
    EXPECT_EQ(name.rfind("2025-06-01_0800", 0), 0u) << name;
    EXPECT_TRUE(on_disk(dir.path(), name));
    EXPECT_EQ(after, kept_after(before, 5, name));
    EXPECT_EQ(counts_per_kind(dir.path()), (std::map<std::string, std::size_t>{{"avant-suppression", 5}}));
}
