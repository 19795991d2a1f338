// Validation numbers a draft in its series and writes the payer's expense
// with it; cancellation keeps the number and removes the expense. A failed
// expense leaves the draft as it was and the number free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fees_desk.hpp"

using namespace zuvi;
using testkit::FeesDesk;

namespace {

// A draft's number is null, and reading null as a string would throw. The empty result lets a
// comparison fail with a readable message instead.
std::string number_of(const Json& s) { return s["doc_number"].is_string() ? s["doc_number"].get<std::string>() : ""; }

// Each test starts with the clock on 2 May 2026, two relations and their monthly drafts: a
// collaborator who pays a fee, in the RED series, and a replacement whose fees the titulaire
// collects and pays back, in the RET series. Tests then move the clock or the settings and
// validate drafts found by practitioner and period start.
struct FeeNumbering : ::testing::Test {
    FeesDesk d{"2026-01-05"};
    std::string collab, repl;

    void SetUp() override {
        // The VAT answer comes first because an unconfirmed one blocks validation. Under "non" the
        // collaborator's fee bears VAT.
        d.vat("non");
        collab = d.practitioner("AB", "collaborateur", "2026-01-01", std::nullopt, "Anne Blanc");
        repl = d.practitioner("CD", "remplacant", "2026-01-01", std::nullopt, "Claire Dumas");
        // No invoices are created here, so a percentage yields nothing and the fixed sum alone
        // makes the amount: 10000 plus 20 % gives the 12000 expected below.
        d.relation(collab, {{"fixed_cents", 10000}});
        d.relation(repl, {{"collects", "titulaire"}, {"percent_bp", 0}, {"fixed_cents", 20000},
                          {"vat_qualification", "non_occasionnel"}});
        // The clock moves before the generation, so that January to April are over and have their
        // drafts.
        d.today = "2026-05-02";
        d.ok("fees_generate");
    }
    Json validate(const std::string& who, const std::string& start) {
        // The draft is looked up at each call, so the id belongs to the statement as it stands
        // after any earlier generation. A refusal fails the test through ok().
        return d.ok("fees_validate", {{"id", d.statement(who, start)["id"]}});
    }
    // Expenses are found by the statement that produced them. This is how the tests tell that a
    // validation wrote exactly one and that a cancellation took it away.
    std::vector<Row> expenses(const std::string& statement_id) {
        return d.rows("SELECT expense_date, label, category, amount_cents, payment_method, kind, practitioner_id "
                      "FROM expenses WHERE statement_id = ?1",
                      {Json(statement_id)});
    }
};

}  // namespace

TEST_F(FeeNumbering, SeriesCountPerPrefixAndYearAndCancelledNumbersStayTaken) {
    Json jan = validate(collab, "2026-01-01");
    EXPECT_EQ(number_of(jan), "RED-2026-000001");
    EXPECT_EQ(jan["status"], "validee");
    EXPECT_EQ(jan["issue_date"], "2026-05-02");
    EXPECT_TRUE(jan["blockers"].empty());
    Json feb = validate(collab, "2026-02-01");
    EXPECT_EQ(number_of(feb), "RED-2026-000002");
    // The count belongs to the prefix: two RED numbers are already taken, and the first RET number
    // is still 1.
    EXPECT_EQ(number_of(validate(repl, "2026-01-01")), "RET-2026-000001");

    auto paid = expenses(jan["id"]);
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0].at("label"), "Redevance de collaboration (RED-2026-000001)");
    EXPECT_EQ(paid[0].at("amount_cents"), 12000);
    EXPECT_EQ(paid[0].at("practitioner_id"), collab);
    EXPECT_EQ(paid[0].at("expense_date"), "2026-05-02");
    EXPECT_EQ(paid[0].at("category"), "redevance");
    EXPECT_EQ(paid[0].at("payment_method"), "virement");
    EXPECT_EQ(paid[0].at("kind"), "charge");
    auto back = expenses(d.statement(repl, "2026-01-01")["id"]);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].at("label"), "Rétrocession d'honoraires, Claire Dumas (RET-2026-000001)");
    // The payer is the titulaire, who collected the fees and hands a part back. The replacement is
    // named in the label only.
    EXPECT_EQ(back[0].at("practitioner_id"), FeesDesk::kTitulaire);
    // The replacement's 20000 is expensed as it is, without VAT, unlike the collaborator's amount.
    EXPECT_EQ(back[0].at("amount_cents"), 20000);

    // February is cancelled after taking number 2. The number stays on the document, and March,
    // validated below, gets 3 and not the freed place.
    Json cancelled = d.ok("fees_cancel", {{"id", feb["id"]}});
    EXPECT_EQ(cancelled["status"], "annulee");
    EXPECT_EQ(number_of(cancelled), "RED-2026-000002");
    EXPECT_TRUE(expenses(feb["id"]).empty());
    EXPECT_EQ(d.outcome("fees_cancel", {{"id", feb["id"]}}), "invalid: Ce document est déjà annulé.");
    // Validation begins by recalculating the draft, so a document that is no longer a draft,
    // cancelled or validated, is refused with the recalculation's message.
    EXPECT_EQ(d.outcome("fees_validate", {{"id", feb["id"]}}), "invalid: Seul un brouillon se recalcule.");
    EXPECT_EQ(d.outcome("fees_validate", {{"id", jan["id"]}}), "invalid: Seul un brouillon se recalcule.");
    EXPECT_EQ(number_of(validate(collab, "2026-03-01")), "RED-2026-000003");
    // January's document is validated and refers to this relation, so the relation can no longer
    // be deleted.
    EXPECT_EQ(d.outcome("fees_relation_delete", {{"id", jan["relation_id"]}}),
              "invalid: Cette relation a servi à un document validé : donnez-lui plutôt une date de fin.");

    // December validated in January takes the new year's series.
    d.today = "2027-01-05";
    // The first generation stopped at May 2026; this one adds the months since, December included.
    d.ok("fees_generate");
    Json dec = validate(collab, "2026-12-01");
    // The year in the number is that of the issue date, not of the period, and the new year's
    // count starts again at 1.
    EXPECT_EQ(number_of(dec), "RED-2027-000001");
    EXPECT_EQ(dec["issue_date"], "2027-01-05");
    EXPECT_EQ(expenses(dec["id"])[0].at("expense_date"), "2027-01-05");
}

