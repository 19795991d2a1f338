// The backup store: names, creation through a temporary folder, listing,
// rotation, and the entries that back up the open store.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "base/fsio.hpp"
#include "db/db.hpp"
#include "testkit.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

namespace {

// A fixed key, so a store written in one step can be opened again in a later one. Byte i is i * 7
// + 1, from 1 up to 31 * 7 + 1 = 218, so the cast to a byte loses nothing.
std::array<std::uint8_t, 32> test_key() {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
}

// A data folder with a real encrypted store and a key file.
struct Live {
    // Declared before db on purpose: members are destroyed in reverse order, so the store is
    // closed while its folder is still there.
    testkit::TempDir dir;
    std::unique_ptr<db::Db> db;
    // Fatal assertions do not compile in a constructor, hence EXPECT_TRUE. The message is picked
    // with a condition because error() has a meaning only when the opening failed.
    Live() {
        auto k = test_key();
        auto opened = db::open(dir.path() / "talvero.db", k, true, nullptr);
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : db::error_message(opened.error()));
        db = std::move(opened.value());
        // The content does not matter to these tests, but the file must exist: backup::create
        // refuses a data folder without vault.json.
        testkit::write_file(dir.path() / "vault.json", "{\"k\": 1}");
    }
    const fs::path& path() const { return dir.path(); }
};

// Dereferences the result unchecked, so callers must pass a well-formed date and a six-digit time,
// such as "2025-03-14" and "093012".
LocalStamp stamp(const char* date, const char* time) { return *backup::make_stamp(date, time); }

// Live files of a data folder, with a log worth copying.
void write_live_files(const fs::path& data) {
    // Plain text, not a real store: good enough for backups made with a null key, which are not
    // opened for checking. Tests that pass a key need Live instead.
    testkit::write_file(data / "talvero.db", "db");
    testkit::write_file(data / "vault.json", "v");
    testkit::write_file(data / "talvero.db-wal", "frames");
}

using Op = fsio::FaultyFileSystem::Op;

// Writes the folder directly, without backup::create, so that a test can plant names and dates the
// store itself would not produce. Without the key file the folder is an incomplete backup, which
// backup::list skips.
void make_backup_folder(const fs::path& data, const std::string& name, bool with_vault = true) {
    fs::create_directories(data / "sauvegardes" / name);
    testkit::write_file(data / "sauvegardes" / name / "talvero.db", "db");
    if (with_vault) testkit::write_file(data / "sauvegardes" / name / "vault.json", "v");
}

}  // namespace

