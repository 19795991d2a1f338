// The encrypted connection, its guarded helpers, the guard and authorizer,
// the migration runner and the error texts, on real SQLCipher files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "db/migrations.hpp"
#include "mail/dispatch.hpp"
#include "testkit.hpp"

namespace {

using namespace zuvi;
using testkit::TempDir;
using Kind = DbError::Kind;
using Step = migrations::MigrationStep;
using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Each byte is seed + i * 7 modulo 256, which the cast makes explicit: seed 1 gives 1, 8, 15 and
// so on up to 218. Two different seeds give keys that differ at every position, so make_key(99)
// shares no byte with KEY at the same index.
std::array<std::uint8_t, 32> make_key(std::uint8_t seed) {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
    return k;
}

// Writes the high half of each byte first, in lower case, so 218 becomes "da" and a key becomes 64
// digits. That is the length SQLCipher expects between x' and ' for a raw key; with another length
// it would treat the text as a passphrase and derive a key from it.
std::string hex_of(const std::array<std::uint8_t, 32>& k) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto b : k) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// First column of the first row as text; nullopt when preparing or stepping fails.
std::optional<std::string> first_text(sqlite3* c, const std::string& sql) {
    // Starts null because a failed prepare leaves nothing to release, and sqlite3_finalize does
    // nothing on null.
    sqlite3_stmt* s = nullptr;
    std::optional<std::string> out;
    // A query that succeeds but has no row also ends as nullopt, since the step then answers
    // SQLITE_DONE. Only the first statement of the text is compiled.
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        auto t = sqlite3_column_text(s, 0);
        // An SQL NULL becomes an empty string, which keeps it apart from the nullopt of a failure.
        // The text is copied here because the pointer dies with the statement.
        out = t ? reinterpret_cast<const char*>(t) : "";
    }
    // Finalizing also ends the read, so a caller can go on to write or close without a pending
    // statement in the way.
    sqlite3_finalize(s);
    return out;
}

// A plain SQLCipher connection keyed with the raw key, for preparing files and
// for running the runner without db::open.
struct RawConn {
    // Owned here and closed by the destructor. Tests lend it to the migration runner as a bare
    // handle, which must not outlive this object.
    sqlite3* c = nullptr;
    RawConn(const std::filesystem::path& p, const std::array<std::uint8_t, 32>& key) {
        // A non-fatal EXPECT, because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(sqlite3_open_v2(p.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        exec("PRAGMA key = \"x'" + hex_of(key) + "'\";");
    }
    // sqlite3_close_v2 accepts a null handle, so a failed opening needs no special case.
    ~RawConn() { sqlite3_close_v2(c); }
    void exec(const std::string& sql) {
        // Stays null when the statements succeed, hence the test before it is printed;
        // sqlite3_free does nothing on null.
        char* msg = nullptr;
        int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &msg);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
        sqlite3_free(msg);
    }
    std::optional<std::string> text(const std::string& sql) { return first_text(c, sql); }
    // The name is pasted into the SQL unescaped, so it must hold no quote. The count gives "1" or
    // "0"; a query that fails gives nullopt, which also compares unequal to "1" and so reads as an
    // absent table.
    bool has_table(const std::string& name) {
        return text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'") == "1";
    }
};

// Shared by open_ok and by the raw connections, which is what lets one side read the files the
// other wrote.
const auto KEY = make_key(1);

// The first step is the same in both tables. A file made with STEPS_1 is therefore a valid version
// 1 with one step pending under STEPS_2, and a file made with STEPS_2 is one version too new under
// STEPS_1. Changing the first step in one table alone would break that relation.
const Step STEPS_1[] = {{"un", "CREATE TABLE a(x INTEGER NOT NULL)", 1}};
const Step STEPS_2[] = {{"un", "CREATE TABLE a(x INTEGER NOT NULL)", 1}, {"deux", "CREATE TABLE b(y TEXT)", 2}};

// A hook that records its calls.
db::MigrationHook recorder(Calls& calls) {
    // The vector is captured by reference and must outlive the hook. The empty result means
    // success, which lets the migration go on.
    return [&calls](sqlite3*, std::uint32_t from, std::uint32_t to) -> Result<void, DbError> {
        calls.emplace_back(from, to);
        return {};
    };
}

// Opens with KEY and records a test failure, with the error's text, when that does not work. The
// caller then holds a null pointer, so a test that goes on to use the connection asserts it first.
// Calling reset() on the result closes the file at once, which tests use to prepare one and reopen
// it.
std::unique_ptr<Db> open_ok(const std::filesystem::path& p, std::span<const Step> steps, bool create = true,
                            db::MigrationHook hook = {}) {
    auto r = db::open(p, KEY, create, steps, std::move(hook));
    // The condition is repeated inside the message because the error may be asked for only when
    // the result holds one.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : db::error_message(r.error()));
    return r.ok() ? std::move(r).value() : nullptr;
}

// ---- errors -------------------------------------------------------------------

TEST(DbErrors, TextsOfEveryVariant) {
    // too_new takes the version found first and the version known second: too_new(37, 36) must
    // show 37 as the format of the data and 36 as the one this program knows. The migration and
    // sqlite variants carry a free text that is set into a fixed sentence, the others a fixed text
    // alone.
    const std::pair<DbError, std::string> cases[] = {
        {DbError::bad_key(), "Clé de base incorrecte ou fichier illisible."},
        {DbError::missing(), "Le fichier de données est introuvable. Restaurez une sauvegarde."},
        {DbError::forbidden(), "Instruction non autorisée."},
        {DbError::too_new(37, 36),
         "Ces données ont été créées par une version plus récente de Talvero Zuvi (format 37, cette version "
         "connaît le format 36). Installez la dernière version."},
        {DbError::migration("migration 18 (praticiens) : no such table: x"),
         "La mise à jour de vos données a échoué : migration 18 (praticiens) : no such table: x. Vos données "
         "n'ont pas été modifiées."},
        {DbError::unsupported_param(), "Paramètre non pris en charge."},
        {DbError::unsupported_value(), "Valeur non prise en charge dans le résultat."},
        {DbError::sqlite("disk I/O error"), "Erreur de base de données : disk I/O error"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(db::error_message(e), text);
}

// Every failure SQLite reports reads in French, told apart by the extended
// result code (and the system's error behind an I/O failure), never by
// SQLite's English text, which goes to standard error only: a trouble a
// user can see to says what to do, any other failure gives its kind.
TEST(DbErrors, TroublesAUserCanMeetAreToldInFrench) {
    using C = DbError::Cause;
    // The expected texts for causes that several codes share. Each is the whole sentence as shown,
    // prefix included, so a changed wording has to be changed here as well.
    const std::string full = "Erreur de base de données : le disque est plein. Libérez de la place, puis recommencez.";
    const std::string read_only =
        "Erreur de base de données : le dossier des données est en lecture seule. Rendez-le modifiable, puis "
        "recommencez.";
    const std::string io =
        "Erreur de base de données : le disque n'a pas pu être lu ou écrit. Vérifiez-le, puis recommencez.";
    const std::string busy = "Erreur de base de données : le fichier de données est occupé. Recommencez dans un instant.";
    const std::string corrupt =
        "Erreur de base de données : le fichier de données est endommagé. Restaurez une sauvegarde.";
    const std::string memory =
        "Erreur de base de données : la mémoire manque. Fermez d'autres programmes, puis recommencez.";
    struct Case {
        // The extended code, whose low byte is the primary one: SQLITE_IOERR_WRITE is 778, that is
        // 10 + 3 * 256. The error must keep it whole, not cut down to 10.
        int code;
        // The system's error number behind the failure, 0 when there is none to report.
        int sys_errno;
        C cause;
        std::string shown;
    };
    // The same SQLite code can lead to different causes: SQLITE_IOERR_WRITE is a full disk with
    // EDQUOT but a read-only folder with EACCES, and SQLITE_CANTOPEN is read-only with EROFS but
    // an I/O trouble with ENOENT. SQLITE_IOERR_NOMEM belongs to the I/O family too, yet must
    // answer lack of memory even beside ENOSPC, so it has to be told apart before the system's
    // error is looked at.
    const Case cases[] = {
        {SQLITE_FULL, 0, C::DiskFull, full},
        {SQLITE_IOERR_SHMSIZE, ENOSPC, C::DiskFull, full},
        {SQLITE_IOERR_WRITE, EDQUOT, C::DiskFull, full},
        {SQLITE_READONLY, 0, C::ReadOnly, read_only},
        {SQLITE_READONLY_DBMOVED, 0, C::ReadOnly, read_only},
        {SQLITE_CANTOPEN, EROFS, C::ReadOnly, read_only},
        {SQLITE_IOERR_WRITE, EACCES, C::ReadOnly, read_only},
        {SQLITE_IOERR_READ, EIO, C::Io, io},
        {SQLITE_IOERR_FSYNC, 0, C::Io, io},
        {SQLITE_CANTOPEN, ENOENT, C::Io, io},
        {SQLITE_BUSY, 0, C::Busy, busy},
        {SQLITE_BUSY_SNAPSHOT, 0, C::Busy, busy},
        {SQLITE_LOCKED, 0, C::Busy, busy},
        {SQLITE_CORRUPT, 0, C::Corrupt, corrupt},
        {SQLITE_CORRUPT_INDEX, 0, C::Corrupt, corrupt},
        {SQLITE_NOTADB, 0, C::Corrupt, corrupt},
        // An errno left over from an earlier call says nothing of these.
        {SQLITE_CONSTRAINT_UNIQUE, ENOSPC, C::Other, "Erreur de base de données : cet enregistrement existe déjà"},
        {SQLITE_IOERR_NOMEM, ENOSPC, C::Other, memory},
        {SQLITE_NOMEM, 0, C::Other, memory},
        {SQLITE_CONSTRAINT_PRIMARYKEY, 0, C::Other, "Erreur de base de données : cet enregistrement existe déjà"},
        {SQLITE_CONSTRAINT_NOTNULL, 0, C::Other, "Erreur de base de données : une valeur obligatoire manque"},
        {SQLITE_CONSTRAINT_FOREIGNKEY, 0, C::Other,
         "Erreur de base de données : l'enregistrement renvoie à une fiche qui n'existe pas"},
        {SQLITE_CONSTRAINT_CHECK, 0, C::Other, "Erreur de base de données : une valeur sort des limites permises"},
        {SQLITE_CONSTRAINT, 0, C::Other,
         "Erreur de base de données : l'enregistrement contredit une règle des données"},
        {SQLITE_TOOBIG, 0, C::Other, "Erreur de base de données : une donnée dépasse la taille permise"},
        {SQLITE_INTERRUPT, 0, C::Other, "Erreur de base de données : l'opération a été interrompue. Recommencez."},
        {SQLITE_ABORT_ROLLBACK, 0, C::Other, "Erreur de base de données : l'opération a été interrompue. Recommencez."},
        {SQLITE_ERROR, 0, C::Other, "Erreur de base de données : une instruction de la base de données a échoué"},
        {SQLITE_AUTH, 0, C::Other, "Erreur de base de données : instruction non autorisée"},
        {SQLITE_MISMATCH, 0, C::Other, "Erreur de base de données : incident interne de la base de données"},
        {SQLITE_SCHEMA, 0, C::Other, "Erreur de base de données : incident interne de la base de données"},
    };
    for (const Case& c : cases) {
        // Names the code in a failure message, since every row of the table is checked by the same
        // lines.
        SCOPED_TRACE(c.code);
        const DbError e = db::error_from_code(c.code, c.sys_errno, "English text");
        // The kind stays Sqlite for every row; only the cause and the text tell the rows apart.
        EXPECT_EQ(e.kind, DbError::Kind::Sqlite);
        EXPECT_EQ(e.cause, c.cause);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(domain::from_db_error(e).text, c.shown);
    }
    // Whatever SQLite's code, none of its text, nor of its own name for the
    // code, reaches what the user reads.
    for (int code = 1; code <= 28; ++code) {
        SCOPED_TRACE(code);
        const std::string shown = domain::from_db_error(db::error_from_code(code, 0, "English text")).text;
        EXPECT_EQ(shown.find("English"), std::string::npos);
        // sqlite3_errstr gives the library's fixed English wording, for instance "database is
        // locked" for SQLITE_BUSY. It is looked for separately because it does not come from the
        // message passed in.
        EXPECT_EQ(shown.find(sqlite3_errstr(code)), std::string::npos);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // of the prefix.
        EXPECT_EQ(shown.rfind("Erreur de base de données : ", 0), 0u);
    }
}

// The cause of a failed step goes with the migration's own error.
TEST(DbErrors, AFailedStepKeepsItsCause) {
    TempDir dir;
    // The second step writes a value of 100000 bytes, about 25 pages of 4096, far beyond the limit
    // of 3 pages set before it runs.
    const Step steps[] = {{"un", "CREATE TABLE a(x)", 1}, {"deux", "INSERT INTO a VALUES (zeroblob(100000))", 2}};
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "plain.db").c_str(), &conn), SQLITE_OK);
    sqlite3_extended_result_codes(conn, 1);
    // Brings the file to version 1 while it may still grow, so the next run has the second step
    // alone to do. An empty hook is accepted.
    ASSERT_TRUE(migrations::run(conn, std::span(steps).first(1), {}).ok());
    // The file may not grow: the second step meets a full disk.
    ASSERT_EQ(sqlite3_exec(conn, "PRAGMA max_page_count = 3", nullptr, nullptr, nullptr), SQLITE_OK);
    // Runs on the same connection because the page limit belongs to the connection and is not
    // stored in the file.
    auto r = migrations::run(conn, steps, {});
    // Closed before the checks, since a failed ASSERT returns from the test and would leave the
    // connection open. The result keeps its own error and can still be read.
    sqlite3_close(conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DbError::Kind::Migration);
    // The kind says which operation failed and the cause says why, so a caller can still recognise
    // a full disk inside a migration error.
    EXPECT_EQ(r.error().cause, DbError::Cause::DiskFull);
    EXPECT_EQ(db::error_message(r.error()),
              "La mise à jour de vos données a échoué : migration 2 (deux) : le disque est plein. Libérez de la place, "
              "puis recommencez. Vos données n'ont pas été modifiées.");
}

