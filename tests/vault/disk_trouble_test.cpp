// A store on a disk that is full or read-only: the right code is never told
// it is wrong, no attempt is counted, nothing is changed, and what the user
// reads is French. The disks are small tmpfs mounts of the test's own (the
// tests run as root); without the right to mount, the tests are skipped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "practice.hpp"
#include "testkit.hpp"
#include "vault/store.hpp"

using namespace zuvi;
using testkit::HostProcess;
namespace fs = std::filesystem;

namespace {

const std::string kOpening = testkit::Practice::kOpening;
const std::string kPractitionerCode = "Gris-Perle-351";
const std::string kFullAtOpening = "Le disque est plein : libérez de la place, puis ouvrez de nouveau Talvero Zuvi.";
const std::string kReadOnlyAtOpening =
    "Le dossier des données est en lecture seule : rendez-le modifiable, puis ouvrez de nouveau Talvero Zuvi.";

// A tmpfs of 4 MiB mounted on a fresh folder, unmounted at the end.
class SmallDisk {
public:
    SmallDisk() {
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_ && ::umount2(dir_.path().c_str(), 0) != 0) (void)::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }
    fs::path data() const { return dir_.path() / "data"; }

    // Fills the disk, then gives back `room` bytes of it.
    void fill(off_t room) {
        const fs::path filler = dir_.path() / "filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::vector<char> block(1 << 16, 'x');
        off_t written = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) written += n;
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(::ftruncate(fd, written > room ? written - room : 0), 0);
        ::close(fd);
    }
    void empty() { fs::remove(dir_.path() / "filler"); }
    // Nothing may be open for writing on it.
    bool read_only(bool on) {
        return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0),
                       nullptr) == 0;
    }

private:
    testkit::TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

// Every file under `dir` with a digest of its content.
std::map<std::string, std::size_t> files_of(const fs::path& dir) {
    std::map<std::string, std::size_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = std::hash<std::string>{}(testkit::read_file(e.path()));
    return out;
}

// The names of the files that differ between two readings.
std::vector<std::string> changed(const std::map<std::string, std::size_t>& before,
                                 const std::map<std::string, std::size_t>& after) {
    std::vector<std::string> out;
    for (const auto& [name, digest] : after)
        if (!before.contains(name) || before.at(name) != digest) out.push_back(name);
    for (const auto& [name, digest] : before)
        if (!after.contains(name)) out.push_back(name + " (gone)");
    return out;
}

std::string code_of(const Json& r) { return r.contains("ok") ? "ok" : r["err"]["code"].get<std::string>(); }
std::string message_of(const Json& r) { return r.contains("err") ? r["err"]["message"].get<std::string>() : ""; }

}  // namespace

TEST(DiskTrouble, AFullDiskAtOpeningAndWhileWorkingIsToldSo) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.why_not();
    HostProcess h(disk.data(), "2026-03-10T10:15:00");
    ASSERT_TRUE(h.call("vault_create", {{"code", kOpening}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    const Json form = {{"display_name", "Camille Martin"}, {"role", "collaborateur"}, {"initials", "CM"},
                       {"patients_scope", "write"},        {"agenda_scope", "none"},   {"compta_scope", "own"}};
    Json made = h.call("practitioner_create", {{"input", form}, {"pin", kPractitionerCode}});
    ASSERT_EQ(code_of(made), "ok") << made.dump();
    ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", made["ok"]["id"]}})), "ok");
    ASSERT_EQ(code_of(h.call("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", "Leroy"}}}})), "ok");
    ASSERT_EQ(code_of(h.call("vault_lock")), "ok");
    const auto before = files_of(disk.data());

    // Room for the small files a counted failure writes, none for the store's
    // shared-memory file.
    disk.fill(8192);
    for (const std::string& code : {kOpening, kPractitionerCode}) {
        Json r = h.call("vault_unlock", {{"code", code}});
        EXPECT_EQ(code_of(r), "internal") << r.dump();
        EXPECT_EQ(message_of(r), kFullAtOpening);
    }
    Json status = h.call("vault_status");
    EXPECT_EQ(status["ok"]["state"], "locked");
    EXPECT_EQ(status["ok"]["lockoutSecs"], 0);
    disk.empty();
    EXPECT_EQ(changed(before, files_of(disk.data())), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(disk.data() / "lockout.json"));

    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kOpening}})), "ok");
    disk.fill(0);
    Json refused = h.call("patient_create", {{"input", {{"first_name", "Paul"}, {"last_name", "Martin"}}}});
    EXPECT_EQ(code_of(refused), "internal");
    EXPECT_EQ(message_of(refused),
              "Erreur de base de données : le disque est plein. Libérez de la place, puis recommencez.");
    disk.empty();
    // The refused file is not there; the next write is.
    ASSERT_EQ(code_of(h.call("patient_create", {{"input", {{"first_name", "Léa"}, {"last_name", "Roux"}}}})), "ok");
    Json list = h.call("patient_list", {{"query", nullptr}, {"recent", false}});
    ASSERT_EQ(code_of(list), "ok");
    std::vector<std::string> names;
    for (const Json& p : list["ok"]) names.push_back(p["first_name"]);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Paul"), 0);
    EXPECT_EQ(h.finish(), 0);
}

// In process: a host keeps files open on the folder, which could then not
// be made read-only.
TEST(DiskTrouble, AReadOnlyFolderAtOpeningIsToldSo) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.why_not();
    testkit::Practice practice("2026-03-10", disk.data());
    practice.add("CM", "write", kPractitionerCode);
    const auto now = static_cast<std::uint64_t>(testkit::Practice::kEpoch);
    CoreState& st = *practice.st;
    core::lock(st);
    const auto before = files_of(disk.data());

    ASSERT_TRUE(disk.read_only(true)) << std::strerror(errno);
    for (const std::string& code : {kOpening, kPractitionerCode}) {
        auto r = core::unlock(st, code, now);
        ASSERT_FALSE(r.ok()) << code;
        EXPECT_EQ(core::error_code(r.error()), std::string("internal"));
        EXPECT_EQ(core::error_message(r.error()), kReadOnlyAtOpening);
        EXPECT_EQ(core::vault_status(st, now).state, core::VaultState::Locked);
    }
    ASSERT_TRUE(disk.read_only(false)) << std::strerror(errno);
    EXPECT_EQ(changed(before, files_of(disk.data())), std::vector<std::string>{});
    EXPECT_EQ(core::vault_status(st, now).lockout_secs, 0u);
    EXPECT_TRUE(core::unlock(st, kOpening, now).ok());
}
