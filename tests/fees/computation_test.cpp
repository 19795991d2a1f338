// The amounts of a statement from the period's issued invoices: the base,
// the formula, the VAT decision and the two directions, with the blockers
// that follow the settings as they stand at each reading.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fees_desk.hpp"

using namespace zuvi;
using testkit::FeesDesk;

namespace {

// Runs fee statements from settings to stored amounts on a FeesDesk, which holds the date, the VAT
// answer, practitioners, relations and invoices for one scenario. The usual path sets these up in
// January, moves the date to 10 February, calls fees_generate and reads the January statement
// back. Money is in cents and percentages are in hundredths of a percent, so 2500 means 25 %. Most
// expectations come from tables of cases, and a label in the failure message tells which row
// broke.
struct Case {
    std::string name;
    std::string role;
    Json terms;                       // the relation form's changes
    std::vector<std::int64_t> fees;   // January invoices
    std::string treatment;
    std::int64_t ht, vat, ttc, remainder;
};

// Each case gets its own practitioner; the January drafts are generated on
// 10 February and read back from the list.
void check_cases(FeesDesk& d, const std::vector<Case>& cases) {
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        // The initials are built from the number of ids so far, giving PA, PB and so on, so that
        // no two practitioners of a table share them.
        const std::string id = d.practitioner(std::string("P") + static_cast<char>('A' + ids.size()), c.role, "2026-01-01");
        d.relation(id, c.terms);
        // When the titulaire collects, the invoice is issued in the titulaire's name and the
        // practitioner is passed as the one who performed the act. Otherwise the practitioner is
        // the issuer.
        const bool retro = c.terms.value("collects", "") == "titulaire";
        for (std::int64_t cents : c.fees)
            d.invoice(retro ? FeesDesk::kTitulaire : id, "2026-01-20", cents,
                      retro ? std::optional<std::string>(id) : std::nullopt);
        ids.push_back(id);
    }
    // January has to be over before its statements are generated, so the date moves only once
    // every relation and invoice is in place. One generation then serves the whole table.
    d.today = "2026-02-10";
    d.ok("fees_generate");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // ids and cases are filled in the same order, so index i links a practitioner to the
        // expected amounts.
        Json s = d.statement(ids[i], "2026-01-01");
        EXPECT_EQ(s["vat_treatment"], c.treatment) << c.name;
        EXPECT_EQ(s["ht_cents"], c.ht) << c.name;
        EXPECT_EQ(s["vat_cents"], c.vat) << c.name;
        EXPECT_EQ(s["ttc_cents"], c.ttc) << c.name;
        EXPECT_EQ(s["remainder_cents"], c.remainder) << c.name;
    }
}

}  // namespace

TEST(FeeComputation, TaxableRedevancesAndRetrocessionsInBothAmountModes) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    // In a rétrocession, VAT is taken on the share kept and not on the sum handed over. From
    // 180000, 70 % gives 126000 and leaves 54000; 20 % of that is 10800, while the total stays at
    // 126000.
    const Json retro = {{"collects", "titulaire"}, {"percent_bp", 7000}, {"vat_qualification", "non_occasionnel"}};
    Json retro_ttc = retro;
    // The kept 54000 now already contains its VAT: 45000 before tax and 9000 of tax. The amount
    // handed over does not change.
    retro_ttc["amount_mode"] = "ttc";
    // Forty invoices of 6250 make a base of 250000, and 25 % of it is 62500. In ht mode 20 % is
    // added, giving 75000. In ttc mode 62500 is already the total, split into 52083 and a VAT of
    // 10417, so the parts still add up. The remainder is the base minus the total and may be
    // negative: with no invoices it is 0 - 36000. A rétrocession above its base keeps nothing, so
    // its VAT is 0.
    check_cases(d, {
        {"25 % ht", "collaborateur", Json::object(), std::vector<std::int64_t>(40, 6250), "taxable", 62500, 12500,
         75000, 175000},
        {"25 % ttc", "collaborateur", {{"amount_mode", "ttc"}}, std::vector<std::int64_t>(40, 6250), "taxable", 52083,
         10417, 62500, 187500},
        {"fixed sum without invoices", "collaborateur", {{"percent_bp", 0}, {"fixed_cents", 30000}}, {}, "taxable",
         30000, 6000, 36000, -36000},
        {"per consultation", "collaborateur", {{"percent_bp", 0}, {"per_consult_cents", 500}},
         std::vector<std::int64_t>(20, 4000), "taxable", 10000, 2000, 12000, 68000},
        {"rétrocession ht", "remplacant", retro, {60000, 60000, 60000}, "taxable", 126000, 10800, 126000, 54000},
        {"rétrocession ttc", "remplacant", retro_ttc, {60000, 60000, 60000}, "taxable", 126000, 9000, 126000,
         54000},
        {"rétrocession above its base", "remplacant",
         {{"collects", "titulaire"}, {"percent_bp", 0}, {"fixed_cents", 50000}, {"vat_qualification", "non_occasionnel"}},
         {20000}, "taxable", 50000, 0, 50000, -30000},
        {"occasional replacement", "remplacant", {{"vat_qualification", "occasionnel"}}, {40000}, "exempt", 10000, 0,
         10000, 30000},
        {"replacement not qualified", "remplacant", Json::object(), {40000}, "none", 10000, 0, 10000, 30000},
    });
}