TEST(BackupNames, KindWordsParseOnlyInTheirCanonicalForm) {
    struct Case {
        const char* word;
        bool ok;
    };
    // A migration kind needs exactly two numbers that fit 32 unsigned bits: 4294967295 passes and
    // 4294967296 does not. Their order is not checked, as 4294967295-1 shows, and a leading plus
    // is accepted here. Case matters, and the empty word is no kind.
    const Case cases[] = {
        {"quotidienne", true},          {"manuelle", true},
        {"avant-restauration", true},   {"avant-suppression", true},
        {"avant-migration-35-36", true}, {"avant-migration-+3-4", true},
        {"avant-migration-35", false},  {"avant-migration--36", false},
        {"avant-migration-1-2-3", false}, {"avant-migration-1-4294967296", false},
        {"avant-migration-4294967295-1", true}, {"Quotidienne", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::parse_kind(c.word).has_value(), c.ok) << c.word;

    EXPECT_EQ(backup::kind_name(BackupKind::before_migration(35, 36)), "avant-migration-35-36");
    EXPECT_TRUE(backup::parse_folder_name("2025-03-14_093012_quotidienne").has_value());
    EXPECT_TRUE(backup::parse_folder_name("2025-03-14_093012_avant-migration-35-36").has_value());
    // Folder names are stricter than kind words: "+3-4" is accepted by parse_kind above, but a
    // plus or a leading zero in a folder name is refused. One backup thus has one spelling on
    // disk.
    EXPECT_FALSE(backup::parse_folder_name("2025-03-14_093012_avant-migration-035-36").has_value());
    EXPECT_FALSE(backup::parse_folder_name("2025-03-14_093012_avant-migration-+35-36").has_value());
    EXPECT_FALSE(backup::parse_folder_name("2025-03-14_093012_quotidienne.tmp").has_value());
    EXPECT_FALSE(backup::parse_folder_name("2025-3-14_093012_quotidienne").has_value());
    EXPECT_FALSE(backup::parse_folder_name("2025-03-14_0930_quotidienne").has_value());
    EXPECT_FALSE(backup::parse_folder_name("2025-03-14_093012_Manuelle").has_value());
    EXPECT_FALSE(backup::parse_folder_name("2025-03-14_093012").has_value());
}

TEST(BackupStore, AnEmptyStoreListsNothingAndTheFirstBackupCreatesIt) {
    Live live;
    EXPECT_TRUE(backup::list(live.path()).empty());
    EXPECT_FALSE(backup::has_today(live.path(), "2025-03-14"));
    // Rotation runs here without a store folder: it must neither fail nor create one.
    backup::prune(live.path());
    EXPECT_FALSE(fs::exists(live.path() / "sauvegardes"));

    // The two null arguments leave out the preparation step, which would run before the copy, and
    // the key, which would have the copy opened and checked.
    auto made = backup::create(live.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::daily(), nullptr);
    ASSERT_TRUE(made.ok()) << backup::error_message(made.error());
    EXPECT_EQ(made->name, "2025-03-14_093012_quotidienne");
    EXPECT_EQ(made->date, "2025-03-14");
    EXPECT_EQ(made->time, "093012");
    EXPECT_EQ(made->kind, "quotidienne");
    // The size counts the key file along with the store, not the store alone.
    EXPECT_EQ(made->size_bytes, fs::file_size(live.path() / "talvero.db") + fs::file_size(live.path() / "vault.json"));
    EXPECT_TRUE(backup::has_today(live.path(), "2025-03-14"));
    // The day to look for comes from the caller, so the answer depends on the folder names and not
    // on the machine's clock.
    EXPECT_FALSE(backup::has_today(live.path(), "2025-03-15"));
    // Compared as text rather than as values, so the order of the members and the spelling of
    // sizeBytes are fixed too.
    EXPECT_EQ(backup::entry_json(*made).dump(),
              R"({"name":"2025-03-14_093012_quotidienne","date":"2025-03-14","time":"093012","kind":"quotidienne","sizeBytes":)" +
                  std::to_string(made->size_bytes) + "}");
}

TEST(BackupStore, TheSameKindInTheSameSecondCollides) {
    Live live;
    const auto s = stamp("2025-03-14", "093012");
    ASSERT_TRUE(backup::create(live.path(), nullptr, s, BackupKind::manual(), nullptr).ok());
    auto again = backup::create(live.path(), nullptr, s, BackupKind::manual(), nullptr);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(backup::error_message(again.error()), "Cette sauvegarde existe déjà.");
    // The name is made of date, time and kind, so another kind in the same second gets a different
    // folder and does not collide.
    EXPECT_TRUE(backup::create(live.path(), nullptr, s, BackupKind::daily(), nullptr).ok());
}

TEST(BackupStore, MissingLiveFilesAreNamedAndNothingIsCreated) {
    testkit::TempDir d;
    // Both files are missing here and the store file is the one named, so it is looked for first.
    // The key file is named once the store file exists.
    auto a = backup::create(d.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(backup::error_message(a.error()), "Fichier à sauvegarder introuvable : talvero.db");
    testkit::write_file(d.path() / "talvero.db", "x");
    auto b = backup::create(d.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(backup::error_message(b.error()), "Fichier à sauvegarder introuvable : vault.json");
    // The live files are checked before anything is written, so a refusal does not leave even an
    // empty store folder behind.
    EXPECT_FALSE(fs::exists(d.path() / "sauvegardes"));
}

TEST(BackupStore, TheLogIsCopiedOnlyWhenItHoldsSomething) {
    testkit::TempDir d;
    testkit::write_file(d.path() / "talvero.db", "db");
    testkit::write_file(d.path() / "vault.json", "v");
    // An empty log has nothing to add to the store file, so it is left out. The -shm file is an
    // index that SQLite can rebuild from the log, so it is left out whatever it holds.
    testkit::write_file(d.path() / "talvero.db-wal", "");
    testkit::write_file(d.path() / "talvero.db-shm", "shm");
    ASSERT_TRUE(backup::create(d.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr).ok());
    const auto first = d.path() / "sauvegardes" / "2025-03-14_093012_manuelle";
    EXPECT_FALSE(fs::exists(first / "talvero.db-wal"));
    EXPECT_FALSE(fs::exists(first / "talvero.db-shm"));
    // A log with content can hold committed changes that are not yet in the store file, and a copy
    // without it would lose them. The next backup is stamped one second later to get a free name.
    testkit::write_file(d.path() / "talvero.db-wal", "frames");
    ASSERT_TRUE(backup::create(d.path(), nullptr, stamp("2025-03-14", "093013"), BackupKind::manual(), nullptr).ok());
    EXPECT_EQ(testkit::read_file(d.path() / "sauvegardes" / "2025-03-14_093013_manuelle" / "talvero.db-wal"), "frames");
}

TEST(BackupStore, AFailedCopyLeavesNoBackupAndAFailedPreparationCopiesNothing) {
    Live live;
    // A file where the store folder should be: the system's error comes through.
    testkit::write_file(live.path() / "sauvegardes", "not a folder");
    auto blocked = backup::create(live.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().kind, BackupError::Kind::Io);
    // Tests the prefix alone: rfind with position 0 can match only at the start. What follows is
    // the system's own text, which is not fixed here.
    EXPECT_EQ(backup::error_message(blocked.error()).rfind("Erreur de sauvegarde : ", 0), 0u);
    fs::remove(live.path() / "sauvegardes");

    // The preparation step fails before any file is copied, and its database error must reach the
    // caller with its own text instead of becoming a disk error.
    auto refused = backup::create(
        live.path(), [] { return Result<void, DbError>(err(DbError::sqlite("disque plein"))); },
        stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(backup::error_message(refused.error()), "Erreur de base de données : disque plein");
    // The store folder itself is created before the preparation step, so it exists here; is_empty
    // would throw if it did not. What must be absent is a temporary folder.
    EXPECT_TRUE(fs::is_empty(live.path() / "sauvegardes"));
}

TEST(BackupStore, EveryCopyAndItsFolderReachTheDiskBeforeTheNameAppears) {
    testkit::TempDir d;
    write_live_files(d.path());
    // With no fault set, the calls go through to the real disk and are recorded in order, which
    // lets the test compare their positions.
    fsio::FaultyFileSystem recording;
    {
        fsio::ScopedFileSystem scope(recording);
        ASSERT_TRUE(backup::create(d.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr).ok());
    }
    const auto store = d.path() / "sauvegardes";
    const auto tmp = store / "2025-03-14_093012_manuelle.tmp";
    const auto final_dir = store / "2025-03-14_093012_manuelle";
    const auto calls = recording.calls();
    // Gives the position of the first matching call, or -1 if there is none. Since -1 is less than
    // any position, callers check for it before they use EXPECT_LT.
    auto index_of = [&](Op op, const fs::path& target) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].op == op && calls[i].target == target) return static_cast<long>(i);
        return -1L;
    };
    const long rename = index_of(Op::Rename, final_dir);
    ASSERT_GE(rename, 0);
    EXPECT_EQ(calls[static_cast<std::size_t>(rename)].from, tmp);
    const long tmp_synced = index_of(Op::SyncDir, tmp);
    ASSERT_GE(tmp_synced, 0);
    EXPECT_LT(tmp_synced, rename);
    // The new name is an entry of the store folder, so that folder must be flushed after the
    // rename or a power cut could lose the name. No separate check for -1 is needed: it would fail
    // this comparison.
    EXPECT_GT(index_of(Op::SyncDir, store), rename);
    // The store folder was itself just created inside the data folder, so its own entry has to be
    // on the disk as well.
    const long data_synced = index_of(Op::SyncDir, d.path());
    ASSERT_GE(data_synced, 0);
    EXPECT_LT(data_synced, rename);
    // Every file of the backup came through the flushing copy, before its folder's flush.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(final_dir)) {
        ++files;
        const auto name = entry.path().filename();
        // The files are listed from the final folder but were copied under the temporary name, so
        // the copy is looked up there.
        const long copied = index_of(Op::Copy, tmp / name);
        ASSERT_GE(copied, 0) << name;
        EXPECT_EQ(calls[static_cast<std::size_t>(copied)].from, d.path() / name);
        EXPECT_LT(copied, tmp_synced) << name;
    }
    // Store, key file and log. Without this count, the loop above would also pass on an empty
    // folder.
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(testkit::read_file(final_dir / "talvero.db"), "db");
}