// A message set inside another ends its sentence once, whether it brought
// its own full stop or not.
TEST(DbErrors, AWrappedMessageEndsItsSentenceOnce) {
    // A text that already ends in a full stop, a question mark, an exclamation mark or an ellipsis
    // gets nothing more, while "délai dépassé" gets a full stop. The database and the mail
    // messages must follow the same rule.
    const std::pair<std::string, std::string> cases[] = {
        {db::error_message(DbError::migration("sauvegarde avant mise à jour impossible : Cette sauvegarde existe déjà.")),
         "La mise à jour de vos données a échoué : sauvegarde avant mise à jour impossible : Cette sauvegarde existe "
         "déjà. Vos données n'ont pas été modifiées."},
        {db::error_message(DbError::migration("migration 18 (praticiens) : le disque est-il plein ?")),
         "La mise à jour de vos données a échoué : migration 18 (praticiens) : le disque est-il plein ? Vos données "
         "n'ont pas été modifiées."},
        {db::error_message(DbError::migration("attente interrompue…")),
         "La mise à jour de vos données a échoué : attente interrompue… Vos données n'ont pas été modifiées."},
        {mail::message(mail::MailError{mail::MailError::Kind::SendFailed, "délai dépassé"}),
         "L'e-mail n'a pas été envoyé : délai dépassé."},
        {mail::message(mail::MailError{mail::MailError::Kind::SendFailed, "Le serveur a refusé l'adresse."}),
         "L'e-mail n'a pas été envoyé : Le serveur a refusé l'adresse."},
        {mail::message(mail::MailError{mail::MailError::Kind::SendFailed, "Refusé !"}),
         "L'e-mail n'a pas été envoyé : Refusé !"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(text, want);
}

// Whatever its kind, a database error becomes a domain error of kind Database whose text is the
// full displayed sentence, prefix included. A text given to DbError::sqlite directly is shown as
// it stands, unlike the English text given to error_from_code.
TEST(DbErrors, DomainErrorCarriesTheDisplayedText) {
    auto forbidden = domain::from_db_error(DbError::forbidden());
    EXPECT_EQ(forbidden.kind, DomainError::Kind::Database);
    EXPECT_EQ(forbidden.text, "Instruction non autorisée.");
    auto sq = domain::from_db_error(DbError::sqlite("t"));
    EXPECT_EQ(sq.kind, DomainError::Kind::Database);
    EXPECT_EQ(sq.text, "Erreur de base de données : t");
}

// ---- opening ----------------------------------------------------------------

TEST(DbOpen, NewFileIsPrivateMigratedAndActsAsTitulaire) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    Calls calls;
    // With no mask, a file created with ordinary permissions would show up as readable by others,
    // so 0600 below can only come from the code under test. The mask belongs to the whole process
    // and is put back once the files exist.
    mode_t old = ::umask(0);  // the modes must not depend on the process umask
    auto db = open_ok(p, STEPS_2, true, recorder(calls));
    ASSERT_TRUE(db);
    // A write makes sure the log and its shared-memory file exist, and it has to happen while the
    // mask is still 0 for their modes to mean anything.
    ASSERT_TRUE(db::execute(*db, "INSERT INTO a(x) VALUES (?1)", {Json(1)}).ok());
    ::umask(old);

    // The migration runner itself does call its hook on a new file, with 0 as the starting
    // version, so it is db::open that must hold this one back.
    EXPECT_TRUE(calls.empty()) << "no backup hook for a new file";
    EXPECT_EQ(db::schema_version(*db).value(), 2u);
    EXPECT_EQ(db::acting_practitioner(*db), "00000000-0000-4000-a000-000000000001");
    // Checked while the connection is still open, because closing the last connection of a
    // database in WAL mode normally removes the two side files.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st{};
        ASSERT_EQ(::stat((p.string() + suffix).c_str(), &st), 0) << suffix;
        // The mask drops the file type bits, which st_mode holds along with the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
}

// The call names no step table, so the program's own steps must be used. The version reached is
// that of the last step, which requires the table to be in ascending order; an empty table leaves
// the version at 0.
TEST(DbOpen, NewFileReceivesTheProgramsSteps) {
    TempDir dir;
    auto r = db::open(dir.path() / "talvero.db", KEY, true, {});
    ASSERT_TRUE(r.ok()) << db::error_message(r.error());
    auto all = migrations::steps();
    EXPECT_EQ(db::schema_version(*r.value()).value(), all.empty() ? 0u : all.back().version);
}

// With creation off, opening a path that does not exist must be refused before SQLite has a chance
// to make the file.
TEST(DbOpen, MissingFileIsNotCreated) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    auto r = db::open(p, KEY, false, STEPS_1, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Missing);
    EXPECT_EQ(db::error_message(r.error()), "Le fichier de données est introuvable. Restaurez une sauvegarde.");
    EXPECT_FALSE(std::filesystem::exists(p));
    // Stronger than the check on the path alone: no journal or other side file may be left behind
    // either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// SQLite takes an empty file for a new database; without creation it is as
// missing, and stays empty.
TEST(DbOpen, EmptyFileIsMissingWithoutCreation) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    testkit::write_file(p, "");
    auto r = db::open(p, KEY, false, STEPS_1, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Missing);
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
    // The single entry is the empty file itself, so no log was created beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(DbOpen, WrongKeyOrForeignFileIsBadKey) {
    TempDir dir;
    auto keyed = dir.path() / "keyed.db";
    // Closed at once, which leaves a complete encrypted store of version 1 on the disk.
    open_ok(keyed, STEPS_1).reset();
    auto text = dir.path() / "text.db";
    // 8192 bytes, so the file is not refused for being too short to hold a page; its content is
    // simply no database.
    testkit::write_file(text, std::string(8192, 'z'));
    auto plain = dir.path() / "plain.db";
    {
        sqlite3* c = nullptr;
        sqlite3_open(plain.c_str(), &c);
        sqlite3_exec(c, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(c);
    }
    const auto other = make_key(99);
    // The flag is the create argument. Permission to create must not turn into permission to
    // replace: a file that exists and cannot be read stays a BadKey failure either way.
    const std::pair<std::filesystem::path, bool> cases[] = {
        {keyed, false}, {keyed, true}, {text, false}, {plain, false}, {plain, true}};
    for (const auto& [path, create] : cases) {
        auto r = db::open(path, other, create, STEPS_1, {});
        ASSERT_FALSE(r.ok()) << path << " create=" << create;
        EXPECT_EQ(r.error().kind, Kind::BadKey) << path << " create=" << create;
    }
    // The right key still opens the untouched file.
    EXPECT_TRUE(open_ok(keyed, STEPS_1, false));
}

TEST(DbOpen, UnusablePathIsSqliteError) {
    TempDir dir;
    // The byte 0xFF never occurs in valid UTF-8, which is what SQLite expects of a path. The
    // failure must come back as an ordinary SQLite error and leave nothing in the folder.
    auto r = db::open(dir.path() / "bad\xff.db", KEY, true, STEPS_1, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Sqlite);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DbOpen, KeyIsTheRawKeyWithDefaultCipherSettings) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    {
        // The block closes this connection before the raw one opens, so the row is read back from
        // a store at rest.
        auto db = open_ok(p, STEPS_1);
        ASSERT_TRUE(db::execute(*db, "INSERT INTO a(x) VALUES (42)", {}).ok());
    }
    // RawConn sets the key and no cipher option. Reading 42 through it proves that the store uses
    // the 32 bytes directly and keeps SQLCipher's defaults; a cipher setting added to db::open
    // would make existing files unreadable and fail here.
    RawConn raw(p, KEY);
    EXPECT_EQ(raw.text("SELECT x FROM a"), "42");
}

