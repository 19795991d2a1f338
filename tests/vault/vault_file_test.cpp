// The key file: written and read forms, fall-back on the copy, writes that
// fail midway, and the operations that create, open and re-key it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

using namespace zuvi;
using namespace zuvi::keys;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;
using Op = fsio::FaultyFileSystem::Op;
using K = KeyError::Kind;

namespace {

// Cheap parameters for every test but the known answers of the keys test.
constexpr KdfParams kFast{64, 1, 1};

// Each test works in its own temporary folder, with the cheap parameters unless it passes others.
// The folder belongs to the TempDir, so the config must not be used after it.
VaultConfig config_in(const TempDir& dir, KdfParams kdf = kFast) { return VaultConfig{dir.path(), kdf}; }

// Keys are compared as hexadecimal text, so a mismatch prints readable values; 32 bytes become 64
// digits.
std::string key_hex(const Key& k) { return to_hex(k.span()); }

// The short wraps "aa" to "dd" could never be opened. They serve tests of text and files only,
// because writing and reading do not check the form of these members. The version is left at its
// default, which the written form shows as 1.
VaultFile sample_file() {
    VaultFile v;
    v.kdf = KdfParams{65536, 4, 1};
    v.salt = "000102030405060708090a0b0c0d0e0f";
    v.wrapped_by_code = "aa";
    v.wrapped_by_recovery = "bb";
    v.profiles.push_back(ProfileSlot{"p-1", KdfParams{64, 1, 1}, "cc", "dd"});
    return v;
}

// This literal fixes the format to the byte: member order, two-space indent and no newline after
// the last brace. It must change together with sample_file, since several tests compare one with
// the other.
const char* const kSampleText = R"({
  "version": 1,
  "kdf": {
    "m_kib": 65536,
    "t": 4,
    "p": 1
  },
  "salt": "000102030405060708090a0b0c0d0e0f",
  "wrapped_by_code": "aa",
  "wrapped_by_recovery": "bb",
  "profiles": [
    {
      "id": "p-1",
      "kdf": {
        "m_kib": 64,
        "t": 1,
        "p": 1
      },
      "salt": "cc",
      "wrapped": "dd"
    }
  ]
})";

// Gives only the nine permission bits. A file that cannot be examined answers 0, which never
// equals the expected 0600, so a missing file fails the comparison instead of passing it.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// A new store written to disk; answers its database key and recovery text.
struct Store {
    std::string key_hex;
    std::string recovery;
};
// create_vault only prepares the store in memory and write_vault puts it on disk, so both are
// needed before any unlock. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value; a failed creation gives back an empty Store.
Store make_store(const VaultConfig& cfg, std::string_view code) {
    auto pending = create_vault(cfg, code);
    EXPECT_TRUE(pending.ok());
    if (!pending.ok()) return {};
    EXPECT_TRUE(write_vault(cfg, pending->vault).ok());
    return Store{key_hex(pending->key), pending->recovery_key};
}

// The opening code shared by the operation tests. Its static storage also lets a case table hold
// its c_str() pointer.
const std::string kCode = "Bleu-Cobalt-42";

}  // namespace

// ---- written and read forms ---------------------------------------------------

