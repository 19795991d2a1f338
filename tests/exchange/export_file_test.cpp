// Writing the day's exchange file: permissions, replacement of the earlier
// file, a failed write that keeps it, and the size refused before writing.
#include "exchange/export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/fsio.hpp"
#include "exchange/envelope.hpp"
#include "testkit.hpp"

using namespace zuvi;
using namespace zuvi::exchange;
namespace fs = std::filesystem;

namespace {

// Runs save_file in a temporary folder and checks both its answer and what is left on disk: the
// content, the permissions and the number of entries. Failures come from a FaultyFileSystem put in
// place for one scope, or from a plain file standing where the folder should be. Tests of a
// refusal over an existing file save "earlier" first and then look for it unchanged. Only the nine
// permission bits are compared, since st_mode also holds the file type.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Counts files under any name, so a temporary file left behind raises the result from 1 to 2.
std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST(SaveFile, WritesOwnerOnlyAndReplacesTheDaysFile) {
    testkit::TempDir tmp;
    // Neither level exists yet, so save_file has to create both.
    const fs::path dir = tmp.path() / "data" / "echange";
    auto first = save_file(dir, "2026-03-04", "first content, longer than the second");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), dir / "Talvero-echange-2026-03-04.talvero");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(first.value()), 0600u);

    // Shorter than the first content, so bytes left over from it would show.
    auto second = save_file(dir, "2026-03-04", "second");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(testkit::read_file(second.value()), "second");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(SaveFile, FailedWriteOrRenameKeepsTheEarlierFile) {
    testkit::TempDir tmp;
    const fs::path dir = tmp.path() / "echange";
    ASSERT_TRUE(save_file(dir, "2026-03-04", "earlier").ok());
    const std::string name = file_name("2026-03-04");
    struct Case {
        fsio::FaultyFileSystem::Op op;
        std::string file;
        std::size_t after;
    };
    // The content is written under the .tmp name and only the rename touches the day's file, so
    // each step has its fault on its own name.
    const Case cases[] = {
        {fsio::FaultyFileSystem::Op::Write, name + ".tmp", 3},
        {fsio::FaultyFileSystem::Op::Rename, name, 0},
    };
    for (const Case& c : cases) {
        fsio::FaultyFileSystem faulty;
        faulty.fail(c.op, c.file, ENOSPC, c.after);
        // Declared after faulty and therefore destroyed first. Both are new in each round, so one
        // case's fault does not reach the next.
        fsio::ScopedFileSystem scope(faulty);
        auto r = save_file(dir, "2026-03-04", "later content");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, core::CoreError::Kind::Backup);
        EXPECT_EQ(r.error().text, "écriture du fichier d'échange impossible");
        EXPECT_EQ(testkit::read_file(dir / name), "earlier");
        EXPECT_EQ(entries(dir), 1u);
    }
}

TEST(SaveFile, FolderUnavailable) {
    testkit::TempDir tmp;
    const fs::path dir = tmp.path() / "echange";
    testkit::write_file(dir, "not a folder");
    auto r = save_file(dir, "2026-03-04", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, core::CoreError::Kind::Backup);
    EXPECT_EQ(r.error().text, "dossier d'échange indisponible");
}

TEST(SaveFile, OverTheReaderLimitWritesNothing) {
    testkit::TempDir tmp;
    const fs::path dir = tmp.path() / "echange";
    ASSERT_TRUE(save_file(dir, "2026-03-04", "earlier").ok());
    // One byte over the limit; the last check drops the first byte to get exactly the limit.
    const std::string big(kMaxFileSize + 1, 'x');
    auto r = save_file(dir, "2026-03-04", big);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, core::CoreError::Kind::Invalid);
    // No file was chosen: the refusal speaks of the practice, not of a file.
    EXPECT_EQ(r.error().text,
              "Les dossiers du cabinet dépassent ce que peut contenir un fichier d'échange (32 Mio) : rien n'a été "
              "écrit.");
    EXPECT_EQ(testkit::read_file(dir / file_name("2026-03-04")), "earlier");
    EXPECT_EQ(entries(dir), 1u);
    // Exactly the limit is written: the reader accepts it.
    EXPECT_TRUE(save_file(dir, "2026-03-05", std::string_view(big).substr(1)).ok());
}