TEST(DbOpen, SettingsAreAppliedAndHookRunsOnlyForPendingStepsOfAnExistingFile) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    // Leaves an existing file at version 1, so the next opening has exactly one step pending.
    open_ok(p, STEPS_1).reset();

    Calls calls;
    std::vector<std::optional<std::string>> seen;
    // The hook receives the connection being opened and reads its settings from inside the call.
    // It can read journal_mode, which the authorizer refuses on an opened connection, so the hook
    // has to run before that guard is in force.
    db::MigrationHook hook = [&](sqlite3* conn, std::uint32_t from, std::uint32_t to) -> Result<void, DbError> {
        calls.emplace_back(from, to);
        for (const char* pragma : {"PRAGMA journal_mode", "PRAGMA foreign_keys", "PRAGMA temp_store",
                                   "PRAGMA secure_delete", "PRAGMA user_version"})
            seen.push_back(first_text(conn, pragma));
        return {};
    };
    // The hook is passed as a copy, which leaves the local one usable for the second opening
    // below.
    auto db = open_ok(p, STEPS_2, false, hook);
    ASSERT_TRUE(db);
    // One call for the whole migration, with the current version and the last one, not one call
    // per step.
    EXPECT_EQ(calls, (Calls{{1, 2}}));
    const std::vector<std::optional<std::string>> want = {"wal", "1", "2", "1", "1"};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(db::schema_version(*db).value(), 2u);
    // Closes the store before it is opened again; it is now at version 2, so the next opening
    // finds nothing to do.
    db.reset();

    calls.clear();
    EXPECT_TRUE(open_ok(p, STEPS_2, false, hook));
    EXPECT_TRUE(calls.empty()) << "nothing pending, no hook";
}

// The store opened for work and a copy opened as found to be judged get the
// same connection settings; a large cache above all, without which the
// integrity check of a large backup reads every page several times over.
TEST(DbOpen, EveryConnectionGetsTheSameSettings) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    // Stays open while the same file is opened a second time below, which the WAL journal permits.
    auto working = open_ok(p, STEPS_2);
    ASSERT_TRUE(working);
    auto found = db::open_as_found(p, KEY, STEPS_2);
    ASSERT_TRUE(found.ok()) << db::error_message(found.error());
    struct Case {
        const char* pragma;
        const char* working;
        const char* found;
    };
    // A negative cache size counts KiB, so -16384 is 16 MiB whatever the page size. The one
    // intended difference is query_only, which bars writing on the connection opened as found.
    const Case cases[] = {
        {"PRAGMA cache_size", "-16384", "-16384"}, {"PRAGMA foreign_keys", "1", "1"},
        {"PRAGMA temp_store", "2", "2"},           {"PRAGMA secure_delete", "1", "1"},
        {"PRAGMA journal_mode", "wal", "wal"},     {"PRAGMA query_only", "0", "1"},
    };
    // Read beside the authorizer, which refuses these pragmas to the helpers.
    for (sqlite3* conn : {working->conn(), found.value()->conn()}) sqlite3_set_authorizer(conn, nullptr, nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(first_text(working->conn(), c.pragma), c.working) << c.pragma;
        EXPECT_EQ(first_text(found.value()->conn(), c.pragma), c.found) << c.pragma;
    }
}

TEST(DbOpen, FailingHookOrStepFailsTheOpeningAndKeepsTheVersion) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    // An existing store is needed, since the hook is not called for a new one.
    open_ok(p, STEPS_1).reset();

    // The hook's own error must come back unchanged: the text compared below has no migration
    // number or step name put in front of it.
    db::MigrationHook failing = [](sqlite3*, std::uint32_t, std::uint32_t) -> Result<void, DbError> {
        return err(DbError::migration("sauvegarde avant mise à jour impossible : disque plein"));
    };
    auto r = db::open(p, KEY, false, STEPS_2, failing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Migration);
    EXPECT_EQ(r.error().text, "sauvegarde avant mise à jour impossible : disque plein");

    // The first statement of the second step succeeds and the second one fails, so table b shows
    // whether the whole step was undone or only the failing statement.
    const Step broken[] = {STEPS_2[0], {"deux", "CREATE TABLE b(y); SELECT * FROM nowhere", 2}};
    auto r2 = db::open(p, KEY, false, broken, {});
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind, Kind::Migration);
    // Unlike a hook's error, a step's error is prefixed with the version and name of the step.
    EXPECT_EQ(r2.error().text, "migration 2 (deux) : une instruction de la base de données a échoué");
    // The SQLite code survives being wrapped as a migration error.
    EXPECT_EQ(r2.error().code, SQLITE_ERROR);

    // A raw connection looks at the file without running any step, so what it reads is what the
    // two failed openings left: version 1 and no table b.
    RawConn raw(p, KEY);
    EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
    EXPECT_FALSE(raw.has_table("b"));
}

TEST(DbOpen, NewerFileIsTooNew) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    // Made with two steps and then opened with a table that knows only one, so 2 is found where 1
    // is known. The opening must stop there and not run on a schema it does not know.
    open_ok(p, STEPS_2).reset();
    auto r = db::open(p, KEY, false, STEPS_1, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::TooNew);
    EXPECT_EQ(r.error().found, 2u);
    EXPECT_EQ(r.error().known, 1u);
}

