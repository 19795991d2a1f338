// The replacement of the live files, step by step through the file seam:
// every staged copy is flushed before the marker, the marker is written
// before the first rename and removed after the last; a failed copy leaves
// the live files whole; a failed rename is finished by the start-up step.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "backups/restore.hpp"
#include "backups/backup.hpp"
#include "base/fsio.hpp"
#include "vault/store.hpp"
#include "testkit.hpp"

using namespace zuvi;
using Op = fsio::FaultyFileSystem::Op;
namespace fs = std::filesystem;

namespace {

const std::string kName = "2026-01-05_100000_manuelle";

struct Folder {
    testkit::TempDir tmp;
    fs::path dir = tmp.path();
    fs::path backup = dir / "sauvegardes" / kName;
    Folder() {
        fs::create_directories(backup);
        testkit::write_file(dir / "talvero.db", "live-db");
        testkit::write_file(dir / "vault.json", "live-vault");
        testkit::write_file(dir / "talvero.db-wal", "live-wal");
        testkit::write_file(dir / "talvero.db-shm", "live-shm");
        testkit::write_file(dir / "lockout.json", R"({"failures":2,"last_failure_epoch":1700000000})");
        testkit::write_file(backup / "talvero.db", "backup-db");
        testkit::write_file(backup / "vault.json", "backup-vault");
        testkit::write_file(backup / "talvero.db-wal", "backup-wal");
    }
    std::string read(const char* f) const { return testkit::read_file(dir / f); }
    bool has(const char* f) const { return fs::exists(dir / f); }
};

void expect_backup_in_place(const Folder& f) {
    EXPECT_EQ(f.read("talvero.db"), "backup-db");
    EXPECT_EQ(f.read("vault.json"), "backup-vault");
    EXPECT_EQ(f.read("talvero.db-wal"), "backup-wal");
    EXPECT_EQ(f.read("vault.json.bak"), "backup-vault");
    for (const char* gone : {"talvero.db-shm", "lockout.json", "talvero.db.restoring", "vault.json.restoring",
                             "talvero.db-wal.restoring", backup::kRestoreMarker})
        EXPECT_FALSE(f.has(gone)) << gone;
}

std::ptrdiff_t first_index(const std::vector<fsio::FaultyFileSystem::Call>& calls, Op op, const std::string& name) {
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].op == op && calls[i].target.filename() == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

}  // namespace

TEST(RestoreFiles, MarkerFramesTheRenamesAndEveryCopyIsFlushedFirst) {
    Folder f;
    fsio::FaultyFileSystem faulty;
    fsio::ScopedFileSystem scope(faulty);
    auto done = backup::replace_live(f.dir, kName);
    ASSERT_TRUE(done.ok()) << backup::error_message(done.error());
    expect_backup_in_place(f);

    const auto calls = faulty.calls();
    const auto marker = first_index(calls, Op::Write, backup::kRestoreMarker);
    const auto first_rename = first_index(calls, Op::Rename, "talvero.db");
    const auto last_rename = first_index(calls, Op::Rename, "talvero.db-wal");
    const auto unmarked = first_index(calls, Op::Remove, backup::kRestoreMarker);
    ASSERT_GE(marker, 0);
    for (const char* staged : {"talvero.db.restoring", "vault.json.restoring", "talvero.db-wal.restoring"}) {
        const auto copied = first_index(calls, Op::Copy, staged);
        ASSERT_GE(copied, 0) << staged;
        EXPECT_LT(copied, marker) << staged;
    }
    // The staged names are flushed before the marker, the marker before the renames.
    bool dir_flushed = false;
    for (auto i = first_index(calls, Op::Copy, "talvero.db-wal.restoring"); i < marker; ++i)
        dir_flushed = dir_flushed || calls[static_cast<std::size_t>(i)].op == Op::SyncDir;
    EXPECT_TRUE(dir_flushed);
    EXPECT_EQ(calls[static_cast<std::size_t>(marker + 1)].op, Op::SyncDir);
    EXPECT_LT(marker, first_rename);
    EXPECT_LT(first_index(calls, Op::Rename, "vault.json"), last_rename);
    EXPECT_LT(last_rename, unmarked);
    ASSERT_LT(static_cast<std::size_t>(unmarked + 1), calls.size());
    EXPECT_EQ(calls[static_cast<std::size_t>(unmarked + 1)].op, Op::SyncDir);
}

