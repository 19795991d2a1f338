// Consultation notes in process, on a real encrypted store: the form, its
// checks, rows and replies, the author and history rights of practitioners
// who opened the store with their own codes, and the follow-up mark.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "db/access.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "practitioners/practitioners.hpp"
#include "vault/store.hpp"
#include "practice.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

using namespace zuvi;

namespace {

// The code that opens the store as the titulaire, used to return to that practitioner after a
// collaborator's turn.
const std::string kOpening = testkit::Practice::kOpening;
// The day handed to the practice and to the operations, so that their date checks do not depend on
// the clock.
const std::string kToday = "2026-03-10";

// The practice, with patient files and notes made directly in the store.
struct Practice : testkit::Practice {
    Practice() : testkit::Practice(kToday) {}

    // The file belongs to whoever opened the store last, so the order of open_as and patient calls
    // decides its owner. A failed creation is recorded and gives an empty id; an ASSERT could not
    // be used in a lambda that returns a value.
    std::string patient(const std::string& last) {
        PatientInput in;
        in.last_name = last;
        return on_db([&](Db& db) {
            auto p = patients::create(db, in, kToday);
            EXPECT_TRUE(p.ok());
            return p.ok() ? p->id : std::string();
        });
    }

    // Like patient, this acts as the practitioner who has the store open, who becomes the author
    // of the note. The date given by default lies before kToday.
    std::string note(const std::string& patient_id, const std::string& date = "2026-03-01") {
        ConsultationInput in;
        in.consultation_date = date;
        in.reason = "Lombalgie";
        return on_db([&](Db& db) {
            auto c = consultations::create(db, patient_id, in, kToday);
            // The error may only be read when the call failed, hence the test of ok() inside the
            // message.
            EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
            return c.ok() ? c->id : std::string();
        });
    }
};

// Reduces a result to one string, so that tables can hold success, absence and a refusal message
// in the same column. For NotFound the text is left out of the comparison; for the other kinds it
// is the whole comparison and the kind is not seen.
template <class T>
std::string outcome(const Result<T, DomainError>& r) {
    if (r.ok()) return "ok";
    if (r.error().kind == DomainError::Kind::NotFound) return "not_found";
    return r.error().text;
}

// The smallest form that can be valid: the date is the one field without a default. Each test then
// sets only what it is about.
ConsultationInput dated(std::string date) {
    ConsultationInput in;
    in.consultation_date = std::move(date);
    return in;
}

}  // namespace

// ---- the form ---------------------------------------------------------------------------

TEST(ConsultationForm, ReadsObjectsAndArraysStrictly) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Reading checks shape only: known keys, spelled exactly, and strings or permitted nulls. The
    // optional texts may be null; status, note_mode and triage_answers may be absent but not null,
    // and the answers travel as JSON text inside a string, not as an object. An array gives the
    // same eleven fields by position and may stop early, so one element passes, while none or
    // twelve are refused.
    const Case cases[] = {
        {R"({"consultation_date":"2026-03-01"})", true},
        {R"({"consultation_date":""})", true},  // refused later, by validation
        {R"({"consultation_date":"2026-03-01","reason":"","reason_category":"","anamnesis_text":"",)"
         R"("clinical_assessment":"","treatment_performed":"","advice_given":"","follow_up_date":"",)"
         R"("status":"final","note_mode":"structured","triage_answers":"{\"douleur\":3}"})",
         true},
        {R"({"consultation_date":"2026-03-01","reason":null})", true},
        {R"({})", false},
        {R"({"consultation_date":null})", false},
        {R"({"consultation_date":"2026-03-01","id":"x"})", false},
        {R"({"consultation_date":"2026-03-01","Reason":"x"})", false},
        {R"({"consultation_date":"2026-03-01","status":null})", false},
        {R"({"consultation_date":"2026-03-01","note_mode":null})", false},
        {R"({"consultation_date":"2026-03-01","triage_answers":null})", false},
        {R"({"consultation_date":"2026-03-01","triage_answers":{"a":1}})", false},
        {R"({"consultation_date":"2026-03-01","reason":5})", false},
        {R"(["2026-03-01"])", true},
        {R"(["2026-03-01",null,null,null,null,null,null,null,"final","clinical","{}"])", true},
        {R"(["2026-03-01",null,null,null,null,null,null,null,"final","clinical","{}",null])", false},
        {R"([])", false},
        {R"([null])", false},
        {"null", false},
        {R"("2026-03-01")", false},
        {"true", false},
    };
    for (const auto& c : cases) {
        auto j = jsonio::parse(c.text);
        // Each text is well-formed JSON, so a refusal below comes from the form and not from the
        // parser.
        ASSERT_TRUE(j) << c.text;
        EXPECT_EQ(consultations::input_from_json(*j).has_value(), c.ok) << c.text;
    }
    // Absent fields take their defaults at this stage, while trimming is left to validate_input.
    auto defaults = consultations::input_from_json(*jsonio::parse(R"({"consultation_date":" 2026-03-01 "})"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->consultation_date, " 2026-03-01 ");  // kept as sent
    EXPECT_EQ(defaults->status, "final");
    EXPECT_EQ(defaults->note_mode, "clinical");
    EXPECT_EQ(defaults->triage_answers, "{}");
    auto dup = consultations::input_from_json(
        *jsonio::parse(R"({"consultation_date":"2026-01-01","consultation_date":"2026-02-02"})"));
    EXPECT_FALSE(dup);  // a repeated key refuses the form
}