TEST(VaultFormat, WrittenFormIsExact) {
    EXPECT_EQ(serialize_vault(sample_file()), kSampleText);

    // With no slots the member is still written, as an empty list on one line, and the closing
    // brace follows at once.
    VaultFile empty = sample_file();
    empty.profiles.clear();
    const std::string text = serialize_vault(empty);
    EXPECT_NE(text.find("\n  \"profiles\": []\n}"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
}

// One write yields the main file and an identical copy, both readable by the owner alone, and
// leaves no temporary file behind. Serialising what was read back gives the same bytes, so a read
// followed by a write loses nothing.
TEST(VaultFormat, WriteAndReadBackByteForByte) {
    TempDir dir;
    const auto cfg = config_in(dir);
    ASSERT_TRUE(write_vault(cfg, sample_file()).ok());
    const std::string main = read_file(dir.path() / "vault.json");
    EXPECT_EQ(main, kSampleText);
    EXPECT_EQ(read_file(dir.path() / "vault.json.bak"), main);
    // Searching backwards from position 0 can match only at the start, so this means "the text
    // begins with".
    EXPECT_EQ(main.rfind("{\n  \"version\"", 0), 0u);
    EXPECT_EQ(main.back(), '}');
    EXPECT_EQ(mode_of(dir.path() / "vault.json"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "vault.json.bak"), 0600u);
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json.tmp"));

    auto back = read_vault(cfg);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(serialize_vault(*back), main);
}

TEST(VaultFormat, WriteCreatesMissingFolders) {
    TempDir dir;
    // Two levels are missing here, so creating only the last folder would not be enough.
    const VaultConfig cfg{dir.path() / "a" / "b", kFast};
    ASSERT_TRUE(write_vault(cfg, sample_file()).ok());
    EXPECT_EQ(read_file(cfg.dir / "vault.json"), kSampleText);
}

TEST(VaultFormat, StrictReading) {
    const std::string kdf = R"("kdf": {"m_kib": 64, "t": 1, "p": 1})";
    // The object is deliberately left open: each case adds its own members and then the closing
    // brace. A case that forgot the brace would be refused for the wrong reason.
    const std::string head =
        R"({"version": 1, )" + kdf + R"(, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r")";
    const std::string slot = R"({"id": "x", "kdf": {"m_kib": 64, "t": 1, "p": 1}, "salt": "s", "wrapped": "w"})";
    // The number cases set the rule for parameters: a plain integer that fits 32 unsigned bits.
    // 4294967295 is accepted and 4294967296 refused; 1.0 and 1e2 are refused although their values
    // are whole. Duplicates are refused at the top level, inside "kdf" and inside a slot, while
    // unknown members and any member order are accepted.
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {head + "}", true},  // profiles may be missing
        {head + R"(, "profiles": [])" + "}", true},
        {head + R"(, "profiles": [)" + slot + "]}", true},
        {head + "}  \n\t\r\n", true},  // trailing white space
        {R"({"wrapped_by_recovery": "r", "salt": "s", "version": 1, "wrapped_by_code": "c", )" + kdf + "}", true},
        {head + R"(, "extra": {"deep": [1, 2]}})", true},  // unknown member
        {head + R"(, "salt": "again"})", false},           // duplicate at the top
        {R"({"version": 1, "kdf": {"m_kib": 64, "t": 1, "p": 1, "t": 2}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         false},
        {head +
             R"(, "profiles": [{"id": "x", "id": "y", "kdf": {"m_kib": 64, "t": 1, "p": 1}, "salt": "s", "wrapped": "w"}]})",
         false},
        {R"({"version": 1, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})", false},  // kdf missing
        {R"({"version": 1, )" + kdf + R"(, "salt": "s", "wrapped_by_code": "c"})", false},
        {head + R"(, "profiles": [{"id": "x", "kdf": {"m_kib": 64, "t": 1, "p": 1}, "salt": "s"}]})", false},
        {R"({"version": 1, "kdf": {"m_kib": -1, "t": 1, "p": 1}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         false},
        {R"({"version": 1, "kdf": {"m_kib": 64, "t": 1.5, "p": 1}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         false},
        {R"({"version": 1, "kdf": {"m_kib": 64, "t": 1.0, "p": 1}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         false},
        {R"({"version": 1, "kdf": {"m_kib": 1e2, "t": 1, "p": 1}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         false},
        {R"({"version": 1, "kdf": {"m_kib": 4294967296, "t": 1, "p": 1}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         false},
        {R"({"version": 1, "kdf": {"m_kib": 4294967295, "t": 1, "p": 1}, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})",
         true},
        {R"({"version": 1, )" + kdf + R"(, "salt": 12, "wrapped_by_code": "c", "wrapped_by_recovery": "r"})", false},
        {R"({"version": "1", )" + kdf + R"(, "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})", false},
        {head + R"(, "profiles": null})", false},
        {head + R"(, "profiles": {}})", false},
        {head + R"(, "profiles": ["x"]})", false},
        {head + "} x", false},  // text after the object
        {head + "}{}", false},
        {"[]", false},
        {"", false},
    };
    // The input is printed on failure because the cases have no names.
    for (const auto& c : cases) EXPECT_EQ(parse_vault(c.text).has_value(), c.accepted) << c.text;

    // Hexadecimal texts are not judged when reading.
    auto v = parse_vault(R"({"version": 2, )" + kdf +
                         R"(, "salt": "zz", "wrapped_by_code": "", "wrapped_by_recovery": "r"})");
    // The parser also accepts version 2. Refusing an unknown version is left to read_vault, as the
    // fall-back cases below show, so a caller that uses parse_vault directly must look at the
    // version itself.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->version, 2u);
    EXPECT_EQ(v->salt, "zz");
}

TEST(VaultFormat, UnknownMembersAreDroppedAndProfilesAddedOnRewrite) {
    TempDir dir;
    const auto cfg = config_in(dir);
    // Extra members stand at the top level and inside "kdf", and "profiles" is absent, so one
    // rewrite shows both the dropping and the adding.
    write_file(dir.path() / "vault.json", R"({"version": 1, "extra": 1,
        "kdf": {"m_kib": 64, "t": 1, "p": 1, "extra": true},
        "salt": "s", "wrapped_by_code": "c", "wrapped_by_recovery": "r"})");
    auto v = read_vault(cfg);
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(v->profiles.empty());
    ASSERT_TRUE(write_vault(cfg, *v).ok());
    const std::string text = read_file(dir.path() / "vault.json");
    // One search over the whole text covers both levels at which the extra member stood.
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"wrapped_by_recovery\": \"r\",\n  \"profiles\": []\n}"), std::string::npos) << text;
}

// ---- reading with fall-back ----------------------------------------------------

TEST(VaultRead, FallsBackOnTheCopyOnlyWhenTheMainFileIsInvalid) {
    // The salt "copy" marks which file an answer came from. It can be any text, since reading does
    // not check that it is hexadecimal.
    VaultFile copy_content = sample_file();
    copy_content.salt = "copy";
    const std::string valid_main = serialize_vault(sample_file());
    const std::string valid_copy = serialize_vault(copy_content);
    std::string version2 = valid_main;
    // The 12 characters replaced are exactly "version": 1 with its quotes, colon and space. The
    // result stays well-formed, so only the version number can cause the refusal.
    version2.replace(version2.find("\"version\": 1"), 12, "\"version\": 2");
    const std::string duplicated = R"({"version": 1, "version": 1})";

    // An absent optional means the file is not written at all, which is a different case from an
    // empty string, which writes an empty file.
    struct Case {
        const char* name;
        std::optional<std::string> main;
        std::optional<std::string> copy;
        std::optional<std::string> expected_salt;  // nothing: Corrupt
    } cases[] = {
        {"valid main", valid_main, valid_copy, "000102030405060708090a0b0c0d0e0f"},
        {"version 2, copy", version2, valid_copy, "copy"},
        {"garbage, copy", "garbage", valid_copy, "copy"},
        {"empty, copy", "", valid_copy, "copy"},
        {"duplicate, copy", duplicated, valid_copy, "copy"},
        {"version 2, no copy", version2, std::nullopt, std::nullopt},
        {"garbage, no copy", "garbage", std::nullopt, std::nullopt},
        {"garbage, garbage copy", "garbage", "{", std::nullopt},
        {"garbage, copy version 2", "garbage", version2, std::nullopt},
    };
    // A new folder for each case keeps the files of one from acting as main file or copy for the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.main) write_file(dir.path() / "vault.json", *c.main);
        if (c.copy) write_file(dir.path() / "vault.json.bak", *c.copy);
        auto r = read_vault(config_in(dir));
        if (c.expected_salt) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->salt, *c.expected_salt);
        } else {
            // When the main file is present but neither file is usable, the answer is Corrupt, not
            // NotCreated. A user must not be told that no store exists while a damaged one is
            // there.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, K::Corrupt);
            EXPECT_EQ(key_error_message(r.error()), "Le fichier du coffre est illisible ou corrompu.");
        }
        // Reading repairs nothing.
        if (c.main) {
            // A read that fell back on the copy must leave the damaged main file as it was, so
            // reading has no side effect on disk.
            EXPECT_EQ(read_file(dir.path() / "vault.json"), *c.main);
        }
    }
}

