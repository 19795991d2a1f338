// Which periods get drafts: calendar months or quarters cut to the
// relation's dates, only once ended, never twice for the same days, and
// without overlap or gap when the periodicity or the profile's dates
// change. Recompute rewrites a draft from its relation's current terms.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fees/periods.hpp"
#include "fees/rules.hpp"
#include "fees_desk.hpp"

using namespace zuvi;
using testkit::FeesDesk;

namespace {

using Periods = std::vector<std::string>;

// The statements of `who` tile `from`..`to` exactly: each starts the day
// after the previous one ends.
void expect_tiled(FeesDesk& d, const std::string& who, const std::string& from, const std::string& to) {
    auto rows = d.rows("SELECT period_start, period_end FROM fee_statements WHERE practitioner_id = ?1 ORDER BY "
                       "period_start",
                       {Json(who)});
    ASSERT_FALSE(rows.empty());
    std::string expected = from;
    for (const Row& r : rows) {
        const std::string first = r.at("period_start").get<std::string>();
        const std::string last = r.at("period_end").get<std::string>();
        EXPECT_EQ(first, expected) << "gap or overlap before " << first;
        EXPECT_LE(first, last);
        expected = fees::next_day(last);
    }
    EXPECT_EQ(rows.back().at("period_end").get<std::string>(), to);
}

}  // namespace

TEST(FeePeriods, CalendarBoundsOfMonthsAndQuarters) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"2026-05-14", "quarterly", "2026-04-01", "2026-06-30"},
        {"2026-12-31", "quarterly", "2026-10-01", "2026-12-31"},
        {"2026-02-10", "quarterly", "2026-01-01", "2026-03-31"},
        {"2028-02-03", "monthly", "2028-02-01", "2028-02-29"},
        {"2100-02-03", "monthly", "2100-02-01", "2100-02-28"},
        {"2000-02-03", "monthly", "2000-02-01", "2000-02-29"},
        {"2026-09-30", "monthly", "2026-09-01", "2026-09-30"},
    };
    for (const auto& [date, periodicity, first, last] : cases) {
        const auto p = fees::period_bounds(date, periodicity);
        EXPECT_EQ(p.first, first) << date << " " << periodicity;
        EXPECT_EQ(p.last, last) << date << " " << periodicity;
    }
    EXPECT_EQ(fees::next_day("2026-12-31"), "2027-01-01");
    EXPECT_EQ(fees::next_day("2028-02-28"), "2028-02-29");
    EXPECT_EQ(fees::next_day("2026-02-28"), "2026-03-01");
}

TEST(FeePeriods, EndedPeriodsGetOneDraftEachCutToTheRelationsDates) {
    FeesDesk d("2026-01-05");
    const std::string late = d.practitioner("AB", "collaborateur", "2026-01-15");
    const std::string quarter = d.practitioner("CD", "collaborateur", "2026-02-10");
    const std::string ending = d.practitioner("EF", "collaborateur", "2026-04-01", "2026-05-20");
    const std::string future = d.practitioner("GH", "collaborateur", "2026-12-01");
    const std::string back = d.practitioner("IJ", "remplacant", "2026-01-01");
    d.relation(late);
    d.relation(quarter, {{"periodicity", "quarterly"}});
    d.relation(ending);
    d.relation(future);
    d.relation(back, {{"collects", "titulaire"}});

    d.today = "2026-03-31";
    EXPECT_EQ(d.ok("fees_generate"), 4);  // January and February of two relations
    EXPECT_EQ(d.periods(late), (Periods{"2026-01-15..2026-01-31 brouillon", "2026-02-01..2026-02-28 brouillon"}));
    d.today = "2026-04-01";
    EXPECT_EQ(d.ok("fees_generate"), 3);  // March of both, the first quarter
    EXPECT_EQ(d.ok("fees_generate"), 0);
    d.today = "2026-05-31";
    d.ok("fees_generate");
    EXPECT_EQ(d.periods(ending), (Periods{"2026-04-01..2026-04-30 brouillon"}));
    d.today = "2026-06-01";
    d.ok("fees_generate");
    EXPECT_EQ(d.periods(ending), (Periods{"2026-04-01..2026-04-30 brouillon", "2026-05-01..2026-05-20 brouillon"}));
    d.today = "2026-10-01";
    d.ok("fees_generate");
    EXPECT_EQ(d.periods(ending).size(), 2u);
    EXPECT_EQ(d.periods(quarter), (Periods{"2026-02-10..2026-03-31 brouillon", "2026-04-01..2026-06-30 brouillon",
                                           "2026-07-01..2026-09-30 brouillon"}));
    EXPECT_TRUE(d.periods(future).empty());
    EXPECT_EQ(d.periods(back).size(), 9u);
    expect_tiled(d, late, "2026-01-15", "2026-09-30");
}