// A file judged as it stands: opened read-only against the step table, it
// is taken only at a version the steps reach, with every table they make,
// and is never written or created, its log read where it lies.
TEST(DbOpen, AsFoundTakesOnlyAWholeStoreOfTheStepsAndWritesNothing) {
    TempDir dir;
    namespace fs = std::filesystem;
    // A store at version 1 of STEPS_2 whose last row is still in its log.
    const fs::path logged = dir.path() / "logged";
    // The copy lives in its own folder, away from the live store it is taken from.
    fs::create_directory(logged);
    {
        // This connection has to stay open during the copy. Closing it would move the log into the
        // main file and remove it, and the row 7 would no longer be held by the log alone.
        auto db = open_ok(dir.path() / "live.db", STEPS_1);
        ASSERT_TRUE(db::execute(*db, "INSERT INTO a(x) VALUES (7)", {}).ok());
        for (const char* suffix : {"", "-wal"})
            fs::copy_file(dir.path() / ("live.db" + std::string(suffix)), logged / ("talvero.db" + std::string(suffix)));
    }
    // Confirms the premise: without a log holding something, the check below would not show that
    // the log is read.
    ASSERT_GT(fs::file_size(logged / "talvero.db-wal"), 0u);
    // The bytes of both files are kept to be compared after the opening.
    const std::string file = testkit::read_file(logged / "talvero.db");
    const std::string log = testkit::read_file(logged / "talvero.db-wal");
    {
        // Version 1 is behind the two steps given, which is acceptable here. It must be reported
        // as 1, since this way of opening runs no migration.
        auto r = db::open_as_found(logged / "talvero.db", KEY, STEPS_2);
        ASSERT_TRUE(r.ok()) << db::error_message(r.error());
        EXPECT_EQ(db::schema_version(*r.value()).value(), 1u);
        auto rows = db::query(*r.value(), "SELECT x FROM a", {});
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 1u);
        // The row was written last and copied with its log, so finding it shows that the log was
        // taken into account.
        EXPECT_EQ(rows->front().at("x"), 7);
        EXPECT_TRUE(db::integrity_check(*r.value()).ok());
        EXPECT_FALSE(db::execute(*r.value(), "INSERT INTO a(x) VALUES (8)", {}).ok());
    }
    // Compared after the block has closed the connection, because closing is when SQLite would
    // normally write the log back into the main file.
    EXPECT_EQ(testkit::read_file(logged / "talvero.db"), file);
    EXPECT_EQ(testkit::read_file(logged / "talvero.db-wal"), log);

    // The raw connection is closed when the lambda returns, so the path it gives names a finished
    // file. These files are encrypted with the right key, and only their content is at fault.
    auto make = [&](const std::string& name, const std::string& sql) {
        RawConn raw(dir.path() / name, KEY);
        raw.exec(sql);
        return dir.path() / name;
    };
    testkit::write_file(dir.path() / "one-byte.db", std::string(1, '\x01'));
    testkit::write_file(dir.path() / "empty.db", "");
    // The first half of a good store: the start of the file is genuine but the rest is gone.
    const std::string cut = file.substr(0, file.size() / 2);
    testkit::write_file(dir.path() / "cut.db", cut);
    // The kinds follow an order of checks. A store with both tables but no version, and one at
    // version 2 without table b, are no store of these steps and give BadKey. The one at version 3
    // also lacks table b, yet gives TooNew, so the version is compared before the tables are
    // looked for.
    const std::pair<fs::path, Kind> cases[] = {
        {dir.path() / "empty.db", Kind::BadKey},
        {dir.path() / "one-byte.db", Kind::BadKey},
        {dir.path() / "cut.db", Kind::BadKey},
        {make("no-version.db", "CREATE TABLE a(x INTEGER NOT NULL); CREATE TABLE b(y TEXT)"), Kind::BadKey},
        {make("table-missing.db", "CREATE TABLE a(x INTEGER NOT NULL); PRAGMA user_version = 2"), Kind::BadKey},
        {make("newer.db", "CREATE TABLE a(x); PRAGMA user_version = 3"), Kind::TooNew},
        {dir.path() / "absent.db", Kind::Missing},
    };
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path.filename().string());
        // Remembered so that the same check covers both sides: an existing file must keep its
        // bytes, and the absent one must still be absent afterwards.
        const bool existed = fs::exists(path);
        const std::string before = existed ? testkit::read_file(path) : "";
        auto r = db::open_as_found(path, KEY, STEPS_2);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, kind);
        ASSERT_EQ(fs::exists(path), existed);
        if (existed) {
            EXPECT_EQ(testkit::read_file(path), before);
        }
    }
    // Another key: the whole store is no store under this one.
    auto other = db::open_as_found(logged / "talvero.db", make_key(99), STEPS_2);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().kind, Kind::BadKey);
}

// Statements prepared straight on the connection, past the guard: the
// authorizer alone decides.
TEST(DbOpen, AuthorizerGuardsTheOpenConnection) {
    TempDir dir;
    auto db = open_ok(dir.path() / "talvero.db", STEPS_1);
    ASSERT_TRUE(db);
    // Only the first statement of a text is compiled, so the last entry runs BEGIN alone and its
    // transaction stays open for the checks after the loop. An entry added after it would run
    // inside that transaction.
    const std::pair<const char*, bool> cases[] = {
        {"PRAGMA key = 'other'", false},
        {"PRAGMA rekey = 'other'", false},
        {"PRAGMA journal_mode", false},
        {"PRAGMA journal_mode=DELETE", false},
        {"PRAGMA user_version = 5", false},
        {"PRAGMA main.user_version = 5", false},
        {"PRAGMA foreign_keys=OFF", false},
        {"PRAGMA cipher_version", false},
        {"ATTACH DATABASE ':memory:' AS other", false},
        {"SELECT load_extension('libx')", false},
        {"SELECT SQLCipher_Export('other')", false},
        {"PRAGMA integrity_check", true},
        {"PRAGMA wal_checkpoint(TRUNCATE);", true},
        {"PRAGMA user_version", true},
        {"PRAGMA foreign_keys", true},
        {"PRAGMA main.table_info(a)", true},
        {"SELECT lower('A')", true},
        {"BEGIN; ROLLBACK", true},
    };
    for (const auto& [sql, allowed] : cases) {
        sqlite3_stmt* s = nullptr;
        // SQLite consults the authorizer while compiling, so a refused statement fails here and is
        // never run.
        int rc = sqlite3_prepare_v2(db->conn(), sql, -1, &s, nullptr);
        if (allowed) {
            EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db->conn());
            int step = sqlite3_step(s);
            EXPECT_TRUE(step == SQLITE_ROW || step == SQLITE_DONE) << sql;
        } else {
            // Denied pragmas and attachments answer SQLITE_AUTH; a denied
            // function is reported as a plain error with the same wording.
            EXPECT_NE(rc, SQLITE_OK) << sql;
            // The wording is looked for inside the message because a refused function has its name
            // appended to it.
            EXPECT_NE(std::string(sqlite3_errmsg(db->conn())).find("not authorized"), std::string::npos) << sql;
        }
        // A refused statement left the pointer null, which finalize accepts.
        sqlite3_finalize(s);
    }
    // The refused writes of foreign_keys and user_version in the table must have changed nothing.
    EXPECT_EQ(first_text(db->conn(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(db::schema_version(*db).value(), 1u);
}

TEST(DbOpen, AuthorizeRule) {
    struct Case {
        int action;
        const char* a1;
        const char* a2;
        db::Decision want;
    };
    using D = db::Decision;
    const Case cases[] = {
        {SQLITE_ATTACH, "x.db", nullptr, D::Deny},
        {SQLITE_DETACH, "x", nullptr, D::Deny},
        {SQLITE_FUNCTION, nullptr, "load_extension", D::Deny},
        {SQLITE_FUNCTION, nullptr, "Load_Extension", D::Deny},
        {SQLITE_FUNCTION, nullptr, "SQLCIPHER_EXPORT", D::Deny},
        {SQLITE_FUNCTION, nullptr, "upper", D::Allow},
        {SQLITE_PRAGMA, "TABLE_INFO", "patients", D::Allow},
        {SQLITE_PRAGMA, "wal_checkpoint", "TRUNCATE", D::Allow},
        {SQLITE_PRAGMA, "data_version", nullptr, D::Allow},
        {SQLITE_PRAGMA, "user_version", nullptr, D::Allow},
        {SQLITE_PRAGMA, "user_version", "1", D::Deny},
        {SQLITE_PRAGMA, "Foreign_Keys", nullptr, D::Allow},
        {SQLITE_PRAGMA, "foreign_keys", "OFF", D::Deny},
        {SQLITE_PRAGMA, "key", "x", D::Deny},
        {SQLITE_PRAGMA, "journal_mode", nullptr, D::Deny},
        {SQLITE_PRAGMA, "secure_delete", nullptr, D::Deny},
        {SQLITE_PRAGMA, nullptr, nullptr, D::Deny},
        {SQLITE_READ, "patients", "id", D::Allow},
        {SQLITE_INSERT, "patients", nullptr, D::Allow},
        {SQLITE_DROP_TABLE, "patients", nullptr, D::Allow},
        {SQLITE_TRANSACTION, "BEGIN", nullptr, D::Allow},
        {SQLITE_SAVEPOINT, "BEGIN", "sp", D::Allow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::authorize(c.action, c.a1, c.a2), c.want)
            << c.action << " " << (c.a1 ? c.a1 : "null") << " " << (c.a2 ? c.a2 : "null");
}

TEST(DbOpen, IntegrityCheck) {
    TempDir dir;
    auto p = dir.path() / "talvero.db";
    {
        // A sound store must pass first, so that the failure below can be put down to the damage
        // alone.
        auto db = open_ok(p, STEPS_1);
        ASSERT_TRUE(db);
        EXPECT_TRUE(db::integrity_check(*db).ok());
    }
    {
        // An index rewritten to describe another column no longer matches its rows.
        RawConn raw(p, KEY);
        // The index is filled from column b with 10, 20 and 30, then its stored definition is
        // changed to column a, which holds 1, 2 and 3. The pages stay readable and only the
        // contradiction between index and rows is left to find.
        raw.exec("CREATE TABLE t(a INTEGER, b INTEGER); CREATE INDEX t_b ON t(b);"
                 "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30);"
                 "PRAGMA writable_schema = ON;"
                 "UPDATE sqlite_master SET sql = 'CREATE INDEX t_b ON t(a)' WHERE name = 't_b';");
    }
    // The damaged store still opens: a fresh connection reads the altered schema, the version is
    // up to date, and opening does not search for such damage.
    auto db = open_ok(p, STEPS_1, false);
    ASSERT_TRUE(db);
    auto r = db::integrity_check(*db);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Sqlite);
    // Findings of the check count as corruption, so the user gets the same advice as when SQLite
    // itself reports a damaged file.
    EXPECT_EQ(r.error().cause, DbError::Cause::Corrupt);
    // SQLite's findings ("row 1 missing from index t_b") are for standard error.
    EXPECT_EQ(r.error().text,
              "contrôle d'intégrité : le fichier de données est endommagé. Restaurez une sauvegarde.");
}

// ---- guard -----------------------------------------------------------------------

TEST(DbGuard, AcceptsAndRefuses) {
    // The guard judges the text alone, before SQLite sees it. Blanks, comments, Unicode spaces and
    // an opening parenthesis must be skipped to reach the first keyword. It is stricter than need
    // be for user_version, where even a comment after the name is refused. Literals such as "\xA0"
    // are cut before ATTACH because its A would be read as another hexadecimal digit.
    const std::pair<const char*, bool> cases[] = {
        {"SELECT * FROM patients", true},
        {"insert into t values (1)", true},
        {"UPDATE t SET a = 1", true},
        {"DELETE FROM t", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"CREATE TABLE t(a)", true},
        {"BEGIN", true},
        {"", true},
        {"   -- only a comment", true},
        {" \t\n-- note\n/* block */  PRAGMA table_info(patients)", true},
        {"/* c */ vacuum", false},
        {"VACUUM", false},
        {"ATTACH 'x.db' AS x", false},
        {"attach 'x.db' AS x", false},
        {"\n\t  AtTaCh\n'x.db' AS x", false},
        {"-- see below\nATTACH 'x.db' AS x", false},
        {"/* a */ /* b */ -- c\n DETACH x", false},
        {"\xC2\xA0" "ATTACH 'x.db' AS x", false},       // U+00A0
        {"\xE3\x80\x80" "ATTACH 'x.db' AS x", false},   // U+3000
        {"\xE2\x80\xA8 VACUUM", false},                 // U+2028
        {"(ATTACH 'x.db' AS x)", false},
        {"SELECT 1; ATTACH 'x.db' AS x", true},  // only the first statement ever runs
        {"PRAGMA main.table_info(patients)", true},
        {"PRAGMA MAIN.Table_Info(patients)", true},
        {"PRAGMA temp.table_info(patients)", false},
        {"PRAGMA", false},
        {"PRAGMA main", false},
        {"PRAGMA integrity_check", true},
        {"PRAGMA wal_checkpoint(TRUNCATE);", true},
        {"PRAGMA foreign_key_list(patients)", true},
        {"PRAGMA user_version", true},
        {"pragma USER_VERSION;", true},
        {"PRAGMA user_version = 1", false},
        {"PRAGMA user_version -- x=1", false},
        {"PRAGMA user_version(1)", false},
        {"PRAGMA foreign_keys", true},
        {"PRAGMA foreign_keys=ON", false},
        {"PRAGMA key = 'x'", false},
        {"PRAGMA main.key = 'x'", false},
        {"PRAGMA rekey = 'x'", false},
        {"PRAGMA journal_mode", false},
        {"PRAGMA journal_mode=WAL", false},
        {"PRAGMA cipher_version", false},
        {"SELECT load_extension('x')", true},  // left to the authorizer
    };
    for (const auto& [sql, accepted] : cases) {
        auto r = db::check_statement(sql);
        EXPECT_EQ(r.ok(), accepted) << sql;
        // A refusal has one kind and one fixed text, which does not say what in the statement was
        // refused.
        if (!r.ok()) {
            EXPECT_EQ(r.error().kind, Kind::Forbidden) << sql;
            EXPECT_EQ(db::error_message(r.error()), "Instruction non autorisée.");
        }
    }
}

// ---- query and execute ----------------------------------------------------------

class DbHelpers : public ::testing::Test {
protected:
    // Runs before each test, so each one starts from a new file. A fatal failure here makes the
    // test body be skipped, so the bodies can use db_ without checking it.
    void SetUp() override {
        db_ = open_ok(dir_.path() / "talvero.db", STEPS_1);
        ASSERT_TRUE(db_);
        // The NOT NULL column here and the foreign key of the next table are there for the
        // constraint failures tested further down.
        ASSERT_TRUE(db::execute(*db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL, r REAL)", {}).ok());
        ASSERT_TRUE(db::execute(*db_, "CREATE TABLE child(pid INTEGER NOT NULL REFERENCES t(id))", {}).ok());
    }
    // A failed query is recorded and yields no rows. Callers that need a row use at(0), which
    // throws on an empty vector and does not read past its end.
    std::vector<Row> rows(std::string_view sql, const std::vector<Json>& params = {}) {
        auto r = db::query(*db_, sql, params);
        EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : db::error_message(r.error()));
        return r.ok() ? r.value() : std::vector<Row>{};
    }
    std::int64_t count() { return rows("SELECT count(*) AS n FROM t").at(0).at("n").get<std::int64_t>(); }

    // Declared before db_ because members are destroyed in reverse order: the connection must be
    // closed before the folder holding its file goes.
    TempDir dir_;
    std::unique_ptr<Db> db_;
};

TEST_F(DbHelpers, ParametersAreBoundByType) {
    // An unsigned value is an integer as long as it fits: INT64_MAX stays exact, while UINT64_MAX
    // becomes the real 2^64, the nearest double. A number written as 1e3 stays a real although its
    // value is whole, and booleans become 1 and 0.
    const std::pair<Json, Row> cases[] = {
        {Json(nullptr), {{"t", "null"}, {"v", nullptr}}},
        {Json(true), {{"t", "integer"}, {"v", 1}}},
        {Json(false), {{"t", "integer"}, {"v", 0}}},
        {Json(INT64_MIN), {{"t", "integer"}, {"v", INT64_MIN}}},
        {Json(std::uint64_t{INT64_MAX}), {{"t", "integer"}, {"v", INT64_MAX}}},
        {Json(UINT64_MAX), {{"t", "real"}, {"v", 18446744073709551616.0}}},
        {Json(1.5), {{"t", "real"}, {"v", 1.5}}},
        {Json::parse("1e3"), {{"t", "real"}, {"v", 1000.0}}},
        {Json("héllo ✓"), {{"t", "text"}, {"v", "héllo ✓"}}},
    };
    for (const auto& [param, want] : cases) {
        auto got = rows("SELECT typeof(?1) AS t, ?1 AS v", {param});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], want) << param.dump();
        // The type is compared on its own because 1 and 1.0 can be equal as JSON numbers, and the
        // difference between integer and real would go unnoticed.
        EXPECT_EQ(got[0].at("v").type(), want.at("v").type()) << param.dump();
    }
}