// Without a main file, the state of the copy decides everything. A usable copy counts as an
// existing store; an unusable one, even if present, gives NotCreated where a damaged main file
// would give Corrupt.
TEST(VaultRead, AMissingMainFileIsReadFromAUsableCopy) {
    VaultFile copy_content = sample_file();
    copy_content.salt = "copy";
    std::string version2 = serialize_vault(copy_content);
    version2.replace(version2.find("\"version\": 1"), 12, "\"version\": 2");
    struct Case {
        const char* name;
        std::optional<std::string> copy;
        bool usable;
    } cases[] = {
        {"valid copy", serialize_vault(copy_content), true},
        {"no copy", std::nullopt, false},
        {"garbage copy", "{", false},
        {"copy of version 2", version2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto cfg = config_in(dir);
        if (c.copy) write_file(dir.path() / "vault.json.bak", *c.copy);
        auto r = read_vault(cfg);
        // The existence check must agree with read_vault here: it has to judge the content of the
        // copy, not just see that the file is there. Otherwise a store could be reported as
        // existing and then answer NotCreated.
        EXPECT_EQ(vault_exists(cfg), c.usable);
        if (c.usable) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->salt, "copy");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, K::NotCreated);
            EXPECT_EQ(key_error_message(r.error()), "Aucun coffre n'a été créé.");
        }
        // Reading repairs nothing; a repair writes both files whole, once.
        EXPECT_FALSE(fs::exists(dir.path() / "vault.json"));
        // Called in every case, including those with nothing to restore, where it must change
        // nothing. It reports no result, so the files themselves are examined.
        restore_missing_key_file(cfg);
        if (c.usable) {
            EXPECT_EQ(read_file(dir.path() / "vault.json"), serialize_vault(copy_content));
            EXPECT_EQ(read_file(dir.path() / "vault.json.bak"), serialize_vault(copy_content));
        } else {
            EXPECT_FALSE(fs::exists(dir.path() / "vault.json"));
            if (c.copy) {
                // A copy that cannot be used is neither deleted nor rewritten by the repair; its
                // bytes stay on disk.
                EXPECT_EQ(read_file(dir.path() / "vault.json.bak"), *c.copy);
            }
        }
    }
    // A present vault.json is never replaced by its copy.
    TempDir dir;
    // Here the main file is damaged while the copy is good. read_vault would answer from the copy,
    // but the repair acts only when the main file is missing, so the damaged bytes stay.
    const auto cfg = config_in(dir);
    write_file(dir.path() / "vault.json", "garbage");
    write_file(dir.path() / "vault.json.bak", serialize_vault(copy_content));
    restore_missing_key_file(cfg);
    EXPECT_EQ(read_file(dir.path() / "vault.json"), "garbage");
}

// A main file that cannot be read differs from one with invalid content: the answer is Write and
// the valid copy is not used. The copy is there throughout, so any fall-back would show as a
// success.
TEST(VaultRead, UnreadableMainFile) {
    TempDir dir;
    const auto cfg = config_in(dir);
    write_file(dir.path() / "vault.json.bak", serialize_vault(sample_file()));

    // A folder in place of the file cannot be read: Write, and the copy is not looked at.
    fs::create_directory(dir.path() / "vault.json");
    // Existence does not depend on being able to read the entry: a folder under that name counts
    // too.
    EXPECT_TRUE(vault_exists(cfg));
    auto r = read_vault(cfg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::Write);
    EXPECT_EQ(key_error_message(r.error()),
              "Erreur d'écriture : un dossier se trouve à la place du fichier");

    // An injected read failure answers the same way.
    fs::remove(dir.path() / "vault.json");
    write_file(dir.path() / "vault.json", serialize_vault(sample_file()));
    // The faulty file system must be declared before the scope that installs it, so that it is
    // destroyed after it. The fault then stays in force until the test ends.
    fsio::FaultyFileSystem faulty;
    faulty.fail(Op::Read, "vault.json", EIO);
    fsio::ScopedFileSystem scope(faulty);
    r = read_vault(cfg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::Write);
    // The error carries only the cause. The prefix "Erreur d'écriture : " is added by
    // key_error_message, as in the folder case above.
    EXPECT_EQ(r.error().text, "erreur de lecture ou d'écriture du disque");
}

TEST(VaultRead, AMainFileExistsWhateverItHolds) {
    TempDir dir;
    const auto cfg = config_in(dir);
    // With neither main file nor copy there is no store; from here on only the presence of the
    // main file changes the answer.
    EXPECT_FALSE(vault_exists(cfg));
    write_file(dir.path() / "vault.json", "");
    EXPECT_TRUE(vault_exists(cfg));  // empty counts as existing
}

TEST(VaultRemove, RemovesTheKeyFilesAndToleratesNone) {
    TempDir dir;
    const auto cfg = config_in(dir);
    remove_vault(cfg);  // nothing there
    // Both temporary names are listed because an interrupted write may leave either behind.
    // lockout.json lies in the same folder but is not a key file, so it must survive the removal.
    for (const char* n : {"vault.json", "vault.json.bak", "vault.json.tmp", "vault.json.bak.tmp", "lockout.json"})
        write_file(dir.path() / n, "x");
    remove_vault(cfg);
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json.bak"));
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json.tmp"));
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json.bak.tmp"));
    EXPECT_TRUE(fs::exists(dir.path() / "lockout.json"));
}

// ---- writes that fail ----------------------------------------------------------