TEST(FeePeriods, ACancelledPeriodKeepsItsDays) {
    FeesDesk d("2026-01-05");
    const std::string id = d.practitioner("AB", "collaborateur", "2026-01-01");
    d.relation(id);
    d.today = "2026-03-05";
    EXPECT_EQ(d.ok("fees_generate"), 2);
    d.ok("fees_cancel", {{"id", d.statement(id, "2026-02-01")["id"]}});
    EXPECT_EQ(d.ok("fees_generate"), 0);
    EXPECT_EQ(d.periods(id), (Periods{"2026-01-01..2026-01-31 brouillon", "2026-02-01..2026-02-28 annulee"}));
}

TEST(FeePeriods, ChangesOfPeriodicityOrOfDatesNeitherOverlapNorLoseDays) {
    FeesDesk d("2026-01-05");
    const std::string to_monthly = d.practitioner("AB", "collaborateur", "2026-01-01");
    const std::string to_quarterly = d.practitioner("CD", "collaborateur", "2026-01-01");
    const std::string extended = d.practitioner("EF", "collaborateur", "2026-04-01", "2026-05-20");
    const std::string q_id = d.relation(to_monthly, {{"periodicity", "quarterly"}})["id"];
    const std::string m_id = d.relation(to_quarterly)["id"];
    const std::string e_id = d.relation(extended)["id"];

    d.today = "2026-04-05";
    d.ok("fees_generate");
    // Quarterly to monthly after the first quarter: no February or March.
    d.ok("fees_relation_update", {{"id", q_id}, {"input", FeesDesk::form(to_monthly, {{"periodicity", "monthly"}})}});
    // Monthly to quarterly once January..March have drafts: nothing new for the first quarter.
    d.ok("fees_relation_update",
         {{"id", m_id}, {"input", FeesDesk::form(to_quarterly, {{"periodicity", "quarterly"}})}});
    d.today = "2026-06-02";
    d.ok("fees_generate");
    EXPECT_EQ(d.periods(to_monthly), (Periods{"2026-01-01..2026-03-31 brouillon", "2026-04-01..2026-04-30 brouillon",
                                              "2026-05-01..2026-05-31 brouillon"}));
    EXPECT_EQ(d.periods(extended), (Periods{"2026-04-01..2026-04-30 brouillon", "2026-05-01..2026-05-20 brouillon"}));

    // The end date moves from 20 May to 30 June: 21 to 31 May get their own draft.
    d.profile(extended, "collaborateur", "2026-04-01", "2026-06-30");
    d.ok("fees_relation_update", {{"id", e_id}, {"input", FeesDesk::form(extended)}});
    d.today = "2026-07-01";
    d.ok("fees_generate");
    EXPECT_EQ(d.periods(extended),
              (Periods{"2026-04-01..2026-04-30 brouillon", "2026-05-01..2026-05-20 brouillon",
                       "2026-05-21..2026-05-31 brouillon", "2026-06-01..2026-06-30 brouillon"}));

    d.today = "2026-10-02";
    d.ok("fees_generate");
    expect_tiled(d, to_monthly, "2026-01-01", "2026-09-30");
    expect_tiled(d, to_quarterly, "2026-01-01", "2026-09-30");
    expect_tiled(d, extended, "2026-04-01", "2026-06-30");
}

