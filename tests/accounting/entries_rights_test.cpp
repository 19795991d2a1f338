// Who may keep which expense book, in process behind the real dispatcher,
// with practitioners who opened the store with their own codes: a
// collaborator without accounting rights is refused before anything else;
// every practitioner, the titulaire too, sees and changes only its own
// entries, and another's generated rows look like ids it cannot see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

// Expected word for word, after the code "invalid", from each command tried by the test on missing
// accounting rights.
const std::string kNoRights = "Vos droits ne permettent pas cette action.";

// Folds a reply into one comparable string: "ok" alone on success, otherwise code and message, as
// in "not_found: Introuvable.". Comparing both at once catches a refusal that has the right code
// for the wrong reason.
std::string outcome(const bridge::Reply& r) {
    const std::string code = Desk::code_of(r);
    return code == "ok" ? code : code + ": " + Desk::message_of(r);
}

// A valid charge of 60 paid by card unless the caller says otherwise. The amount is text, as a
// form sends it, which lets a test put "x" in its place. The default day falls in 2026, the year
// that labels() lists.
Json expense(const std::string& label, const std::string& date = "2026-03-01") {
    return {{"expense_date", date}, {"label", label}, {"category", "fournitures"}, {"amount", "60"},
            {"payment_method", "carte"}, {"kind", "charge"}};
}

// Runs a command that must succeed. A refusal is recorded without stopping the test, and a null
// Json comes back. A null counts as empty, so an emptiness check on the result would still hold;
// the recorded failure is what tells a refusal from an empty list.
Json ok(Desk& d, const std::string& cmd, const Json& args) {
    auto r = d.call(cmd, args);
    EXPECT_EQ(Desk::code_of(r), "ok") << cmd << " " << args.dump() << " -> " << outcome(r);
    return r.kind == bridge::Reply::Kind::Ok ? r.value : Json();
}

// Labels in the order the command answers them, so comparing the whole vector checks the sorting
// as well as the content. Rows generated from a vehicle year appear here beside the typed ones.
std::vector<std::string> labels(Desk& d) {
    std::vector<std::string> out;
    for (const auto& e : ok(d, "expense_list", {{"year", 2026}})) out.push_back(e["label"]);
    return out;
}

// Writes the creation time straight into the table, since the expense inputs used here carry no
// such field. An UPDATE that matches no row is still a success in SQL, so the id must come from a
// create that has just answered.
void set_stamp(Desk& d, const std::string& id, const std::string& stamp) {
    d.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "UPDATE expenses SET created_at = ?2 WHERE id = ?1", {Json(id), Json(stamp)}).ok());
    });
}

// The condition is pasted into the statement as SQL while the scope is bound as a value. Pass only
// literal conditions written in the tests, such as "role <> 'titulaire'".
void set_compta_scope(Desk& d, const std::string& scope, const std::string& where) {
    d.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "UPDATE practitioners SET compta_scope = ?1 WHERE " + where, {Json(scope)}).ok());
    });
}

}  // namespace

// Most of these calls also carry a bad year, an empty field or a malformed id. Getting the rights
// message for them, and not a complaint about the value, is what proves that rights are checked
// first.
TEST(EntriesRights, NoAccountingRightsIsRefusedBeforeAnythingElse) {
    Desk d("2026-12-17");
    d.add("CB", "own", "Vert-Olive-77");
    // Leaves the titulaire's row alone, so that the later change to its scope is the only one it
    // receives.
    set_compta_scope(d, "none", "role <> 'titulaire'");
    d.open_as("Vert-Olive-77");
    // The values are wrong but their shapes are ones the commands take in. An argument of a type
    // the bridge rejects would be answered before the rights are looked at, and the case would
    // prove nothing.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"expense_list", {{"year", 1999}}},
        {"expense_create", {{"input", Json::object({{"expense_date", ""}, {"label", ""}, {"category", ""},
                                                    {"amount", ""}, {"payment_method", ""}, {"kind", ""}})}}},
        {"expense_update", {{"id", "not an id"}, {"input", expense("")}}},
        {"expense_delete", {{"id", "NOT-AN-ID"}}},
        {"recurring_list", Json::object()},
        {"recurring_create", {{"input", Json::array({"", "", "", "", "", nullptr})}}},
        {"recurring_update", {{"id", "x"}, {"input", Json::array({"", "", "", "", "", nullptr})}}},
        {"recurring_delete", {{"id", "x"}}},
        {"external_receipt_list", {{"year", 1999}}},
        {"external_receipt_create", {{"input", Json::array({"", "", "", "", ""})}}},
        {"external_receipt_delete", {{"id", "x"}}},
        {"vehicle_get", {{"year", 2026}}},
        {"vehicle_set", {{"year", 2022}, {"cv", 0}, {"electric", false}, {"km", 0}}},
        {"vehicle_clear", {{"year", 2026}}},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(outcome(d.call(cmd, args)), "invalid: " + kNoRights) << cmd;

    // The titulaire passes whatever its own scope says.
    d.open_as(testkit::Practice::kOpening);
    // The condition "1 = 1" matches every practitioner, so the titulaire now has the same "none"
    // that had the collaborator refused above.
    set_compta_scope(d, "none", "1 = 1");
    EXPECT_EQ(ok(d, "expense_list", {{"year", 2026}}).size(), 0u);
}

