// The setup step, the local stamp and the instance lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fsutil.hpp"
#include <vector>
#include <ctime>

#include "accounting/accounting.hpp"
#include "backups/backup.hpp"
#include "startup.hpp"
#include "testkit.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

// Two levels under the temporary folder are missing here, so setup has to create the parent
// "share" as well as the data folder itself.
TEST(Setup, CreatesThePrivateFolderWithItsParents) {
    testkit::TempDir tmp;
    const fs::path dir = tmp.path() / "share" / "app.talvero.zuvi";
    auto s = app::setup(dir, testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_TRUE(s.ok()) << s.error();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // st_mode also carries the file type bits, so the mask keeps the permissions alone. A folder
    // made with default permissions under a usual umask of 022 would read 0755 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(s->state->data_dir, dir);
    EXPECT_EQ(s->state->vault.dir, dir);
    // These three expectations pin the key derivation cost that setup hands to the vault: 65536
    // KiB is 64 MiB. A change of the defaults has to be made here too.
    EXPECT_EQ(s->state->vault.kdf.m_kib, 65536u);
    EXPECT_EQ(s->state->vault.kdf.t, 4u);
    EXPECT_EQ(s->state->vault.kdf.p, 1u);
    EXPECT_FALSE(s->state->session.has_value());
    EXPECT_EQ(s->state->pending, nullptr);
    EXPECT_FALSE(s->state->backup_error.has_value());
}

// Puts files at the top and in subfolders of both swept folders, since the sweep has to be
// recursive and take the folders themselves. The files that stay are compared by content, so one
// emptied or rewritten in place would show as well as one deleted.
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

namespace {
// Makes a file impossible to remove, even for root where the file system
// allows it (the immutable flag), else by a read-only folder. Undone on exit.
class Unremovable {
public:
    // Root is not stopped by permission bits, so it needs the inode flag, which is set through an
    // open descriptor. The outcome is only recorded: the caller must ask ok() before relying on
    // the hold.
    explicit Unremovable(const fs::path& file) : file_(file) {
        if (::geteuid() == 0) {
            int fd = ::open(file.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                // The flags are read first and the new bit added to them, because FS_IOC_SETFLAGS
                // replaces the whole set.
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0) ::close(fd);
            ok_ = immutable_;
        } else {
            // Removing a file needs write permission on its folder, not on the file. 0500 takes
            // that away but keeps read and search, so the test can still look the file up.
            ok_ = ::chmod(file.parent_path().c_str(), 0500) == 0;
        }
    }
    // Picks the undo by immutable_, which is true only if the flag was really set.
    ~Unremovable() {
        if (immutable_) {
            int fd = ::open(file_.c_str(), O_RDONLY);
            // An immutable file can still be opened for reading, which is enough to change its
            // flags; opening it for writing would be refused.
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        } else {
            ::chmod(file_.parent_path().c_str(), 0700);
        }
    }
    bool ok() const { return ok_; }

private:
    fs::path file_;
    bool immutable_ = false;
    bool ok_ = false;
};
}  // namespace

// The held file sits one level down, next to a free file and a second swept folder. One failed
// removal must therefore neither end the sweep nor make setup fail.
TEST(Setup, WhatCannotBeRemovedStaysAndTheRestGoes) {
    testkit::TempDir tmp;
    const fs::path d = tmp.path();
    fs::create_directories(d / "envoi" / "held");
    testkit::write_file(d / "envoi" / "held" / "open.pdf", "x");
    testkit::write_file(d / "envoi" / "free.pdf", "x");
    fs::create_directories(d / "exports" / "abc");
    testkit::write_file(d / "exports" / "abc" / "recettes.csv", "x");
    {
        // The inner block ends the hold while tmp still exists, so the tree is removable again by
        // the time tmp is destroyed. This also happens when the skip below returns early.
        Unremovable held(d / "envoi" / "held" / "open.pdf");
        if (!held.ok()) GTEST_SKIP() << "this file system cannot hold a file in place";
        auto s = app::setup(d, testkit::fixed_clock("2026-12-17", "101500"));
        ASSERT_TRUE(s.ok());
        EXPECT_TRUE(fs::exists(d / "envoi" / "held" / "open.pdf"));
        EXPECT_FALSE(fs::exists(d / "envoi" / "free.pdf"));
        EXPECT_FALSE(fs::exists(d / "exports"));
    }
}

TEST(Setup, ASecondProcessCannotTakeTheFolderNorClearIt) {
    testkit::TempDir tmp;
    // first has to stay alive to the end of the test, as it holds the lock that the second call
    // runs into.
    auto first = app::setup(tmp.path(), testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_TRUE(first.ok());
    // Written only after the first setup, whose own sweep would have removed it. That it survives
    // shows the refused call stops before clearing anything.
    fs::create_directories(tmp.path() / "envoi");
    testkit::write_file(tmp.path() / "envoi" / "Facture-2.pdf", "pdf");
    // flock locks belong to the open file description: a second open in this
    // process conflicts exactly as another process would.
    auto second = app::setup(tmp.path(), testkit::fixed_clock("2026-12-17", "101500"));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "busy");
    EXPECT_TRUE(fs::exists(tmp.path() / "envoi" / "Facture-2.pdf"));
}

// The window shows this text to a user started from the menu: it says why in
// French, never the system's English, and leaves what stands there alone.
TEST(Setup, AFolderThatCannotServeIsRefusedInFrench) {
    struct Case {
        const char* what;
        const char* below;  // the data folder, under the temporary folder
        const char* why;
    };
    const Case cases[] = {
        {"a file where the data folder goes", "share/app.talvero.zuvi", "une partie du chemin n'est pas un dossier"},
        {"a file among its parents", "share/app.talvero.zuvi/x", "une partie du chemin n'est pas un dossier"},
    };
    // Each case gets a fresh folder holding a plain file named app.talvero.zuvi. The first case
    // asks for that very path, the second for a folder beneath it, and both must give the same
    // message.
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        fs::create_directories(tmp.path() / "share");
        testkit::write_file(tmp.path() / "share" / "app.talvero.zuvi", "not a folder");
        auto s = app::setup(tmp.path() / c.below, testkit::fixed_clock("2026-12-17", "101500"));
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.error(), c.why) << c.what;
        EXPECT_EQ(testkit::read_file(tmp.path() / "share" / "app.talvero.zuvi"), "not a folder") << c.what;
    }
}