TEST(FeePeriods, AfterJanuaryAQuarterlyRelationDraftsFebruaryAndMarchAndTheForecastKeysThem) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    const std::string id = d.practitioner("AB", "collaborateur", "2026-01-01");
    const std::string rel = d.relation(id)["id"];
    d.today = "2026-02-03";
    d.ok("fees_generate");
    d.ok("fees_relation_update", {{"id", rel}, {"input", FeesDesk::form(id, {{"periodicity", "quarterly"}})}});

    // The running estimate starts on the first day no statement covers.
    d.today = "2026-02-15";
    d.invoice(id, "2026-01-20", 10000);
    d.invoice(id, "2026-02-10", 40000);
    Json lines = d.ok("fees_forecast");
    Json estimate;
    for (const Json& l : lines)
        if (l["estimate"] == true) estimate = l;
    ASSERT_TRUE(estimate.is_object()) << lines.dump();
    EXPECT_EQ(estimate["period_start"], "2026-02-01");
    EXPECT_EQ(estimate["period_end"], "2026-03-31");
    EXPECT_EQ(estimate["base_cents"], 40000);
    d.ok("fees_payment_record", {{"practitionerId", id}, {"periodStart", "2026-02-01"}, {"amountCents", 5000}});

    d.today = "2026-04-02";
    d.ok("fees_generate");
    EXPECT_EQ(d.periods(id), (Periods{"2026-01-01..2026-01-31 brouillon", "2026-02-01..2026-03-31 brouillon"}));
    // The sum recorded on the estimate is the draft's.
    Json draft;
    for (const Json& l : d.ok("fees_forecast"))
        if (l["period_start"] == "2026-02-01") draft = l;
    ASSERT_TRUE(draft.is_object());
    EXPECT_FALSE(draft["estimate"].get<bool>());
    EXPECT_EQ(draft["ttc_cents"], 12000);
    EXPECT_EQ(draft["paid_cents"], 5000);
}

TEST(FeePeriods, RecomputeTakesTheRelationsCurrentTermsForDraftsOnly) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    const std::string id = d.practitioner("AB", "collaborateur", "2026-01-01");
    const std::string other = d.practitioner("CD", "collaborateur", "2026-01-01");
    const std::string rel = d.relation(id, {{"percent_bp", 2000}})["id"];
    const std::string gone = d.relation(other)["id"];
    d.invoice(id, "2026-01-10", 100000);
    d.today = "2026-03-02";
    d.ok("fees_generate");
    Json jan = d.statement(id, "2026-01-01");
    EXPECT_EQ(jan["ht_cents"], 20000);

    d.ok("fees_relation_update", {{"id", rel}, {"input", FeesDesk::form(id, {{"percent_bp", 2500}})}});
    Json again = d.ok("fees_recompute", {{"id", jan["id"]}});
    EXPECT_EQ(again["id"], jan["id"]);
    EXPECT_EQ(again["period_start"], "2026-01-01");
    EXPECT_EQ(again["percent_bp"], 2500);
    EXPECT_EQ(again["ht_cents"], 25000);
    EXPECT_EQ(again["ttc_cents"], 30000);

    d.ok("fees_validate", {{"id", jan["id"]}});
    d.ok("fees_cancel", {{"id", d.statement(id, "2026-02-01")["id"]}});
    const std::string orphan = d.statement(other, "2026-01-01")["id"];
    d.ok("fees_relation_delete", {{"id", gone}});
    EXPECT_EQ(d.outcome("fees_recompute", {{"id", jan["id"]}}), "invalid: Seul un brouillon se recalcule.");
    EXPECT_EQ(d.outcome("fees_recompute", {{"id", d.statement(id, "2026-02-01")["id"]}}),
              "invalid: Seul un brouillon se recalcule.");
    EXPECT_EQ(d.outcome("fees_recompute", {{"id", orphan}}),
              "invalid: La relation de ce document a été supprimée.");
    EXPECT_EQ(d.outcome("fees_recompute", {{"id", "99999999-9999-4999-8999-999999999999"}}),
              "not_found: Introuvable.");
}