TEST(ConsultationValidation, MessagesOfTheFirstFailingField) {
    struct Case {
        // Spoils one or more fields of a form that is otherwise valid.
        std::function<void(ConsultationInput&)> set;
        std::string message;
    };
    // Builds the full message from field label and reason, for example "Champ « Motif » : valeur
    // non permise.".
    auto label = [](const char* l, const char* reason) { return std::string("Champ « ") + l + " » : " + reason + "."; };
    const std::string bad_date = "date invalide (attendu : AAAA-MM-JJ)";
    // The first case breaks two fields, a blank date and a reason of 600 characters, and expects
    // the date's message: the checks run in field order and stop at the first failure. Within a
    // field, length comes before format: "2026-03-01 10:00" has 16 characters and is refused for
    // that, not as an invalid date. 2025 is no leap year, so 29 February fails. Answer keys are
    // refused for a capital or for __proto__, and an answer may not itself be an object.
    const Case cases[] = {
        {[](ConsultationInput& in) { in.consultation_date = "  "; in.reason = std::string(600, 'x'); },
         label("Date de la consultation", "obligatoire")},
        {[](ConsultationInput& in) { in.consultation_date = "2025-02-29"; }, label("Date de la consultation", bad_date.c_str())},
        {[](ConsultationInput& in) { in.consultation_date = "2026-3-01"; }, label("Date de la consultation", bad_date.c_str())},
        {[](ConsultationInput& in) { in.consultation_date = "2201-01-01"; }, label("Date de la consultation", bad_date.c_str())},
        {[](ConsultationInput& in) { in.consultation_date = "2026-03-01 10:00"; },
         label("Date de la consultation", "10 caractères au plus")},
        {[](ConsultationInput& in) { in.reason = "mal\ndos"; }, label("Motif", "caractère non autorisé")},
        {[](ConsultationInput& in) { in.reason = std::string(501, 'x'); }, label("Motif", "500 caractères au plus")},
        {[](ConsultationInput& in) { in.reason_category = std::string(61, 'x'); },
         label("Catégorie du motif", "60 caractères au plus")},
        {[](ConsultationInput& in) { in.advice_given = "a\x7f"; }, label("Conseils donnés", "caractère non autorisé")},
        {[](ConsultationInput& in) { in.follow_up_date = "01/04/2026"; }, label("Date de suivi", bad_date.c_str())},
        {[](ConsultationInput& in) { in.status = "Final"; }, label("Statut", "valeur non permise")},
        {[](ConsultationInput& in) { in.note_mode = "libre"; }, label("Mode de la note", "valeur non permise")},
        {[](ConsultationInput& in) { in.triage_answers = "[1]"; },
         label("Réponses au questionnaire", "un objet est attendu")},
        {[](ConsultationInput& in) { in.triage_answers = "{\"a\":"; },
         label("Réponses au questionnaire", "format illisible")},
        {[](ConsultationInput& in) { in.triage_answers = R"({"Douleur":1})"; },
         label("Réponses au questionnaire", "clé de réponse non permise")},
        {[](ConsultationInput& in) { in.triage_answers = R"({"__proto__":1})"; },
         label("Réponses au questionnaire", "clé de réponse non permise")},
        {[](ConsultationInput& in) { in.triage_answers = R"({"a":{"b":1}})"; },
         label("Réponses au questionnaire", "valeur de réponse non permise")},
    };
    for (const auto& c : cases) {
        // A fresh valid form for each case, so that the message can only come from what set
        // changed; the form is moved away by the call.
        ConsultationInput in = dated("2026-03-01");
        c.set(in);
        auto r = consultations::validate_input(std::move(in), kToday);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().text, c.message);
    }
}