// A full disk and an exhausted quota share one message, as the user sees the same thing. EXDEV
// stands for the errors without a text of their own; its number on Linux is 18.
TEST(FolderErrorText, TheCommonCausesAreSaidInFrench) {
    struct Case {
        int error;
        const char* text;
    };
    const Case cases[] = {
        {EROFS, "le disque est en lecture seule"},
        {EACCES, "ce compte n'a pas le droit d'y lire et d'y écrire"},
        {ENOSPC, "le disque est plein"},
        {EDQUOT, "le disque est plein"},
        {ENOTDIR, "une partie du chemin n'est pas un dossier"},
    };
    for (const auto& c : cases) EXPECT_EQ(fsutil::error_text(c.error), c.text) << c.error;
    // A rare one still names itself, by its number alone.
    EXPECT_EQ(fsutil::error_text(EXDEV), "erreur du système n° 18");
}

// The desktop program paints on the CPU unless a render node can be opened.
TEST(GpuReachable, OnlyAnOpenableRenderNodeCounts) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool reachable;
    };
    // An empty list leaves the dri folder missing, while "." creates it with nothing inside. The
    // nodes are plain files, so the cases rest on names and on being able to open them. renderD129
    // shows that the number 128 is not required.
    const std::vector<Case> cases = {
        {"no folder", {}, false},
        {"an empty folder", {"."}, false},
        {"a display node alone", {"card0"}, false},
        {"a render node", {"card0", "renderD128"}, true},
        {"a render node among others", {"by-path", "renderD129"}, true},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        const fs::path dri = tmp.path() / "dri";
        for (const auto& f : c.files) {
            // Done inside the loop so that the case without entries never creates the folder.
            fs::create_directories(dri);
            if (f != ".") std::ofstream(dri / f).put('x');
        }
        EXPECT_EQ(app::gpu_reachable(dri), c.reachable) << c.what;
    }
}

// TZ belongs to the whole process, so it is put back at the end, or unset if it was absent. The
// checks in between are EXPECT, not ASSERT, because an early return would leave Paris time to the
// tests that follow.
TEST(LocalStamp, OneReadingGivesDateAndSixDigitTime) {
    const char* old = std::getenv("TZ");
    // Copied at once, since the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    // 2025-01-05 09:03:07 in Paris (UTC+1 in winter).
    auto s = core::stamp_of(1736064187);
    // 1736064187 is 08:03:07 UTC, so the expected 09 proves the local zone was applied, and its
    // leading zero that the hour is padded.
    EXPECT_EQ(s.date, "2025-01-05");
    EXPECT_EQ(s.time, "090307");
    // The current time cannot be predicted, so only its form is checked, through the parser that
    // backup stamps go through.
    auto now = app::local_stamp();
    EXPECT_TRUE(backup::make_stamp(now.date, now.time).has_value());
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(LocalStamp, MakeStampChecksOnlyTheForm) {
    struct Case {
        const char* date;
        const char* time;
        bool ok;
    };
    // The accepted form is four, two and two digits joined by hyphens, then exactly six digits.
    // Each refused row breaks it in one way, such as a missing digit, an extra part, a wrong
    // separator or a letter; the last is empty.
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

// The padded "09" must be read as decimal: a parser that took the leading zero for octal would
// give 0.
TEST(SplitDate, ReadsThreePartsWithDefaults) {
    auto a = accounting::split_date("2026-03-09");
    EXPECT_EQ(a.year, 2026);
    EXPECT_EQ(a.month, 3u);
    EXPECT_EQ(a.day, 9u);
    // Parts that are not numbers raise no error: the year falls back to 0, the month and day to 1.
    // Callers cannot tell such a result from a real first of January of year 0.
    auto b = accounting::split_date("x-y-z");
    EXPECT_EQ(b.year, 0);
    EXPECT_EQ(b.month, 1u);
    EXPECT_EQ(b.day, 1u);
}