// The comparison every search makes: both sides in NFC with full case
// folding, whatever form each was typed, pasted or imported in.
TEST_F(DbHelpers, ContainsLowerComparesFoldedForms) {
    // The decomposed form of "Éloïse": a plain E followed by a combining acute accent, and a plain
    // i followed by a combining diaeresis.
    const std::string eloise_nfd = "E\xCC\x81loi\xCC\x88se";
    struct Case {
        Json text, word;
        int found;
    };
    // Folding can change the length: ß becomes ss, so "Oberstraße" contains "strasse", and İ
    // becomes i with a combining dot. The underscore and the percent sign stand for themselves,
    // unlike in LIKE, so "axb" does not contain "a_b". A null on either side gives 0 and not null.
    const Case cases[] = {
        {"Dupont", "DUPONT", 1},
        {"DUPONT", "pon", 1},
        {"Strauß", "STRAUSS", 1},
        {"STRAUSS", "strauß", 1},
        {"Oberstraße", "strasse", 1},
        {"Straße", "\xE1\xBA\x9E", 1},  // capital sharp s
        {eloise_nfd, "éloïse", 1},
        {eloise_nfd, "ÉLOÏSE", 1},
        {"Éloïse", eloise_nfd, 1},
        {"Éloïse", "E\xCC\x81LOI\xCC\x88SE", 1},
        {"Hélène", "helene", 0},  // accents are kept
        {eloise_nfd, "eloise", 0},
        {"ΣΑΣ", "σας", 1},  // final sigma
        {"Kelvin", "\xE2\x84\xAA" "ELVIN", 1},  // the Kelvin sign folds to k
        {"İstanbul", "i\xCC\x87stanbul", 1},
        {"a_b", "a_b", 1},
        {"axb", "a_b", 0},
        {"100%", "0%", 1},
        {"1000", "0%", 0},
        {"x\\y", "\\", 1},
        {nullptr, "x", 0},
        {"x", nullptr, 0},
    };
    // One statement text, kept on the connection: each word is folded anew.
    for (const auto& c : cases) {
        auto got = rows("SELECT contains_lower(?1, ?2) AS r", {c.text, c.word});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("r"), c.found) << c.text.dump() << " / " << c.word.dump();
    }
    // One word over many rows, ASCII and not.
    auto many = rows("SELECT group_concat(contains_lower(value, ?1), '') AS r FROM json_each(?2)",
                     {Json("STRASSE"), Json(Json::array({"Strasse", "Straße", "Strauß", "rue", "STRASSE", eloise_nfd})
                                                 .dump())});
    // The array of words was passed as its JSON text, since a parameter cannot be an array, and
    // json_each turned it back into one row per word.
    ASSERT_EQ(many.size(), 1u);
    // One digit per word in the order of the array. "Strasse", "Straße" and "STRASSE" match;
    // "Strauß" folds to "strauss", which does not contain "strasse", and the last word has nothing
    // in common with it.
    EXPECT_EQ(many[0].at("r"), "110010");
}

TEST_F(DbHelpers, ColumnValuesConvert) {
    // 9e999 is beyond the range of a double and becomes infinity, which JSON cannot write, so it
    // is returned as null. The two casts make text that is not valid UTF-8: a byte FF between A
    // and B, and a three-byte character cut after two bytes.
    auto got = rows("SELECT 7 AS i, 2.25 AS f, 9e999 AS inf, -9e999 AS ninf, NULL AS n, "
                    "CAST(X'41FF42' AS TEXT) AS bad, CAST(X'41E282' AS TEXT) AS cut, 'é€😀' AS good");
    ASSERT_EQ(got.size(), 1u);
    // Each invalid run becomes one U+FFFD, so the two bytes left of the cut character give a
    // single mark and not two. The literal is split before B because B would otherwise be read as
    // part of the hexadecimal escape.
    const Row want = {{"i", 7},          {"f", 2.25},        {"inf", nullptr},
                      {"ninf", nullptr}, {"n", nullptr},     {"bad", "A\xEF\xBF\xBD" "B"},
                      {"cut", "A\xEF\xBF\xBD"}, {"good", "é€😀"}};
    EXPECT_EQ(got[0], want);

    // A blob in any column fails the query instead of being returned in some converted form, and
    // an empty one is still a blob.
    auto blob = db::query(*db_, "SELECT 1 AS a, X'00' AS b", {});
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error().kind, Kind::UnsupportedValue);
    auto empty_blob = db::query(*db_, "SELECT zeroblob(0) AS b", {});
    ASSERT_FALSE(empty_blob.ok());
    EXPECT_EQ(empty_blob.error().kind, Kind::UnsupportedValue);
}