TEST(BackupStore, AFailedFlushFailsTheBackupAndLeavesNoFolderUnderItsName) {
    struct Case {
        Op op;
        std::string name;  // file or folder whose flush fails
    };
    // All cases share one folder and one stamp, so each depends on the cleanup of the case before
    // it: a leftover would turn the next failure into a name collision.
    testkit::TempDir d;
    write_live_files(d.path());
    const Case cases[] = {
        {Op::Sync, "talvero.db"},
        {Op::Sync, "vault.json"},
        {Op::Sync, "talvero.db-wal"},
        {Op::SyncDir, "2025-03-14_093012_manuelle.tmp"},
        {Op::SyncDir, "sauvegardes"},
        {Op::SyncDir, d.path().filename().string()},
    };
    // In French, as the user reads it: never the system's English text.
    const std::string expected = "Erreur de sauvegarde : erreur de lecture ou d'écriture du disque";
    for (const auto& c : cases) {
        // A new one for each case, so that a single flush fails at a time.
        fsio::FaultyFileSystem faulty;
        faulty.fail(c.op, c.name, EIO);
        {
            fsio::ScopedFileSystem scope(faulty);
            auto made = backup::create(d.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr);
            ASSERT_FALSE(made.ok()) << c.name;
            EXPECT_EQ(made.error().kind, BackupError::Kind::Io) << c.name;
            EXPECT_EQ(backup::error_message(made.error()), expected) << c.name;
        }
        // The hard case is the flush of "sauvegardes": it comes after the rename, so the folder
        // already has its final name and must be taken away again.
        EXPECT_FALSE(fs::exists(d.path() / "sauvegardes" / "2025-03-14_093012_manuelle")) << c.name;
        EXPECT_FALSE(fs::exists(d.path() / "sauvegardes" / "2025-03-14_093012_manuelle.tmp")) << c.name;
        EXPECT_TRUE(backup::list(d.path()).empty()) << c.name;
    }
    EXPECT_EQ(testkit::read_file(d.path() / "talvero.db"), "db");
    // With the faults gone, the same stamp works, which shows that the failures did not use up the
    // name.
    EXPECT_TRUE(backup::create(d.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::manual(), nullptr).ok());
}

