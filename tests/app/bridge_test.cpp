// The command bridge: names, arguments, the worker frame and error replies.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "base/fsutil.hpp"
#include "bridge.hpp"
#include "db/db.hpp"
#include "db/migrations.hpp"
#include "host.hpp"
#include "testkit.hpp"
#include "vault/store.hpp"

using namespace zuvi;
using bridge::Reply;

namespace {

// Stands in for the desktop: each request to open something reports success without doing it, and
// emitted events are dropped.
class NullPlatform final : public platform::Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> reveal_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> open_url(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
};

// Runs calls on a dispatcher and waits for their replies.
struct Bench {
    // Member order matters: state is built from dir's path, and the dispatcher, declared last, is
    // destroyed first, while the state and the platform it was given still exist.
    testkit::TempDir dir;
    NullPlatform platform;
    std::shared_ptr<CoreState> state =
        std::make_shared<CoreState>(dir.path(), testkit::fixed_clock("2026-12-17", "101500"));
    std::unique_ptr<bridge::Dispatcher> d;

    Bench() { d = std::make_unique<bridge::Dispatcher>(state, platform); }
    // Takes a registry with the test's own handlers in place of those the dispatcher gets by
    // default.
    explicit Bench(bridge::Registry r) { d = std::make_unique<bridge::Dispatcher>(state, platform, std::move(r)); }

    // Turns the callback into a plain return value. The reply may come from another thread, so the
    // future blocks until it is there; the promise can live on the stack because this function
    // does not return before that. A command that never replied would hang the test, and a second
    // reply would make set_value throw.
    Reply call(const std::string& name, Json args = Json::object()) {
        std::promise<Reply> p;
        auto f = p.get_future();
        d->dispatch(name, std::move(args), [&p](Reply r) { p.set_value(std::move(r)); });
        return f.get();
    }
};

// Checks the kind with EXPECT, since a function returning a value cannot use ASSERT, then reads
// the code. An error object without one gives an empty string, which matches no expected code.
std::string error_code(const Reply& r) {
    EXPECT_EQ(r.kind, Reply::Kind::Error);
    return r.value.value("code", "");
}

}  // namespace

TEST(Catalogue, HoldsEveryCommandOnceWithinTheNameBounds) {
    const auto cat = bridge::catalogue();
    // An exact count: adding or removing a command means changing it here.
    ASSERT_EQ(cat.size(), 148u);
    std::set<std::string_view> names;
    std::size_t shortest = 100, longest = 0;
    for (const auto& c : cat) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        shortest = std::min(shortest, c.name.size());
        longest = std::max(longest, c.name.size());
        // Argument keys need to be unique within their own command; two commands may share a key.
        std::set<std::string_view> keys;
        for (const auto& a : c.args) EXPECT_TRUE(keys.insert(a.key).second) << c.name << " " << a.key;
    }
    // The exact extremes of the name lengths, 8 and 28. The dispatch test below tries names of 7
    // and 29 bytes, just outside them.
    EXPECT_EQ(shortest, 8u);
    EXPECT_EQ(longest, 28u);
    EXPECT_NE(bridge::find_command("appointment_list_for_patient"), nullptr);
}

TEST(Catalogue, EveryRegisteredHandlerIsACatalogueCommand) {
    bridge::Registry r;
    bridge::register_all(r);  // aborts on a name outside the catalogue or registered twice
    EXPECT_GE(r.size(), 2u);
    EXPECT_NE(r.find("app_info"), nullptr);
    EXPECT_NE(r.find("code_strength"), nullptr);
}