TEST_F(FeeNumbering, AFailedExpenseLeavesTheDraftAndARetryTakesTheSameNumber) {
    EXPECT_EQ(number_of(validate(collab, "2026-01-01")), "RED-2026-000001");
    d.exec("CREATE TRIGGER refuse_expense BEFORE INSERT ON expenses BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    const std::string feb = d.statement(collab, "2026-02-01")["id"];
    // The trigger's error comes back as "internal". By then the number and the status had to be
    // undone with the expense, which the next lines check on the stored draft.
    EXPECT_EQ(d.call("fees_validate", {{"id", feb}}).value.value("code", ""), "internal");
    Json still = d.statement(collab, "2026-02-01");
    EXPECT_EQ(still["status"], "brouillon");
    EXPECT_TRUE(still["doc_number"].is_null());
    EXPECT_TRUE(still["issue_date"].is_null());
    // The journal row belongs to the same unit of work, so the failed attempt leaves none.
    EXPECT_EQ(d.rows("SELECT 1 FROM activity_log WHERE entity_id = ?1", {Json(feb)}).size(), 0u);

    d.exec("DROP TRIGGER refuse_expense");
    Json retried = d.ok("fees_validate", {{"id", feb}});
    // January holds number 1 and the failed attempt consumed nothing, so the retry gets 2 without
    // a gap.
    EXPECT_EQ(number_of(retried), "RED-2026-000002");
    EXPECT_EQ(expenses(feb).size(), 1u);
}

TEST_F(FeeNumbering, TheIssueDateMayNotPrecedeThePeriodsEnd) {
    const std::string jan = d.statement(collab, "2026-01-01")["id"];
    // The drafts were generated in May; turning the clock back gives an issue date one day before
    // January ends.
    d.today = "2026-01-30";
    EXPECT_EQ(d.outcome("fees_validate", {{"id", jan}}), "invalid: Champ « Date » : la période n'est pas terminée.");
    // The last day of the period is itself early enough: the rule is issue date >= period end.
    d.today = "2026-01-31";
    EXPECT_EQ(number_of(d.ok("fees_validate", {{"id", jan}})), "RED-2026-000001");
}

TEST_F(FeeNumbering, ADraftWithBlockersOrNothingToPayIsHandledAsSuch) {
    // A blocker refuses with its own text and leaves the draft.
    d.vat("a_confirmer");
    // This draft was computed under "non". It is refused all the same, because validation judges
    // it by the settings in force now.
    const std::string jan = d.statement(collab, "2026-01-01")["id"];
    EXPECT_EQ(d.outcome("fees_validate", {{"id", jan}}),
              "invalid: Indiquez si la TVA s'applique à vos redevances taxables (oui ou non) dans la fiscalité des "
              "redevances.");
    EXPECT_EQ(d.statement(collab, "2026-01-01")["status"], "brouillon");

    // Nothing to pay: numbered without an expense; cancelling deletes nothing.
    d.vat("non");
    // A second collaborator with the form's own terms, a percentage and no fixed sum: without
    // invoices the statement comes to 0.
    const std::string zero = d.practitioner("EF", "collaborateur", "2026-01-01");
    d.relation(zero);
    d.ok("fees_generate");
    Json none = d.ok("fees_validate", {{"id", d.statement(zero, "2026-01-01")["id"]}});
    EXPECT_EQ(none["ttc_cents"], 0);
    // This is the first RED number of the test, so the refusal above did not use one up.
    EXPECT_EQ(number_of(none), "RED-2026-000001");
    EXPECT_TRUE(expenses(none["id"]).empty());
    EXPECT_EQ(d.ok("fees_cancel", {{"id", none["id"]}})["status"], "annulee");

    // A cancelled draft has no number and its journal row no label.
    const std::string draft = d.statement(zero, "2026-02-01")["id"];
    // Cancelling is allowed from the draft state too, and assigns no number on the way.
    Json c = d.ok("fees_cancel", {{"id", draft}});
    EXPECT_TRUE(c["doc_number"].is_null());
    auto log = d.rows("SELECT action, entity, label FROM activity_log WHERE entity_id = ?1", {Json(draft)});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("action"), "annulé");
    EXPECT_TRUE(log[0].at("label").is_null());
}