TEST(BackupStore, ListingSkipsIncompleteAndMisnamedFoldersNewestFirst) {
    testkit::TempDir d;
    make_backup_folder(d.path(), "2025-03-14_093012_quotidienne");
    make_backup_folder(d.path(), "2025-03-14_093012_manuelle");
    make_backup_folder(d.path(), "2025-03-15_080000_avant-suppression");
    make_backup_folder(d.path(), "2025-03-16_080000_quotidienne", /*with_vault=*/false);
    make_backup_folder(d.path(), "2025-3-16_080000_quotidienne");
    make_backup_folder(d.path(), "2025-03-16_0800_quotidienne");
    make_backup_folder(d.path(), "2025-03-16_080000_Quotidienne");
    make_backup_folder(d.path(), "2025-03-16_080000_manuelle.tmp");
    // Three of the eight folders count. The others lack the key file, have a one-digit month, have
    // a four-digit time, have a capital in the kind, or still end in .tmp.
    const auto l = backup::list(d.path());
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].name, "2025-03-15_080000_avant-suppression");
    // Two kinds from the same second are ordered by name, in descending order like the dates:
    // "quotidienne" comes before "manuelle".
    EXPECT_EQ(l[1].name, "2025-03-14_093012_quotidienne");
    EXPECT_EQ(l[2].name, "2025-03-14_093012_manuelle");
}

