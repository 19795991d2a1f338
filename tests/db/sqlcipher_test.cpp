// The linked SQLCipher itself: version, crypto provider and what a keyed file
// looks like on disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "testkit.hpp"

namespace {

using zuvi::testkit::TempDir;

// These tests write small databases through Conn, with a raw key set before any other statement,
// then reopen them or read their bytes to see what the encryption did. Each Conn closes its handle
// at scope end, so a file is closed before the next step opens or reads it. The x'...' form with
// 64 hex digits gives SQLCipher the 32 key bytes directly, with no passphrase derivation.
const std::string KEY_A = "x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff'";
const std::string KEY_B = "x'ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100'";

struct Conn {
    sqlite3* c = nullptr;
    explicit Conn(const std::filesystem::path& p) {
        EXPECT_EQ(sqlite3_open_v2(p.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    }
    ~Conn() { sqlite3_close_v2(c); }
    int exec(const std::string& sql) { return sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr); }
    void key(const std::string& k) { ASSERT_EQ(exec("PRAGMA key = \"" + k + "\";"), SQLITE_OK); }
    // The first column of the first row as text; "<error>" when the statement fails.
    std::string text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        std::string out = "<error>";
        // A query that yields no row also leaves "<error>", while a NULL column gives an empty
        // string.
        if (sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            auto t = sqlite3_column_text(s, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        // The column text belongs to the statement, so it is copied into out before this call
        // frees it.
        sqlite3_finalize(s);
        return out;
    }
};

void write_secret_file(const std::filesystem::path& p, const std::string& key) {
    Conn c(p);
    c.key(key);
    ASSERT_EQ(c.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('secret row');"), SQLITE_OK);
}

TEST(SqlCipher, ReportsVersionAndProvider) {
    TempDir dir;
    Conn c(dir.path() / "v.db");
    c.key(KEY_A);
    // An exact match, so moving to another SQLCipher release means changing this string.
    EXPECT_EQ(c.text("PRAGMA cipher_version"), "4.5.5 community");
    EXPECT_EQ(c.text("PRAGMA cipher_provider"), "openssl");
    // The SQLite base provides what the schema relies on.
    EXPECT_EQ(c.exec("CREATE TABLE s(a INTEGER, b TEXT) STRICT; ALTER TABLE s RENAME COLUMN b TO c; "
                     "ALTER TABLE s DROP COLUMN c;"),
              SQLITE_OK);
}

TEST(SqlCipher, RawKeyedFileIsReadableOnlyWithItsKey) {
    TempDir dir;
    auto p = dir.path() / "k.db";
    write_secret_file(p, KEY_A);

    {
        Conn right(p);
        right.key(KEY_A);
        EXPECT_EQ(right.text("SELECT v FROM t"), "secret row");
    }
    {
        Conn none(p);
        // Opening reads nothing; this query forces page 1 to be read, where the missing key shows.
        EXPECT_EQ(none.text("SELECT count(*) FROM sqlite_master"), "<error>");
        // The code describes the latest call on the connection, so check it before running
        // anything else there.
        EXPECT_EQ(sqlite3_extended_errcode(none.c), SQLITE_NOTADB);
    }
    {
        Conn wrong(p);
        wrong.key(KEY_B);
        EXPECT_EQ(wrong.text("SELECT count(*) FROM sqlite_master"), "<error>");
        EXPECT_EQ(sqlite3_extended_errcode(wrong.c), SQLITE_NOTADB);
    }
}

TEST(SqlCipher, FileStartsWithRandomSaltAndHoldsNoPlainText) {
    TempDir dir;
    write_secret_file(dir.path() / "a.db", KEY_A);
    write_secret_file(dir.path() / "b.db", KEY_A);
    const std::string a = zuvi::testkit::read_file(dir.path() / "a.db");
    const std::string b = zuvi::testkit::read_file(dir.path() / "b.db");
    // Without a full page, the searches below would pass on an empty file.
    ASSERT_GE(a.size(), 4096u);
    ASSERT_GE(b.size(), 4096u);
    EXPECT_EQ(a.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(a.find("secret row"), std::string::npos);
    EXPECT_EQ(a.find("CREATE TABLE"), std::string::npos);
    // Same key, same content: only the per-file salt makes the first 16 bytes differ.
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(0, 16), std::string(16, '\0'));
}

}  // namespace
