// Appointments in process, on a real encrypted store behind the real
// dispatcher: row decoding, the agenda rights of practitioners who opened
// the store with their own codes, the titulaire's masking, the reminder
// mark across changes, and the size of a list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "agenda/agenda.hpp"
#include "agenda/followups.hpp"
#include "desk.hpp"
#include "patients/patients.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

// The titulaire's code: a test passes it to open_as to act as the titulaire.
const std::string kOpening = testkit::Practice::kOpening;
const std::string kTitulaire = db::TITULAIRE_ID;

// Each JSON member becomes a column of the same name. A null member stays a present column holding
// null, which lets the decoding cases tell a null column from an absent one.
Row row_of(const Json& j) {
    Row r;
    for (const auto& [k, v] : j.items()) r[k] = v;
    return r;
}

// A file of the titulaire's.
std::string add_patient(Desk& d, const std::string& first, const std::string& last) {
    // A failed creation is recorded without stopping the test and gives back an empty id.
    // ASSERT_TRUE cannot stand here because the lambda returns a value.
    PatientInput in;
    in.first_name = first;
    in.last_name = last;
    return d.on_db([&](Db& db) {
        auto p = patients::create(db, in, d.today);
        EXPECT_TRUE(p.ok());
        return p.ok() ? p->id : std::string();
    });
}

// Thursday of the week of 2026-03-09 to 2026-03-15 that the tests list, two days after the desk's
// date. An empty patient id is accepted and gives an appointment linked to no file.
Json week_form(const std::string& patient) {
    return {{"patient_id", patient}, {"who", "Anne Martin"}, {"date", "2026-03-12"}, {"start_time", "09:00"},
            {"duration_min", 45},    {"reason", "Lombalgie"}, {"note", "Apporter la radio"}};
}

// The form the page sends back from what it was shown, moved to 11:00.
Json moved_form(const Json& shown) {
    // Only the form's columns are copied, so whatever masking the reader was shown goes back with
    // the form: a reserved name and null patient, reason and note. Each name in FORM_COLUMNS must
    // be a key of the shown appointment, since the lookup is on a const object and cannot add it.
    Json in = Json::object();
    for (const auto key : agenda::FORM_COLUMNS) in[std::string(key)] = shown[std::string(key)];
    in["start_time"] = "11:00";
    return in;
}

}  // namespace

TEST(AppointmentRows, DecodeByColumnNameAndRefuseOtherShapes) {
    const Json whole = {{"id", "a"},          {"practitioner_id", kTitulaire}, {"patient_id", nullptr},
                        {"who", "Anne"},      {"date", "2026-03-12"},          {"start_time", "09:00"},
                        {"duration_min", 45}, {"reason", nullptr},             {"note", "n"},
                        {"status", "planned"}, {"type_id", nullptr},           {"reminder_sent_at", nullptr},
                        {"created_at", "2026-03-10 09:00:00"}, {"updated_at", "2026-03-10 09:00:00"}};
    auto a = agenda::decode_appointment(row_of(whole));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(agenda::to_json(a.value()), whole);  // every key, in record order

    struct Case {
        const char* what;
        Json change;  // members set on the whole row; null erases
        bool erase;
        bool ok;
    };
    // Two departures are tolerated: a column nobody asked for, and the absence of practitioner_id.
    // The same column present but null is refused, so absent and null are not interchangeable for
    // the decoder.
    const Case cases[] = {
        {"an extra column", {{"extra", 1}}, false, true},
        {"no practitioner column", {{"practitioner_id", nullptr}}, true, true},
        {"a null duration", {{"duration_min", nullptr}}, false, false},
        {"a text duration", {{"duration_min", "45"}}, false, false},
        {"no duration", {{"duration_min", nullptr}}, true, false},
        {"a name that is a number", {{"who", 3}}, false, false},
        {"a null status", {{"status", nullptr}}, false, false},
        {"no stamp", {{"updated_at", nullptr}}, true, false},
        {"a null practitioner", {{"practitioner_id", nullptr}}, false, false},
        {"a numeric reason", {{"reason", 1}}, false, false},
    };
    for (const auto& c : cases) {
        Json j = whole;
        for (const auto& [k, v] : c.change.items()) {
            // The erase flag decides, not the null: with it the column disappears from the row,
            // without it the column stays and holds null. "a null duration" and "no duration"
            // therefore test two different rows from the same change.
            if (c.erase) j.erase(k);
            else j[k] = v;
        }
        auto r = agenda::decode_appointment(row_of(j));
        EXPECT_EQ(r.ok(), c.ok) << c.what;
        // Whichever column is at fault, the caller gets the same error kind and the same text; the
        // column is not named.
        if (!r.ok()) {
            EXPECT_EQ(r.error().kind, DomainError::Kind::Database) << c.what;
            EXPECT_EQ(r.error().text, "ligne illisible") << c.what;
        }
    }
    Json old = whole;
    old.erase("practitioner_id");
    // Without the column the owner decodes to an empty id instead of an error. The direct
    // dereference relies on this same row shape having decoded in the cases above.
    EXPECT_EQ(agenda::decode_appointment(row_of(old))->practitioner_id, "");
}