TEST_F(DbHelpers, QueryEachHandsTheConvertedCellsInColumnOrder) {
    using CK = db::Cell::Kind;
    // Holds copies of a cell's fields, with the text as an owned string, so the comparison after
    // the read does not depend on what the cells pointed at during the callback.
    struct Seen {
        CK kind;
        std::int64_t integer;
        double real;
        std::string text;
        // Compares all four fields, so the ones a kind does not use must be 0 or empty. A value
        // left over from another cell would be caught.
        bool operator==(const Seen&) const = default;
    };
    std::vector<std::vector<Seen>> got;
    auto r = db::query_each(*db_,
                            "SELECT 7, 2.25, 9e999, NULL, CAST(X'41FF42' AS TEXT), 'é€😀' "
                            "UNION ALL SELECT -1, 0.5, 1.0, 'x', CAST(X'E282' AS TEXT), ''",
                            {}, [&](db::RowCells row) {
                                std::vector<Seen> out;
                                for (const db::Cell& c : row)
                                    out.push_back({c.kind, c.integer, c.real, std::string(c.text)});
                                got.push_back(std::move(out));
                            });
    ASSERT_TRUE(r.ok());
    // The second row puts text in the fourth column, where the first had null, and 1.0 in the
    // third, which must stay a real. The conversions are the same as for db::query.
    const std::vector<std::vector<Seen>> want = {
        {{CK::Integer, 7, 0, ""}, {CK::Real, 0, 2.25, ""}, {CK::Null, 0, 0, ""}, {CK::Null, 0, 0, ""},
         {CK::Text, 0, 0, "A\xEF\xBF\xBD" "B"}, {CK::Text, 0, 0, "é€😀"}},
        {{CK::Integer, -1, 0, ""}, {CK::Real, 0, 0.5, ""}, {CK::Real, 0, 1.0, ""}, {CK::Text, 0, 0, "x"},
         {CK::Text, 0, 0, "\xEF\xBF\xBD"}, {CK::Text, 0, 0, ""}},
    };
    EXPECT_EQ(got, want);

    // Rows are handed over as they are read, so a failure can come after some of them were
    // delivered. A caller must not take the rows it received as complete until the result is known
    // to be ok.
    int calls = 0;
    auto blob = db::query_each(*db_, "SELECT 1 UNION ALL SELECT X'00'", {}, [&](db::RowCells) { ++calls; });
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error().kind, Kind::UnsupportedValue);
    EXPECT_EQ(calls, 1);  // the row before the blob was handed over
}

// A reader that refuses a row ends the read there and is told so; one
// that takes every row is told the read was whole.
TEST_F(DbHelpers, QueryWhileStopsAtTheFirstRefusedRow) {
    const std::string sql = "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3";
    std::vector<std::int64_t> seen;
    // Refusing a row is not an error: the result is ok and its value is false. The refused row 2
    // has been seen by the callback, and row 3 is never handed over.
    auto stopped = db::query_while(*db_, sql, {}, [&](db::RowCells row) {
        seen.push_back(row[0].integer);
        return row[0].integer != 2;
    });
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped.value());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));

    // The same text is run again after the stopped read and must begin at the first row, not
    // continue at 3.
    seen.clear();
    auto whole = db::query_while(*db_, sql, {}, [&](db::RowCells row) {
        seen.push_back(row[0].integer);
        return true;
    });
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole.value());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(DbHelpers, RowsKeepOrderAndLaterDuplicateNameWins) {
    // A row is keyed by column name, so it can hold only one value for two columns called a.
    EXPECT_EQ(rows("SELECT 1 AS a, 2 AS a"), (std::vector<Row>{{{"a", 2}}}));
    EXPECT_TRUE(rows("SELECT * FROM t WHERE id = ?1", {Json(5)}).empty());
    for (int i = 3; i >= 1; --i)
        ASSERT_TRUE(db::execute(*db_, "INSERT INTO t(id, name) VALUES (?1, ?2)", {Json(i), Json("n" + std::to_string(i))}).ok());
    auto got = rows("SELECT name, id FROM t ORDER BY id DESC");
    ASSERT_EQ(got.size(), 3u);
    // The columns were selected as name, id, but rows compare by name, so their order in the
    // expected value does not matter. The order of the rows is that of the SQL.
    EXPECT_EQ(got[0], (Row{{"id", 3}, {"name", "n3"}}));
    EXPECT_EQ(got[2], (Row{{"id", 1}, {"name", "n1"}}));
    // One number used twice counts as one parameter.
    EXPECT_EQ(rows("SELECT ?1 + ?1 AS s", {Json(4)}), (std::vector<Row>{{{"s", 8}}}));
}

TEST_F(DbHelpers, FailuresInTheirOrder) {
    struct Case {
        const char* sql;
        std::vector<Json> params;
        Kind want;
    };
    // The table fixes which failure wins. VACUUM with an object as parameter is Forbidden, so the
    // guard comes first; nonsense SQL with such a parameter is UnsupportedParam, so parameters are
    // checked before SQLite compiles. A wrong number of parameters is a Sqlite error, as are the
    // functions refused by the authorizer. The empty text passes the guard but fails here.
    const Case cases[] = {
        {"SELEC nonsense", {Json::object()}, Kind::UnsupportedParam},
        {"SELECT ?1", {Json(1), Json::array({1})}, Kind::UnsupportedParam},
        {"VACUUM", {Json::object()}, Kind::Forbidden},
        {"SELEC nonsense", {}, Kind::Sqlite},
        {"SELECT * FROM nowhere", {}, Kind::Sqlite},
        {"SELECT ?1, ?2", {Json(1)}, Kind::Sqlite},
        {"SELECT ?1", {Json(1), Json(2)}, Kind::Sqlite},
        {"SELECT load_extension('libx')", {}, Kind::Sqlite},
        {"SELECT sqlcipher_export('x')", {}, Kind::Sqlite},
        {"ATTACH ':memory:' AS x", {}, Kind::Forbidden},
        {"", {}, Kind::Sqlite},
    };
    // The three helpers must agree on every case, whatever each does with its rows.
    for (const auto& c : cases) {
        auto q = db::query(*db_, c.sql, c.params);
        ASSERT_FALSE(q.ok()) << c.sql;
        EXPECT_EQ(q.error().kind, c.want) << c.sql << ": " << db::error_message(q.error());
        auto e = db::execute(*db_, c.sql, c.params);
        ASSERT_FALSE(e.ok()) << c.sql;
        EXPECT_EQ(e.error().kind, c.want) << c.sql;
        auto each = db::query_each(*db_, c.sql, c.params, [](db::RowCells) {});
        ASSERT_FALSE(each.ok()) << c.sql;
        EXPECT_EQ(each.error().kind, c.want) << c.sql;
    }
    // The refusal by the authorizer has to be recognisable by its text, as its kind is the same as
    // for any SQLite failure.
    auto denied = db::query(*db_, "SELECT LOAD_EXTENSION('libx')", {});
    EXPECT_EQ(denied.error().text, "instruction non autorisée");
    EXPECT_EQ(db::query(*db_, "SELECT * FROM nowhere", {}).error().text,
              "une instruction de la base de données a échoué");
}

TEST_F(DbHelpers, ExecuteCountsTheRowsOfItsOwnStatement) {
    auto ins = db::execute(*db_, "INSERT INTO t(id, name) VALUES (?1, ?2), (?3, ?4), (?5, ?6)",
                           {Json(1), Json("a"), Json(2), Json("b"), Json(3), Json("c")});
    ASSERT_TRUE(ins.ok());
    EXPECT_EQ(ins.value(), 3u);
    // No row has id 99: changing nothing is a success with a count of 0, not an error.
    EXPECT_EQ(db::execute(*db_, "UPDATE t SET name = ?2 WHERE id = ?1", {Json(99), Json("x")}).value(), 0u);
    // Rows 2 and 3 match. This nonzero count comes just before the CREATE INDEX, which must not
    // report it again.
    EXPECT_EQ(db::execute(*db_, "UPDATE t SET r = ?1 WHERE id >= ?2", {Json(0.5), Json(2)}).value(), 2u);
    // Not an INSERT, UPDATE or DELETE: no row changed, whatever came before.
    EXPECT_EQ(db::execute(*db_, "CREATE INDEX t_name ON t(name)", {}).value(), 0u);
    EXPECT_EQ(db::execute(*db_, "DELETE FROM t WHERE id = ?1", {Json(3)}).value(), 1u);
}