TEST(BackupStore, RotationKeepsEachKindsQuotaAndLeavesForeignFolders) {
    testkit::TempDir d;
    // Fifteen daily backups against a quota of 14, so the one of the 1st has to go.
    for (int day = 1; day <= 15; ++day) make_backup_folder(d.path(), fmt::format("2025-03-{:02}_090000_quotidienne", day));
    // Versions 30 to 35 give the days 01 to 06. Each pair of versions is a different kind word,
    // yet they share one quota of 5, so the oldest, 30-31, goes.
    for (int v = 30; v <= 35; ++v)
        make_backup_folder(d.path(), fmt::format("2025-04-{:02}_090000_avant-migration-{}-{}", v - 29, v, v + 1));
    // Older than every complete daily backup, but incomplete: it takes no place in the quota and
    // is not removed.
    make_backup_folder(d.path(), "2025-01-01_090000_quotidienne", /*with_vault=*/false);
    make_backup_folder(d.path(), "2025-05-01_090000_manuelle.tmp");
    backup::prune(d.path());
    const auto store = d.path() / "sauvegardes";
    EXPECT_FALSE(fs::exists(store / "2025-03-01_090000_quotidienne"));
    EXPECT_TRUE(fs::exists(store / "2025-03-02_090000_quotidienne"));
    EXPECT_FALSE(fs::exists(store / "2025-04-01_090000_avant-migration-30-31"));
    EXPECT_TRUE(fs::exists(store / "2025-04-02_090000_avant-migration-31-32"));
    EXPECT_TRUE(fs::exists(store / "2025-01-01_090000_quotidienne"));  // not a listed backup
    // A temporary folder that no running copy holds is a leftover, and rotation clears it.
    EXPECT_FALSE(fs::exists(store / "2025-05-01_090000_manuelle.tmp"));
    EXPECT_EQ(backup::list(d.path()).size(), 14u + 5u);
}

TEST(BackupStore, RotationNeverRemovesTheBackupsItIsToldToKeep) {
    testkit::TempDir d;
    for (int day = 1; day <= 15; ++day) make_backup_folder(d.path(), fmt::format("2025-03-{:02}_090000_manuelle", day));
    for (int day = 1; day <= 6; ++day)
        make_backup_folder(d.path(), fmt::format("2025-04-{:02}_090000_avant-suppression", day));
    // Made under a clock set back: the oldest name of its kind.
    make_backup_folder(d.path(), "2024-01-01_090000_manuelle");
    // Sixteen manual backups for 14 places: the two protected ones take two, and the 12 newest of
    // the rest, the 15th down to the 4th, fill the others. So the 2nd and 3rd go. Of the six
    // deletion backups, the protected 1st stays and the 2nd goes in its place.
    backup::prune(d.path(), {"2024-01-01_090000_manuelle", "2025-03-01_090000_manuelle",
                             "2025-04-01_090000_avant-suppression"});
    std::vector<std::string> manual, deletion;
    for (const auto& e : backup::list(d.path())) (e.kind == "manuelle" ? manual : deletion).push_back(e.name);
    // The kept ones take their places; the rest keep their newest-first order.
    std::vector<std::string> want_manual;
    for (int day = 15; day >= 4; --day) want_manual.push_back(fmt::format("2025-03-{:02}_090000_manuelle", day));
    want_manual.push_back("2025-03-01_090000_manuelle");
    want_manual.push_back("2024-01-01_090000_manuelle");
    EXPECT_EQ(manual, want_manual);
    const std::vector<std::string> want_deletion = {
        "2025-04-06_090000_avant-suppression", "2025-04-05_090000_avant-suppression",
        "2025-04-04_090000_avant-suppression", "2025-04-03_090000_avant-suppression",
        "2025-04-01_090000_avant-suppression"};
    EXPECT_EQ(deletion, want_deletion);
}