TEST(ConsultationValidation, NormalisesWhatItStores) {
    // The last day accepted: the table above refuses 2201-01-01. The spaces around it are trimmed
    // before the check.
    ConsultationInput in = dated(" 2200-12-31 ");  // both dates may lie in the future
    // The field is optional, so it needs a value before append can be called through the arrow.
    in.reason = "";
    for (int i = 0; i < 500; ++i) in.reason->append("é");  // characters, not bytes, are counted
    // The line feed and tab inside are kept here, whereas reason refuses a line feed; only the
    // outer spaces go.
    in.anamnesis_text = " douleur\n\tdepuis 3 jours ";
    in.follow_up_date = "2026-01-01";  // before the consultation: kept
    in.status = " draft ";
    in.note_mode = "";
    // The answers are parsed and written again: outer and inner white space goes, keys come out
    // sorted, and of the repeated douleur the last value, 8, wins over 7. The form itself is
    // stricter and refuses a repeated key.
    in.triage_answers = "\n { \"zone\" : [\"dos\", \"cou\"],\n \"douleur\": 7, \"aigu\": true, \"douleur\": 8 } ";
    auto r = consultations::validate_input(std::move(in), kToday);
    ASSERT_TRUE(r.ok()) << r.error().text;
    const auto& v = r.value();
    // One value for each form field, in the order of the array form: 0 is the consultation date, 1
    // the reason, 7 the follow-up date, 8 the status, 9 the mode, 10 the answers. The size is
    // asserted first because the next lines index up to 10.
    ASSERT_EQ(v.size(), 11u);
    EXPECT_EQ(v[0], "2200-12-31");
    // 500 é at two bytes each: exactly at the limit of 500 characters although the string holds
    // 1000 bytes.
    EXPECT_EQ(v[1].get<std::string>().size(), 1000u);
    EXPECT_TRUE(v[2].is_null());
    EXPECT_EQ(v[3], "douleur\n\tdepuis 3 jours");
    EXPECT_EQ(v[7], "2026-01-01");
    EXPECT_EQ(v[8], "draft");
    // An empty mode takes the default instead of being refused as a value that is not permitted.
    EXPECT_EQ(v[9], "clinical");
    EXPECT_EQ(v[10], R"({"aigu":true,"douleur":8,"zone":["dos","cou"]})");

    auto empty = consultations::validate_input(dated("2026-03-01"), kToday);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value()[8], "final");
    EXPECT_EQ(empty.value()[10], "{}");
    // Optional fields left out are stored as null, not as empty text.
    for (std::size_t i = 1; i <= 7; ++i) EXPECT_TRUE(empty.value()[i].is_null()) << i;
}

// ---- rows and replies -------------------------------------------------------------------

