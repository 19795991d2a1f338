// The reminder and follow-up queries in process, on a real encrypted store,
// with today's date read from the state's clock as a command does
// (core::today) and the clock moved across the edges of each window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agenda/agenda.hpp"
#include "agenda/followups.hpp"
#include "agenda/types.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "practice.hpp"

using namespace zuvi;

namespace {

const std::string kOpening = testkit::Practice::kOpening;
const std::string kColleague = "Jaune-Soleil-333";

// Flattens a result into one comparable string, so a check states the outcome it wants and a
// failed check prints the reason. A not-found error becomes a fixed word; other kinds give their
// own message, which the refusal checks compare in full.
template <class T>
std::string outcome(const Result<T, DomainError>& r) {
    if (r.ok()) return "ok";
    return r.error().kind == DomainError::Kind::NotFound ? "not_found" : r.error().text;
}

// Short builders over the shared practice. The three that create a record return its id, or an
// empty string when creation failed. They report with EXPECT because gtest's ASSERT macros cannot
// be used in a function that returns a value, so a test goes on after a failed builder.
struct Practice : testkit::Practice {
    using testkit::Practice::Practice;

    std::string patient(const std::string& first, const std::string& last, const std::string& email = "") {
        PatientInput in;
        in.first_name = first;
        in.last_name = last;
        // An empty argument leaves the field unset instead of storing an empty string. Patients
        // made this way show a null email in the follow-up JSON below.
        if (!email.empty()) in.email = email;
        return on_db([&](Db& db) {
            auto p = patients::create(db, in, today);
            EXPECT_TRUE(p.ok()) << outcome(p);
            return p.ok() ? p->id : std::string();
        });
    }

    std::string appointment(const std::string& patient_id, const std::string& date, const std::string& status = "planned",
                            const std::string& type_id = "", const std::string& time = "09:00") {
        AppointmentInput in;
        // Without a patient id the appointment carries just its `who` text, a case the reminders
        // must leave out.
        if (!patient_id.empty()) in.patient_id = patient_id;
        in.who = "RDV " + date;
        in.date = date;
        in.start_time = time;
        in.duration_min = 30;
        in.status = status;
        if (!type_id.empty()) in.type_id = type_id;
        return on_db([&](Db& db) {
            auto a = agenda::create(db, in);
            EXPECT_TRUE(a.ok()) << outcome(a);
            return a.ok() ? a->id : std::string();
        });
    }

    std::string consultation(const std::string& patient_id, const std::string& date, const std::string& follow_up) {
        ConsultationInput in;
        in.consultation_date = date;
        if (!follow_up.empty()) in.follow_up_date = follow_up;
        return on_db([&](Db& db) {
            auto c = consultations::create(db, patient_id, in, today);
            EXPECT_TRUE(c.ok()) << outcome(c);
            return c.ok() ? c->id : std::string();
        });
    }

    // Writes to the tables directly, past the functions under test, to plant what the builders
    // cannot set: a fixed created_at or follow_up_done_at, or an empty string in a text column.
    void sql(const std::string& statement, const std::vector<Json>& params) {
        on_db([&](Db& db) { EXPECT_TRUE(db::execute(db, statement, params).ok()) << statement; });
    }

    // "date:days" of the reminders due, with today from the clock.
    std::vector<std::string> reminders(std::uint64_t delay) {
        // Read again at each call, before on_db is entered, so assigning p.today is enough to move
        // the window for the next query.
        const std::string day = core::today(*st);
        return on_db([&](Db& db) {
            std::vector<std::string> out;
            auto due = agenda::reminders_due(db, day, delay);
            EXPECT_TRUE(due.ok()) << outcome(due);
            if (due.ok())
                for (const auto& r : due.value()) out.push_back(r.date + ":" + std::to_string(r.days_until));
            return out;
        });
    }

    // Gives whole rows, since the follow-up test looks at ids, marks and JSON as well as dates. A
    // failed query is reported and gives an empty list, so loops over the result still run.
    std::vector<FollowUpDue> followups() {
        const std::string day = core::today(*st);
        return on_db([&](Db& db) {
            auto due = agenda::followups_due(db, day);
            EXPECT_TRUE(due.ok()) << outcome(due);
            return due.ok() ? due.value() : std::vector<FollowUpDue>{};
        });
    }
};

}  // namespace