// Runs on a context built by hand, without a store. The scope is compared as exact text, so "Read"
// with a capital or "write " with a trailing space grants no more than "none".
TEST(AgendaRights, OnlyTheExactScopesReadAndWriteOpenOtherAgendas) {
    access::AccessContext ctx;
    ctx.practitioner_id = "11111111-2222-4333-8444-555555555555";
    struct Case {
        std::string scope;
        bool sees;
        bool writes;
    };
    const Case cases[] = {{"none", false, false}, {"read", true, false}, {"write", true, true},
                          {"Read", false, false}, {"write ", false, false}, {"", false, false},
                          {"own", false, false}};
    for (const auto& c : cases) {
        ctx.agenda_scope = c.scope;
        EXPECT_EQ(agenda::sees_other_agendas(ctx), c.sees) << c.scope;
        EXPECT_EQ(agenda::check_writable(ctx, kTitulaire).ok(), c.writes) << c.scope;
        // One's own agenda stays writable under every scope tried here, even an empty or unknown
        // one.
        EXPECT_TRUE(agenda::check_writable(ctx, ctx.practitioner_id).ok()) << c.scope;
        // The 3 is the placeholder number the condition must use, for a statement that already
        // binds two values: it yields "?3". When the whole agenda is visible there is no
        // placeholder and no parameter, so a caller must append the filter's own list and not
        // assume one value.
        const agenda::Filter f = agenda::visibility_filter(ctx, 3);
        if (c.sees) {
            EXPECT_EQ(f.condition, "1 = 1");
            EXPECT_TRUE(f.params.empty());
        } else {
            // The id is a bound value, never part of the statement.
            EXPECT_EQ(f.condition, "practitioner_id = ?3") << c.scope;
            EXPECT_EQ(f.params, std::vector<Json>{Json(ctx.practitioner_id)});
        }
    }
}