namespace {

// One move: first the statements starting on `validate` and `cancel` are
// validated and cancelled, then the profile's end date ("" for none) and the
// relation's periodicity (when given) are saved, then drafts are generated
// on `today`.
struct EndMove {
    std::string validate;
    std::string cancel;
    std::string end;
    std::string today;
    std::string periodicity = {};
};

struct FixedCase {
    std::string name;
    std::string periodicity;
    std::vector<EndMove> moves;
    Periods expected;  // "start..end status fixed/ht" after every draft is recomputed
    std::string start = "2026-04-01";
};

// Every statement of `who` as "start..end status fixed/ht", by start.
Periods fixed_of(FeesDesk& d, const std::string& who) {
    Periods got;
    for (const Row& r : d.rows("SELECT period_start, period_end, status, fixed_cents, ht_cents FROM "
                               "fee_statements WHERE practitioner_id = ?1 ORDER BY period_start",
                               {Json(who)}))
        got.push_back(r.at("period_start").get<std::string>() + ".." + r.at("period_end").get<std::string>() + " " +
                      r.at("status").get<std::string>() + " " + r.at("fixed_cents").dump() + "/" +
                      r.at("ht_cents").dump());
    return got;
}

std::optional<std::string> end_of(const std::string& end) {
    return end.empty() ? std::nullopt : std::optional<std::string>(end);
}

// Plays the moves of `c` on a fixed sum of `fixed` a period, without VAT
// decision in the way (collaboration, taxable), and answers every statement
// of the practitioner once each draft was recomputed.
Periods fixed_periods_after(const FixedCase& c, std::int64_t fixed) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    const std::string who = d.practitioner("AB", "collaborateur", c.start, end_of(c.moves.front().end));
    Json terms = {{"percent_bp", 0}, {"fixed_cents", fixed}, {"periodicity", c.periodicity}};
    const std::string rel = d.relation(who, terms)["id"];
    for (const EndMove& m : c.moves) {
        if (!m.validate.empty()) d.ok("fees_validate", {{"id", d.statement(who, m.validate)["id"]}});
        if (!m.cancel.empty()) d.ok("fees_cancel", {{"id", d.statement(who, m.cancel)["id"]}});
        d.profile(who, "collaborateur", c.start, end_of(m.end));
        if (!m.periodicity.empty()) terms["periodicity"] = m.periodicity;
        d.ok("fees_relation_update", {{"id", rel}, {"input", FeesDesk::form(who, terms)}});
        d.today = m.today;
        d.ok("fees_generate");
    }
    // A recompute follows the same rule, whichever draft comes first.
    for (const Json& s : d.ok("fees_statements", {{"year", nullptr}}))
        if (s["status"] == "brouillon") d.ok("fees_recompute", {{"id", s["id"]}});
    return fixed_of(d, who);
}

}  // namespace