TEST(VaultWrite, FailuresLeaveThePreviousFileReadable) {
    // Only the salt differs, and it has the same length as the old one. Old and new text therefore
    // have equal sizes and only their content tells them apart.
    VaultFile next = sample_file();
    next.salt = "ffffffffffffffffffffffffffffffff";
    const std::string old_text = kSampleText;
    const std::string new_text = serialize_vault(next);
    // Each case makes one step fail. "after" is the number of bytes let through first: with 40,
    // the temporary file ends up with the first 40 bytes of the new text. A refused flush or
    // rename comes after all bytes were written, so the temporary file is then complete.
    struct Case {
        const char* name;
        Op op;
        const char* file;
        int error;
        std::size_t after;
        std::optional<std::size_t> tmp_size;  // what the temporary file holds afterwards
        // The copy is written after the main file has been replaced. Its failure therefore cannot
        // undo the write, and the operation still reports success.
        bool copy_only = false;  // only the copy failed: the write succeeds, no stale copy stays
    } cases[] = {
        {"cut off midway", Op::Write, "vault.json.tmp", EIO, 40, 40},
        {"disk full at once", Op::Write, "vault.json.tmp", ENOSPC, 0, 0},
        {"flush refused", Op::Sync, "vault.json.tmp", EIO, 0, new_text.size()},
        {"rename refused", Op::Rename, "vault.json", EACCES, 0, new_text.size()},
        // The copy goes through its own temporary file, then a rename.
        {"copy cut off midway", Op::Write, "vault.json.bak.tmp", ENOSPC, 10, std::nullopt, true},
        {"copy not flushed", Op::Sync, "vault.json.bak.tmp", EIO, 0, std::nullopt, true},
        {"copy not renamed", Op::Rename, "vault.json.bak", EACCES, 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto cfg = config_in(dir);
        // This write goes through the ordinary file system and leaves both files with the old
        // text, the state that a failed second write must preserve.
        ASSERT_TRUE(write_vault(cfg, sample_file()).ok());
        fsio::FaultyFileSystem faulty;
        faulty.fail(c.op, c.file, c.error, c.after);
        {
            // The fault is limited to this block so that the checks after it read the disk without
            // injected errors.
            fsio::ScopedFileSystem scope(faulty);
            auto r = write_vault(cfg, next);
            if (c.copy_only) {
                EXPECT_TRUE(r.ok());
            } else {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error().kind, K::Write);
                // The system's error number travels through to the message, so a full disk and a
                // refused access read differently.
                EXPECT_EQ(key_error_message(r.error()),
                          "Erreur d'écriture : " + fsutil::error_text(c.error));
            }
        }
        if (c.copy_only) {
            // The main file holds the new text and the old copy is gone. Had it stayed, later
            // damage to the main file would make read_vault fall back on outdated content, such as
            // a code that was since changed.
            EXPECT_EQ(read_file(dir.path() / "vault.json"), new_text);
            EXPECT_FALSE(fs::exists(dir.path() / "vault.json.bak"));
            EXPECT_FALSE(fs::exists(dir.path() / "vault.json.bak.tmp"));
            continue;
        }
        // Until the rename, only the temporary file has been touched. The copy keeps the old text
        // as well, which requires that it be updated only after the main file is in place.
        EXPECT_EQ(read_file(dir.path() / "vault.json"), old_text);
        EXPECT_EQ(read_file(dir.path() / "vault.json.bak"), old_text);
        auto back = read_vault(cfg);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->salt, sample_file().salt);
        if (c.tmp_size) {
            // The unfinished temporary file stays behind. That does no harm to reading, as the old
            // salt read just above shows.
            EXPECT_EQ(read_file(dir.path() / "vault.json.tmp"), new_text.substr(0, *c.tmp_size));
        }
    }
}

TEST(VaultWrite, FolderThatCannotBeCreated) {
    TempDir dir;
    write_file(dir.path() / "plain-file", "x");
    // The path leads through an ordinary file, so no folder can be made below it, whatever the
    // user's rights.
    const VaultConfig cfg{dir.path() / "plain-file" / "sub", kFast};
    auto r = write_vault(cfg, sample_file());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::Write);
    // The wording depends on the cause the system gives, so only its presence is checked.
    EXPECT_FALSE(r.error().text.empty());
}

// ---- operations -----------------------------------------------------------------

TEST(VaultOps, CreateChecksExistenceThenPolicy) {
    // The same weak code is tried twice. In an empty folder it gives WeakCode; once a vault.json
    // is there it gives AlreadyExists, so existence is checked first. An empty file is enough to
    // block creation, and it is left untouched.
    TempDir dir;
    const auto cfg = config_in(dir);
    auto weak = create_vault(cfg, "abc");
    ASSERT_FALSE(weak.ok());
    EXPECT_EQ(weak.error().kind, K::WeakCode);
    EXPECT_EQ(weak.error().weakness, CodeWeakness::TooShort);

    write_file(dir.path() / "vault.json", "");
    auto exists = create_vault(cfg, "abc");
    ASSERT_FALSE(exists.ok());
    EXPECT_EQ(exists.error().kind, K::AlreadyExists);
    EXPECT_EQ(read_file(dir.path() / "vault.json"), "");
}

