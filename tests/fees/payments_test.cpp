// Sums received: their part before VAT and treatment fixed at entry, the
// year's franchise level at the thresholds' edges, the year's summary, and
// the forecast of what is still to come.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "fees_desk.hpp"

using namespace zuvi;
using testkit::FeesDesk;

namespace {

// Records sums received for a collaborator and follows them into the year's figures, the franchise
// level and the forecast. Each test starts from a desk dated 10 March 2026, with VAT due and one
// relation on default terms. A payment passes through fees_payment_record, which stores its part
// before VAT and its treatment with it, and the yearly commands add up those stored parts.
// Changing the desk's date or VAT answer therefore affects later entries, while earlier ones keep
// their values. Some tests write or delete rows directly to reach states the commands do not
// produce.
struct FeeReceived : ::testing::Test {
    FeesDesk d{"2026-03-10"};
    std::string collab;

    void SetUp() override {
        d.vat("non");
        collab = d.practitioner("AB", "collaborateur", "2026-01-01");
        d.relation(collab);
    }
    // Returns the reply's value without checking for success, so callers confirm the entry through
    // its stored row or the totals.
    Json pay(const std::string& who, const std::string& period, std::int64_t cents) {
        return d.call("fees_payment_record", {{"practitionerId", who}, {"periodStart", period}, {"amountCents", cents}})
            .value;
    }
    // Reads the row itself, because the reply is not where these tests look for the part before
    // VAT. The answer looks like "10000 taxable", or "missing" when the id has no single row.
    std::string stored(const Json& payment) {
        auto r = d.rows("SELECT ht_cents, treatment FROM fee_payments WHERE id = ?1", {payment["id"]});
        if (r.size() != 1) return "missing";
        return std::to_string(r[0].at("ht_cents").get<std::int64_t>()) + " " + r[0].at("treatment").get<std::string>();
    }
};

}  // namespace

TEST_F(FeeReceived, ThePartBeforeVatIsRoundedToTheNearestCent) {
    // Each row is rate, amount received, part before VAT. At 20 %, 12345 / 1.2 is exactly 10287.5
    // and rounds up to 10288, while 100 gives 83.33 and becomes 83. One cent gives 0.83 and stays
    // 1. At 5.5 %, 5000 / 1.055 is 4739.34, stored as 4739.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases = {
        {2000, 12000, 10000}, {2000, 12345, 10288}, {2000, 100, 83}, {2000, 6, 5}, {2000, 1, 1}, {550, 5000, 4739},
    };
    for (const auto& [rate, amount, ht] : cases) {
        // The rate changes before each entry, and the totals checked at the end show that earlier
        // parts were not recalculated.
        d.vat("non", rate);
        Json p = pay(collab, "2026-02-01", amount);
        EXPECT_EQ(p["paid_date"], "2026-03-10");
        EXPECT_EQ(p["amount_cents"], amount);
        EXPECT_EQ(stored(p), std::to_string(ht) + " taxable") << amount << " at " << rate;
    }
    // The largest amount taken is stored with its part, and the year's
    // figures are the exact sums.
    d.vat("non", 2000);
    Json big = pay(collab, "2026-02-01", 100000000);
    EXPECT_EQ(big["amount_cents"], 100000000);
    EXPECT_EQ(stored(big), "83333333 taxable");
    Json year = d.ok("fees_received", {{"year", 2026}});
    EXPECT_EQ(year["received_ttc_cents"], 12000 + 12345 + 100 + 6 + 1 + 5000 + 100000000);
    // The sum is made of the parts as rounded at entry, not of one division over the total.
    EXPECT_EQ(year["received_ht_cents"], 10000 + 10288 + 83 + 5 + 1 + 4739 + 83333333);
    // The sums are far above the base threshold, and what remains is shown as 0, not as a negative
    // number.
    EXPECT_EQ(year["remaining_base_cents"], 0);
}