// Both practitioners fill the same four kinds of record for the same year, then each looks again
// after the other has acted. Sharing the year matters: a lookup by year alone would mix up the two
// vehicles.
TEST(EntriesRights, EachPractitionerKeepsOnlyItsOwnBook) {
    Desk d("2026-12-17");
    d.add("CB", "own", "Vert-Olive-77");
    const std::string mine = ok(d, "expense_create", {{"input", expense("Titulaire")}})["id"];
    ok(d, "recurring_create",
       {{"input", {{"label", "Loyer"}, {"category", "loyer"}, {"amount", "600"}, {"frequency", "monthly"},
                   {"start_date", "2026-01-01"}}}});
    ok(d, "external_receipt_create",
       {{"input", {{"receipt_date", "2026-05-02"}, {"source", "Cabinet"}, {"label", "Rempl."}, {"amount", "10"},
                   {"payment_method", "cheque"}}}});
    // Stores the vehicle and also generates an expense for its allowance, so the titulaire's
    // expense list now has two rows although only one was typed.
    ok(d, "vehicle_set", {{"year", 2026}, {"cv", 4}, {"electric", false}, {"km", 100}});

    d.open_as("Vert-Olive-77");
    EXPECT_TRUE(labels(d).empty());
    EXPECT_TRUE(ok(d, "recurring_list", Json::object()).empty());
    EXPECT_TRUE(ok(d, "external_receipt_list", {{"year", 2026}}).empty());
    // A year without a vehicle is a success whose fields are null, not a refusal.
    EXPECT_EQ(ok(d, "vehicle_get", {{"year", 2026}})["cv"], nullptr);
    const std::string theirs = ok(d, "expense_create", {{"input", expense("Collaborateur")}})["id"];
    const std::string their_charge =
        ok(d, "recurring_create",
           {{"input", {{"label", "Logiciel"}, {"category", "telecom"}, {"amount", "20"}, {"frequency", "monthly"},
                       {"start_date", "2026-01-01"}}}})["id"];
    const std::string their_receipt =
        ok(d, "external_receipt_create",
           {{"input", {{"receipt_date", "2026-05-02"}, {"source", "Cabinet"}, {"label", "Rempl."}, {"amount", "10"},
                       {"payment_method", "cheque"}}}})["id"];
    // Same year as the titulaire's car but a different power, distance and motor, so the two
    // answers cannot be confused: cv 5 here, 4 there.
    ok(d, "vehicle_set", {{"year", 2026}, {"cv", 5}, {"electric", true}, {"km", 200}});
    std::string their_car;
    // The generated row is recognised by its vehicle_year, which is null on typed expenses. Its id
    // appears in no earlier reply, so the list is the only place to get it.
    for (const auto& e : ok(d, "expense_list", {{"year", 2026}}))
        if (!e["vehicle_year"].is_null()) their_car = e["id"];
    // The test stops here without an id, because an empty one would also be refused below and the
    // check on generated rows would pass for nothing.
    ASSERT_FALSE(their_car.empty());
    EXPECT_EQ(labels(d).size(), 2u);

    // Back as the titulaire: the collaborator's rows, generated ones
    // included, are ids it cannot see.
    d.open_as(testkit::Practice::kOpening);
    // The generated label is built from the year, the distance and the power entered above. It
    // comes before the typed expense.
    EXPECT_EQ(labels(d), (std::vector<std::string>{"Indemnités kilométriques 2026 (100 km, 4 CV)", "Titulaire"}));
    EXPECT_EQ(ok(d, "recurring_list", Json::object()).size(), 1u);
    EXPECT_EQ(ok(d, "external_receipt_list", {{"year", 2026}}).size(), 1u);
    EXPECT_EQ(ok(d, "vehicle_get", {{"year", 2026}})["cv"], 4);
    // A typed and a generated row get the same answer. A separate message for the generated one
    // would tell the titulaire that the row exists.
    for (const std::string& id : {theirs, their_car}) {
        EXPECT_EQ(outcome(d.call("expense_update", {{"id", id}, {"input", expense("Pris")}})), "not_found: Introuvable.");
        EXPECT_EQ(outcome(d.call("expense_delete", {{"id", id}})), "not_found: Introuvable.");
    }
    // The input is valid throughout, so the id is the only possible ground for refusal.
    EXPECT_EQ(outcome(d.call("recurring_update",
                             {{"id", their_charge},
                              {"input", {{"label", "X"}, {"category", "loyer"}, {"amount", "1"}, {"frequency", "yearly"},
                                         {"start_date", "2026-01-01"}}}})),
              "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("recurring_delete", {{"id", their_charge}})), "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("external_receipt_delete", {{"id", their_receipt}})), "not_found: Introuvable.");
    // Clearing the year takes the generated expense away with the vehicle, which leaves the typed
    // row alone in the list.
    ok(d, "vehicle_clear", {{"year", 2026}});
    EXPECT_EQ(labels(d), (std::vector<std::string>{"Titulaire"}));

    d.open_as("Vert-Olive-77");
    // The titulaire has just cleared 2026, and the collaborator's own 2026 vehicle and its expense
    // must survive that.
    EXPECT_EQ(labels(d).size(), 2u) << "nothing of the collaborator's changed";
    // 15264 cents for 200 km is 76.32 cents a kilometre. The titulaire's car, not electric and of
    // 4 CV, gives 6060 cents for 100 km, or 60.6 a kilometre.
    EXPECT_EQ(ok(d, "vehicle_get", {{"year", 2026}})["allowance_cents"], 15264);
    EXPECT_EQ(ok(d, "recurring_list", Json::object()).size(), 1u);
    EXPECT_EQ(ok(d, "external_receipt_list", {{"year", 2026}}).size(), 1u);
    (void)mine;
}