// For each pair the owner creates an appointment, then the actor reads, changes and deletes it
// through the dispatcher, and the raw row and the journal are checked against what the pair
// allows.
TEST(AgendaRights, TheMatrixThroughTheDispatcher) {
    Desk d("2026-03-10");
    const std::map<std::string, std::string> codes = {{"T", kOpening},
                                                       {"NO", "Rouge-Brique-111"},
                                                       {"RD", "Vert-Sapin-222"},
                                                       {"WR", "Jaune-Soleil-333"},
                                                       {"RO", "Gris-Perle-444"},
                                                       {"RS", "Bleu-Nuit-555"}};
    std::map<std::string, std::string> ids = {{"T", kTitulaire}};
    // For each practitioner, first the agenda scope, which governs what they may do in other
    // agendas, then the level given to add, which governs what the titulaire may do in theirs. All
    // get "read" as well, so that they can link the titulaire's patient.
    const std::map<std::string, std::pair<std::string, std::string>> roster = {
        {"NO", {"none", "full"}}, {"RD", {"read", "full"}},      {"WR", {"write", "full"}},
        {"RO", {"none", "readonly"}}, {"RS", {"none", "restricted"}}};
    for (const auto& [who, rights] : roster) {
        ids[who] = d.add(who, "read", codes.at(who), rights.second);
        const std::string& id = ids[who];
        const std::string& scope = rights.first;
        // The agenda scope is not among the arguments of add, so it is written straight into its
        // column before anyone opens the store.
        d.on_db([&](Db& db) {
            EXPECT_TRUE(db::execute(db, "UPDATE practitioners SET agenda_scope = ?2 WHERE id = ?1", {Json(id), Json(scope)})
                            .ok());
        });
    }
    const std::string patient = add_patient(d, "Anne", "Martin");

    const std::string reserved = agenda::kReservedName;
    struct Case {
        std::string actor, owner;
        std::string seen;    // "full", "masked" or "none"
        std::string change;  // "ok", "not_found" or the refusal
    };
    // An agenda out of sight answers as if the appointment did not exist, while one that is
    // visible but not writable answers with a refusal that says why. Masking and writing are
    // independent: the titulaire sees RS masked and may still move or delete its appointment.
    const Case cases[] = {
        {"NO", "NO", "full", "ok"},
        {"NO", "RD", "none", "not_found"},
        {"RD", "NO", "full", agenda::kOtherAgenda},
        {"WR", "NO", "full", "ok"},
        {"T", "NO", "full", "ok"},
        {"T", "RO", "full", agenda::kReadOnlyAgenda},
        {"T", "RS", "masked", "ok"},
    };
    // Refusals share the code "invalid", so the message is what separates kOtherAgenda from
    // kReadOnlyAgenda. Other replies are told apart by their code alone.
    auto outcome = [](const bridge::Reply& r) {
        const std::string code = Desk::code_of(r);
        return code == "invalid" ? Desk::message_of(r) : code;
    };
    // Reads the journal directly, as "action practitioner" lines in the order they were written.
    // Filtering on the appointment's id keeps the other cases' entries out.
    auto journal_of = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const Row& r : d.rows("SELECT action, practitioner_id FROM activity_log WHERE entity_id = ?1 ORDER BY id",
                                   {Json(id)}))
            out.push_back(r.at("action").get<std::string>() + " " + r.at("practitioner_id").get<std::string>());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actor + " on " + c.owner);
        // The owner has to be the one creating, because a new appointment goes into the agenda of
        // whoever opened the store.
        d.open_as(codes.at(c.owner));
        bridge::Reply made = d.call("appointment_create", {{"input", week_form(patient)}});
        ASSERT_EQ(Desk::code_of(made), "ok") << made.value.dump();
        const Json stored = made.value;
        const std::string id = stored["id"];
        EXPECT_EQ(stored["practitioner_id"], ids[c.owner]);

        d.open_as(codes.at(c.actor));
        bridge::Reply week = d.call("appointment_list", {{"from", "2026-03-09"}, {"to", "2026-03-15"}});
        ASSERT_EQ(Desk::code_of(week), "ok");
        // Looked up by id and not by position or count: cases whose change is refused leave their
        // row behind, at the same date and time, for the later ones to meet.
        auto in_list = std::find_if(week.value.begin(), week.value.end(), [&](const Json& a) { return a["id"] == id; });
        bridge::Reply got = d.call("appointment_get", {{"id", id}});
        if (c.seen == "none") {
            EXPECT_EQ(in_list, week.value.end());
            EXPECT_EQ(Desk::code_of(got), "not_found");
        } else {
            ASSERT_NE(in_list, week.value.end());
            // The list and the single read must agree on every key, so masking applied in one and
            // forgotten in the other fails here.
            EXPECT_EQ(*in_list, got.value);
            // Masking touches four members only. Owner, date, time, duration and status come
            // through as stored, which is what shows the slot as taken.
            Json expected = stored;
            if (c.seen == "masked") {
                expected["patient_id"] = nullptr;
                expected["who"] = reserved;
                expected["reason"] = nullptr;
                expected["note"] = nullptr;
            }
            EXPECT_EQ(got.value, expected);
        }

        // The page's change, built from what it was shown.
        const Json shown = c.seen == "none" ? stored : got.value;
        bridge::Reply changed = d.call("appointment_update", {{"id", id}, {"input", moved_form(shown)}});
        EXPECT_EQ(outcome(changed), c.change);
        // Read by SQL, past the dispatcher, so neither rights nor masking can alter what the
        // checks see.
        const std::vector<Row> row = d.rows("SELECT * FROM appointments WHERE id = ?1", {Json(id)});
        ASSERT_EQ(row.size(), 1u);
        // Whoever changes it, and whatever it was shown as, the row keeps its
        // owner, patient, name, reason and note.
        EXPECT_EQ(row[0].at("practitioner_id"), ids[c.owner]);
        EXPECT_EQ(row[0].at("patient_id"), patient);
        EXPECT_EQ(row[0].at("who"), "Anne Martin");
        EXPECT_EQ(row[0].at("reason"), "Lombalgie");
        EXPECT_EQ(row[0].at("note"), "Apporter la radio");
        EXPECT_EQ(row[0].at("start_time"), c.change == "ok" ? "11:00" : "09:00");
        if (c.change == "ok") {
            // The reply to a change is masked like a read: the titulaire moves the RS appointment
            // without learning the name from the answer.
            EXPECT_EQ(changed.value["who"], c.seen == "masked" ? reserved : "Anne Martin");
        }

        bridge::Reply deleted = d.call("appointment_delete", {{"id", id}});
        EXPECT_EQ(outcome(deleted), c.change);
        EXPECT_EQ(d.rows("SELECT 1 FROM appointments WHERE id = ?1", {Json(id)}).size(), c.change == "ok" ? 0u : 1u);

        // Creation is journalled under the owner, later actions under whoever did them. WR on NO
        // gives "créé" with NO's id, then "modifié" and "supprimé" with WR's. Reads and refused
        // attempts add no entry.
        std::vector<std::string> journal = {"créé " + ids[c.owner]};
        if (c.change == "ok") {
            journal.push_back("modifié " + ids[c.actor]);
            journal.push_back("supprimé " + ids[c.actor]);
        }
        EXPECT_EQ(journal_of(id), journal);
    }

    // The owner still reads its restricted appointment whole.
    d.open_as(codes.at("RS"));
    bridge::Reply own = d.call("appointment_create", {{"input", week_form(patient)}});
    ASSERT_EQ(Desk::code_of(own), "ok");
    EXPECT_EQ(d.call("appointment_get", {{"id", own.value["id"]}}).value, own.value);
    // Creation always goes into one's own agenda, without any right.
    d.open_as(codes.at("NO"));
    EXPECT_EQ(d.call("appointment_create", {{"input", week_form(patient)}}).value["practitioner_id"], ids["NO"]);
}