TEST(VaultOps, NewStoreShapeAndBothWrapsOpen) {
    TempDir dir;
    const auto cfg = config_in(dir);
    // The result lives only in memory, so a user who stops before confirming leaves no store
    // behind. The caller must pass the vault to write_vault itself.
    auto pending = create_vault(cfg, kCode);
    ASSERT_TRUE(pending.ok());
    EXPECT_FALSE(vault_exists(cfg));  // nothing written before confirmation
    const VaultFile& v = pending->vault;
    EXPECT_EQ(v.version, 1u);
    EXPECT_EQ(v.kdf.m_kib, kFast.m_kib);
    EXPECT_EQ(v.kdf.t, kFast.t);
    EXPECT_EQ(v.kdf.p, kFast.p);
    // The salt is 16 bytes, written as 32 digits.
    EXPECT_EQ(v.salt.size(), 32u);
    // A wrap is 60 bytes written as 120 digits: a 12-byte nonce, the 32-byte key in encrypted form
    // and a 16-byte tag. The independent reader at the end splits it in the same way.
    EXPECT_EQ(v.wrapped_by_code.size(), 120u);
    EXPECT_EQ(v.wrapped_by_recovery.size(), 120u);
    EXPECT_NE(v.wrapped_by_code, v.wrapped_by_recovery);
    EXPECT_TRUE(v.profiles.empty());
    // Ten groups of four digits and nine hyphens: 40 + 9 = 49 characters.
    EXPECT_EQ(pending->recovery_key.size(), 49u);
    const std::string key = key_hex(pending->key);
    EXPECT_NE(key, std::string(64, '0'));

    ASSERT_TRUE(write_vault(cfg, v).ok());
    auto by_code = unlock_with_code(cfg, kCode);
    ASSERT_TRUE(by_code.ok());
    EXPECT_EQ(key_hex(*by_code), key);

    // The recovery key opens its wrap and can set a new opening code.
    auto by_recovery = recover(cfg, pending->recovery_key, "Vert-Sapin-2031");
    ASSERT_TRUE(by_recovery.ok());
    EXPECT_EQ(key_hex(*by_recovery), key);

    // Moving must empty the source: its recovery text is cleared and its key overwritten with
    // zeros, so the secrets are held by one object only. Dropping the new owner then clears them
    // there too.
    PendingVault moved = std::move(pending.value());
    EXPECT_TRUE(pending->recovery_key.empty());
    EXPECT_EQ(key_hex(pending->key), std::string(64, '0'));
    drop_pending_vault(moved);
    EXPECT_EQ(key_hex(moved.key), std::string(64, '0'));
    EXPECT_TRUE(moved.recovery_key.empty());
}

TEST(VaultOps, UnlockWithCodeAnswers) {
    TempDir dir;
    const auto cfg = config_in(dir);
    // With no file there is nothing to compare a code with, so the answer is NotCreated and not
    // BadCode.
    auto missing = unlock_with_code(cfg, kCode);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, K::NotCreated);

    const Store store = make_store(cfg, kCode);
    auto wrong = unlock_with_code(cfg, "Rouge-Vermillon-9");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, K::BadCode);

    // Damaged texts or parameters beside the opening wrap make the file unusable.
    const VaultFile good = *read_vault(cfg);
    // Every case is tried with the right code, so Corrupt can come only from the damage. The
    // lengths are 118 digits for 59 bytes, 119 for an odd count, 124 for 62 bytes, and 30 for a
    // 15-byte salt. The user is thus not told that a correct code is wrong.
    struct Case {
        const char* name;
        void (*damage)(VaultFile&);
    } cases[] = {
        {"wrap of 118 digits", [](VaultFile& v) { v.wrapped_by_code.resize(118); }},
        {"wrap of odd length", [](VaultFile& v) { v.wrapped_by_code.pop_back(); }},
        {"wrap not hexadecimal", [](VaultFile& v) { v.wrapped_by_code[5] = 'g'; }},
        {"wrap of 62 bytes", [](VaultFile& v) { v.wrapped_by_code += "0000"; }},
        {"salt of 15 bytes", [](VaultFile& v) { v.salt.resize(30); }},
        {"salt not hexadecimal", [](VaultFile& v) { v.salt[0] = 'x'; }},
        {"passes out of bounds", [](VaultFile& v) { v.kdf.t = 11; }},
        {"memory out of bounds", [](VaultFile& v) { v.kdf.m_kib = 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each damage is applied to a fresh copy of the good content, so the cases do not add up.
        VaultFile damaged = good;
        c.damage(damaged);
        // write_vault stores the damaged values without judging them; they are refused only when
        // an unlock needs them.
        ASSERT_TRUE(write_vault(cfg, damaged).ok());
        auto r = unlock_with_code(cfg, kCode);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, K::Corrupt);
    }
    // With the good content back, the same code opens again, which shows that the refusals left no
    // lasting state.
    ASSERT_TRUE(write_vault(cfg, good).ok());
    auto right = unlock_with_code(cfg, kCode);
    ASSERT_TRUE(right.ok());
    EXPECT_EQ(key_hex(*right), store.key_hex);
}

TEST(VaultOps, ProfileSlots) {
    TempDir dir;
    const auto cfg = config_in(dir);
    const Store store = make_store(cfg, kCode);
    Key key;
    // Adding a slot needs the database key itself, because each slot holds that same key wrapped
    // under its own code. The key is rebuilt here from the text kept in Store.
    ASSERT_TRUE(from_hex_exact(store.key_hex, key.span()));

    // A store without slots answers as for a wrong code, so the caller cannot tell that no profile
    // has one.
    auto none = unlock_with_profile_code(cfg, "Jaune-Citron-55");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, K::BadCode);

    // Two slots opening with the same code (only a file written before such
    // codes were refused holds them): the first in the file wins.
    ASSERT_TRUE(set_profile_code(cfg, key, "p-a", "Jaune-Citron-55").ok());
    {
        VaultFile clash = *read_vault(cfg);
        // The copied slot keeps the salt, parameters and wrap of the first, so the same code opens
        // both and only the id tells which one answered.
        clash.profiles.push_back(clash.profiles[0]);
        clash.profiles[1].id = "p-b";
        ASSERT_TRUE(write_vault(cfg, clash).ok());
    }
    ASSERT_TRUE(set_profile_code(cfg, key, "p-c", "Gris-Perle-808").ok());
    auto first = unlock_with_profile_code(cfg, "Jaune-Citron-55");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->id, "p-a");
    EXPECT_EQ(key_hex(first->key), store.key_hex);

    // A damaged slot is skipped; a code that opens none is BadCode, not Corrupt.
    VaultFile v = *read_vault(cfg);
    // The two slots that share a code are damaged in different ways, one in its salt and one in
    // its parameters. The third must still open, so the search has to go on past a slot it cannot
    // use.
    v.profiles[0].salt = "nothex";
    v.profiles[1].kdf.p = 9;
    ASSERT_TRUE(write_vault(cfg, v).ok());
    auto third = unlock_with_profile_code(cfg, "Gris-Perle-808");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->id, "p-c");
    auto wrong = unlock_with_profile_code(cfg, "Jaune-Citron-55");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, K::BadCode);

    // Resetting a slot replaces it and moves it last, where the slots whose
    // codes were set later stand; its old code no longer opens.
    ASSERT_TRUE(set_profile_code(cfg, key, "p-a", "Orange-Brulee-31").ok());
    // The order was p-a, p-b, p-c and becomes p-b, p-c, p-a with the count still at three. The
    // order matters because the first slot that opens wins. The new salt of 32 digits replaces the
    // damaged one.
    v = *read_vault(cfg);
    ASSERT_EQ(v.profiles.size(), 3u);
    EXPECT_EQ(v.profiles[0].id, "p-b");
    EXPECT_EQ(v.profiles[1].id, "p-c");
    EXPECT_EQ(v.profiles[2].id, "p-a");
    EXPECT_EQ(v.profiles[2].salt.size(), 32u);
    auto reset = unlock_with_profile_code(cfg, "Orange-Brulee-31");
    ASSERT_TRUE(reset.ok());
    EXPECT_EQ(reset->id, "p-a");
    // p-b was made for this same code, but its parameters are still damaged, so no slot opens with
    // it.
    EXPECT_FALSE(unlock_with_profile_code(cfg, "Jaune-Citron-55").ok());
}