TEST_F(FeeReceived, TheTreatmentIsFixedAtEntryFromThePeriodsStatementOrTheRelation) {
    d.today = "2026-02-10";
    d.ok("fees_generate");
    const std::string jan = d.statement(collab, "2026-01-01")["id"];
    // The January statement is validated while VAT is due, so it carries the "taxable" treatment
    // into the next steps.
    d.ok("fees_validate", {{"id", jan}});
    d.vat("oui");
    // The setting is now "oui", yet the period has a live statement and its treatment decides:
    // 12000 / 1.2 = 10000.
    Json under_statement = pay(collab, "2026-01-01", 12000);
    EXPECT_EQ(stored(under_statement), "10000 taxable");
    d.ok("fees_cancel", {{"id", jan}});
    // Once the statement is cancelled it no longer decides. The treatment comes from the relation
    // under the current setting, and under the franchise the whole 12000 counts as before VAT.
    EXPECT_EQ(stored(pay(collab, "2026-01-01", 12000)), "12000 franchise");
    // The first sum keeps what it was given.
    EXPECT_EQ(stored(under_statement), "10000 taxable");

    // These two join after the generation and have no statement, so their payments are treated
    // from the relation alone.
    const std::string open = d.practitioner("CD", "remplacant", "2026-01-01");
    const std::string occasional = d.practitioner("EF", "remplacant", "2026-01-01");
    d.relation(open);
    d.relation(occasional, {{"vat_qualification", "occasionnel"}});
    // The same relation gives "franchise" under "oui" and "exempt" under "non": the franchise
    // outranks the qualification here too.
    EXPECT_EQ(stored(pay(occasional, "2026-02-01", 5000)), "5000 franchise");
    d.vat("non");
    EXPECT_EQ(stored(pay(occasional, "2026-02-01", 5000)), "5000 exempt");
    // Without a qualification no VAT is taken out, and the treatment says so with "none" instead
    // of claiming an exemption.
    EXPECT_EQ(stored(pay(open, "2026-02-01", 5000)), "5000 none");
}

TEST_F(FeeReceived, RefusalsAndDeletion) {
    // This practitioner is given no relation, which is what the not_found case below relies on.
    const std::string none = d.practitioner("GH", "collaborateur", "2026-01-01");
    // Several rows have two faults, to fix the order of the checks. With an impossible date, an
    // amount of 0 or of 100000001 still gets the amount's message, and the date is reported only
    // when the amount is acceptable.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"practitionerId", collab}, {"periodStart", "2026-02-30"}, {"amountCents", 0}},
         "invalid: Champ « Montant » : le montant perçu doit être positif."},
        {{{"practitionerId", collab}, {"periodStart", "2026-02-01"}, {"amountCents", -100}},
         "invalid: Champ « Montant » : le montant perçu doit être positif."},
        {{{"practitionerId", collab}, {"periodStart", "2026-02-30"}, {"amountCents", 1}},
         "invalid: Champ « Date » : date invalide."},
        {{{"practitionerId", collab}, {"periodStart", "2026-02-30"}, {"amountCents", 100000001}},
         "invalid: Champ « Montant » : montant hors limites."},
        {{{"practitionerId", collab}, {"periodStart", "2026-02-01"}, {"amountCents", std::numeric_limits<std::int64_t>::max()}},
         "invalid: Champ « Montant » : montant hors limites."},
        {{{"practitionerId", none}, {"periodStart", "2026-02-01"}, {"amountCents", 1}}, "not_found: Introuvable."},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(d.outcome("fees_payment_record", args), expected) << args;
    // No refused entry left a row behind.
    EXPECT_TRUE(d.rows("SELECT 1 FROM fee_payments").empty());

    Json p = pay(collab, "2026-02-01", 1);
    Json gone = d.ok("fees_payment_delete", {{"id", p["id"]}});
    EXPECT_TRUE(gone.is_null());
    // Deleting the same payment again succeeds with the same null reply, so a repeated request
    // does no harm.
    EXPECT_TRUE(d.ok("fees_payment_delete", {{"id", p["id"]}}).is_null());
    EXPECT_TRUE(d.rows("SELECT 1 FROM fee_payments").empty());
}