TEST(AgendaRights, ByPatientTheTitulaireDoesNotGetRestrictedAgendas) {
    Desk d("2026-03-10");
    const std::string hidden = d.add("RS", "read", "Bleu-Nuit-555", "restricted");
    d.add("FU", "own", "Rouge-Brique-111", "full");
    const std::string patient = add_patient(d, "Anne", "Martin");
    Json in = week_form(patient);

    d.open_as("Bleu-Nuit-555");
    ASSERT_EQ(Desk::code_of(d.call("appointment_create", {{"input", in}})), "ok");
    // A practitioner who may not see the file cannot link it.
    d.open_as("Rouge-Brique-111");
    bridge::Reply refused = d.call("appointment_create", {{"input", in}});
    EXPECT_EQ(Desk::message_of(refused), "Champ « Patient » : dossier introuvable.");
    EXPECT_EQ(Desk::code_of(d.call("appointment_list_for_patient", {{"patientId", patient}})), "not_found");
    // One day after the RS appointment, so the order in the week is known: RS first, the
    // titulaire's second.
    in["date"] = "2026-03-13";
    d.open_as(kOpening);
    ASSERT_EQ(Desk::code_of(d.call("appointment_create", {{"input", in}})), "ok");

    // In the week the titulaire sees the slot taken, masked; by patient, not at all.
    bridge::Reply week = d.call("appointment_list", {{"from", "2026-03-09"}, {"to", "2026-03-15"}});
    // Two and not three: the refused creation left no row.
    ASSERT_EQ(week.value.size(), 2u);
    EXPECT_EQ(week.value[0]["practitioner_id"], hidden);
    EXPECT_EQ(week.value[0]["who"], agenda::kReservedName);
    bridge::Reply by_patient = d.call("appointment_list_for_patient", {{"patientId", patient}});
    // A masked row would be no protection here, since being listed under a patient already tells
    // whose appointment it is. It is left out entirely.
    ASSERT_EQ(by_patient.value.size(), 1u);
    EXPECT_EQ(by_patient.value[0]["practitioner_id"], kTitulaire);
    // Its owner, without rights on other agendas, gets its own, whole.
    d.open_as("Bleu-Nuit-555");
    bridge::Reply mine = d.call("appointment_list_for_patient", {{"patientId", patient}});
    ASSERT_EQ(mine.value.size(), 1u);
    EXPECT_EQ(mine.value[0]["who"], "Anne Martin");
    EXPECT_EQ(mine.value[0]["reason"], "Lombalgie");
}