TEST(FeePeriods, AFixedSumIsChargedOncePerPeriodWhateverTheDraftsItIsCutInto) {
    const std::vector<FixedCase> cases = {
        {"monthly, end moved later",
         "monthly",
         {{"", "", "2026-05-20", "2026-06-01"}, {"", "", "2026-06-30", "2026-07-01"}},
         {"2026-04-01..2026-04-30 brouillon 30000/30000", "2026-05-01..2026-05-20 brouillon 30000/30000",
          "2026-05-21..2026-05-31 brouillon 0/0", "2026-06-01..2026-06-30 brouillon 30000/30000"}},
        {"monthly, end moved earlier, then later again",
         "monthly",
         {{"", "", "2026-06-30", "2026-06-01"},
          {"", "", "2026-06-10", "2026-07-01"},
          {"", "", "2026-06-30", "2026-07-02"}},
         {"2026-04-01..2026-04-30 brouillon 30000/30000", "2026-05-01..2026-05-31 brouillon 30000/30000",
          "2026-06-01..2026-06-10 brouillon 30000/30000", "2026-06-11..2026-06-30 brouillon 0/0"}},
        {"monthly, the statement that carried it cancelled in between",
         "monthly",
         {{"", "", "2026-05-20", "2026-06-01"}, {"2026-05-01", "2026-05-01", "2026-06-30", "2026-07-01"}},
         {"2026-04-01..2026-04-30 brouillon 30000/30000", "2026-05-01..2026-05-20 annulee 30000/30000",
          "2026-05-21..2026-05-31 brouillon 30000/30000", "2026-06-01..2026-06-30 brouillon 30000/30000"}},
        {"quarterly, end moved later past a validated statement",
         "quarterly",
         {{"", "", "2026-05-20", "2026-07-01"}, {"2026-04-01", "", "2026-09-30", "2026-10-01"}},
         {"2026-04-01..2026-05-20 validee 30000/30000", "2026-05-21..2026-06-30 brouillon 0/0",
          "2026-07-01..2026-09-30 brouillon 30000/30000"}},
        // Once the validated statement is cancelled, the draft's recompute
        // gives the quarter its fixed sum back.
        {"quarterly, the validated statement cancelled after the draft",
         "quarterly",
         {{"", "", "2026-05-20", "2026-07-01"},
          {"2026-04-01", "", "2026-09-30", "2026-10-01"},
          {"", "2026-04-01", "2026-09-30", "2026-10-01"}},
         {"2026-04-01..2026-05-20 annulee 30000/30000", "2026-05-21..2026-06-30 brouillon 30000/30000",
          "2026-07-01..2026-09-30 brouillon 30000/30000"}},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixed_periods_after(c, 30000), c.expected);
    }
}