TEST(ConsultationRows, DecodeByNameAndWriteSixteenKeys) {
    // A complete row whose required texts are "t-" plus their own column name, so a decoder that
    // mixes up two columns is caught in the JSON comparison. The tests change one copy at a time.
    auto full = [] {
        Row r;
        for (const char* k : {"id", "patient_id", "practitioner_id", "consultation_date", "status", "note_mode",
                              "created_at", "updated_at"})
            r[k] = std::string("t-") + k;
        r["triage_answers"] = "{}";
        for (const char* k : {"reason", "reason_category", "anamnesis_text", "clinical_assessment",
                              "treatment_performed", "advice_given", "follow_up_date"})
            r[k] = nullptr;
        r["follow_up_done_at"] = "2026-03-02 10:00:00";
        return r;
    };
    auto c = consultations::decode_row(full());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->triage_answers, "{}");
    EXPECT_FALSE(c->reason);
    {
        // A nullable column keeps the difference between empty text and null, and reads as null
        // when the row lacks it. A column the decoder does not know is ignored.
        Row r = full();
        r["reason"] = "";
        r.erase("advice_given");
        r["extra"] = 5;
        auto d = consultations::decode_row(r);
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d->reason, "");
        EXPECT_FALSE(d->advice_given);
    }
    // What makes a row unreadable: a required column missing or null, a number where text belongs,
    // and a column name in another case, since names are matched exactly.
    const std::vector<std::function<void(Row&)>> bad = {
        [](Row& r) { r.erase("note_mode"); },
        [](Row& r) { r["status"] = nullptr; },
        [](Row& r) { r["reason"] = 3; },
        [](Row& r) {
            r["Status"] = r["status"];
            r.erase("status");
        },
    };
    for (const auto& change : bad) {
        Row r = full();
        change(r);
        auto d = consultations::decode_row(r);
        ASSERT_FALSE(d.ok());
        // A damaged row is a database error with one fixed text; it does not say which column
        // failed.
        EXPECT_EQ(d.error().kind, DomainError::Kind::Database);
        EXPECT_EQ(d.error().text, "ligne illisible");
    }
    // The comparison is on the dumped text, so the order of the sixteen keys counts too. Null
    // fields are written as null instead of being left out, triage_answers stays a string, and
    // follow_up_done_at, though set in the row, does not appear.
    EXPECT_EQ(consultations::to_json(c.value()).dump(),
              R"({"id":"t-id","patient_id":"t-patient_id","practitioner_id":"t-practitioner_id",)"
              R"("consultation_date":"t-consultation_date","reason":null,"reason_category":null,)"
              R"("anamnesis_text":null,"clinical_assessment":null,"treatment_performed":null,"advice_given":null,)"
              R"("follow_up_date":null,"status":"t-status","note_mode":"t-note_mode","triage_answers":"{}",)"
              R"("created_at":"t-created_at","updated_at":"t-updated_at"})");
}

// ---- operations -------------------------------------------------------------------------