TEST(FeeComputation, FranchiseRoundsThePercentageHalfUpAndWinsOverTheQualification) {
    FeesDesk d("2026-01-05");
    d.vat("oui");
    // 25 % of 12346 is 3086.5 and rounds up to 3087, while 25 % of 12345 is 3086.25 and rounds
    // down to 3086. The last row would be "exempt" without the franchise, which takes precedence
    // over the occasional qualification.
    check_cases(d, {
        {"half cent up", "collaborateur", Json::object(), {12346}, "franchise", 3087, 0, 3087, 9259},
        {"below the half", "collaborateur", Json::object(), {12345}, "franchise", 3086, 0, 3086, 9259},
        {"occasional under franchise", "remplacant", {{"vat_qualification", "occasionnel"}}, {250000}, "franchise",
         62500, 0, 62500, 187500},
    });
    // Any row will do, because each case above ends under the franchise and so carries the same
    // mention and a zero rate.
    Json s = d.statement(d.rows("SELECT practitioner_id FROM fee_statements LIMIT 1")[0].at("practitioner_id"),
                         "2026-01-01");
    EXPECT_EQ(s["mention"], "TVA non applicable, art. 293 B du CGI");
    EXPECT_EQ(s["vat_rate_bp"], 0);
}

TEST(FeeComputation, TheBaseCountsOnlyThePeriodsIssuedInvoicesOfTheRightIssuer) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    const std::string own = d.practitioner("AB", "collaborateur", "2026-01-01");
    const std::string repl = d.practitioner("CD", "remplacant", "2026-01-01");
    d.relation(own);
    d.relation(repl, {{"collects", "titulaire"}, {"vat_qualification", "non_occasionnel"}});
    // The first day of the month belongs to the period, as the last one does.
    d.invoice(own, "2026-01-01", 1000);
    d.invoice(own, "2026-01-31", 2000);                                     // on the last day: in
    d.invoice(own, "2026-01-15", 99999, std::nullopt, "cancelled");          // cancelled: out
    d.invoice(own, "2026-02-01", 50000);                                     // next period
    d.invoice(FeesDesk::kTitulaire, "2026-01-10", 8000, repl);               // performed by the replacement
    d.invoice(FeesDesk::kTitulaire, "2026-01-11", 7000);                     // the titulaire's own acts
    d.invoice(repl, "2026-01-12", 6000);                                     // the replacement's own invoice
    d.today = "2026-02-10";
    // One statement for each of the two relations; February is still running and gets none.
    EXPECT_EQ(d.ok("fees_generate"), 2);
    Json mine = d.statement(own, "2026-01-01");
    // 1000 + 2000: the cancelled invoice and the February one leave both the sum and the count
    // untouched.
    EXPECT_EQ(mine["base_cents"], 3000);
    EXPECT_EQ(mine["invoices_count"], 2);
    Json back = d.statement(repl, "2026-01-01");
    // Only the act performed by the replacement but invoiced by the titulaire counts. The
    // titulaire's own 7000 and the replacement's own 6000 stay out, since this relation collects
    // through the titulaire.
    EXPECT_EQ(back["base_cents"], 8000);
    EXPECT_EQ(back["invoices_count"], 1);
}