// A statement keeps the period and the fixed sum it was cut with; the sum of
// a month or a quarter is charged once, judged with the periodicity each
// statement was cut under. The rest of a quarter that monthly statements have
// begun to charge is one draft without a fixed sum, and so are the days of a
// quarter already charged that are later drafted as months.
TEST(FeePeriods, AChangeOfPeriodicityTakesNoFixedSumFromAStatementAlreadyCut) {
    const std::string q3 = "2026-07-01..2026-09-30 brouillon 12345/12345";
    const std::vector<std::string> months = {"2026-07-01..2026-07-31 brouillon 12345/12345",
                                             "2026-08-01..2026-08-31 brouillon 12345/12345",
                                             "2026-09-01..2026-09-30 brouillon 12345/12345"};
    auto then = [](Periods first, const Periods& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    const std::vector<FixedCase> cases = {
        {"monthly to quarterly in the first month of a quarter, March validated",
         "monthly",
         {{"", "", "", "2026-04-02"}, {"2026-03-01", "", "", "2026-10-01", "quarterly"}},
         {"2026-02-15..2026-02-28 brouillon 12345/12345", "2026-03-01..2026-03-31 validee 12345/12345",
          "2026-04-01..2026-06-30 brouillon 12345/12345", q3}},
        {"monthly to quarterly in the second month of a quarter",
         "monthly",
         {{"", "", "", "2026-05-02"}, {"", "", "", "2026-10-01", "quarterly"}},
         {"2026-02-15..2026-02-28 brouillon 12345/12345", "2026-03-01..2026-03-31 brouillon 12345/12345",
          "2026-04-01..2026-04-30 brouillon 12345/12345", "2026-05-01..2026-06-30 brouillon 0/0", q3}},
        {"monthly to quarterly in the third month of a quarter, April validated and May cancelled",
         "monthly",
         {{"", "", "", "2026-06-02"}, {"2026-04-01", "2026-05-01", "", "2026-10-01", "quarterly"}},
         {"2026-02-15..2026-02-28 brouillon 12345/12345", "2026-03-01..2026-03-31 brouillon 12345/12345",
          "2026-04-01..2026-04-30 validee 12345/12345", "2026-05-01..2026-05-31 annulee 12345/12345",
          "2026-06-01..2026-06-30 brouillon 0/0", q3}},
        {"monthly to quarterly in the second month of a quarter, April cancelled",
         "monthly",
         {{"", "", "", "2026-05-02"}, {"", "2026-04-01", "", "2026-10-01", "quarterly"}},
         {"2026-02-15..2026-02-28 brouillon 12345/12345", "2026-03-01..2026-03-31 brouillon 12345/12345",
          "2026-04-01..2026-04-30 annulee 12345/12345", "2026-05-01..2026-06-30 brouillon 12345/12345", q3}},
        // February is validated under the new periodicity with its own sum;
        // the rest of the second quarter takes the quarter's sum once April's
        // is cancelled.
        {"monthly to quarterly, then February validated and April cancelled",
         "monthly",
         {{"", "", "", "2026-05-02"},
          {"", "", "", "2026-07-01", "quarterly"},
          {"2026-02-15", "2026-04-01", "", "2026-10-01"}},
         {"2026-02-15..2026-02-28 validee 12345/12345", "2026-03-01..2026-03-31 brouillon 12345/12345",
          "2026-04-01..2026-04-30 annulee 12345/12345", "2026-05-01..2026-06-30 brouillon 12345/12345", q3}},
        {"quarterly to monthly in the first month of a quarter, the first quarter validated",
         "quarterly",
         {{"", "", "", "2026-04-02"}, {"2026-02-15", "", "", "2026-10-01", "monthly"}},
         then({"2026-02-15..2026-03-31 validee 12345/12345", "2026-04-01..2026-04-30 brouillon 12345/12345",
               "2026-05-01..2026-05-31 brouillon 12345/12345", "2026-06-01..2026-06-30 brouillon 12345/12345"},
              months)},
        // The quarterly statement cut short by the end date paid for its
        // whole quarter: once the end date is gone, the quarter's other
        // months are drafted without a sum.
        {"quarterly to monthly, the quarter cut short in its first month",
         "quarterly",
         {{"", "", "2026-04-20", "2026-07-01"}, {"", "", "", "2026-10-01", "monthly"}},
         then({"2026-02-15..2026-03-31 brouillon 12345/12345", "2026-04-01..2026-04-20 brouillon 12345/12345",
               "2026-04-21..2026-04-30 brouillon 0/0", "2026-05-01..2026-05-31 brouillon 0/0",
               "2026-06-01..2026-06-30 brouillon 0/0"},
              months)},
        {"quarterly to monthly, the quarter cut short in its second month and validated",
         "quarterly",
         {{"", "", "2026-05-20", "2026-07-01"}, {"2026-04-01", "", "", "2026-10-01", "monthly"}},
         then({"2026-02-15..2026-03-31 brouillon 12345/12345", "2026-04-01..2026-05-20 validee 12345/12345",
               "2026-05-21..2026-05-31 brouillon 0/0", "2026-06-01..2026-06-30 brouillon 0/0"},
              months)},
        {"quarterly to monthly, the quarter cut short in its third month and cancelled",
         "quarterly",
         {{"", "", "2026-06-20", "2026-07-01"}, {"", "2026-04-01", "", "2026-10-01", "monthly"}},
         then({"2026-02-15..2026-03-31 brouillon 12345/12345", "2026-04-01..2026-06-20 annulee 12345/12345",
               "2026-06-21..2026-06-30 brouillon 12345/12345"},
              months)},
    };
    for (FixedCase c : cases) {
        SCOPED_TRACE(c.name);
        c.start = "2026-02-15";
        EXPECT_EQ(fixed_periods_after(c, 12345), c.expected);
    }
}

TEST(FeePeriods, TheRunningEstimateLeavesOutAFixedSumItsPeriodAlreadyCarries) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    const std::string id = d.practitioner("AB", "collaborateur", "2026-01-01");
    const Json terms = {{"percent_bp", 0}, {"fixed_cents", 30000}};
    const std::string rel = d.relation(id, terms)["id"];
    d.today = "2026-02-03";
    d.ok("fees_generate");
    Json quarterly = terms;
    quarterly["periodicity"] = "quarterly";
    d.ok("fees_relation_update", {{"id", rel}, {"input", FeesDesk::form(id, quarterly)}});

    // January's statement carries the first quarter's fixed sum: the rest of
    // the quarter is shown, then drafted, without one.
    d.today = "2026-02-15";
    Json estimate;
    for (const Json& l : d.ok("fees_forecast"))
        if (l["estimate"] == true) estimate = l;
    ASSERT_TRUE(estimate.is_object());
    EXPECT_EQ(estimate["period_start"], "2026-02-01");
    EXPECT_EQ(estimate["fixed_cents"], 0);
    EXPECT_EQ(estimate["ht_cents"], 0);
    d.today = "2026-04-02";
    d.ok("fees_generate");
    Json draft = d.statement(id, "2026-02-01");
    EXPECT_EQ(draft["period_end"], "2026-03-31");
    EXPECT_EQ(draft["fixed_cents"], 0);
    EXPECT_EQ(draft["ht_cents"], 0);
    EXPECT_EQ(d.statement(id, "2026-01-01")["fixed_cents"], 30000);
}