TEST(Reminders, TheWindowRunsFromTodayToTheDelayAndMovesWithTheClock) {
    // The start day is close to a month end, so a delay of 2 has to cross from 30 March to 1
    // April.
    Practice p("2026-03-30");
    p.add("CO", "read", kColleague);
    const std::string anne = p.patient("Anne", "Martin", "anne@example.fr");
    // A patient with no first name and, after the update below, an empty stored email. The
    // reminder row must keep the joining space in " Morel" and treat the empty email as absent.
    const std::string bob = p.patient("", "Morel", "bob@example.fr");
    p.sql("UPDATE patients SET email = '' WHERE id = ?1", {Json(bob)});
    const std::string suivi = p.on_db([](Db& db) { return agenda::list_types(db)->at(1).id; });
    // A type made to be deleted once an appointment uses it: the appointment must stay listed,
    // without a type name.
    const std::string brief = p.on_db([](Db& db) {
        return agenda::create_type(db, TypeInput{"Bref", 15, "sky"})->id;
    });

    // Seen from 30 March these are -1, 2 and 3 days away: one past, one on the edge of a delay of
    // 2, one beyond it.
    for (const char* date : {"2026-03-29", "2026-04-01", "2026-04-02"}) p.appointment(anne, date);
    // Created before the 08:30 appointment but later in the day, so the row order checked below
    // follows the start time and not the order of creation.
    const std::string today_one = p.appointment(bob, "2026-03-30", "planned", suivi, "14:00");
    p.appointment(anne, "2026-03-30", "planned", "", "08:30");
    const std::string typed = p.appointment(anne, "2026-03-31", "planned", brief);
    // Never listed: no patient, cancelled, done, already reminded, a colleague's.
    p.appointment("", "2026-03-31");
    const std::string cancelled = p.appointment(anne, "2026-03-31", "cancelled");
    p.appointment(anne, "2026-03-31", "done");
    const std::string reminded = p.appointment(anne, "2026-03-31");
    p.on_db([&](Db& db) { EXPECT_EQ(outcome(agenda::mark_reminder_sent(db, reminded)), "ok"); });
    // Whoever has the store open owns what is created, so this appointment becomes the
    // colleague's. The switch back must come before the queries, whose results depend on the
    // current user.
    p.open_as(kColleague);
    const std::string theirs = p.appointment(anne, "2026-03-31");
    p.open_as(kOpening);
    p.on_db([&](Db& db) { EXPECT_EQ(outcome(agenda::delete_type(db, brief)), "ok"); });

    using V = std::vector<std::string>;
    // From 30 March a delay of 2 reaches 1 April inclusive: two rows today, the typed one
    // tomorrow, one on the edge. With a delay of 1 the edge row drops out.
    EXPECT_EQ(p.reminders(2), (V{"2026-03-30:0", "2026-03-30:0", "2026-03-31:1", "2026-04-01:2"}));
    EXPECT_EQ(p.reminders(1), (V{"2026-03-30:0", "2026-03-30:0", "2026-03-31:1"}));
    // One day later both rows of 30 March are past and 2 April, now 2 days away, comes in.
    p.today = "2026-03-31";
    EXPECT_EQ(p.reminders(2), (V{"2026-03-31:0", "2026-04-01:1", "2026-04-02:2"}));
    // Every appointment is now in the past, so even the longest accepted delay finds nothing.
    p.today = "2026-04-03";
    EXPECT_EQ(p.reminders(14), V{});

    // The rows as the mail reads them.
    p.today = "2026-03-30";
    p.on_db([&](Db& db) {
        auto due = agenda::reminders_due(db, "2026-03-30", 1);
        ASSERT_TRUE(due.ok());
        ASSERT_EQ(due->size(), 3u);
        EXPECT_EQ(agenda::reminder_to_json(due->at(0)),
                  (Json{{"id", due->at(0).id}, {"patient_id", anne}, {"patient_name", "Anne Martin"},
                        {"email", "anne@example.fr"}, {"date", "2026-03-30"}, {"start_time", "08:30"},
                        {"type_name", nullptr}, {"days_until", 0}}));
        EXPECT_EQ(due->at(1).id, today_one);
        EXPECT_EQ(due->at(1).patient_name, " Morel");
        EXPECT_FALSE(due->at(1).email.has_value());
        EXPECT_EQ(due->at(1).type_name, "Suivi");
        EXPECT_EQ(due->at(2).id, typed);
        EXPECT_FALSE(due->at(2).type_name.has_value());  // its type was deleted
    });

    // Refusals: the date first, then the delay.
    p.on_db([&](Db& db) {
        // 0 and 15 are the values just outside the range; 1 and 14 were accepted above.
        EXPECT_EQ(outcome(agenda::reminders_due(db, "2026-03-30", 0)),
                  "Champ « Délai de rappel » : entre 1 et 14 jours.");
        EXPECT_EQ(outcome(agenda::reminders_due(db, "2026-03-30", 15)),
                  "Champ « Délai de rappel » : entre 1 et 14 jours.");
        // Both arguments are wrong here and the date's message wins. 30 February has the right
        // shape but is no real day; the next line has a real day in the wrong shape.
        EXPECT_EQ(outcome(agenda::reminders_due(db, "2026-02-30", 0)), "Champ « Date » : date invalide.");
        EXPECT_EQ(outcome(agenda::followups_due(db, "30/03/2026")), "Champ « Date » : date invalide.");
    });

    // Marks: only one's own appointments, whatever their status.
    p.on_db([&](Db& db) {
        EXPECT_EQ(outcome(agenda::mark_reminder_sent(db, theirs)), "not_found");  // the titulaire may change it
        EXPECT_EQ(outcome(agenda::mark_reminder_sent(db, cancelled)), "ok");
        // Neither id matches a row: the first has the length of an id but not its form, the second
        // is well formed. Both must give the same answer.
        EXPECT_EQ(outcome(agenda::mark_reminder_sent(db, std::string(36, 'a'))), "not_found");
        EXPECT_EQ(outcome(agenda::mark_reminder_sent(db, "99999999-9999-4999-8999-999999999999")), "not_found");
        EXPECT_EQ(outcome(agenda::mark_reminder_sent(db, today_one)), "ok");
    });
    // The mark just set on today_one removes one of the two rows of 30 March; the other has no
    // mark and stays.
    EXPECT_EQ(p.reminders(1), (V{"2026-03-30:0", "2026-03-31:1"}));
    const auto stamp = p.rows("SELECT reminder_sent_at FROM appointments WHERE id = ?1", {Json(today_one)});
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_EQ(stamp[0].at("reminder_sent_at").get<std::string>().size(), 19u);  // "AAAA-MM-JJ HH:MM:SS"
}