TEST(ConsultationNotes, LifecycleJournalAndOrder) {
    Practice pr;
    const std::string p = pr.patient("Martin");
    ConsultationInput in = dated("2026-03-01");
    in.note_mode = "structured";
    // Keys out of order and loose spacing, to see that create stores the rewritten text and
    // returns what it stored.
    in.triage_answers = R"({ "b": 1, "a": "x" })";
    auto made = pr.on_db([&](Db& db) { return consultations::create(db, p, in, kToday); });
    ASSERT_TRUE(made.ok()) << made.error().text;
    // The form has no author field: create takes the author from the practitioner who has the
    // store open, here the titulaire.
    EXPECT_EQ(made->practitioner_id, db::TITULAIRE_ID);
    EXPECT_EQ(made->patient_id, p);
    EXPECT_EQ(made->status, "final");
    EXPECT_EQ(made->triage_answers, R"({"a":"x","b":1})");
    const std::string id = made->id;

    // Same date: the note created last comes first, then by id.
    const std::string older = pr.note(p, "2026-02-01");
    const std::string same_day = pr.note(p, "2026-03-01");
    pr.on_db([&](Db& db) {
        // Notes made within the same second could share created_at and would then be ordered by
        // id. Setting this one back to a fixed earlier time makes same_day the later of the two.
        EXPECT_TRUE(db::execute(db, "UPDATE consultations SET created_at = '2026-03-01 08:00:00' WHERE id = ?1",
                                {Json(id)}).ok());
        return 0;
    });
    auto list = pr.on_db([&](Db& db) { return consultations::list_for_patient(db, p); });
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, same_day);
    EXPECT_EQ((*list)[1].id, id);
    // The consultation date outranks the creation time: this note was made after the first one but
    // is dated a month earlier.
    EXPECT_EQ((*list)[2].id, older);

    // Invalid form: nothing written.
    auto bad = pr.on_db([&](Db& db) { return consultations::create(db, p, dated(""), kToday); });
    EXPECT_EQ(outcome(bad), "Champ « Date de la consultation » : obligatoire.");
    EXPECT_EQ(pr.rows("SELECT id FROM consultations").size(), 3u);

    // Unknown or malformed patient ids.
    pr.on_db([&](Db& db) {
        // An id that is well formed but absent, one that is malformed, and a real one cut short
        // get the same answer, so a caller cannot tell them apart.
        EXPECT_EQ(outcome(consultations::create(db, "99999999-9999-4999-8999-999999999999", dated("2026-03-01"),
                                                kToday)),
                  "not_found");
        EXPECT_EQ(outcome(consultations::create(db, "NOPE", dated("2026-03-01"), kToday)), "not_found");
        EXPECT_EQ(outcome(consultations::list_for_patient(db, "99999999-9999-4999-8999-999999999999")), "not_found");
        EXPECT_EQ(outcome(consultations::get(db, id.substr(0, 35))), "not_found");
        return 0;
    });

    // Built from nothing instead of from the stored note: update replaces the whole form, so the
    // mode and answers not repeated here fall back to their defaults.
    ConsultationInput change = dated("2026-03-02");
    change.advice_given = "Marcher";
    auto updated = pr.on_db([&](Db& db) { return consultations::update(db, id, change, kToday); });
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated->advice_given, "Marcher");
    EXPECT_EQ(updated->note_mode, "clinical");  // every column rewritten
    EXPECT_EQ(updated->triage_answers, "{}");
    // The creation time is not part of the form and keeps the value set by hand above.
    EXPECT_EQ(updated->created_at, "2026-03-01 08:00:00");

    // A deletion the database refuses leaves no journal row behind.
    pr.on_db([&](Db& db) {
        // The trigger makes SQLite refuse the deletion after the rights and existence checks have
        // passed. It is temporary, so it exists on this connection only, and it must be dropped
        // before the real deletion below.
        EXPECT_TRUE(db::execute(db, "CREATE TEMP TRIGGER keep BEFORE DELETE ON consultations "
                                    "BEGIN SELECT RAISE(ABORT, 'gardée'); END", {}).ok());
        auto kept = consultations::remove(db, id);
        // If the deletion succeeded there would be no error to read; Invalid stands in so that the
        // comparison fails instead.
        EXPECT_EQ(kept.ok() ? DomainError::Kind::Invalid : kept.error().kind, DomainError::Kind::Database);
        EXPECT_TRUE(db::execute(db, "DROP TRIGGER temp.keep", {}).ok());
        return 0;
    });
    // The journal row and the deletion must stand or fall together, or the journal would report a
    // note as deleted that is still there.
    EXPECT_TRUE(pr.rows("SELECT id FROM activity_log WHERE action = 'supprimée'").empty());
    ASSERT_TRUE(pr.on_db([&](Db& db) { return consultations::remove(db, id); }).ok());
    // The second deletion finds nothing and adds no journal row, which the count of three below
    // confirms.
    EXPECT_EQ(outcome(pr.on_db([&](Db& db) { return consultations::remove(db, id); })), "not_found");
    // The journal outlives the note. Filtering on the id keeps out the creation rows of the two
    // other notes.
    auto journal = pr.rows("SELECT action, entity_id, label FROM activity_log WHERE entity = 'consultation' "
                           "AND entity_id = ?1 ORDER BY id",
                           {Json(id)});
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["action"], "créée");
    // The label is the consultation date at the time of the action: 1 March at creation, 2 March
    // at deletion, after the update moved it.
    EXPECT_EQ(journal[0]["label"], "2026-03-01");
    EXPECT_EQ(journal[1]["action"], "modifiée");
    EXPECT_EQ(journal[2]["action"], "supprimée");
    EXPECT_EQ(journal[2]["label"], "2026-03-02");
}

