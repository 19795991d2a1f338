// The setup step, the local stamp and the instance lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "accounting.hpp"
#include "backup.hpp"
#include "startup.hpp"
#include "testkit.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

// The parent "share" does not exist beforehand, so setup has to create the whole path. A fresh
// start also has no session, nothing pending and no backup error.
TEST(Setup, CreatesThePrivateFolderWithItsParents) {
    testkit::TempDir tmp;
    const fs::path dir = tmp.path() / "share" / "app.talvero.zuvi";
    auto s = app::setup(dir, testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_TRUE(s.ok()) << s.error();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permissions: access
    // for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(s->state->data_dir, dir);
    EXPECT_EQ(s->state->vault.dir, dir);
    EXPECT_EQ(s->state->vault.kdf.m_kib, 65536u);
    EXPECT_EQ(s->state->vault.kdf.t, 4u);
    EXPECT_EQ(s->state->vault.kdf.p, 1u);
    EXPECT_FALSE(s->state->session.has_value());
    EXPECT_EQ(s->state->pending, nullptr);
    EXPECT_FALSE(s->state->backup_error.has_value());
}

// The two working folders disappear entirely, subfolders included, rather than being left empty.
// The database, the vault file, the backups and the exchange folder sit beside them and must
// survive each start.
TEST(Setup, EmptiesEnvoiAndExportsAndLeavesTheRest) {
    testkit::TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "envoi" / "sub");
    fs::create_directories(d / "exports" / "0123abcd");
    fs::create_directories(d / "sauvegardes" / "2026-12-16_090000_quotidienne");
    fs::create_directories(d / "echange");
    testkit::write_file(d / "envoi" / "Facture-1.pdf", "pdf");
    testkit::write_file(d / "envoi" / "sub" / "x.txt", "x");
    testkit::write_file(d / "exports" / "0123abcd" / "recettes.csv", "csv");
    testkit::write_file(d / "talvero.db", "db");
    testkit::write_file(d / "vault.json", "{}");
    testkit::write_file(d / "echange" / "a.talvero", "e");

    auto s = app::setup(d, testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(fs::exists(d / "envoi"));
    EXPECT_FALSE(fs::exists(d / "exports"));
    EXPECT_EQ(testkit::read_file(d / "talvero.db"), "db");
    EXPECT_EQ(testkit::read_file(d / "vault.json"), "{}");
    EXPECT_TRUE(fs::exists(d / "sauvegardes" / "2026-12-16_090000_quotidienne"));
    EXPECT_EQ(testkit::read_file(d / "echange" / "a.talvero"), "e");
}

// A file that cannot be deleted must not stop setup or keep the remaining files in place. Root
// bypasses the permissions this depends on, hence the skip.
TEST(Setup, WhatCannotBeRemovedStaysAndTheRestGoes) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    testkit::TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "envoi" / "held");
    testkit::write_file(d / "envoi" / "held" / "open.pdf", "x");
    testkit::write_file(d / "envoi" / "free.pdf", "x");
    fs::create_directories(d / "exports");
    ::chmod((d / "envoi" / "held").c_str(), 0500);
    // The folder is read-only during this call, so the file in it cannot be unlinked. Its mode is
    // restored before the first assertion, which could leave the test early and keep the temporary
    // folder from being deleted.
    auto s = app::setup(d, testkit::fixed_clock("2026-12-17", "101500"));
    ::chmod((d / "envoi" / "held").c_str(), 0700);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(fs::exists(d / "envoi" / "held" / "open.pdf"));
    EXPECT_FALSE(fs::exists(d / "envoi" / "free.pdf"));
    EXPECT_FALSE(fs::exists(d / "exports"));
}

TEST(Setup, ASecondProcessCannotTakeTheFolderNorClearIt) {
    testkit::TempDir tmp;
    auto first = app::setup(tmp.path(), testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_TRUE(first.ok());
    // The file is created after the first setup, which would have removed it. It then shows that
    // the second setup gives up on the lock before it clears anything.
    fs::create_directories(tmp.path() / "envoi");
    testkit::write_file(tmp.path() / "envoi" / "Facture-2.pdf", "pdf");
    // flock locks belong to the open file description: a second open in this
    // process conflicts exactly as another process would.
    auto second = app::setup(tmp.path(), testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "busy");
    EXPECT_TRUE(fs::exists(tmp.path() / "envoi" / "Facture-2.pdf"));
}

// The time zone belongs to the whole process, so it is set for this test and put back at the end,
// or later tests would see Paris time.
TEST(LocalStamp, OneReadingGivesDateAndSixDigitTime) {
    const char* old = std::getenv("TZ");
    // Copies the value at once, because the pointer from getenv may no longer be valid after
    // setenv.
    std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    // 2025-01-05 09:03:07 in Paris (UTC+1 in winter).
    auto s = core::stamp_of(1736064187);
    EXPECT_EQ(s.date, "2025-01-05");
    EXPECT_EQ(s.time, "090307");
    // The real clock gives no fixed value to compare, so only the form of its stamp is checked.
    auto now = app::local_stamp();
    EXPECT_TRUE(backup::make_stamp(now.date, now.time).has_value());
    // A variable that was absent is removed again, not set to an empty text.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Success means four, two and two digits with dashes, and six digits for the time. It does not
// mean that the day exists: month 13 and minute 61 pass, so a caller cannot use it to validate a
// date.
TEST(LocalStamp, MakeStampChecksOnlyTheForm) {
    struct Case {
        const char* date;
        const char* time;
        bool ok;
    };
    const Case cases[] = {
        {"2025-01-05", "090307", true},
        {"2025-13-45", "996199", true},  // no range check
        {"2025-1-05", "090307", false},
        {"25-01-05", "090307", false},
        {"2025-01-05-01", "090307", false},
        {"2025/01/05", "090307", false},
        {"2025-0a-05", "090307", false},
        {"2025-01-05", "09:03:07", false},
        {"2025-01-05", "09030", false},
        {"2025-01-05", "0903077", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::make_stamp(c.date, c.time).has_value(), c.ok) << c.date << " " << c.time;
}

// Unreadable parts do not raise an error: the year becomes 0, and the month and day become 1. A
// caller that must tell bad text from a date has to check it separately.
TEST(SplitDate, ReadsThreePartsWithDefaults) {
    auto a = accounting::split_date("2026-03-09");
    EXPECT_EQ(a.year, 2026);
    EXPECT_EQ(a.month, 3u);
    EXPECT_EQ(a.day, 9u);
    auto b = accounting::split_date("x-y-z");
    EXPECT_EQ(b.year, 0);
    EXPECT_EQ(b.month, 1u);
    EXPECT_EQ(b.day, 1u);
}