TEST(Dispatch, OnlyTheExactNameSelectsACommand) {
    Bench b;
    struct Case {
        std::string name;
        bool found;
    };
    // Near misses of the shortest and the longest name: other case, a space on either side, one
    // character less or more, and the empty name.
    const Case cases[] = {
        {"app_info", true},
        {"App_info", false},
        {"app_info ", false},
        {" app_info", false},
        {"app_inf", false},         // 7 bytes: never compared
        {"app_infos", false},
        {"appointment_list_for_patient", true},
        {"appointment_list_for_patientX", false},  // 29 bytes
        {"", false},
    };
    for (const auto& c : cases) {
        Reply r = b.call(c.name);
        if (c.found) {
            // Selected: whatever it answers (here perhaps its argument refusal), not "not found".
            EXPECT_NE(r.text, "Command " + c.name + " not found") << c.name;
        } else {
            // An unknown command is answered with plain text, not with the error object that a
            // command's own failure gives.
            EXPECT_EQ(r.kind, Reply::Kind::Text) << c.name;
            EXPECT_EQ(r.text, "Command " + c.name + " not found");
        }
    }
}

TEST(Dispatch, ACommandNotBuiltYetAnswersInternalWithoutReadingArguments) {
    // A registry without handlers: every catalogue command is then "not built".
    // fees_cancel is declared with a required "id"; it is sent without one.
    Bench b{bridge::Registry{}};
    Reply r = b.call("fees_cancel");
    ASSERT_EQ(error_code(r), "internal");
    EXPECT_NE(r.value["message"].get<std::string>().find("fees_cancel"), std::string::npos);
    EXPECT_TRUE(r.value["retryAfterSecs"].is_null());
}