// Drafts an older version left with a sum taken away, or with two sums in one
// period, are set right by the next generation: the sum goes back to the
// draft whose own period owes it, and of two, the first keeps it.
TEST(FeePeriods, TheNextGenerationSetsRightTheSumsAnOlderVersionLeft) {
    FeesDesk d("2026-01-05");
    d.vat("non");
    const std::string taken = d.practitioner("AB", "collaborateur", "2026-02-15");
    const std::string twice = d.practitioner("CD", "collaborateur", "2026-01-01");
    const Json terms = {{"percent_bp", 0}, {"fixed_cents", 12345}, {"periodicity", "monthly"}};
    Json quarterly = terms;
    quarterly["periodicity"] = "quarterly";
    const std::string taken_rel = d.relation(taken, terms)["id"];
    const std::string twice_rel = d.relation(twice, terms)["id"];
    d.today = "2026-02-03";
    d.ok("fees_generate");
    d.ok("fees_relation_update", {{"id", twice_rel}, {"input", FeesDesk::form(twice, quarterly)}});
    d.today = "2026-05-02";
    d.ok("fees_generate");
    d.ok("fees_relation_update", {{"id", taken_rel}, {"input", FeesDesk::form(taken, quarterly)}});
    d.ok("fees_relation_update", {{"id", twice_rel}, {"input", FeesDesk::form(twice, terms)}});
    d.exec("UPDATE fee_statements SET fixed_cents = 0, ht_cents = 0, vat_cents = 0, ttc_cents = 0, "
           "remainder_cents = 0 WHERE practitioner_id = ?1 AND period_start = '2026-02-15'",
           {Json(taken)});
    d.exec("UPDATE fee_statements SET fixed_cents = 12345, ht_cents = 12345 WHERE practitioner_id = ?1 AND "
           "period_start = '2026-02-01'",
           {Json(twice)});

    d.today = "2026-07-01";
    d.ok("fees_generate");
    EXPECT_EQ(fixed_of(d, taken),
              (Periods{"2026-02-15..2026-02-28 brouillon 12345/12345", "2026-03-01..2026-03-31 brouillon 12345/12345",
                       "2026-04-01..2026-04-30 brouillon 12345/12345", "2026-05-01..2026-06-30 brouillon 0/0"}));
    EXPECT_EQ(fixed_of(d, twice),
              (Periods{"2026-01-01..2026-01-31 brouillon 12345/12345", "2026-02-01..2026-03-31 brouillon 0/0",
                       "2026-04-01..2026-04-30 brouillon 12345/12345", "2026-05-01..2026-05-31 brouillon 12345/12345",
                       "2026-06-01..2026-06-30 brouillon 12345/12345"}));
}