TEST(ConsultationNotes, TheFollowUpMarkClearsOnlyWhenTheDateChanges) {
    Practice pr;
    const std::string p = pr.patient("Martin");
    const std::string id = pr.note(p);
    // Writes the mark straight into the table, because the form has no field for it.
    auto mark = [&] {
        pr.on_db([&](Db& db) {
            EXPECT_TRUE(db::execute(db, "UPDATE consultations SET follow_up_done_at = '2026-03-05 09:00:00' "
                                        "WHERE id = ?1", {Json(id)}).ok());
            return 0;
        });
    };
    // Reads the column directly, as the record does not carry it. Index 0 relies on the note still
    // being there.
    auto marked = [&] {
        return !pr.rows("SELECT follow_up_done_at AS m FROM consultations WHERE id = ?1", {Json(id)})[0]["m"].is_null();
    };
    // Sends the same consultation date each time and leaves the rest at default, so that the
    // follow-up date is the one thing that differs between two steps.
    auto update = [&](std::optional<std::string> follow_up) {
        ConsultationInput in = dated("2026-03-01");
        in.follow_up_date = std::move(follow_up);
        auto r = pr.on_db([&](Db& db) { return consultations::update(db, id, in, kToday); });
        EXPECT_TRUE(r.ok());
    };
    // The date to send, where nullopt means the field is absent, and whether the mark should
    // survive it.
    struct Step {
        std::optional<std::string> follow_up;
        bool marked_after;
    };
    // Marked before each step, in turn.
    const Step steps[] = {
        {std::nullopt, true},                // stored null, sent absent: unchanged
        {std::string(""), true},             // stored null, sent empty: unchanged
        {std::string("2026-04-01"), false},  // set
        {std::string(" 2026-04-01 "), true}, // the same date once trimmed
        {std::string("2026-04-15"), false},  // moved
        {std::string(""), false},            // removed
    };
    // The steps build on each other: each date is compared with the one stored by the step before.
    // The third stores 2026-04-01, so the fourth, which is equal once trimmed, keeps the mark, and
    // the fifth clears it. Another order would need other expectations.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Set again each time, since a step may have cleared it and a mark already gone could not
        // show whether the next step keeps it.
        mark();
        update(steps[i].follow_up);
        EXPECT_EQ(marked(), steps[i].marked_after) << "step " << i;
    }
    // The mark never reaches the record.
    auto c = pr.on_db([&](Db& db) { return consultations::get(db, id); });
    EXPECT_FALSE(consultations::to_json(c.value()).contains("follow_up_done_at"));
}