TEST(BackupStore, ADamagedCopyIsSetApartAndOnlyTheNewestOfItsKindStays) {
    Live live;
    const keys::Key key{test_key()};
    // Made and checked with the right key, this is the sound backup that the later failures must
    // point to.
    ASSERT_TRUE(backup::create(live.path(), nullptr, stamp("2025-03-14", "093012"), BackupKind::daily(), &key).ok());
    // The copy does not open under another key, as a damaged one would not.
    const keys::Key other{std::array<std::uint8_t, 32>{}};
    for (const char* time : {"100000", "110000"}) {
        auto made = backup::create(live.path(), nullptr, stamp("2025-03-15", time), BackupKind::daily(), &other);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().kind, BackupError::Kind::Damaged);
        // The error carries the name of the last sound backup. On the second pass it is still the
        // one of the 14th, so the damaged copy from the first pass does not count as sound.
        EXPECT_EQ(made.error().sound, "2025-03-14_093012_quotidienne");
    }
    auto manual = backup::create(live.path(), nullptr, stamp("2025-03-15", "120000"), BackupKind::manual(), &other);
    ASSERT_FALSE(manual.ok());
    EXPECT_EQ(backup::error_message(manual.error()),
              "Vos données semblent endommagées : la copie du 15/03/2025 à 12 h 00 n'a pas passé le contrôle "
              "d'intégrité. Elle est mise à part et ne remplace aucune sauvegarde. La dernière sauvegarde saine est "
              "celle du 14/03/2025 à 09 h 30 : restaurez-la (Réglages, rubrique Sauvegardes, ou « Restaurer une "
              "sauvegarde » sur l'écran d'ouverture) avec le code qu'elle avait à cette date.");
    const auto store = live.path() / "sauvegardes";
    // The second damaged daily copy replaced the first, so repeated failures do not pile up. The
    // manual one stays beside it because the limit of one applies to each kind.
    EXPECT_FALSE(fs::exists(store / "2025-03-15_100000_quotidienne.endommagee"));
    EXPECT_TRUE(fs::exists(store / "2025-03-15_110000_quotidienne.endommagee" / "talvero.db"));
    EXPECT_TRUE(fs::exists(store / "2025-03-15_120000_manuelle.endommagee" / "talvero.db"));
    const auto l = backup::list(live.path());
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].name, "2025-03-14_093012_quotidienne");
    // A damaged copy does not count as the day's backup.
    EXPECT_FALSE(backup::has_today(live.path(), "2025-03-15"));

    // With no sound backup left, the text says so.
    fs::remove_all(store / l[0].name);
    // The same failure with nothing sound to name: the text must not advise restoring a backup
    // that does not exist.
    auto alone = backup::create(live.path(), nullptr, stamp("2025-03-16", "090000"), BackupKind::daily(), &other);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(backup::error_message(alone.error()),
              "Vos données semblent endommagées : la copie du 16/03/2025 à 09 h 00 n'a pas passé le contrôle "
              "d'intégrité. Elle est mise à part et ne remplace aucune sauvegarde. Aucune sauvegarde saine n'a été "
              "trouvée : ne supprimez rien du dossier des données et faites-vous aider.");
}

TEST(BackupStore, ACopyBeingCheckedHoldsItsNameAndIsNoLeftover) {
    Live live;
    const keys::Key key{test_key()};
    const auto s = stamp("2025-03-14", "093012");
    const auto tmp = live.path() / "sauvegardes" / "2025-03-14_093012_quotidienne.tmp";
    {
        // Stops halfway: the files are in the temporary folder, not yet checked or renamed. The
        // returned object owns that folder and removes it when the block ends.
        auto copied = backup::copy(live.path(), nullptr, s, BackupKind::daily(), &key);
        ASSERT_TRUE(copied.ok());
        // The unfinished copy already counts as the day's backup, so a second one is not started
        // while it is being checked.
        EXPECT_TRUE(backup::has_today(live.path(), "2025-03-14"));
        auto again = backup::create(live.path(), nullptr, s, BackupKind::daily(), &key);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().kind, BackupError::Kind::AlreadyExists);
        // Rotation normally deletes .tmp folders, but it must spare one that a running copy still
        // holds.
        backup::prune(live.path());
        EXPECT_TRUE(fs::exists(tmp / "talvero.db"));
    }
    // Dropped unchecked: nothing of it stays, and the name is free again.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(backup::has_today(live.path(), "2025-03-14"));
    EXPECT_TRUE(backup::create(live.path(), nullptr, s, BackupKind::daily(), &key).ok());
}