TEST(AgendaWrites, TheReminderMarkGoesOnlyWhenTheDateOrTimeMoves) {
    Desk d("2026-03-10");
    const std::string patient = add_patient(d, "Anne", "Martin");
    const Json base = {{"patient_id", patient}, {"who", "Anne Martin"}, {"date", "2026-03-12"},
                       {"start_time", "09:00"}, {"duration_min", 45}};
    bridge::Reply made = d.call("appointment_create", {{"input", base}});
    ASSERT_EQ(Desk::code_of(made), "ok");
    const std::string id = made.value["id"];
    // Called before each step, since the previous one may have cleared the mark. The stamp is
    // pushed back to 2000 because stamps count whole seconds, and two writes within one second
    // would look alike.
    auto mark = [&] {
        d.on_db([&](Db& db) { ASSERT_TRUE(agenda::mark_reminder_sent(db, id).ok()); });
        // An old stamp, so that a new one shows.
        d.on_db([&](Db& db) {
            ASSERT_TRUE(db::execute(db, "UPDATE appointments SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1",
                                    {Json(id)})
                            .ok());
        });
    };
    struct Step {
        const char* what;
        Json change;
        bool kept;
    };
    // The second step shows that spaces around a date or time are ignored when deciding whether it
    // moved.
    const Step steps[] = {
        {"status only", {{"status", "done"}}, true},
        {"same date and time, spaced", {{"date", " 2026-03-12"}, {"start_time", "09:00 "}}, true},
        {"duration, reason and note", {{"duration_min", 60}, {"reason", "Bilan"}, {"note", "x"}}, true},
        {"half an hour later", {{"start_time", "09:30"}}, false},
        {"the next day", {{"date", "2026-03-13"}}, false},
    };
    for (const auto& s : steps) {
        mark();
        // Each form starts from base, not from the previous step, while the comparison is with the
        // stored row. After "half an hour later" the row holds 09:30, so "the next day" moves the
        // date to the 13th and also the time back to 09:00.
        Json in = base;
        in.update(s.change);
        bridge::Reply changed = d.call("appointment_update", {{"id", id}, {"input", in}});
        ASSERT_EQ(Desk::code_of(changed), "ok") << s.what;
        EXPECT_EQ(changed.value["reminder_sent_at"].is_string(), s.kept) << s.what;
        EXPECT_NE(changed.value["updated_at"], "2000-01-01 00:00:00") << s.what;
        // A cleared mark makes the appointment due again.
        if (!s.kept) {
            d.on_db([&](Db& db) {
                auto due = agenda::reminders_due(db, "2026-03-11", 3);
                ASSERT_TRUE(due.ok());
                // The desk holds a single appointment, so one due reminder can only be this one.
                EXPECT_EQ(due->size(), 1u) << s.what;
            });
        }
    }
}