TEST(VaultOps, SetProfileCodeJudgesTheCodeBeforeReading) {
    TempDir dir;
    const auto cfg = config_in(dir);
    // An unreadable file makes the order visible: the weak code is refused before the damage is
    // noticed, and only an acceptable code gets as far as Corrupt.
    write_file(dir.path() / "vault.json", "garbage");
    const Key key;
    auto weak = set_profile_code(cfg, key, "p-a", "aaaaaaaa");
    ASSERT_FALSE(weak.ok());
    EXPECT_EQ(weak.error().kind, K::WeakCode);
    EXPECT_EQ(weak.error().weakness, CodeWeakness::TooRepetitive);
    auto corrupt = set_profile_code(cfg, key, "p-a", "Jaune-Citron-55");
    ASSERT_FALSE(corrupt.ok());
    EXPECT_EQ(corrupt.error().kind, K::Corrupt);
    EXPECT_EQ(read_file(dir.path() / "vault.json"), "garbage");
}

TEST(VaultOps, ChangeProfileCodeOrderOfChecks) {
    TempDir dir;
    const auto cfg = config_in(dir);
    const Store store = make_store(cfg, kCode);
    Key key;
    ASSERT_TRUE(from_hex_exact(store.key_hex, key.span()));
    ASSERT_TRUE(set_profile_code(cfg, key, "p-a", "Jaune-Citron-55").ok());
    // Refused changes must leave the file identical to the byte, so its whole text is kept for
    // comparison.
    const std::string before = read_file(dir.path() / "vault.json");

    // An unknown id gives the same answer as a wrong code. The weak new code is reported only once
    // the old one has been proved, and a new code that already opens the store is refused as weak
    // too.
    struct Case {
        const char* id;
        const char* old_code;
        const char* new_code;
        K expected;
    } cases[] = {
        {"p-zz", "Jaune-Citron-55", "Gris-Perle-808", K::BadCode},  // no slot
        {"p-a", "Rouge-Vermillon-9", "abc", K::BadCode},            // wrong old before weak new
        {"p-a", "Jaune-Citron-55", "abc", K::WeakCode},
        {"p-a", "Jaune-Citron-55", kCode.c_str(), K::WeakCode},  // the opening code: in use
    };
    for (const auto& c : cases) {
        auto r = change_profile_code(cfg, c.id, c.old_code, c.new_code);
        ASSERT_FALSE(r.ok()) << c.id << " " << c.old_code;
        EXPECT_EQ(r.error().kind, c.expected) << c.id << " " << c.old_code;
        EXPECT_EQ(read_file(dir.path() / "vault.json"), before);
    }
    ASSERT_TRUE(change_profile_code(cfg, "p-a", "Jaune-Citron-55", "Gris-Perle-808").ok());
    auto opened = unlock_with_profile_code(cfg, "Gris-Perle-808");
    ASSERT_TRUE(opened.ok());
    // Changing a code wraps the same database key again. The key itself stays the same, so the
    // database does not have to be encrypted anew.
    EXPECT_EQ(key_hex(opened->key), store.key_hex);
    EXPECT_FALSE(unlock_with_profile_code(cfg, "Jaune-Citron-55").ok());
}

TEST(VaultOps, ChangeCodeKeepsEveryOtherWay) {
    TempDir dir;
    // The file was made with other parameters than those configured now.
    const VaultConfig old_cfg{dir.path(), KdfParams{128, 2, 1}};
    const auto cfg = config_in(dir);
    const Store store = make_store(old_cfg, kCode);
    Key key;
    ASSERT_TRUE(from_hex_exact(store.key_hex, key.span()));
    ASSERT_TRUE(set_profile_code(cfg, key, "p-a", "Jaune-Citron-55").ok());

    // Both codes are bad here. The wrong old one is reported, so the policy on new codes is not
    // applied before the caller has proved the old one.
    auto wrong = change_code(cfg, "Rouge-Vermillon-9", "abc");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, K::BadCode);
    auto weak = change_code(cfg, kCode, "abc");
    ASSERT_FALSE(weak.ok());
    EXPECT_EQ(weak.error().kind, K::WeakCode);

    ASSERT_TRUE(change_code(cfg, kCode, "Vert-Sapin-2031").ok());
    EXPECT_EQ(unlock_with_code(cfg, kCode).error().kind, K::BadCode);
    auto by_new = unlock_with_code(cfg, "Vert-Sapin-2031");
    ASSERT_TRUE(by_new.ok());
    EXPECT_EQ(key_hex(*by_new), store.key_hex);
    auto by_profile = unlock_with_profile_code(cfg, "Jaune-Citron-55");
    ASSERT_TRUE(by_profile.ok());
    // The recovery text dates from before the change and still works, because its wrap does not
    // depend on the opening code.
    auto by_recovery = recover(cfg, store.recovery, "Vert-Sapin-2031");
    ASSERT_TRUE(by_recovery.ok());
    EXPECT_EQ(key_hex(*by_recovery), store.key_hex);
    const VaultFile v = *read_vault(cfg);
    // The file now carries the configured parameters in place of 128 and 2, so setting an opening
    // code also brings its derivation up to the current settings.
    EXPECT_EQ(v.kdf.m_kib, kFast.m_kib);
    EXPECT_EQ(v.kdf.t, kFast.t);
}