TEST_F(FeeReceived, TheFranchiseLevelAtTheThresholdsEdgesAndTheYearsBounds) {
    // Under the franchise no VAT is taken out, so each amount counts in full and the thresholds
    // can be hit to the cent.
    d.vat("oui");
    // The amounts accumulate. 2999999 is "ok" and 3000000, which is 80 % of the base threshold, is
    // "proche". Exactly 3750000 is still "proche", and one cent more is "base_depasse". Likewise
    // 4125000 stays there and 4125001 becomes "majore_depasse": a threshold is passed only when
    // exceeded.
    const std::vector<std::pair<std::int64_t, std::string>> steps = {
        {2999999, "ok"}, {1, "proche"}, {750000, "proche"}, {1, "base_depasse"}, {374999, "base_depasse"},
        {1, "majore_depasse"},
    };
    std::int64_t total = 0;
    for (const auto& [cents, level] : steps) {
        pay(collab, "2026-02-01", cents);
        total += cents;
        Json f = d.ok("fees_franchise", {{"year", 2026}});
        EXPECT_EQ(f["redevances_ht_cents"], total);
        EXPECT_EQ(f["level"], level) << total;
    }
    Json f = d.ok("fees_franchise", {{"year", 2026}});
    const std::vector<std::string> keys = {"year", "redevances_ht_cents", "exempt_cents", "threshold_base_cents",
                                           "threshold_major_cents", "level", "franchise"};
    std::vector<std::string> got;
    for (const auto& [k, v] : f.items()) got.push_back(k);
    // The order of the members is part of the check, not only their presence.
    EXPECT_EQ(got, keys);
    EXPECT_EQ(f["franchise"], "oui");
    Json year = d.ok("fees_received", {{"year", 2026}});
    EXPECT_EQ(year["remaining_base_cents"], 0);
    EXPECT_EQ(year["remaining_major_cents"], 0);

    // 31 December counts in its year, 1 January in the next.
    d.today = "2027-12-31";
    pay(collab, "2027-12-01", 1000);
    d.today = "2028-01-01";
    // This pays for the same December period as the entry before, but a day later. It counts in
    // 2028, so the year follows the payment date and not the period.
    pay(collab, "2027-12-01", 2000);
    EXPECT_EQ(d.ok("fees_franchise", {{"year", 2027}})["redevances_ht_cents"], 1000);
    EXPECT_EQ(d.ok("fees_franchise", {{"year", 2028}})["redevances_ht_cents"], 2000);
    Json y2028 = d.ok("fees_received", {{"year", 2028}});
    EXPECT_EQ(y2028["received_ttc_cents"], 2000);
    EXPECT_EQ(y2028["remaining_base_cents"], 3750000 - 2000);
    EXPECT_EQ(y2028["franchise"]["level"], "ok");
}

TEST_F(FeeReceived, TheForecastListsWhatIsStillDueByNameThenPeriod) {
    d.vat("non");
    // Four redevance relations whose names sort byte by byte.
    std::vector<std::string> ids;
    // In UTF-8 bytes "A" is 0x41, "Z" 0x5A, "a" 0x61 and "É" starts with 0xC3. The expected order
    // is therefore Amande, Zèbre, amande, Écureuil, unlike a dictionary's.
    for (const std::string name : {"Écureuil", "amande", "Zèbre", "Amande"}) {
        const std::string id = d.practitioner(std::string("N") + static_cast<char>('A' + ids.size()), "collaborateur", "2026-01-01",
                                              std::nullopt, name);
        // A fixed 62500 plus 20 % VAT makes 75000 a month for everyone, with no invoices needed.
        d.relation(id, {{"percent_bp", 0}, {"fixed_cents", 62500}});
        ids.push_back(id);
    }
    // The relation made in SetUp would add its own lines to the forecast, so it is removed
    // directly from the table.
    d.exec("DELETE FROM fee_relations WHERE practitioner_id = ?1", {Json(collab)});
    d.today = "2026-02-10";
    d.ok("fees_generate");
    const std::string jan = d.statement(ids[3], "2026-01-01")["id"];
    EXPECT_EQ(d.ok("fees_validate", {{"id", jan}})["ttc_cents"], 75000);
    // A part payment: 25000 of the 75000 is still due, so the line must stay in the forecast.
    pay(ids[3], "2026-01-01", 50000);

    std::vector<std::string> order;
    Json due;
    // On 10 February, January has statements and February is still running. Each name therefore
    // gets a real line and an estimate, with nothing for March.
    for (const Json& l : d.ok("fees_forecast")) {
        order.push_back(l["practitioner_name"].get<std::string>() + " " + l["period_start"].get<std::string>() +
                        (l["estimate"].get<bool>() ? " estimate" : ""));
        if (l["doc_number"] == "RED-2026-000001") due = l;
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Amande 2026-01-01", "Amande 2026-02-01 estimate", "Zèbre 2026-01-01",
                         "Zèbre 2026-02-01 estimate", "amande 2026-01-01", "amande 2026-02-01 estimate",
                         "Écureuil 2026-01-01", "Écureuil 2026-02-01 estimate"}));
    // due stays null unless the numbered line was found, and the checks below would then mean
    // nothing.
    ASSERT_TRUE(due.is_object());
    // The statement list: newest period first, then the names byte by byte.
    std::vector<std::string> listed;
    // Only January has statements, so estimates are absent here and each name appears once.
    for (const Json& s : d.ok("fees_statements", {{"year", 2026}})) listed.push_back(s["practitioner_name"]);
    EXPECT_EQ(listed, (std::vector<std::string>{"Amande", "Zèbre", "amande", "Écureuil"}));
    EXPECT_TRUE(d.ok("fees_statements", {{"year", 2025}}).empty());
    EXPECT_EQ(due["paid_cents"], 50000);
    EXPECT_EQ(due["payments"].size(), 1u);
    EXPECT_FALSE(due["vat_unconfirmed"].get<bool>());

    // Paid in full: no line. What is still due in the year sums the rest.
    pay(ids[3], "2026-01-01", 25000);
    for (const Json& l : d.ok("fees_forecast")) EXPECT_NE(l["doc_number"], "RED-2026-000001");
    Json year = d.ok("fees_received", {{"year", 2026}});
    // Three January drafts of 75000 and four February estimates of 75000.
    EXPECT_EQ(year["to_collect_cents"], 3 * 75000 + 4 * 75000);
    // Both payments, 50000 and 25000, in full with their VAT.
    EXPECT_EQ(year["received_ttc_cents"], 75000);
    // The amount still to collect belongs to the year of the periods due, and 2025 has none.
    EXPECT_EQ(d.ok("fees_received", {{"year", 2025}})["to_collect_cents"], 0);
}