// The list runs from the latest day to the earliest, and created_at decides within a day.
// "Décembre" stays in front both times because its day is later.
TEST(EntriesRights, SameDayExpensesListTheLaterCreatedFirst) {
    Desk d("2026-12-17");
    const std::string first = ok(d, "expense_create", {{"input", expense("Saisi d'abord")}})["id"];
    const std::string second = ok(d, "expense_create", {{"input", expense("Saisi ensuite")}})["id"];
    ok(d, "expense_create", {{"input", expense("Décembre", "2026-12-17")}});
    // Stamps a minute apart, the later one on the row inserted first, so the
    // order cannot come from the insertion itself.
    set_stamp(d, first, "2026-03-01 10:01:00");
    set_stamp(d, second, "2026-03-01 10:00:00");
    EXPECT_EQ(labels(d), (std::vector<std::string>{"Décembre", "Saisi d'abord", "Saisi ensuite"}));
    // Only this stamp moves, from a minute after the other row to a minute before it, and the two
    // labels swap. The creation time alone therefore orders them.
    set_stamp(d, first, "2026-03-01 09:59:00");
    EXPECT_EQ(labels(d), (std::vector<std::string>{"Décembre", "Saisi ensuite", "Saisi d'abord"}));
}

// A write that fails half-way leaves nothing behind, and a create whose
// read-back fails does not keep the row it answered as a failure.
TEST(EntriesRights, WritesAreWholeOrNotAtAll) {
    Desk d("2026-12-17");
    // Runs SQL on the store's own connection. That is required here, since a TEMP trigger in
    // SQLite exists only for the connection that created it and would not touch commands run
    // through another.
    auto run = [&](const std::string& sql) {
        d.on_db([&](db::Db& db) { EXPECT_TRUE(db::execute(db, sql, {}).ok()) << sql; });
    };
    // The car is stored, then its expense is refused: neither stays.
    run("CREATE TEMP TRIGGER no_expense BEFORE INSERT ON expenses BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    // RAISE(ABORT) undoes only the statement that fired it. The vehicle row written just before
    // would stay unless the command wraps both writes in one transaction and rolls it back.
    EXPECT_EQ(outcome(d.call("vehicle_set", {{"year", 2026}, {"cv", 4}, {"electric", false}, {"km", 100}})),
              "internal: Erreur de base de données : refusé");
    EXPECT_EQ(ok(d, "vehicle_get", {{"year", 2026}})["cv"], nullptr);
    // The next step needs a vehicle_set that succeeds, so the trigger has to go first.
    run("DROP TRIGGER temp.no_expense");

    // The expense is removed, then the car is refused: both stay.
    ok(d, "vehicle_set", {{"year", 2026}, {"cv", 4}, {"electric", false}, {"km", 100}});
    run("CREATE TEMP TRIGGER keep_car BEFORE DELETE ON vehicle_years BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    EXPECT_EQ(outcome(d.call("vehicle_clear", {{"year", 2026}})), "internal: Erreur de base de données : refusé");
    EXPECT_EQ(labels(d).size(), 1u);
    // 100 km at 60.6 cents each: the vehicle is intact, and the expense counted above was put back
    // by the rollback.
    EXPECT_EQ(ok(d, "vehicle_get", {{"year", 2026}})["allowance_cents"], 6060);
    run("DROP TRIGGER temp.keep_car");

    // The inserted rows go to another owner, so their read-backs find nothing.
    run("CREATE TEMP TRIGGER elsewhere AFTER INSERT ON expenses BEGIN UPDATE expenses SET practitioner_id = "
        "'99999999-9999-4999-8999-999999999999' WHERE id = new.id; END");
    // The insert itself succeeds and the row changes owner within the same statement. The failure
    // therefore comes only afterwards, when the command looks for its new row under the current
    // practitioner.
    run("CREATE TEMP TRIGGER elsewhere_too AFTER INSERT ON recurring_expenses BEGIN UPDATE recurring_expenses SET "
        "practitioner_id = '99999999-9999-4999-8999-999999999999' WHERE id = new.id; END");
    EXPECT_EQ(outcome(d.call("expense_create", {{"input", expense("Perdu")}})), "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("recurring_create",
                             {{"input", {{"label", "Loyer"}, {"category", "loyer"}, {"amount", "600"},
                                         {"frequency", "monthly"}, {"start_date", "2026-01-01"}}}})),
              "not_found: Introuvable.");
    // Raw SQL ignores ownership, so a row left under the other owner would show up here. The list
    // command would hide it and the check would prove nothing.
    EXPECT_TRUE(d.rows("SELECT id FROM expenses WHERE label = 'Perdu'").empty());
    EXPECT_TRUE(d.rows("SELECT id FROM recurring_expenses").empty());
}

// A fee statement's expense is kept from the form like the allowance.
TEST(EntriesRights, AFeeStatementsExpenseIsNotTheFormsToChange) {
    Desk d("2026-12-17");
    const std::string id = ok(d, "expense_create", {{"input", expense("Redevance")}})["id"];
    // Links the expense to a statement directly in the table. The link alone is enough to close
    // the row to the form.
    d.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "UPDATE expenses SET statement_id = ?2 WHERE id = ?1",
                                {Json(id), Json("11111111-1111-4111-8111-111111111111")})
                        .ok());
    });
    const std::string refusal = "invalid: Ce frais vient d'une redevance validée : annulez le document pour le retirer.";
    // With an amount that is not a number, the update has two grounds for refusal. The statement's
    // message must win, so the link is checked before the fields.
    Json faulty = expense("Redevance");
    faulty["amount"] = "x";
    EXPECT_EQ(outcome(d.call("expense_update", {{"id", id}, {"input", faulty}})), refusal);
    EXPECT_EQ(outcome(d.call("expense_delete", {{"id", id}})), refusal);
    EXPECT_EQ(labels(d), (std::vector<std::string>{"Redevance"}));
}