TEST(RestoreFiles, AFailedCopyLeavesTheLiveFilesWhole) {
    for (const char* staged : {"talvero.db.restoring", "vault.json.restoring", "talvero.db-wal.restoring"}) {
        SCOPED_TRACE(staged);
        Folder f;
        fsio::FaultyFileSystem faulty;
        faulty.fail(Op::Copy, staged, ENOSPC, 3);
        fsio::ScopedFileSystem scope(faulty);
        auto done = backup::replace_live(f.dir, kName);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(backup::error_message(done.error()), "Erreur de restauration : le disque est plein");
        EXPECT_EQ(f.read("talvero.db"), "live-db");
        EXPECT_EQ(f.read("vault.json"), "live-vault");
        EXPECT_EQ(f.read("talvero.db-wal"), "live-wal");
        EXPECT_EQ(f.read("talvero.db-shm"), "live-shm");
        EXPECT_TRUE(f.has("lockout.json"));
        for (const char* gone : {"talvero.db.restoring", "vault.json.restoring", "talvero.db-wal.restoring",
                                 backup::kRestoreMarker})
            EXPECT_FALSE(f.has(gone)) << gone;
        // Nothing is left for the start-up step to finish.
        ASSERT_TRUE(backup::finish_pending(f.dir).ok());
        EXPECT_EQ(f.read("vault.json"), "live-vault");
    }
}

TEST(RestoreFiles, AFailedRenameIsFinishedAtTheNextStart) {
    for (const char* target : {"talvero.db", "vault.json", "talvero.db-wal"}) {
        SCOPED_TRACE(target);
        Folder f;
        {
            fsio::FaultyFileSystem faulty;
            faulty.fail(Op::Rename, target, EIO);
            fsio::ScopedFileSystem scope(faulty);
            auto done = backup::replace_live(f.dir, kName);
            ASSERT_FALSE(done.ok());
            EXPECT_EQ(backup::error_message(done.error()), "Erreur de restauration : erreur de lecture ou d'écriture du disque");
            EXPECT_TRUE(f.has(backup::kRestoreMarker));
        }
        ASSERT_TRUE(backup::finish_pending(f.dir).ok());
        expect_backup_in_place(f);
    }
}

TEST(RestoreFiles, StagedCopiesWithoutAMarkerAreDroppedAtStart) {
    Folder f;
    testkit::write_file(f.dir / "talvero.db.restoring", "half");
    fs::create_directories(f.dir / backup::kVerificationFolder);
    testkit::write_file(f.dir / backup::kVerificationFolder / "talvero.db", "copy");
    ASSERT_TRUE(backup::finish_pending(f.dir).ok());
    EXPECT_FALSE(f.has("talvero.db.restoring"));
    EXPECT_FALSE(f.has(backup::kVerificationFolder));
    EXPECT_EQ(f.read("talvero.db"), "live-db");
    EXPECT_EQ(f.read("talvero.db-wal"), "live-wal");
}

// A replacement cut off by a failed rename is completed by the next unlock
// in the same run: the restored pair opens, never the old key file beside
// the restored database.
TEST(RestoreFiles, TheNextUnlockCompletesAHalfDoneReplacement) {
    testkit::TempDir tmp;
    CoreState st(tmp.path(), testkit::fixed_clock("2026-03-10", "100000"));
    st.vault.kdf = KdfParams{1024, 1, 1};
    const std::string old_code = "Bleu-Cobalt-42", new_code = "Vert-Olive-1987";
    ASSERT_TRUE(core::create_vault(st, old_code).ok());
    ASSERT_TRUE(core::confirm_create(st).ok());
    auto made = core::backup_now(st);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(core::change_code(st, old_code, new_code, 1700000000).ok());
    {
        fsio::FaultyFileSystem faulty;
        faulty.fail(Op::Rename, "vault.json", EIO);
        fsio::ScopedFileSystem scope(faulty);
        auto r = core::backup_restore(st, made.value().name, old_code, 1700000000);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(core::error_message(r.error()), "Erreur de restauration : erreur de lecture ou d'écriture du disque");
    }
    EXPECT_EQ(core::error_code(core::unlock(st, new_code, 1700000000).error()), std::string("bad_code"));
    ASSERT_TRUE(core::unlock(st, old_code, 1700000000).ok());
    EXPECT_FALSE(fs::exists(tmp.path() / backup::kRestoreMarker));
}