namespace {

// What the page sends of a draft it shows.
Json shown_of(const Json& s) {
    // The list must match what the command expects exactly: a record with one figure less or one
    // more is refused, as the test below shows. A figure added to the command's record has to be
    // added here.
    Json out = Json::object();
    for (const char* key : {"collects", "base_cents", "invoices_count", "percent_bp", "fixed_cents", "per_consult_cents",
                            "amount_mode", "vat_treatment", "vat_rate_bp", "ht_cents", "vat_cents", "ttc_cents",
                            "remainder_cents"})
        out[key] = s[key];
    return out;
}

}  // namespace

TEST_F(FeeNumbering, ADraftIsNumberedOnlyWithTheFiguresThePageShowed) {
    const Json seen = d.statement(collab, "2026-01-01");
    EXPECT_EQ(seen["ttc_cents"], 12000);  // 100,00 € and its VAT under "non"

    // The franchise chosen after the list was read: the figures shown are
    // refused, the draft keeps the new ones, nothing is numbered or paid.
    d.vat("oui");
    const std::string changed =
        "invalid: Les montants de ce brouillon ont changé depuis leur affichage (fiscalité, redevance ou factures de la "
        "période) : vérifiez-les, puis validez de nouveau.";
    // The figures shown say 12000 and the recalculation gives 10000. Comparing them before
    // numbering is what stops the user from validating an amount never seen.
    EXPECT_EQ(d.outcome("fees_validate", {{"id", seen["id"]}, {"shown", shown_of(seen)}}), changed);
    const Json now = d.statement(collab, "2026-01-01");
    EXPECT_EQ(now["status"], "brouillon");
    // The franchise removes the VAT, so the 10000 before tax is also the total.
    EXPECT_EQ(now["ttc_cents"], 10000);
    EXPECT_EQ(now["vat_treatment"], "franchise");
    EXPECT_TRUE(expenses(seen["id"]).empty());

    // What the list now shows is what gets numbered.
    Json done = d.ok("fees_validate", {{"id", seen["id"]}, {"shown", shown_of(now)}});
    EXPECT_EQ(number_of(done), "RED-2026-000001");
    EXPECT_EQ(done["ttc_cents"], 10000);
    EXPECT_EQ(expenses(seen["id"])[0].at("amount_cents"), 10000);

    // A record that is not the shown figures is refused before anything runs.
    const std::string feb = d.statement(collab, "2026-02-01")["id"];
    // Both records start from correct figures, so the missing or the added member is the only
    // reason for the refusal; the third is not an object at all.
    Json partial = shown_of(d.statement(collab, "2026-02-01"));
    partial.erase("remainder_cents");
    Json extra = shown_of(d.statement(collab, "2026-02-01"));
    extra["mention"] = "";
    for (const Json& bad : {partial, extra, Json("10000")})
        EXPECT_EQ(d.outcome("fees_validate", {{"id", feb}, {"shown", bad}}),
                  "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.")
            << bad.dump();
    EXPECT_EQ(d.statement(collab, "2026-02-01")["status"], "brouillon");
}

TEST_F(FeeNumbering, AGenerationBringsTheDraftsToTheCurrentSettingsAndTerms) {
    // The relation's id is taken from a statement, since the fixture keeps only the practitioners'
    // ids.
    const std::string rel = d.statement(collab, "2026-01-01")["relation_id"];
    d.vat("oui");
    d.ok("fees_relation_update", {{"id", rel}, {"input", FeesDesk::form(collab, {{"fixed_cents", 15000}})}});
    d.ok("fees_generate");
    // January and April are the two ends of the finished months: a generation recomputes existing
    // drafts, old ones included, and does not merely add new ones.
    for (const char* start : {"2026-01-01", "2026-04-01"}) {
        const Json s = d.statement(collab, start);
        EXPECT_EQ(s["fixed_cents"], 15000) << start;
        EXPECT_EQ(s["vat_treatment"], "franchise") << start;
        EXPECT_EQ(s["ttc_cents"], 15000) << start;
    }
    // A validated document keeps what it was numbered with.
    validate(collab, "2026-02-01");
    // The setting changes once February is numbered. March, still a draft, goes to 15000 plus 20
    // %, that is 18000, while February keeps its 15000.
    d.vat("non");
    d.ok("fees_generate");
    EXPECT_EQ(d.statement(collab, "2026-02-01")["ttc_cents"], 15000);
    EXPECT_EQ(d.statement(collab, "2026-03-01")["ttc_cents"], 18000);
}