TEST(BackupStore, TheMigrationStepBacksUpOnlyAnExistingVersionedFile) {
    Live live;
    const keys::Key key{test_key()};
    std::optional<db::MigrationBackup> ctx = db::MigrationBackup{live.path(), stamp("2025-03-14", "093012")};
    // Version 0 stands for a file with no schema yet, so there is nothing to save. The next call
    // has no backup context. Both succeed without making a backup.
    ASSERT_TRUE(backup::before_migration(ctx, live.db->conn(), 0, 36, key).ok());
    ASSERT_TRUE(backup::before_migration(std::nullopt, live.db->conn(), 35, 36, key).ok());
    EXPECT_TRUE(backup::list(live.path()).empty());

    auto made = backup::before_migration(ctx, live.db->conn(), 35, 36, key);
    ASSERT_TRUE(made.ok()) << db::error_message(made.error());
    auto l = backup::list(live.path());
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].name, "2025-03-14_093012_avant-migration-35-36");

    // Nothing written since, in the same second: an opening stopped after its
    // backup left it, and it is taken as this opening's own.
    ASSERT_TRUE(backup::before_migration(ctx, live.db->conn(), 35, 36, key).ok());
    EXPECT_EQ(backup::list(live.path()).size(), 1u);

    // The store changed since: that backup is not of these files.
    ASSERT_TRUE(db::execute(*live.db, "INSERT INTO settings (key, value) VALUES ('k', 'v')", {}).ok());
    // Same name again, but the row just inserted makes the existing backup out of date. Accepting
    // it would let the migration run without a copy of the current data, so the step fails
    // instead.
    auto again = backup::before_migration(ctx, live.db->conn(), 35, 36, key);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(db::error_message(again.error()),
              "La mise à jour de vos données a échoué : sauvegarde avant mise à jour impossible : Cette sauvegarde "
              "existe déjà. Vos données n'ont pas été modifiées.");
}

TEST(CoreBackup, NeedsAnOpenStoreAndRotatesAfterASuccess) {
    Live live;
    // The clock does not move, so both calls to backup_now below get the same stamp.
    CoreState st(live.path(), testkit::fixed_clock("2025-03-14", "093012"));
    auto locked = core::create_backup(st, BackupKind::manual(), stamp("2025-03-14", "093012"));
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().kind, core::CoreError::Kind::Locked);
    EXPECT_FALSE(fs::exists(live.path() / "sauvegardes"));

    st.session.emplace();
    // The store passes from live to the session, and live.db is null from here on. Since st is
    // declared after live, it is destroyed first, and the store closes before its folder goes.
    st.session->db = std::move(live.db);
    st.session->key = test_key();
    ASSERT_TRUE(db::execute(*st.session->db, "CREATE TABLE t (x INTEGER)", {}).ok());
    ASSERT_TRUE(db::execute(*st.session->db, "INSERT INTO t VALUES (42)", {}).ok());
    // Sixteen older manual backups plus the new one make 17, so rotation has to remove the three
    // oldest to get back to 14.
    for (int i = 0; i < 16; ++i)
        make_backup_folder(live.path(), fmt::format("2025-02-{:02}_090000_manuelle", i + 1));
    auto made = core::backup_now(st);
    ASSERT_TRUE(made.ok()) << core::error_message(made.error());
    EXPECT_EQ(made->name, "2025-03-14_093012_manuelle");
    // Rotation ran: 14 manual backups remain, the new one among them.
    EXPECT_EQ(backup::list(live.path()).size(), 14u);
    // The second call collides with the first one's name, and the error keeps the backup's own
    // text under the code "backup".
    auto twice = core::backup_now(st);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(core::error_code(twice.error()), std::string("backup"));
    EXPECT_EQ(core::error_message(twice.error()), "Cette sauvegarde existe déjà.");

    // The checkpoint put the row into the copied file: it opens with the key alone.
    auto k = test_key();
    // Opens the copied store file directly, without creating it if absent, to prove that the
    // backup can be read and not just that it exists.
    auto copy = db::open(live.path() / "sauvegardes" / made->name / "talvero.db", k, false, nullptr);
    ASSERT_TRUE(copy.ok());
    auto rows = db::query(*copy.value(), "SELECT x FROM t", {});
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["x"], 42);
}