TEST(ConsultationNotes, AuthorHistoryAndReadOnlyRights) {
    Practice pr;
    // In the cases below, the last two flags go with seeing and with changing the notes of others.
    // "own" hides other practitioners' patients whatever those flags say, and "readonly" makes the
    // titulaire a reader of that collaborator's files and notes.
    const std::string alone = pr.add("AL", "read", "Rouge-Brique-111", "readonly");
    const std::string reader = pr.add("RE", "read", "Vert-Sapin-222", "full", true, false);
    const std::string writer = pr.add("WR", "read", "Jaune-Soleil-333", "full", true, true);
    const std::string own = pr.add("OW", "own", "Gris-Perle-444", "full", true, true);
    // The expected refusals are the program's own constants, so rewording a message does not break
    // the table.
    const std::string other_author = consultations::kOtherAuthor;
    const std::string ro = access::kReadOnlyByOwnerChoice;

    // The titulaire's file with its note; the lone collaborator's file.
    const std::string file_t = pr.patient("Titulaire");
    // Owner and author follow from who has the store open at each call, so these lines cannot be
    // reordered: the titulaire makes file and note first, then the collaborator its own file and a
    // note on the titulaire's.
    const std::string note_t_on_t = pr.note(file_t);
    pr.open_as("Rouge-Brique-111");
    const std::string file_a = pr.patient("Collab");
    const std::string note_a_on_t = pr.note(file_t);  // its file is read-only to it: a note is still allowed
    pr.open_as(kOpening);
    // A titulaire note on that file, as written before the collaborator kept
    // its files read-only (the rule refuses it now).
    const std::string t_on_a = "77777777-7777-4777-8777-777777777777";
    pr.on_db([&](Db& db) {
        // Plain SQL goes round the rights checks of create. The columns left out take the table's
        // defaults, which must give a readable note, since get is expected to succeed on it.
        EXPECT_TRUE(db::execute(db, "INSERT INTO consultations (id, patient_id, consultation_date, practitioner_id) "
                                    "VALUES (?1, ?2, '2026-03-03', ?3)",
                                {Json(t_on_a), Json(file_a), Json(db::TITULAIRE_ID)}).ok());
        return 0;
    });

    // From practitioner id to opening code. An actor added to the cases needs an entry here: the
    // lookup by brackets would otherwise produce an empty code.
    std::map<std::string, std::string> code_of = {{db::TITULAIRE_ID, kOpening},  {alone, "Rouge-Brique-111"},
                                                  {reader, "Vert-Sapin-222"},    {writer, "Jaune-Soleil-333"},
                                                  {own, "Gris-Perle-444"}};
    // The expected outcome of reading and of updating; where the update is refused, the same
    // refusal is expected of a deletion.
    struct Case {
        std::string actor;
        std::string note;
        std::string get, update;
    };
    // Visibility is decided before the right to change: a hidden note answers not_found for both,
    // while a visible one names the reason. For instance alone sees t_on_a because the patient is
    // its own, but may not change it because the titulaire wrote it.
    const Case cases[] = {
        // Without the shared history: own notes and notes on own files only.
        {alone, t_on_a, "ok", other_author},
        {alone, note_t_on_t, "not_found", "not_found"},
        {alone, note_a_on_t, "ok", "ok"},  // its own note, on a file read-only to it
        {reader, note_t_on_t, "ok", other_author},
        {writer, note_t_on_t, "ok", "ok"},
        {own, note_t_on_t, "not_found", "not_found"},  // the patient itself is hidden
        {db::TITULAIRE_ID, t_on_a, "ok", ro},        // patient owner keeps files read-only
        {db::TITULAIRE_ID, note_a_on_t, "ok", ro},   // author keeps files read-only
        {db::TITULAIRE_ID, note_t_on_t, "ok", "ok"},
    };
    for (const auto& c : cases) {
        // Reopening the store with the actor's code is what switches the practitioner whose rights
        // are applied.
        pr.open_as(code_of[c.actor]);
        const std::string where = c.actor + " on " + c.note;
        pr.on_db([&](Db& db) {
            EXPECT_EQ(outcome(consultations::get(db, c.note)), c.get) << where;
            auto upd = consultations::update(db, c.note, dated("2026-03-04"), kToday);
            EXPECT_EQ(outcome(upd), c.update) << where;
            // A deletion is tried only where it must be refused, so the three notes survive for
            // later cases and for the checks after the loop. The updates that succeed only change
            // the date and other form fields.
            if (c.update != "ok") {
                EXPECT_EQ(outcome(consultations::remove(db, c.note)), c.update) << where;
            }
            return 0;
        });
    }
    // The writer changed the titulaire's note: the author stays.
    EXPECT_EQ(pr.rows("SELECT practitioner_id AS a FROM consultations WHERE id = ?1", {Json(note_t_on_t)})[0]["a"],
              db::TITULAIRE_ID);

    // The titulaire may not add a note to a file kept read-only to it; the
    // rights come before the form.
    pr.open_as(kOpening);
    pr.on_db([&](Db& db) {
        // The empty date would give the "obligatoire" message if the form were checked first;
        // getting the read-only refusal shows the order.
        EXPECT_EQ(outcome(consultations::create(db, file_a, dated(""), kToday)), ro);
        return 0;
    });

    // Lists follow the same visibility: the lone collaborator sees on the
    // titulaire's file only its own note.
    pr.open_as("Rouge-Brique-111");
    // The file holds two notes. The one the collaborator may not see is left out of the list
    // without an error.
    auto seen = pr.on_db([&](Db& db) { return consultations::list_for_patient(db, file_t); });
    ASSERT_TRUE(seen.ok());
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front().id, note_a_on_t);
    pr.open_as("Gris-Perle-444");
    // When the patient itself is hidden, the answer is not_found and not an empty list, the same
    // as for an id that does not exist.
    EXPECT_EQ(outcome(pr.on_db([&](Db& db) { return consultations::list_for_patient(db, file_t); })), "not_found");

    // A collaborator deletes its own note; the writer deletes another's.
    pr.open_as("Rouge-Brique-111");
    EXPECT_TRUE(pr.on_db([&](Db& db) { return consultations::remove(db, note_a_on_t); }).ok());
    pr.open_as("Jaune-Soleil-333");
    // The right to change others' notes covers deletion as well, although the titulaire is still
    // the author.
    EXPECT_TRUE(pr.on_db([&](Db& db) { return consultations::remove(db, note_t_on_t); }).ok());
    // Of the three notes only t_on_a is left.
    EXPECT_EQ(pr.rows("SELECT id FROM consultations").size(), 1u);
    // Two rows for the two deletions that succeeded: the refused attempts in the loop left none.
    EXPECT_EQ(pr.rows("SELECT id FROM activity_log WHERE action = 'supprimée'").size(), 2u);
}