TEST_F(DbHelpers, ExecuteRefusesReadsAndReportsConstraintFailures) {
    ASSERT_TRUE(db::execute(*db_, "INSERT INTO t(id, name) VALUES (1, 'a')", {}).ok());
    // The refusal depends on the statement returning columns, not on finding rows: the query for
    // id 42 matches nothing and is refused all the same.
    for (const char* sql : {"SELECT * FROM t", "SELECT * FROM t WHERE id = 42", "PRAGMA user_version",
                            "UPDATE t SET name = 'b' RETURNING id"}) {
        auto r = db::execute(*db_, sql, {});
        ASSERT_FALSE(r.ok()) << sql;
        EXPECT_EQ(r.error().kind, Kind::Sqlite) << sql;
    }
    // The update with RETURNING would have turned the name into 'b' had it been stepped before
    // being refused.
    EXPECT_EQ(rows("SELECT name FROM t"), (std::vector<Row>{{{"name", "a"}}})) << "RETURNING must not have run";

    auto not_null = db::execute(*db_, "INSERT INTO t(id, name) VALUES (?1, NULL)", {Json(2)});
    ASSERT_FALSE(not_null.ok());
    // The extended code tells which constraint failed; the primary code would be the same for this
    // case and the foreign key below.
    EXPECT_EQ(not_null.error().code, SQLITE_CONSTRAINT_NOTNULL) << not_null.error().text;
    auto fk = db::execute(*db_, "INSERT INTO child(pid) VALUES (?1)", {Json(77)});
    ASSERT_FALSE(fk.ok());
    // SQLite does not enforce foreign keys unless the connection asks for it, so this also depends
    // on the setting made when opening.
    EXPECT_EQ(fk.error().code, SQLITE_CONSTRAINT_FOREIGNKEY) << fk.error().text;

    auto too_few = db::execute(*db_, "INSERT INTO t(id, name) VALUES (?1, ?2)", {Json(5)});
    ASSERT_FALSE(too_few.ok());
    EXPECT_EQ(too_few.error().kind, Kind::Sqlite);
    // Of all the statements tried here, only the first insertion has left a row.
    EXPECT_EQ(count(), 1);
}

TEST_F(DbHelpers, OnlyTheFirstStatementRuns) {
    // The second INSERT is dropped without an error, and the count covers the first one alone.
    // Code that needs several statements has to make several calls.
    auto e = db::execute(*db_, "INSERT INTO t(id, name) VALUES (1, 'a'); INSERT INTO t(id, name) VALUES (2, 'b')", {});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.value(), 1u);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(rows("SELECT 1 AS one; DROP TABLE t"), (std::vector<Row>{{{"one", 1}}}));
    EXPECT_EQ(count(), 1);
}

// The statements of the connection whose text is `sql`.
std::vector<sqlite3_stmt*> statements_of(const Db& db, const std::string& sql) {
    // Walks the statements the connection has not finalized. The pointers are borrowed and good
    // only for comparing and inspecting; the text must match exactly, spaces included.
    std::vector<sqlite3_stmt*> out;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.conn(), nullptr); s; s = sqlite3_next_stmt(db.conn(), s))
        if (sql == sqlite3_sql(s)) out.push_back(s);
    return out;
}

// A kept statement is the same one at every call, sees the rows written
// since, takes each call's parameters, and between calls holds neither a
// read nor the former call's values.
TEST_F(DbHelpers, AStatementIsKeptSeesNewRowsAndRebindsCleanly) {
    const std::string sql = "SELECT count(*) AS n FROM t WHERE name <> ?1";
    // The SQL text never changes between calls, only the parameter does, which is what makes the
    // calls share one statement.
    auto n = [&](const std::string& other) { return rows(sql, {Json(other)}).at(0).at("n").get<std::int64_t>(); };
    EXPECT_EQ(n("x"), 0);
    // The addresses are kept to show later that the statement is the very same one, not a new one
    // with the same text.
    const auto kept = statements_of(*db_, sql);
    ASSERT_EQ(kept.size(), 1u);

    ASSERT_TRUE(db::execute(*db_, "INSERT INTO t(id, name) VALUES (1, 'a'), (2, 'b')", {}).ok());
    EXPECT_EQ(n("x"), 2);
    // The row named 'a' is now left out, so 1 of 2 remains: the new parameter has replaced "x".
    EXPECT_EQ(n("a"), 1);
    EXPECT_EQ(statements_of(*db_, sql), kept);
    // A statement left in mid-read would hold a read transaction open, which can keep the log from
    // being emptied.
    EXPECT_EQ(sqlite3_stmt_busy(kept[0]), 0);
    // SQLite writes an unbound parameter as NULL here, so the text shows that the last value, 'a',
    // was cleared and not merely overwritten at the next call. The string is allocated by SQLite
    // and must be freed with sqlite3_free.
    char* expanded = sqlite3_expanded_sql(kept[0]);
    EXPECT_STREQ(expanded, "SELECT count(*) AS n FROM t WHERE name <> NULL");
    sqlite3_free(expanded);

    // A failed binding leaves the kept statement usable.
    auto too_many = db::query(*db_, sql, {Json("a"), Json("b")});
    ASSERT_FALSE(too_many.ok());
    // Two rows exist and one is named 'b', so 1 is the right count: nothing of the refused call
    // was left bound.
    EXPECT_EQ(n("b"), 1);
    // So does a failed step.
    const std::string insert = "INSERT INTO t(id, name) VALUES (?1, ?2)";
    // Row 3 goes in, the second attempt at id 3 fails on the primary key, and row 4 then goes in
    // through the same statement. A statement not reset after the failure would not accept the new
    // values. The total of 4 includes the two rows inserted earlier.
    ASSERT_TRUE(db::execute(*db_, insert, {Json(3), Json("c")}).ok());
    ASSERT_FALSE(db::execute(*db_, insert, {Json(3), Json("d")}).ok());
    ASSERT_TRUE(db::execute(*db_, insert, {Json(4), Json("d")}).ok());
    EXPECT_EQ(statements_of(*db_, insert).size(), 1u);
    EXPECT_EQ(count(), 4);
}

// A read whose rows are handed to code that runs the same text again: the
// inner call gets a statement of its own and the outer read goes on.
TEST_F(DbHelpers, AStatementInUseIsNotTakenAgain) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(db::execute(*db_, "INSERT INTO t(id, name) VALUES (?1, 'n')", {Json(i)}).ok());
    const std::string sql = "SELECT id FROM t WHERE id >= ?1 ORDER BY id";
    std::vector<std::int64_t> outer, inner;
    // The outer statement is in mid-read while the callback runs. Taking it again for the inner
    // call would rebind and restart it, and the outer read would lose its place.
    auto r = db::query_each(*db_, sql, {Json(1)}, [&](db::RowCells row) {
        outer.push_back(row[0].integer);
        auto again = db::query(*db_, sql, {Json(row[0].integer)});
        ASSERT_TRUE(again.ok());
        inner.push_back(static_cast<std::int64_t>(again.value().size()));
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(outer, (std::vector<std::int64_t>{1, 2, 3}));
    // The inner query counts the rows from the current id upward: 3 from id 1, 2 from id 2, 1 from
    // id 3.
    EXPECT_EQ(inner, (std::vector<std::int64_t>{3, 2, 1}));
    // Once both are done only one statement with this text remains, so nested calls do not pile up
    // duplicates.
    EXPECT_EQ(statements_of(*db_, sql).size(), 1u);
}

// A kept "SELECT *" answers the columns the table has now.
TEST_F(DbHelpers, AKeptStatementFollowsTheSchema) {
    ASSERT_TRUE(db::execute(*db_, "INSERT INTO t(id, name) VALUES (1, 'a')", {}).ok());
    const std::string sql = "SELECT * FROM t WHERE id = ?1";
    EXPECT_EQ(rows(sql, {Json(1)}), (std::vector<Row>{{{"id", 1}, {"name", "a"}, {"r", nullptr}}}));
    // Changes the table while the statement above is kept. SQLite compiles such a statement again
    // when it is next stepped, so a column count taken before that step would still be 3.
    ASSERT_TRUE(db::execute(*db_, "ALTER TABLE t ADD COLUMN extra TEXT NOT NULL DEFAULT 'e'", {}).ok());
    EXPECT_EQ(rows(sql, {Json(1)}), (std::vector<Row>{{{"extra", "e"}, {"id", 1}, {"name", "a"}, {"r", nullptr}}}));
    std::vector<std::size_t> widths;
    ASSERT_TRUE(db::query_each(*db_, sql, {Json(1)}, [&](db::RowCells row) { widths.push_back(row.size()); }).ok());
    // The callback form must see the fourth column as well, not only the form that builds rows by
    // name.
    EXPECT_EQ(widths, std::vector<std::size_t>{4});
}

// What the guard or the authorizer refused is refused at every call and
// never kept; the connection keeps a bounded number, the least recently
// used dropped first.
TEST_F(DbHelpers, RefusedStatementsAreNeverKeptAndTheKeptAreBounded) {
    // The first two are stopped by the authorizer, whose error has the kind Sqlite, and the last
    // two by the guard, with the kind Forbidden. That is why the check below accepts either sign
    // of refusal.
    for (const std::string sql : {"SELECT load_extension('libx')", "SELECT sqlcipher_export('x')",
                                  "PRAGMA journal_mode=DELETE", "ATTACH ':memory:' AS x"}) {
        // The second call would get past the check if the first had left a compiled statement
        // behind.
        for (int call = 0; call < 2; ++call) {
            auto q = db::query(*db_, sql, {});
            ASSERT_FALSE(q.ok()) << sql;
            EXPECT_TRUE(q.error().kind == Kind::Forbidden || q.error().text == "instruction non autorisée")
                << sql << ": " << q.error().text;
        }
        EXPECT_TRUE(statements_of(*db_, sql).empty()) << sql;
    }

    // Used once and never again, so it must be among the first to be dropped.
    const std::string first = "SELECT 0 AS n";
    ASSERT_EQ(rows(first).size(), 1u);
    // Written as 1 + 0 so that its text differs from the "SELECT 1 AS n" of the loop and it has a
    // statement of its own.
    const std::string busy = "SELECT 1 + 0 AS n";
    ASSERT_EQ(rows(busy).size(), 1u);
    // Five more texts than can be kept, which forces statements out whatever the fixture had
    // already left on the connection.
    for (std::size_t i = 1; i <= Db::kKeptStatements + 5; ++i) {
        ASSERT_EQ(rows("SELECT " + std::to_string(i) + " AS n").size(), 1u);
        // At most 15 new texts are used between two uses of this one, so it survives only while
        // the limit is larger than that gap. Lowering kKeptStatements below it would call for a
        // shorter interval here.
        if (i % 16 == 0) {
            ASSERT_EQ(rows(busy).size(), 1u);  // used lately: stays
        }
    }
    // Counts every statement of the connection, not only those of this test, so one leaked outside
    // the kept ones would break the equality below.
    std::size_t on_connection = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_->conn(), nullptr); s; s = sqlite3_next_stmt(db_->conn(), s))
        ++on_connection;
    EXPECT_EQ(on_connection, Db::kKeptStatements);
    EXPECT_TRUE(statements_of(*db_, first).empty());
    EXPECT_EQ(statements_of(*db_, busy).size(), 1u);
    EXPECT_EQ(statements_of(*db_, "SELECT " + std::to_string(Db::kKeptStatements + 5) + " AS n").size(), 1u);
}