TEST(VaultOps, FailedWriteDuringCodeChangeKeepsTheOldCode) {
    TempDir dir;
    const auto cfg = config_in(dir);
    const Store store = make_store(cfg, kCode);
    fsio::FaultyFileSystem faulty;
    // The write stops after 100 bytes of the temporary file, before the rename, so the main file
    // still holds the wrap made for the old code.
    faulty.fail(Op::Write, "vault.json.tmp", ENOSPC, 100);
    {
        fsio::ScopedFileSystem scope(faulty);
        auto r = change_code(cfg, kCode, "Vert-Sapin-2031");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, K::Write);
    }
    auto old = unlock_with_code(cfg, kCode);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(key_hex(*old), store.key_hex);
    // The new code must open nothing after the failure; otherwise the user would be told of an
    // error although the change had taken effect.
    EXPECT_EQ(unlock_with_code(cfg, "Vert-Sapin-2031").error().kind, K::BadCode);
}

TEST(VaultOps, RecoverOrderOfChecksAndReuse) {
    TempDir dir;
    const auto cfg = config_in(dir);
    const Store store = make_store(cfg, kCode);
    const std::string before = read_file(dir.path() / "vault.json");
    // Kept to show later that a recovery renews only the wrap of the opening code.
    const std::string recovery_wrap = read_vault(cfg)->wrapped_by_recovery;

    std::string wrong_key = store.recovery;
    // Changing one digit to another valid one keeps the text well-formed, so this case reaches the
    // attempt to open the wrap. The text "pas une clé" covers the malformed case; both give the
    // same answer.
    wrong_key[0] = wrong_key[0] == 'A' ? 'B' : 'A';
    // The first case has a wrong key and a weak code together: the key is judged first.
    struct Case {
        std::string recovery;
        const char* new_code;
        K expected;
    } cases[] = {
        {wrong_key, "abc", K::BadRecoveryKey},
        {"pas une clé", "Vert-Sapin-2031", K::BadRecoveryKey},
        {store.recovery, "abc", K::WeakCode},
    };
    for (const auto& c : cases) {
        auto r = recover(cfg, c.recovery, c.new_code);
        ASSERT_FALSE(r.ok()) << c.recovery;
        EXPECT_EQ(r.error().kind, c.expected) << c.recovery;
        EXPECT_EQ(read_file(dir.path() / "vault.json"), before);
    }

    // Typed in lower case, with spaces between the groups.
    std::string typed;
    // The recovery text holds only ASCII digits, letters and hyphens, so passing a plain char to
    // tolower is within its allowed range.
    for (char ch : store.recovery) typed.push_back(ch == '-' ? ' ' : static_cast<char>(std::tolower(ch)));
    auto r = recover(cfg, typed, "Vert-Sapin-2031");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(key_hex(*r), store.key_hex);
    EXPECT_TRUE(unlock_with_code(cfg, "Vert-Sapin-2031").ok());
    // The recovery wrap is unchanged to the byte, which is why the user's written key stays valid
    // for another recovery.
    EXPECT_EQ(read_vault(cfg)->wrapped_by_recovery, recovery_wrap);
    // The same recovery key works again.
    EXPECT_TRUE(recover(cfg, store.recovery, "Mauve-Lilas-1999").ok());

    // A damaged recovery wrap is a damaged file, not a wrong key.
    VaultFile v = *read_vault(cfg);
    // Dropping two digits leaves 118, which is 59 bytes and cannot be a wrap. The right key is
    // used, so the answer must point to the file.
    v.wrapped_by_recovery = v.wrapped_by_recovery.substr(2);
    ASSERT_TRUE(write_vault(cfg, v).ok());
    auto corrupt = recover(cfg, store.recovery, "Mauve-Lilas-1999");
    ASSERT_FALSE(corrupt.ok());
    EXPECT_EQ(corrupt.error().kind, K::Corrupt);
}

// Each operation reads the whole file, changes one part and writes it all back. If two of them
// overlapped, the later write would erase the earlier change, so the operations must take turns
// over the full cycle.
TEST(VaultOps, ParallelChangesLoseNothing) {
    TempDir dir;
    const auto cfg = config_in(dir, KdfParams{8, 1, 1});
    const Store store = make_store(cfg, kCode);
    Key key;
    ASSERT_TRUE(from_hex_exact(store.key_hex, key.span()));
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so the counters need no lock. They are read after
    // the threads have been joined.
    std::vector<int> ok(kThreads, 0);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // The codes never repeat: thread 3, for example, uses 30, 31 and 32. A shared code
            // would be refused as already in use, and the count would fall short for a reason
            // unrelated to the parallel writes.
            for (int round = 0; round < 3; ++round)
                ok[i] += set_profile_code(cfg, key, "p-" + std::to_string(i),
                                          "Code-Numero-" + std::to_string(i * 10 + round))
                             .ok();
        });
    // An opening-code change running at the same time must not undo a slot.
    const bool changed = change_code(cfg, kCode, "Vert-Sapin-2031").ok();
    // The result of the change is kept and checked only after the joins. Leaving the test with
    // threads still joinable would end the whole program.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(changed);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ok[i], 3);
    const VaultFile v = *read_vault(cfg);
    // 24 calls leave 8 slots, because each round replaces the slot of its own thread.
    EXPECT_EQ(v.profiles.size(), static_cast<std::size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i) {
        // The last round is number 2, so thread 3 must end with the code numbered 32.
        auto r = unlock_with_profile_code(cfg, "Code-Numero-" + std::to_string(i * 10 + 2));
        ASSERT_TRUE(r.ok()) << i;
        EXPECT_EQ(r->id, "p-" + std::to_string(i));
    }
    EXPECT_TRUE(unlock_with_code(cfg, "Vert-Sapin-2031").ok());
}