TEST(FollowUps, OpenAndDoneWindowsAtTheirEdgesWithAMovedClock) {
    Practice p("2026-06-01");
    p.add("CO", "read", kColleague);
    struct Edge {
        std::string last_name, follow_up;
    };
    // Seen from 1 June these follow-ups are -61, -60, 30 and 31 days away, so the middle two sit
    // on the edges of the open window and the outer two just miss it.
    const Edge edges[] = {
        {"Avant", "2026-04-01"}, {"Debut", "2026-04-02"}, {"Fin", "2026-07-01"}, {"Apres", "2026-07-02"}};
    // A patient for each edge, so that no note can hide another as the patient's later
    // consultation.
    for (const auto& e : edges) p.consultation(p.patient("P", e.last_name), "2026-03-01", e.follow_up);

    // Hidden: a later consultation (a colleague's), an appointment after it.
    const std::string later = p.patient("P", "Plus-tard");
    // The follow-up is 9 days ahead, well inside the window. What hides it is the colleague's note
    // of 3 May, added further down.
    p.consultation(later, "2026-05-01", "2026-06-10");
    const std::string booked = p.patient("P", "Reserve");
    p.consultation(booked, "2026-05-01", "2026-06-10");
    // 20 May comes after the consultation but before the follow-up date of 10 June, and that is
    // enough to close the follow-up.
    p.appointment(booked, "2026-05-20", "done");
    // Still open: only a cancelled appointment follows.
    const std::string cancelled = p.patient("P", "Annule");
    p.consultation(cancelled, "2026-05-01", "2026-06-11");
    p.appointment(cancelled, "2026-05-20", "cancelled");
    // Two notes on one day: only the one created later can show.
    const std::string twice = p.patient("P", "Deux");
    const std::string first = p.consultation(twice, "2026-05-02", "2026-06-12");
    const std::string second = p.consultation(twice, "2026-05-02", "2026-06-12");
    // The two notes share their date, so created_at has to decide. It is set by hand because two
    // notes made in quick succession could carry the same second.
    p.sql("UPDATE consultations SET created_at = '2026-05-02 08:00:00', reason = '' WHERE id = ?1", {Json(first)});
    p.sql("UPDATE consultations SET created_at = '2026-05-02 09:00:00', reason = '' WHERE id = ?1", {Json(second)});
    // Done 60 days ago by the mark's UTC date (listed even after a later
    // note), and done 61 days ago.
    const std::string done60 = p.consultation(p.patient("P", "Fait-60"), "2026-03-01", "2026-03-15");
    const std::string done61 = p.consultation(p.patient("P", "Fait-61"), "2026-03-01", "2026-03-15");
    const std::string without = p.consultation(p.patient("P", "Sans"), "2026-03-01", "");
    p.on_db([&](Db& db) {
        EXPECT_EQ(outcome(agenda::set_followup_done(db, done60, true)), "ok");
        EXPECT_EQ(outcome(agenda::set_followup_done(db, done61, true)), "ok");
        // A consultation without a follow-up date has nothing to mark, while taking a mark away
        // from it is accepted and changes nothing visible.
        EXPECT_EQ(outcome(agenda::set_followup_done(db, without, true)), "not_found");
        EXPECT_EQ(outcome(agenda::set_followup_done(db, without, false)), "ok");
        EXPECT_EQ(outcome(agenda::set_followup_done(db, "x", true)), "not_found");
    });
    // Replaces the stamps just written with fixed ones: from 1 June, 2 April is 60 days back and 1
    // April is 61. At 23:30 the first still counts as 2 April.
    p.sql("UPDATE consultations SET follow_up_done_at = '2026-04-02 23:30:00' WHERE id = ?1", {Json(done60)});
    p.sql("UPDATE consultations SET follow_up_done_at = '2026-04-01 10:00:00' WHERE id = ?1", {Json(done61)});
    p.open_as(kColleague);
    p.consultation(later, "2026-05-03", "");
    const std::string fait60 = p.rows("SELECT patient_id FROM consultations WHERE id = ?1", {Json(done60)})[0]
                                   .at("patient_id")
                                   .get<std::string>();
    // A later note for a patient whose follow-up is done. It would hide an open follow-up, but the
    // done one must remain in the list.
    p.consultation(fait60, "2026-05-03", "");
    const std::string theirs = p.consultation(p.patient("P", "Collegue"), "2026-05-01", "2026-06-10");
    // Marks are refused in both directions: the colleague cannot change this user's follow-up, nor
    // this user the colleague's.
    p.on_db([&](Db& db) { EXPECT_EQ(outcome(agenda::set_followup_done(db, done60, false)), "not_found"); });
    p.open_as(kOpening);
    p.on_db([&](Db& db) { EXPECT_EQ(outcome(agenda::set_followup_done(db, theirs, true)), "not_found"); });

    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& f : p.followups())
            out.push_back(f.patient_name + " " + std::to_string(f.days_until) + (f.done ? " fait" : ""));
        return out;
    };
    using V = std::vector<std::string>;
    // Rows come by follow-up date, so the done one of 15 March leads. Annule is due 11 June (10
    // days), Deux 12 June (11), Fin 1 July (30).
    EXPECT_EQ(listed(), (V{"P Fait-60 -78 fait", "P Debut -60", "P Annule 10", "P Deux 11", "P Fin 30"}));
    p.today = "2026-06-02";
    // One day on, Debut is 61 days late and the mark of 2 April 61 days old, so both leave; Apres,
    // due 2 July, enters at 30.
    EXPECT_EQ(listed(), (V{"P Annule 9", "P Deux 10", "P Fin 29", "P Apres 30"}));

    // The row as the mail reads it.
    p.today = "2026-06-01";
    const auto rows = p.followups();
    ASSERT_EQ(rows.size(), 5u);
    const FollowUpDue& deux = rows[3];
    EXPECT_EQ(deux.consultation_id, second);
    EXPECT_FALSE(deux.reason.has_value());  // stored empty
    EXPECT_EQ(agenda::followup_to_json(rows[0]),
              (Json{{"consultation_id", done60}, {"patient_id", fait60}, {"patient_name", "P Fait-60"},
                    {"email", nullptr}, {"phone", nullptr}, {"done", true}, {"done_at", "2026-04-02 23:30:00"},
                    {"consultation_date", "2026-03-01"}, {"follow_up_date", "2026-03-15"}, {"reason", nullptr},
                    {"days_until", -78}}));

    // Unmarked, it is open again: here too old, and no longer the latest note.
    // Marked, it shows as done from the (UTC) day of the mark on.
    p.on_db([&](Db& db) {
        // Without its mark done60 must pass the open rules, and it fails two of them: it is 78
        // days late and the colleague's note of 3 May is newer.
        EXPECT_EQ(outcome(agenda::set_followup_done(db, done60, false)), "ok");
        EXPECT_EQ(outcome(agenda::set_followup_done(db, second, true)), "ok");
    });
    const std::string mark =
        p.rows("SELECT follow_up_done_at AS m FROM consultations WHERE id = ?1", {Json(second)})[0].at("m");
    ASSERT_EQ(mark.size(), 19u);
    // The day is cut from the stamp itself, so the query is asked about the very day of the mark,
    // whenever the test runs.
    p.today = mark.substr(0, 10);
    V done;
    for (const auto& f : p.followups()) {
        EXPECT_NE(f.consultation_id, done60);
        if (f.done) done.push_back(f.consultation_id + " " + *f.done_at);
    }
    EXPECT_EQ(done, V{second + " " + mark});
}