// Two sums an older version left in one quarter: a quarterly relation from 15
// February whose January was later drafted with its own sum, the days between
// drafted without one. The rule's answer comes from the first generation,
// whichever statement was judged first; a second one changes no figure.
TEST(FeePeriods, OneGenerationSetsRightEverySumAnOlderVersionLeftInAQuarter) {
    struct Case {
        std::string name;
        std::vector<std::string> validated;  // period starts an older version validated
        Periods expected;
    };
    const std::vector<Case> cases = {
        {"the earlier one validated",
         {"2026-01-10"},
         {"2026-01-10..2026-01-31 validee 12000/12000", "2026-02-01..2026-02-14 brouillon 12000/12000",
          "2026-02-15..2026-03-31 brouillon 0/0"}},
        {"both drafts",
         {},
         {"2026-01-10..2026-01-31 brouillon 12000/12000", "2026-02-01..2026-02-14 brouillon 12000/12000",
          "2026-02-15..2026-03-31 brouillon 0/0"}},
        {"the later one validated",
         {"2026-02-15"},
         {"2026-01-10..2026-01-31 brouillon 0/0", "2026-02-01..2026-02-14 brouillon 0/0",
          "2026-02-15..2026-03-31 validee 12000/12000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeesDesk d("2026-01-05");
        d.vat("non");
        const std::string who = d.practitioner("AB", "collaborateur", "2026-02-15");
        Json terms = {{"percent_bp", 0}, {"fixed_cents", 12000}, {"periodicity", "quarterly"}};
        const std::string rel = d.relation(who, terms)["id"];
        d.today = "2026-04-02";
        d.ok("fees_generate");
        terms["periodicity"] = "monthly";
        d.profile(who, "collaborateur", "2026-01-10", std::nullopt);
        d.ok("fees_relation_update", {{"id", rel}, {"input", FeesDesk::form(who, terms)}});
        d.ok("fees_generate");
        ASSERT_EQ(d.periods(who), (Periods{"2026-01-10..2026-01-31 brouillon", "2026-02-01..2026-02-14 brouillon",
                                           "2026-02-15..2026-03-31 brouillon"}));
        // As the older version wrote them: January with its sum, 20 % VAT on it.
        d.exec("UPDATE fee_statements SET fixed_cents = 12000, ht_cents = 12000, vat_cents = 2400, ttc_cents = "
               "14400, remainder_cents = -14400 WHERE practitioner_id = ?1 AND period_start = '2026-01-10'",
               {Json(who)});
        int number = 0;
        for (const std::string& start : c.validated)
            d.exec("UPDATE fee_statements SET status = 'validee', doc_number = ?3, issue_date = '2026-04-02', "
                   "validated_at = '2026-04-02 09:00:00' WHERE practitioner_id = ?1 AND period_start = ?2",
                   {Json(who), Json(start), Json(fmt::format("RED-2026-{:06}", ++number))});

        d.ok("fees_generate");
        const Json first = d.ok("fees_statements", {{"year", nullptr}});
        const Periods after_first = fixed_of(d, who);
        d.ok("fees_generate");
        EXPECT_EQ(d.ok("fees_statements", {{"year", nullptr}}), first);
        EXPECT_EQ(fixed_of(d, who), after_first);
        EXPECT_EQ(after_first, c.expected);
    }
}