TEST(FeeComputation, BlockersFollowTheSettingsAtEachReadingAndARecomputeTakesTheTreatment) {
    // No VAT answer is given here, so the drafts are generated while the setting is still
    // "a_confirmer".
    FeesDesk d("2026-01-05");
    const std::string collab = d.practitioner("AB", "collaborateur", "2026-01-01");
    const std::string open = d.practitioner("CD", "remplacant", "2026-01-01");
    const std::string occasional = d.practitioner("EF", "remplacant", "2026-01-01");
    d.relation(collab);
    d.relation(open);
    d.relation(occasional, {{"vat_qualification", "occasionnel"}});
    d.today = "2026-02-10";
    d.ok("fees_generate");

    const std::string confirm =
        "Indiquez si la TVA s'applique à vos redevances taxables (oui ou non) dans la fiscalité des redevances.";
    const std::string qualify =
        "Qualifiez ce remplacement (occasionnel ou non) avant de valider : aucune exonération ni TVA n'est appliquée "
        "par défaut.";
    using Texts = std::vector<std::string>;
    struct Row {
        std::string franchise;
        Texts collab, open, occasional;
    };
    // The VAT question blocks every kind of relation until it is answered, and it comes first when
    // two texts apply. The missing qualification blocks only the open replacement, and stops
    // mattering under "oui", where the franchise applies whatever the qualification is.
    const std::vector<Row> table = {
        {"a_confirmer", {confirm}, {confirm, qualify}, {confirm}},
        {"non", {}, {qualify}, {}},
        {"oui", {}, {}, {}},
    };
    for (const Row& r : table) {
        // The first row reads the untouched setting. No draft is recomputed between rows, so a
        // change in the blockers can come only from the reading itself.
        if (r.franchise != "a_confirmer") d.vat(r.franchise);
        EXPECT_EQ(d.statement(collab, "2026-01-01")["blockers"].get<Texts>(), r.collab) << r.franchise;
        EXPECT_EQ(d.statement(open, "2026-01-01")["blockers"].get<Texts>(), r.open) << r.franchise;
        EXPECT_EQ(d.statement(occasional, "2026-01-01")["blockers"].get<Texts>(), r.occasional) << r.franchise;
    }
    // Drafts were computed under "a_confirmer"; a recompute under "oui" takes the franchise.
    EXPECT_EQ(d.statement(occasional, "2026-01-01")["vat_treatment"], "exempt");
    // Changing the setting left the stored treatment at "exempt"; it takes an explicit recompute
    // to replace it. The command returns the updated statement.
    Json again = d.ok("fees_recompute", {{"id", d.statement(occasional, "2026-01-01")["id"]}});
    EXPECT_EQ(again["vat_treatment"], "franchise");
    EXPECT_EQ(again["mention"], "TVA non applicable, art. 293 B du CGI");
    const std::vector<std::string> keys = {
        "id", "relation_id", "practitioner_id", "practitioner_name", "kind", "collects", "period_start",
        "period_end", "status", "base_cents", "invoices_count", "percent_bp", "fixed_cents", "per_consult_cents",
        "amount_mode", "vat_qualification", "vat_treatment", "vat_rate_bp", "ht_cents", "vat_cents", "ttc_cents",
        "remainder_cents", "mention", "doc_number", "issue_date", "blockers"};
    std::vector<std::string> got;
    for (const auto& [k, v] : again.items()) got.push_back(k);
    // The comparison covers the order of the members as well as their names, so adding, removing
    // or moving one breaks it.
    EXPECT_EQ(got, keys);
}

// Invoices written past the forms' bound: a base or an amount that leaves
// 64 bits fails the generation, which drafts nothing rather than the
// range's end.
TEST(FeeComputation, AnAmountThatCannotBeHeldIsAnErrorNeverTheRangesEnd) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Overflow {
        std::string name;
        Json terms;
        std::vector<std::int64_t> fees;
    };
    // Each row overflows at a different step. The first fails while summing two invoices. The
    // second holds 100 % of the base but not 100 cents more. The third holds the amount, and
    // adding 20 % VAT goes past the range.
    const std::vector<Overflow> cases = {
        {"the base", Json::object(), {max, max}},
        {"the fixed sum on top of the percentage", {{"percent_bp", 10000}, {"fixed_cents", 100}}, {max}},
        {"the VAT on top of the amount", {{"percent_bp", 10000}}, {max - 10}},
    };
    for (const Overflow& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh desk for each row, so that the huge invoices of one cannot make the next one
        // fail.
        FeesDesk d("2026-01-05");
        d.vat("non");
        const std::string id = d.practitioner("AB", "collaborateur", "2026-01-01");
        d.relation(id, c.terms);
        for (std::int64_t cents : c.fees) d.invoice(id, "2026-01-20", cents);
        d.today = "2026-02-10";
        EXPECT_EQ(d.outcome("fees_generate"), "internal: integer overflow");
        EXPECT_TRUE(d.periods(id).empty());
    }
}