TEST(Arguments, FailuresGiveThePlainInvalidArgsText) {
    Bench b;
    struct Case {
        Json args;
        std::string text;
    };
    // A missing key and a null are told apart for a required argument: the first is a missing key,
    // the second a wrong type. A wrong number is quoted in the message, while an array is just
    // called a sequence.
    const Case cases[] = {
        {Json::object(), "invalid args `code` for command `code_strength`: command code_strength missing required key code"},
        {{{"code", nullptr}}, "invalid args `code` for command `code_strength`: invalid type: null, expected a string"},
        {{{"code", 12345678}}, "invalid args `code` for command `code_strength`: invalid type: integer `12345678`, expected a string"},
        {{{"code", Json::array()}}, "invalid args `code` for command `code_strength`: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        Reply r = b.call("code_strength", c.args);
        ASSERT_EQ(r.kind, Reply::Kind::Text) << c.args.dump();
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(Arguments, KindsAreCheckedAndNullEqualsAbsentForOptionalOnes) {
    bridge::Command none;
    // Calls the argument reader directly, without a dispatcher or a handler. The name must be in
    // the catalogue, since the pointer found is dereferenced unchecked.
    auto read = [&](std::string_view name, const Json& args) {
        return bridge::read_args(*bridge::find_command(name), none, args);
    };
    // Optional arguments: null and an absent key read the same.
    auto absent = read("patient_list", Json::object());
    auto nulls = read("patient_list", {{"query", nullptr}, {"recent", nullptr}});
    ASSERT_TRUE(absent.ok());
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(absent->optional_text("query"), std::nullopt);
    EXPECT_EQ(nulls->optional_text("query"), std::nullopt);
    EXPECT_EQ(nulls->optional_boolean("recent"), std::nullopt);
    auto given = read("patient_list", {{"query", "dupont"}, {"recent", true}});
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given->optional_text("query"), "dupont");
    EXPECT_EQ(given->optional_boolean("recent"), true);

    struct Case {
        const char* name;
        Json args;
        bool ok;
    };
    // The year is a 32-bit integer, so 3000000000 is refused for exceeding 2147483647, and 2026.5
    // for its fraction. A 0 does not pass for false, and 18446744073709551615, the largest
    // unsigned 64-bit value, is refused for km. Record inputs are let through whatever their
    // shape, because their conversion belongs to the handler.
    const Case cases[] = {
        {"expense_list", {{"year", 2026}}, true},
        {"expense_list", {{"year", 2026.5}}, false},
        {"expense_list", {{"year", 3000000000LL}}, false},  // beyond 32 bits
        {"expense_list", {{"year", "2026"}}, false},
        {"vehicle_set", {{"year", 2026}, {"cv", 5}, {"electric", false}, {"km", 12000}}, true},
        {"vehicle_set", {{"year", 2026}, {"cv", 5}, {"electric", 0}, {"km", 12000}}, false},
        {"vehicle_set", {{"year", 2026}, {"cv", 5}, {"electric", false}, {"km", 18446744073709551615ULL}}, false},
        {"fees_statements", {{"year", nullptr}}, true},
        {"fees_statements", {{"year", "x"}}, false},
        {"patient_create", {{"input", "not even an object"}}, true},  // converted late, in the worker
        {"billing_stamp_position_set", Json::object(), true},
    };
    for (const auto& c : cases) {
        auto r = read(c.name, c.args);
        EXPECT_EQ(r.ok(), c.ok) << c.name << " " << c.args.dump() << " " << (r.ok() ? "" : r.error());
    }
    auto r = read("expense_list", {{"year", 2026.5}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `year` for command `expense_list`: invalid type: floating point `2026.5`, expected i32");
}

TEST(ErrorReply, EveryCoreErrorVariantHasItsCodeAndMessage) {
    using E = core::CoreError;
    struct Case {
        E error;
        const char* code;
        std::string message;
    };
    // One row per way of building a core error. Some variants carry a fixed text and others the
    // text they are given. write and internal share the code "internal", but write puts its own
    // prefix before the text.
    const Case cases[] = {
        {E::not_initialized(), "not_initialized", "Aucun coffre n'a encore été créé."},
        {E::already_exists(), "already_exists", "Un coffre existe déjà."},
        {E::locked(), "locked", "Talvero Zuvi est verrouillé."},
        {E::locked_out(3600), "locked_out", "Trop d'essais. Patientez 3600 s avant de réessayer."},
        {E::bad_code(), "bad_code", "Code incorrect."},
        {E::bad_recovery_key(), "bad_recovery_key", "Clé de secours incorrecte."},
        {E::weak_code("Trop court."), "weak_code", "Trop court."},
        {E::corrupt(), "corrupt", "Le fichier du coffre est illisible ou corrompu."},
        {E::data_missing(), "data_missing", "Le fichier de données est introuvable. Restaurez une sauvegarde."},
        {E::nothing_to_confirm(), "nothing_to_confirm", "Aucune création de coffre en attente."},
        {E::backup("Disque plein."), "backup", "Disque plein."},
        {E::invalid("Champ « Nom » : obligatoire."), "invalid", "Champ « Nom » : obligatoire."},
        {E::not_found(), "not_found", "Introuvable."},
        {E::write("disque plein"), "internal", "Erreur d'écriture : disque plein"},
        {E::internal("disque plein"), "internal", "disque plein"},
    };
    for (const auto& c : cases) {
        // The reply is made in two steps, first a structure and then its JSON, so this covers both
        // the mapping and the written form.
        const Json j = bridge::write_error_reply(bridge::error_reply_from_core(c.error));
        ASSERT_EQ(j.size(), 3u);
        // The reply has these three members, in this order. retryAfterSecs is there for each
        // variant, as null except after too many attempts, so a reader never has to test for the
        // key.
        auto it = j.begin();
        EXPECT_EQ(it.key(), "code");
        EXPECT_EQ((++it).key(), "message");
        EXPECT_EQ((++it).key(), "retryAfterSecs");
        EXPECT_EQ(j["code"], c.code);
        EXPECT_EQ(j["message"], c.message);
        if (c.error.kind == E::Kind::LockedOut)
            EXPECT_EQ(j["retryAfterSecs"], 3600);
        else
            EXPECT_TRUE(j["retryAfterSecs"].is_null()) << c.code;
    }
    // The exact text as sent: compact, with accented letters written as they are and not as
    // escapes.
    EXPECT_EQ(bridge::write_error_reply(bridge::error_reply_from_core(E::locked_out(60))).dump(),
              R"({"code":"locked_out","message":"Trop d'essais. Patientez 60 s avant de réessayer.","retryAfterSecs":60})");
}

TEST(ErrorReply, DomainErrorsMapToTheirCodes) {
    EXPECT_EQ(bridge::from_domain(DomainError::invalid("Refus.")).kind, core::CoreError::Kind::Invalid);
    EXPECT_EQ(bridge::from_domain(DomainError::invalid("Refus.")).text, "Refus.");
    EXPECT_EQ(bridge::from_domain(DomainError::not_found()).kind, core::CoreError::Kind::NotFound);
    // A database error becomes Internal, as there is no kind of its own for it in the core errors,
    // and its text passes through unchanged.
    auto db = bridge::from_domain(DomainError::database("Erreur de base de données : x"));
    EXPECT_EQ(db.kind, core::CoreError::Kind::Internal);
    EXPECT_EQ(db.text, "Erreur de base de données : x");
}

// Whatever fails beneath a command (a statement SQLite refuses, a schema
// step, a library's exception, the system), the reply's message is one of
// our French texts; the English that came with the failure goes to
// standard error, and only there.
TEST(ErrorReply, NoEnglishOfSqliteALibraryOrTheSystemReachesTheMessage) {
    testkit::TempDir dir;
    const std::array<std::uint8_t, 32> key{7};
    const migrations::MigrationStep steps[] = {
        {"un", "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL)", 1}};
    // The flag is true here, where the file does not exist yet, and false when the same file is
    // opened again below. The key has to be the same both times.
    auto opened = db::open(dir.path() / "t.db", key, true, steps, {});
    ASSERT_TRUE(opened.ok());
    // A reference into `opened`, which must therefore outlive the lambdas that use the connection.
    const Db& conn = *opened.value();
    ASSERT_TRUE(db::execute(conn, "INSERT INTO t VALUES (1, 'a')", {}).ok());
    // Sends a failed statement along the path of a domain command: database error to domain error
    // to core error. If the statement succeeded, the null result would give an Ok reply and the
    // check on the reply's kind would stop the test.
    const auto statement = [&](const char* sql) -> bridge::Outcome {
        auto r = db::execute(conn, sql, {});
        if (!r.ok()) return err(bridge::from_domain(domain::from_db_error(r.error())));
        return Json(nullptr);
    };
    // Reopens the store with the step already applied plus a second one, so the second is what
    // runs and fails. Errors met while opening go straight to a core error, not through the domain
    // kind.
    const auto opening = [&](const char* step_sql) -> bridge::Outcome {
        const migrations::MigrationStep more[] = {steps[0], {"deux", step_sql, 2}};
        auto r = db::open(dir.path() / "t.db", key, false, more, {});
        if (!r.ok()) return err(core::from_db_error(r.error()));
        return Json(nullptr);
    };
    struct Case {
        const char* what;
        std::function<bridge::Outcome()> fail;
        std::string message;
        std::string english;  // what came with the failure
    };
    // The reply to an exception that escapes a handler: it names the command and leaves out what
    // the exception said.
    const std::string stopped = "la tâche patient_get s'est arrêtée anormalement";
    // Each case fails in its own way and gives two texts, the French message expected in the reply
    // and the foreign wording that must stay out of it. The library case asks a JSON number for a
    // string, which throws; the standard one throws a length_error by hand.
    const Case cases[] = {
        {"a value missing", [&] { return statement("INSERT INTO t VALUES (2, NULL)"); },
         "Erreur de base de données : une valeur obligatoire manque", "NOT NULL constraint failed"},
        {"a row twice", [&] { return statement("INSERT INTO t VALUES (1, 'b')"); },
         "Erreur de base de données : cet enregistrement existe déjà", "UNIQUE constraint failed"},
        {"a statement SQLite cannot read", [&] { return statement("INSERT INTO nowhere VALUES (1)"); },
         "Erreur de base de données : une instruction de la base de données a échoué", "no such table"},
        {"a schema step that fails", [&] { return opening("ALTER TABLE t ADD COLUMN name TEXT"); },
         "La mise à jour de vos données a échoué : migration 2 (deux) : une instruction de la base de données a "
         "échoué. Vos données n'ont pas été modifiées.",
         "duplicate column name"},
        {"a library's exception", [] { return bridge::Outcome(Json(Json(1).get<std::string>())); }, stopped,
         "type must be string"},
        {"a standard exception", []() -> bridge::Outcome { throw std::length_error("basic_string::_M_create"); },
         stopped, "_M_create"},
        {"a full disk met by a backup",
         [] { return bridge::Outcome(err(core::CoreError::backup("Erreur de sauvegarde : " + fsutil::error_text(ENOSPC)))); },
         "Erreur de sauvegarde : le disque est plein", std::strerror(ENOSPC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bridge::Registry r;
        // The handler holds a reference to the current case. That works because the bench is
        // created and destroyed within the same turn of the loop.
        r.add("patient_get", [&](bridge::Context&, const bridge::Args&) { return c.fail(); });
        Bench b(std::move(r));
        // Capture starts before the call and is read once the reply has arrived, so the failure
        // has to be logged before the reply is sent.
        testing::internal::CaptureStderr();
        Reply reply = b.call("patient_get", {{"id", "x"}});
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_EQ(reply.kind, Reply::Kind::Error);
        const std::string message = reply.value["message"];
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(message.find(c.english), std::string::npos);
        // The backup's case is built from the error number: nothing to log.
        if (c.english != std::strerror(ENOSPC)) {
            EXPECT_NE(logged.find(c.english), std::string::npos) << logged;
        }
    }
    // The system's own words for any error never stand in our texts.
    for (int e = 1; e < 134; ++e) EXPECT_EQ(fsutil::error_text(e).find(std::strerror(e)), std::string::npos) << e;
}

TEST(CodeStrength, AnswersSynchronouslyWithoutTheStore) {
    Bench b;
    // A reply is there before dispatch returns.
    std::optional<Reply> got;
    // Dispatches directly, not through Bench::call, which would wait for the reply and so hide one
    // that came late from another thread.
    b.d->dispatch("code_strength", {{"code", "abc"}}, [&](Reply r) { got = std::move(r); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_code(*got), "weak_code");
    EXPECT_EQ(got->value["message"], "Le code doit comporter au moins 8 caractères.");

    // Success carries no data: the reply is Ok with a null value, and the refusal above is the
    // error case.
    Reply ok = b.call("code_strength", {{"code", "Bleu-Cobalt-42"}});
    ASSERT_EQ(ok.kind, Reply::Kind::Ok);
    EXPECT_TRUE(ok.value.is_null());
}

TEST(AppInfo, AnswersLockedWithoutAStore) {
    Bench b;
    // The bench never opens a session, and app_info needs one.
    Reply r = b.call("app_info");
    EXPECT_EQ(error_code(r), "locked");
    EXPECT_EQ(r.value["message"], "Talvero Zuvi est verrouillé.");
}

// A worker frame for a record command, as the areas write it.
bridge::Outcome record_frame(bridge::Context& ctx, const bridge::Args& a, std::atomic<int>& calls) {
    const Json& input = a.json("input");
    return bridge::with_session(ctx.state, [&](Session&) -> bridge::Outcome {
        if (!input.is_object() || !input.contains("name") || !input["name"].is_string())
            return err(core::CoreError::invalid(bridge::kInvalidForm));
        ++calls;
        return Json(input["name"]);
    });
}

TEST(WorkerFrame, LockedComesBeforeTheRecordIsConverted) {
    std::atomic<int> calls = 0;
    bridge::Registry r;
    r.add("patient_create", [&](bridge::Context& c, const bridge::Args& a) { return record_frame(c, a, calls); });
    Bench b(std::move(r));

    // 42 is not even an object, yet the answer is "locked": with no session, with_session returns
    // before the lambda is entered.
    Reply locked = b.call("patient_create", {{"input", 42}});
    EXPECT_EQ(error_code(locked), "locked");

    b.state->session.emplace();  // an open store, as far as the frame can tell
    // With a session present the same frame reaches the conversion, where a number in place of the
    // name is refused. The counter must still be 0 afterwards.
    Reply invalid = b.call("patient_create", {{"input", {{"name", 42}}}});
    EXPECT_EQ(error_code(invalid), "invalid");
    EXPECT_EQ(invalid.value["message"], bridge::kInvalidForm);
    EXPECT_EQ(calls, 0);

    Reply ok = b.call("patient_create", {{"input", {{"name", "Durand"}}}});
    ASSERT_EQ(ok.kind, Reply::Kind::Ok);
    EXPECT_EQ(ok.value, "Durand");
    EXPECT_EQ(calls, 1);
}

TEST(WorkerFrame, AWorkerThatFailsHoldingTheLockLeavesItUsable) {
    bridge::Registry r;
    r.add("patient_get", [](bridge::Context& c, const bridge::Args&) -> bridge::Outcome {
        // The guard is held when the exception leaves the handler; unwinding the stack releases
        // it.
        auto g = core::lock_session(c.state);
        throw InvariantViolation{"horodatage local valide"};
    });
    r.add("patient_delete", [](bridge::Context& c, const bridge::Args&) -> bridge::Outcome {
        return bridge::with_session(c.state, [](Session&) -> bridge::Outcome { return Json("done"); });
    });
    Bench b(std::move(r));
    b.state->session.emplace();

    Reply failed = b.call("patient_get", {{"id", "x"}});
    EXPECT_EQ(error_code(failed), "internal");
    // The text of an InvariantViolation does appear in the message, unlike that of a library's or
    // a standard exception, which is replaced as shown above.
    EXPECT_NE(failed.value["message"].get<std::string>().find("horodatage local valide"), std::string::npos);
    EXPECT_TRUE(failed.value["retryAfterSecs"].is_null());

    // Takes the same lock through with_session. If the failed call had kept it, this one would not
    // get its turn.
    Reply after = b.call("patient_delete", {{"id", "x"}});
    ASSERT_EQ(after.kind, Reply::Kind::Ok);
    EXPECT_EQ(after.value, "done");
}

// A handler that writes its own JSON text goes through the same frame: its
// arguments read, "locked" without a store, a failure caught and reported.
TEST(WorkerFrame, AWrittenResultTravelsAsItsTextAndItsFailuresAsErrors) {
    bridge::Registry r;
    // add_written registers a handler that returns finished JSON text instead of a JSON value. The
    // argument is read before the session is asked for, as in the other frames.
    r.add_written("invoice_list", [](bridge::Context& c, const bridge::Args& a) -> bridge::WrittenOutcome {
        const auto patient = a.optional_text("patientId");
        return bridge::with_session(c.state, [&](Session&) -> bridge::WrittenOutcome {
            if (patient == "boom") throw InvariantViolation{"ligne illisible"};
            return std::string(R"([{"n":1}])");
        });
    });
    Bench b(std::move(r));

    // patientId is optional, so the call without arguments gets past the argument check and stops
    // at the missing session.
    EXPECT_EQ(error_code(b.call("invoice_list")), "locked");
    b.state->session.emplace();
    Reply ok = b.call("invoice_list");
    // The kind tells the receiver that the text is already JSON, so the reply's text is compared
    // here and not its value.
    ASSERT_EQ(ok.kind, Reply::Kind::Written);
    EXPECT_EQ(ok.text, R"([{"n":1}])");
    EXPECT_EQ(b.call("invoice_list", {{"patientId", 7}}).kind, Reply::Kind::Text);  // arguments still read
    Reply failed = b.call("invoice_list", {{"patientId", "boom"}});
    EXPECT_EQ(error_code(failed), "internal");
    EXPECT_NE(failed.value["message"].get<std::string>().find("ligne illisible"), std::string::npos);
}

TEST(WorkerFrame, TheDateIsReadBeforeTheLockEvenWhenLocked) {
    std::atomic<int> clock_reads = 0;
    // Built by hand instead of with Bench, whose clock is fixed: this state needs a clock that
    // counts how often the local date is read.
    auto dir = std::make_unique<testkit::TempDir>();
    auto state = std::make_shared<CoreState>(
        dir->path(), core::Clock{[&] {
                                     ++clock_reads;
                                     return LocalStamp{"2026-12-17", "101500"};
                                 },
                                 [] { return std::int64_t{0}; }});
    bridge::Registry r;
    r.add("appointment_list", [](bridge::Context& c, const bridge::Args&) -> bridge::Outcome {
        // The order under test: the date is taken first and the session asked for second, so a
        // date read never happens inside the lock.
        const std::string today = core::today(c.state);
        return bridge::with_session(c.state, [&](Session&) -> bridge::Outcome { return Json(today); });
    });
    NullPlatform platform;
    bridge::Dispatcher d(state, platform, std::move(r));
    std::promise<Reply> p;
    // from and to are there so that the call gets past the argument check and reaches the handler.
    d.dispatch("appointment_list", {{"from", "2026-01-01"}, {"to", "2026-12-31"}}, [&](Reply r) { p.set_value(r); });
    Reply reply = p.get_future().get();
    EXPECT_EQ(reply.value["code"], "locked");
    // The handler ran far enough to read the date once although the store is locked. A read placed
    // inside with_session would leave the count at 0.
    EXPECT_EQ(clock_reads, 1);
}

TEST(WorkerFrame, CallsSentTogetherAllReplyAndTheirStoreWorkNeverOverlaps) {
    std::atomic<int> inside = 0;
    std::atomic<int> most = 0;
    bridge::Registry r;
    r.add("patient_get", [&](bridge::Context& c, const bridge::Args& a) -> bridge::Outcome {
        return bridge::with_session(c.state, [&](Session&) -> bridge::Outcome {
            // Counts the handlers inside the session at this moment: alone, a handler sees 1, and
            // a second one entering early would see 2 and raise `most`.
            const int now = ++inside;
            most = std::max(most.load(), now);
            // Keeps each handler inside long enough for another to run into it, should the session
            // let two in.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --inside;
            return Json(a.text("id"));
        });
    });
    Bench b(std::move(r));
    b.state->session.emplace();

    constexpr int n = 40;
    // Sized before the first dispatch, because the callbacks keep a reference to the vector and an
    // index into it. The calls are sent without waiting, so they pile up behind one another.
    std::vector<std::promise<Reply>> ps(n);
    for (int i = 0; i < n; ++i)
        b.d->dispatch("patient_get", {{"id", std::to_string(i)}}, [&ps, i](Reply r) { ps[i].set_value(std::move(r)); });
    // Replies are collected by index, whatever order they arrive in. Comparing the id shows that
    // each reply belongs to its own request.
    for (int i = 0; i < n; ++i) {
        Reply r = ps[i].get_future().get();
        ASSERT_EQ(r.kind, Reply::Kind::Ok);
        EXPECT_EQ(r.value, std::to_string(i));
    }
    EXPECT_EQ(most.load(), 1);
}

TEST(JsonReading, RepeatedMembersAreMarkedWhereTheyOccur) {
    auto j = jsonio::parse(R"({"args":{"input":{"nom":"A","nom":"B"},"ok":{"x":1}},"args2":1})");
    ASSERT_TRUE(j.has_value());
    const Json& input = (*j)["args"]["input"];
    // The mark belongs to the object in which a name is repeated. Its parent, its sibling and the
    // root stay unmarked, so a repetition in one record does not taint the rest of the request.
    EXPECT_TRUE(jsonio::has_duplicate(input));
    EXPECT_EQ(input["nom"], "B");  // the last value is kept
    EXPECT_FALSE(jsonio::has_duplicate((*j)["args"]["ok"]));
    EXPECT_FALSE(jsonio::has_duplicate((*j)["args"]));
    EXPECT_FALSE(jsonio::has_duplicate(*j));
    // Truncated and empty texts give an empty optional, not an exception.
    EXPECT_FALSE(jsonio::parse("{\"a\":").has_value());
    EXPECT_FALSE(jsonio::parse("").has_value());
}