TEST_F(FeeReceived, TheEstimateFlagsAnUnansweredFranchiseForReplacementsOnly) {
    const std::string repl = d.practitioner("CD", "remplacant", "2026-01-01");
    const std::string retro = d.practitioner("EF", "remplacant", "2026-01-01");
    d.relation(repl, {{"vat_qualification", "occasionnel"}});
    // Here the titulaire collects and owes the practitioner, so nothing is to be received and the
    // forecast has no line for it.
    d.relation(retro, {{"collects", "titulaire"}});
    // SetUp answered "non"; this puts the question back to unanswered.
    d.vat("a_confirmer");
    std::vector<std::pair<std::string, bool>> got;
    for (const Json& l : d.ok("fees_forecast"))
        got.emplace_back(l["practitioner_id"].get<std::string>() + " " + l["period_start"].get<std::string>(),
                         l["vat_unconfirmed"].get<bool>());
    // Both lists are sorted because the order of the lines is not under test here.
    std::sort(got.begin(), got.end());
    // No statement was generated, so only the current month appears. The collaborator's line is
    // not flagged even though the VAT question is open, while the occasional replacement's is.
    std::vector<std::pair<std::string, bool>> want = {{collab + " 2026-03-01", false}, {repl + " 2026-03-01", true}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// Sums stored before the amount had its bound: an entry that would carry
// the year's or the period's total past 64 bits is refused, and a total
// that cannot be held is an error, never the range's end.
TEST_F(FeeReceived, TotalsThatCannotBeHeldAreRefusedNeverClamped) {
    d.vat("oui");
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Writes the row directly, since the command would refuse such an amount. ?4 is bound once and
    // fills both the amount and the part before VAT, as fits a franchise payment.
    const auto stored_sum = [&](const std::string& paid, const std::string& period) {
        d.exec("INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, ht_cents, treatment, "
               "paid_date) VALUES (?1, ?2, ?3, ?4, ?4, 'franchise', ?5)",
               {Json(fmt::format("00000000-0000-4000-c000-{:012}", d.next++)), Json(collab), Json(period),
                Json(max), Json(paid)});
    };
    stored_sum("2026-03-01", "2026-03-01");
    const std::string too_much = "invalid: Champ « Montant » : le total des sommes perçues dépasserait la limite.";
    // One cent is the smallest entry, enough to push a total already at the maximum over the edge.
    const auto entry = [&](const std::string& period) {
        return d.outcome("fees_payment_record",
                         {{"practitionerId", collab}, {"periodStart", period}, {"amountCents", 1}});
    };
    EXPECT_EQ(entry("2026-02-01"), too_much);  // the year's total
    // In 2027 the year's total starts from nothing, so a refusal can now come only from the
    // period's total.
    d.today = "2027-01-05";
    EXPECT_EQ(entry("2026-03-01"), too_much);  // the period's total, paid over two years
    // A different period in a different year touches neither full total, so the same cent is
    // accepted.
    EXPECT_EQ(entry("2027-01-01"), "ok");
    d.today = "2026-03-10";
    // A total equal to the maximum still fits and is returned exactly; only going beyond it is an
    // error.
    EXPECT_EQ(d.ok("fees_received", {{"year", 2026}})["received_ttc_cents"], max);
    EXPECT_EQ(d.ok("fees_franchise", {{"year", 2026}})["redevances_ht_cents"], max);

    // A second maximum for the same year and the same period, so both the yearly sums and the
    // period's paid total overflow.
    stored_sum("2026-03-02", "2026-03-01");
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"fees_received", {{"year", 2026}}}, {"fees_franchise", {{"year", 2026}}}, {"fees_forecast", Json::object()}})
        EXPECT_EQ(d.outcome(cmd, args), "internal: integer overflow") << cmd;
    // Another year's sums still answer; its summary reads the forecast, which cannot.
    EXPECT_EQ(d.ok("fees_franchise", {{"year", 2027}})["redevances_ht_cents"], 1);
    EXPECT_EQ(d.outcome("fees_received", {{"year", 2027}}), "internal: integer overflow");
}