TEST(VaultOps, KeyErrorsMapToCoreErrors) {
    using CK = core::CoreError::Kind;
    // Each case follows one error along two paths: converted to a core error, and turned directly
    // into a message. "text" holds only the variable part, so it is empty where the kind says it
    // all; a weak code carries its full sentence, and a write error only its cause.
    struct Case {
        KeyError in;
        CK kind;
        std::string text;
        std::string message;
    } cases[] = {
        {KeyError::already_exists(), CK::AlreadyExists, "", "Un coffre existe déjà."},
        {KeyError::not_created(), CK::NotInitialized, "", "Aucun coffre n'a été créé."},
        {KeyError::bad_code(), CK::BadCode, "", "Code incorrect."},
        {KeyError::bad_recovery_key(), CK::BadRecoveryKey, "", "Clé de secours incorrecte."},
        {KeyError::weak_code(CodeWeakness::TooCommon), CK::WeakCode,
         "Ce code est trop courant : choisissez-en un autre.", "Ce code est trop courant : choisissez-en un autre."},
        {KeyError::corrupt(), CK::Corrupt, "", "Le fichier du coffre est illisible ou corrompu."},
        {KeyError::write("Disque plein"), CK::Write, "Disque plein", "Erreur d'écriture : Disque plein"},
    };
    for (const auto& c : cases) {
        const auto e = core::from_key_error(c.in);
        EXPECT_EQ(e.kind, c.kind) << c.message;
        EXPECT_EQ(e.text, c.text) << c.message;
        EXPECT_EQ(key_error_message(c.in), c.message);
    }
}

// ---- the format read by an independent implementation ------------------------

namespace {
// Rebuilds the format from common Python libraries, without any of the C++ code, so an error
// shared by writer and reader cannot hide. A failed assertion or decryption ends it with a
// non-zero status; status 77 is kept for missing libraries.
const char* const kPythonReader = R"PY(
import json, re, sys, unicodedata
try:
    from argon2.low_level import hash_secret_raw, Type
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
except ImportError:
    sys.exit(77)

args = json.load(open(sys.argv[1], encoding="utf-8"))
text = open(args["vault"], encoding="utf-8").read()
v = json.loads(text)

def derive(code, salt_hex, kdf):
    assert re.fullmatch(r"[0-9a-f]{32}", salt_hex)
    return hash_secret_raw(unicodedata.normalize("NFC", code).encode("utf-8"), bytes.fromhex(salt_hex),
                           time_cost=kdf["t"], memory_cost=kdf["m_kib"], parallelism=kdf["p"],
                           hash_len=32, type=Type.ID, version=19)

def unwrap(wrap_hex, kek):
    assert re.fullmatch(r"[0-9a-f]{120}", wrap_hex)
    w = bytes.fromhex(wrap_hex)
    return AESGCM(kek).decrypt(w[:12], w[12:], None)

assert re.fullmatch(r"([0-9A-F]{4}-){9}[0-9A-F]{4}", args["recovery"])
secret = bytes.fromhex(args["recovery"].replace("-", ""))
recovery_kek = HKDF(algorithm=hashes.SHA256(), length=32, salt=None,
                    info=b"talvero-zuvi recovery v1").derive(secret)
slot = [s for s in v["profiles"] if s["id"] == args["slot_id"]][0]
print(json.dumps({
    "code": unwrap(v["wrapped_by_code"], derive(args["code"], v["salt"], v["kdf"])).hex(),
    "recovery": unwrap(v["wrapped_by_recovery"], recovery_kek).hex(),
    "profile": unwrap(slot["wrapped"], derive(args["slot_code"], slot["salt"], slot["kdf"])).hex(),
    "same_text": json.dumps(v, indent=2, ensure_ascii=False) == text,
    "keys": list(v.keys()),
}))
)PY";
}  // namespace

TEST(VaultFormat, IndependentReaderOpensEveryWrap) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    // These parameters differ from one another and from the fast ones, so a mix-up of passes and
    // memory between writer and reader would give a different key.
    const auto cfg = config_in(dir, KdfParams{256, 2, 2});
    const std::string opening = "Caf\u00e9-Lumi\u00e8re 42";
    const Store store = make_store(cfg, opening);
    Key key;
    ASSERT_TRUE(from_hex_exact(store.key_hex, key.span()));
    // Set in decomposed form: both sides normalise before deriving.
    ASSERT_TRUE(set_profile_code(cfg, key, "00000000-0000-4000-a000-00000000000b", "Ete\u0301-Indien-88").ok());

    write_file(dir.path() / "reader.py", kPythonReader);
    // The slot code is passed in composed form, while the slot was set with a separate accent. The
    // reader can derive the same key only if the C++ side normalised its input too.
    Json args = {{"vault", (dir.path() / "vault.json").string()},
                 {"recovery", store.recovery},
                 {"code", opening},
                 {"slot_id", "00000000-0000-4000-a000-00000000000b"},
                 {"slot_code", "Et\u00e9-Indien-88"}};
    // The arguments go through a file, which keeps codes with accents and spaces out of the shell
    // command line.
    write_file(dir.path() / "args.json", args.dump());

    const std::string cmd =
        "/usr/bin/python3 " + (dir.path() / "reader.py").string() + " " + (dir.path() / "args.json").string();
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // The status must be taken from pclose, after all output has been read: it gives the exit code
    // and also waits for the process to end.
    const int status = ::pclose(pipe);
    // Missing Python libraries skip the test; any other failure of the reader is a real one and
    // falls through to the check below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-argon2 or python3-cryptography missing";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    const auto reply = Json::parse(out);
    // The opening code, the recovery key and the profile code must each lead to the same database
    // key, so all three replies are compared with the one value.
    EXPECT_EQ(reply["code"], store.key_hex);
    EXPECT_EQ(reply["recovery"], store.key_hex);
    EXPECT_EQ(reply["profile"], store.key_hex);
    // Python writes the parsed file out again with an indent of two and must get the same text,
    // which ties the layout to a common JSON form.
    EXPECT_EQ(reply["same_text"], true);
    // A list is compared, so the order of the members counts as well as their names.
    EXPECT_EQ(reply["keys"],
              Json::parse(R"(["version","kdf","salt","wrapped_by_code","wrapped_by_recovery","profiles"])"));
}