TEST(DbBuilders, AssignmentsAndPlaceholders) {
    const std::string_view cols[] = {"name", "phone"};
    // The second argument is an offset: numbering starts at offset + 2, which leaves ?1 free for
    // the caller even with an offset of 0. With 3 the two columns take ?5 and ?6.
    EXPECT_EQ(db::update_assignments(cols, 0), (std::vector<std::string>{"name = ?2", "phone = ?3"}));
    EXPECT_EQ(db::update_assignments(cols, 3), (std::vector<std::string>{"name = ?5", "phone = ?6"}));
    EXPECT_TRUE(db::update_assignments({}, 0).empty());
    // Both bounds are included, so 4 to 4 gives one placeholder, and a first number above the last
    // gives none.
    EXPECT_EQ(db::placeholders(1, 3), (std::vector<std::string>{"?1", "?2", "?3"}));
    EXPECT_EQ(db::placeholders(4, 4), (std::vector<std::string>{"?4"}));
    EXPECT_TRUE(db::placeholders(2, 1).empty());
}

// ---- runner ---------------------------------------------------------------------

class Runner : public ::testing::Test {
protected:
    // Each step records the version the file had when it ran.
    static constexpr Step STEPS[] = {
        {"journal", "CREATE TABLE seen(v INTEGER); INSERT INTO seen SELECT user_version FROM pragma_user_version", 1},
        {"deux", "CREATE TABLE b(x); INSERT INTO seen SELECT user_version FROM pragma_user_version", 2},
        {"trois", "CREATE TABLE c(x); INSERT INTO seen SELECT user_version FROM pragma_user_version", 3},
    };
    // The runner's hook takes the two versions only, without the connection that the hook of
    // db::open receives. It refers to this fixture and must not outlive it.
    migrations::Hook hook() {
        return [this](std::uint32_t from, std::uint32_t to) -> Result<void, DbError> {
            calls.emplace_back(from, to);
            return {};
        };
    }
    std::string seen() {
        auto r = raw.text("SELECT group_concat(v, ',') FROM (SELECT v FROM seen ORDER BY rowid)");
        return r.value_or("<none>");
    }

    // Has to come before raw, whose initializer builds its path from this folder. In the reverse
    // order of destruction, raw is then closed first.
    TempDir dir;
    // Only the key is set here, without the other settings or the authorizer of db::open, so the
    // tests show what the runner does by itself.
    RawConn raw{dir.path() / "r.db", KEY};
    Calls calls;
};

TEST_F(Runner, NewFileRunsEveryStepCommittingEachVersion) {
    ASSERT_TRUE(migrations::run(raw.c, STEPS, hook()).ok());
    // The hook is called once for the whole run, from 0 to 3, even though the file is new.
    EXPECT_EQ(calls, (Calls{{0, 3}}));
    // Each step found the version left by the one before it, so the version is raised after each
    // step and not once at the end.
    EXPECT_EQ(seen(), "0,1,2");
    EXPECT_EQ(migrations::schema_version(raw.c).value(), 3u);

    // A second run finds version 3 and does nothing: no hook call, and no further entry in the
    // table of versions.
    calls.clear();
    ASSERT_TRUE(migrations::run(raw.c, STEPS, hook()).ok());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(seen(), "0,1,2");
}

TEST_F(Runner, ResumesAfterTheCurrentVersion) {
    // Only the first step is given, which leaves the file at version 1 as if it came from an
    // earlier program.
    ASSERT_TRUE(migrations::run(raw.c, std::span(STEPS).first(1), hook()).ok());
    calls.clear();
    ASSERT_TRUE(migrations::run(raw.c, STEPS, hook()).ok());
    EXPECT_EQ(calls, (Calls{{1, 3}}));
    // The first step is not run again: its CREATE TABLE would have failed, and the 0 it recorded
    // appears only once.
    EXPECT_EQ(seen(), "0,1,2");
}

TEST_F(Runner, NewerFileIsLeftUntouched) {
    raw.exec("PRAGMA user_version = 5");
    auto r = migrations::run(raw.c, STEPS, hook());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::TooNew);
    EXPECT_EQ(r.error().found, 5u);
    EXPECT_EQ(r.error().known, 3u);
    // The version is compared before the hook is called, so no preparation is made for a migration
    // that cannot take place.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(raw.has_table("seen"));
    EXPECT_EQ(raw.text("PRAGMA user_version"), "5");
}

TEST_F(Runner, NegativeVersionReadsAsZero) {
    // SQLite stores user_version as a signed 32-bit number. Taken as unsigned, -5 would be
    // 4294967291 and the file would be refused as too new; read as 0, it gets every step.
    raw.exec("PRAGMA user_version = -5");
    EXPECT_EQ(migrations::schema_version(raw.c).value(), 0u);
    ASSERT_TRUE(migrations::run(raw.c, STEPS, hook()).ok());
    EXPECT_EQ(calls, (Calls{{0, 3}}));
    EXPECT_EQ(migrations::schema_version(raw.c).value(), 3u);
}

TEST_F(Runner, FailingStepIsRolledBackAndEarlierStepsStay) {
    // The third step creates table c and then fails on a table that does not exist, so there is
    // something to undo.
    const Step broken[] = {STEPS[0], STEPS[1], {"cassée", "CREATE TABLE c(x); INSERT INTO missing VALUES (1)", 3}};
    auto r = migrations::run(raw.c, broken, hook());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Migration);
    EXPECT_EQ(r.error().text, "migration 3 (cassée) : une instruction de la base de données a échoué");
    // The first two steps were committed on their own and stay; the version names the last step
    // that is complete.
    EXPECT_EQ(migrations::schema_version(raw.c).value(), 2u);
    EXPECT_FALSE(raw.has_table("c"));
    EXPECT_EQ(seen(), "0,1");

    // With a working third step the run resumes from 2. Table c can be created now only because
    // the failed attempt left none behind.
    calls.clear();
    ASSERT_TRUE(migrations::run(raw.c, STEPS, hook()).ok());
    EXPECT_EQ(calls, (Calls{{2, 3}}));
    EXPECT_EQ(seen(), "0,1,2");
}

TEST_F(Runner, FailingHookRunsNoStep) {
    // The hook fails before the first step starts. Its error is handed back as it is, and the file
    // keeps version 0 with no table, so the run can simply be tried again.
    auto r = migrations::run(raw.c, STEPS, [](std::uint32_t, std::uint32_t) -> Result<void, DbError> {
        return err(DbError::migration("sauvegarde avant mise à jour impossible : x"));
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Migration);
    EXPECT_EQ(r.error().text, "sauvegarde avant mise à jour impossible : x");
    EXPECT_FALSE(raw.has_table("seen"));
    EXPECT_EQ(migrations::schema_version(raw.c).value(), 0u);
}

TEST_F(Runner, BusyWriteLockEndsTheRunWithSqliteError) {
    RawConn other(dir.path() / "r.db", KEY);
    // The table is created before the transaction begins and is therefore committed. BEGIN
    // IMMEDIATE then takes the write lock at once and keeps it until the ROLLBACK.
    other.exec("CREATE TABLE lock(x); BEGIN IMMEDIATE; INSERT INTO lock VALUES (1)");
    auto r = migrations::run(raw.c, STEPS, hook());
    ASSERT_FALSE(r.ok());
    // Not being able to start a step is not a failure of that step: the kind is Sqlite and the
    // text bears no migration number, which leaves the user with the advice to try again.
    EXPECT_EQ(r.error().kind, Kind::Sqlite);
    EXPECT_EQ(r.error().cause, DbError::Cause::Busy);
    EXPECT_EQ(r.error().text, "le fichier de données est occupé. Recommencez dans un instant.");
    // Releases the lock before the file is inspected through the first connection.
    other.exec("ROLLBACK");
    EXPECT_EQ(migrations::schema_version(raw.c).value(), 0u);
    EXPECT_FALSE(raw.has_table("seen"));
}

TEST_F(Runner, EmptyTableRunsNothing) {
    // With no steps the highest known version is 0, so a file at version 0 is up to date and the
    // hook is not called.
    ASSERT_TRUE(migrations::run(raw.c, {}, hook()).ok());
    EXPECT_TRUE(calls.empty());
    raw.exec("PRAGMA user_version = 1");
    // The same empty table makes a file at version 1 too new, since 1 is above the known version
    // of 0.
    auto r = migrations::run(raw.c, {}, hook());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::TooNew);
    EXPECT_EQ(r.error().known, 0u);
}

}  // namespace