TEST(AgendaWrites, ADeletionIsJournalledOnlyOnceTheRowIsGone) {
    Desk d("2026-03-10");
    bridge::Reply made = d.call("appointment_create", {{"input", week_form("")}});
    ASSERT_EQ(Desk::code_of(made), "ok");
    const std::string id = made.value["id"];
    auto actions = [&] {
        std::vector<std::string> out;
        for (const Row& r : d.rows("SELECT action FROM activity_log WHERE entity_id = ?1 ORDER BY id", {Json(id)}))
            out.push_back(r.at("action"));
        return out;
    };
    // The statement itself fails, after every check passed.
    d.on_db([](Db& db) {
        // A temporary trigger belongs to one SQLite connection, so this works because the
        // dispatcher deletes through the same connection as on_db. RAISE(ABORT) makes the DELETE
        // fail with the given text and leaves the row in place.
        ASSERT_TRUE(db::execute(db,
                                "CREATE TEMP TRIGGER no_delete BEFORE DELETE ON appointments "
                                "BEGIN SELECT RAISE(ABORT, 'suppression bloquée'); END",
                                {})
                        .ok());
    });
    bridge::Reply blocked = d.call("appointment_delete", {{"id", id}});
    EXPECT_EQ(Desk::code_of(blocked), "internal");
    EXPECT_NE(Desk::message_of(blocked).find("suppression bloquée"), std::string::npos) << Desk::message_of(blocked);
    EXPECT_EQ(actions(), std::vector<std::string>{"créé"});
    d.on_db([](Db& db) { ASSERT_TRUE(db::execute(db, "DROP TRIGGER temp.no_delete", {}).ok()); });
    // The same deletion now succeeds, which also shows that the blocked attempt left the row
    // there.
    EXPECT_EQ(Desk::code_of(d.call("appointment_delete", {{"id", id}})), "ok");
    EXPECT_EQ(actions(), (std::vector<std::string>{"créé", "supprimé"}));
}

TEST(AgendaLists, APeriodGivesItsThousandEarliestAppointments) {
    Desk d("2026-03-10");
    // 1200 in March, written straight into the store, in a scrambled order.
    d.on_db([](Db& db) {
        // With k = (i * 7) % 1200, each k from 0 to 1199 comes up once, since 7 and 1200 share no
        // factor. Each day takes 40 quarter-hour slots from 08:00 to 17:45, over 30 days. For i =
        // 1, k is 7: March 1, hour 8 + 7 / 4 = 9, minute 3 * 15 = 45. Insertion order is thus not
        // time order, and the list has to sort before it cuts.
        ASSERT_TRUE(db::execute(db,
                                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
                                "INSERT INTO appointments (id, who, date, start_time, duration_min) "
                                "SELECT printf('%08x-0000-4000-8000-%012x', (i * 7) % 1200, i), 'X', "
                                "printf('2026-03-%02d', 1 + ((i * 7) % 1200) / 40), "
                                "printf('%02d:%02d', 8 + ((i * 7) % 40) / 4, ((i * 7) % 4) * 15), 30 FROM n",
                                {})
                        .ok());
    });
    bridge::Reply month = d.call("appointment_list", {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
    ASSERT_EQ(Desk::code_of(month), "ok");
    // A longer period is cut at 1000 rows and still answers "ok".
    ASSERT_EQ(month.value.size(), 1000u);
    for (std::size_t i = 1; i < month.value.size(); ++i) {
        const Json& a = month.value[i - 1];
        const Json& b = month.value[i];
        // Date and time have fixed widths, so comparing the joined text compares the moments.
        EXPECT_LE(a["date"].get<std::string>() + a["start_time"].get<std::string>(),
                  b["date"].get<std::string>() + b["start_time"].get<std::string>());
    }
    // The 1000 earliest: all of March 1 to 25, nothing later.
    EXPECT_EQ(month.value.back()["date"], "2026-03-25");
    // The thousandth slot is k = 999: day 1 + 999 / 40 = 25, and slot 39 of that day, hour 8 + 39
    // / 4 = 17, minute 3 * 15 = 45.
    EXPECT_EQ(month.value.back()["start_time"], "17:45");
}
