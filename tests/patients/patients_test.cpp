// Patient files in process, on a real encrypted store: the form and its
// checks, rows and replies, the operations under the rights of practitioners
// who opened the store with their own codes, the list, and the deletion with
// its backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "db/access.hpp"
#include "backups/backup.hpp"
#include "patients/patients.hpp"
#include "practitioners/practitioners.hpp"
#include "vault/store.hpp"
#include "practice.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

namespace {

// The code that opens the store as the titulaire. Tests pass it to open_as to return to that role
// after acting as a collaborator.
const std::string kOpening = testkit::Practice::kOpening;
// Serves both as the date of the fixture and as the "today" given to create, update and
// validate_input. The birth date checks and the expected backup date depend on the two being the
// same.
const std::string kToday = "2026-03-10";

// The practice, with patient files made directly in the store.
struct Practice : testkit::Practice {
    Practice() : testkit::Practice(kToday) {}

    // Creates the file with the rights of whoever has the store open at that moment, so a test
    // chooses the owner by calling open_as first. A failure is recorded and gives an empty id, and
    // the test goes on.
    std::string create(const std::string& first, const std::string& last, const std::string& city = "",
                       const std::string& phone = "") {
        PatientInput in;
        in.first_name = first;
        in.last_name = last;
        if (!city.empty()) in.city = city;
        if (!phone.empty()) in.phone = phone;
        return on_db([&](Db& db) {
            auto p = patients::create(db, in, kToday);
            EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text);
            return p.ok() ? p->id : std::string();
        });
    }
};

// Turns a result into one string, so that tables can hold the expected outcome of operations with
// different result types. Errors other than NotFound are shown by their text.
template <class T>
std::string outcome(const Result<T, DomainError>& r) {
    if (r.ok()) return "ok";
    if (r.error().kind == DomainError::Kind::NotFound) return "not_found";
    return r.error().text;
}

// The smallest form that can be built: the two names, with every other field unset. Tests then
// change only the field they are about.
PatientInput named(std::string first, std::string last) {
    PatientInput in;
    in.first_name = std::move(first);
    in.last_name = std::move(last);
    return in;
}

// Counts one kind only, so other backups that the fixture or an unlock may leave in the folder do
// not change the result.
std::size_t backups_of_kind(const fs::path& dir, const std::string& kind) {
    std::size_t n = 0;
    for (const auto& e : backup::list(dir)) n += e.kind == kind;
    return n;
}

}  // namespace

// ---- the form ---------------------------------------------------------------------------

TEST(PatientForm, ReadsObjectsAndArraysStrictly) {
    struct Case {
        const char* text;
        bool ok;
    };
    // An object is read by exact key and an array by position. In the array, trailing values may
    // be left out, but both names must be there and be text. The position of "F" shows that sex is
    // the fourth value, after the birth date.
    const Case cases[] = {
        {R"({"first_name":"","last_name":""})", true},
        {R"({"first_name":"Anne","last_name":"Martin","city":null,"weight_kg":"72,5"})", true},
        {R"({"first_name":"Anne"})", false},                                 // last name missing
        {R"({"first_name":"Anne","last_name":null})", false},                // a name may not be null
        {R"({"first_name":"Anne","last_name":"M","weight_kg":72.5})", false},  // a number for a text
        {R"({"first_name":"Anne","last_name":"M","id":null})", false},       // undeclared, even null
        {R"({"first_name":"Anne","last_name":"M","City":"Lyon"})", false},   // case counts
        {R"({"first_name":"Anne","last_name":"M","sex":true})", false},
        {R"(["Anne","Martin",null,"F"])", true},
        {R"(["Anne"])", false},
        {R"(["Anne",null])", false},
        {"null", false},
        {R"("Anne")", false},
        {"42", false},
    };
    for (const auto& c : cases) {
        auto j = jsonio::parse(c.text);
        // Each text, even "null" and "42", must parse as JSON first. A refusal below then comes
        // from the form reader and not from the parser.
        ASSERT_TRUE(j) << c.text;
        EXPECT_EQ(patients::patient_input_from_json(*j).has_value(), c.ok) << c.text;
    }
    // 26 values in the positional form are one too many.
    Json long_array = Json::array({"A", "B"});
    // Two names and 24 nulls make 26 values. Removing one leaves 25, the number of fields in the
    // form, and that is accepted even with all the optional ones null.
    for (int i = 0; i < 24; ++i) long_array.push_back(nullptr);
    EXPECT_FALSE(patients::patient_input_from_json(long_array));
    long_array.erase(long_array.size() - 1);
    EXPECT_TRUE(patients::patient_input_from_json(long_array));

    // A repeated key refuses the form, as every strict form does.
    auto dup = jsonio::parse(R"({"first_name":"A","last_name":"B","city":"Paris","city":"Lyon"})");
    // The form names both Paris and Lyon as the city. It is refused as a whole, so neither value
    // is silently preferred.
    EXPECT_FALSE(patients::patient_input_from_json(*dup));
    auto arr = patients::patient_input_from_json(*jsonio::parse(R"(["Anne","Martin",null,"F"])"));
    EXPECT_EQ(arr->sex, "F");
    EXPECT_FALSE(arr->date_of_birth);
    EXPECT_FALSE(arr->city);
}

// Each case starts from a form that would pass, and its setter spoils it. Where two fields are
// wrong, the expected message shows which check comes first, so changing the order of the checks
// changes these results.
TEST(PatientValidation, TheFirstFailingFieldSpeaksWithItsExactMessage) {
    struct Case {
        const char* what;
        std::function<void(PatientInput&)> set;
        std::string message;
    };
    // One character over the limit of 120. The setter that uses it captures by reference, so it
    // has to be declared before the table and outlive it.
    const std::string long121(121, 'a');
    // Some rows sit just past a limit: 41 for a phone, 21 for a postal code, 100001 for a history.
    // The row "phone before weight" spoils both fields and expects only the phone's message. A
    // date before 1850 is well formed but gets the same message as a badly written one.
    const Case cases[] = {
        {"both names blank", [](PatientInput& in) { in.first_name = " "; in.last_name = "\t"; },
         "Champ « Nom » : indiquez au moins le nom ou le prénom."},
        {"first name too long", [&](PatientInput& in) { in.first_name = long121; in.last_name = ""; },
         "Champ « Prénom » : 120 caractères au plus."},
        {"address with a line break", [](PatientInput& in) { in.address_line = "1 rue\ndu Port"; },
         "Champ « Adresse » : caractère non autorisé."},
        {"birth tomorrow", [](PatientInput& in) { in.date_of_birth = "2026-03-11"; },
         "Champ « Date de naissance » : la date ne peut pas être dans le futur."},
        {"birth in slashes", [](PatientInput& in) { in.date_of_birth = "17/05/1980"; },
         "Champ « Date de naissance » : date invalide (attendu : AAAA-MM-JJ)."},
        {"birth before 1850", [](PatientInput& in) { in.date_of_birth = "1849-12-31"; },
         "Champ « Date de naissance » : date invalide (attendu : AAAA-MM-JJ)."},
        {"sex in lower case", [](PatientInput& in) { in.sex = "f"; }, "Champ « Sexe » : valeur non permise."},
        {"phone without digit", [](PatientInput& in) { in.phone = "()"; },
         "Champ « Téléphone » : numéro de téléphone invalide."},
        {"phone of 41", [](PatientInput& in) { in.phone = std::string(41, '1'); },
         "Champ « Téléphone » : 40 caractères au plus."},
        {"email", [](PatientInput& in) { in.email = "anne@exemple"; }, "Champ « E-mail » : adresse e-mail invalide."},
        {"postal code of 21", [](PatientInput& in) { in.postal_code = std::string(21, '7'); },
         "Champ « Code postal » : 20 caractères au plus."},
        {"weight of 21", [](PatientInput& in) { in.weight_kg = std::string(21, '7'); },
         "Champ « Poids » : 20 caractères au plus."},
        {"phone before weight", [](PatientInput& in) { in.phone = "abc"; in.weight_kg = "9999"; },
         "Champ « Téléphone » : numéro de téléphone invalide."},
        {"emergency phone", [](PatientInput& in) { in.emergency_contact_phone = "x"; },
         "Champ « Téléphone de la personne à prévenir » : numéro de téléphone invalide."},
        {"gp email", [](PatientInput& in) { in.gp_email = "a@.fr"; },
         "Champ « Médecin traitant (e-mail) » : adresse e-mail invalide."},
        {"note with a control character", [](PatientInput& in) { in.general_note = "a\x01"; },
         "Champ « Note générale » : caractère non autorisé."},
        {"history too long", [](PatientInput& in) { in.history_family = std::string(100001, 'x'); },
         "Champ « Antécédents familiaux » : 100000 caractères au plus."},
    };
    for (const auto& c : cases) {
        // A fresh form for each case, because validate_input takes it by move and nothing may
        // carry over from the case before.
        PatientInput in = named("Anne", "Martin");
        c.set(in);
        auto r = patients::validate_input(std::move(in), kToday);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid) << c.what;
        EXPECT_EQ(r.error().text, c.message) << c.what;
    }
}

TEST(PatientValidation, StoresTrimmedTextsInColumnOrder) {
    // One name is enough: the last name is empty, and only a form with both names blank is
    // refused.
    PatientInput in = named("  Anne  ", "");
    in.date_of_birth = kToday;  // today itself is allowed
    in.sex = " F ";
    in.phone = " +00 (0)0 00-00.00 ";
    in.postal_code = "75 001";
    // Line breaks and tabs inside a history are kept and only the ends are trimmed. The address
    // field refuses a line break, so the two kinds of text follow different rules.
    in.history_medical = "  asthme\n\tenfance  ";
    in.weight_kg = "72,5 kg";
    in.height_cm = "175 cm";
    auto r = patients::validate_input(std::move(in), kToday);
    ASSERT_TRUE(r.ok()) << r.error().text;
    // The values come back in column order and are checked by index: 0 and 1 are the names, 10 the
    // weight, 11 the height and 18 the medical history. Inserting a field shifts every index after
    // it, here and in the positional form.
    const auto& v = r.value();
    ASSERT_EQ(v.size(), 25u);
    EXPECT_EQ(v[0], "Anne");
    EXPECT_EQ(v[1], "");  // never null
    EXPECT_EQ(v[2], kToday);
    EXPECT_EQ(v[3], "F");
    EXPECT_EQ(v[4], "+00 (0)0 00-00.00");
    EXPECT_EQ(v[7], "75 001");
    EXPECT_EQ(v[10], "72.5");
    EXPECT_EQ(v[11], "175");
    EXPECT_EQ(v[18], "asthme\n\tenfance");
    // Optional fields that were not filled in become null, unlike the last name, which is stored
    // as an empty string.
    for (std::size_t i : {5u, 6u, 8u, 9u, 12u, 13u, 14u, 15u, 16u, 17u, 19u, 24u}) EXPECT_TRUE(v[i].is_null()) << i;

    // 120 characters after trimming pass.
    auto edge = patients::validate_input(named("", "  " + std::string(120, 'e') + " "), kToday);
    ASSERT_TRUE(edge.ok());
    // The typed text has 123 characters, with two spaces before and one after. It passes because
    // the limit is applied to the 120 that remain after trimming.
    EXPECT_EQ(edge.value()[1], std::string(120, 'e'));
}

TEST(PatientValidation, WeightAndHeightFollowTheWorkedExamples) {
    const std::string poids_format = "Champ « Poids » : nombre invalide (exemple : 72,5).";
    const std::string poids_range = "Champ « Poids » : valeur invraisemblable (entre 1 et 500).";
    const std::string taille_format = "Champ « Taille » : nombre entier invalide (exemple : 175).";
    const std::string taille_range = "Champ « Taille » : valeur invraisemblable (entre 30 et 260).";
    struct Case {
        bool weight;
        const char* typed;
        std::string expected;  // stored text, or the message
    };
    // A zero after the first decimal is accepted and kept, so 72,50 gives "72.50", but 72,55 is
    // refused as a format. A lone zero decimal is dropped, so 72,0 gives "72". 1500 fails on its
    // format while 501 and 500,1 fail on the range. A height takes no decimals, so even 175,0 is
    // refused, though a bare trailing point passes.
    const Case cases[] = {
        {true, "72,5 kg", "72.5"}, {true, "72,50", "72.50"}, {true, "72,0", "72"},   {true, "72.", "72"},
        {true, "72 KG", "72"},     {true, "072", "072"},     {true, "72 cm", "72"},  {true, "500", "500"},
        {true, "1", "1"},          {true, "72,55", poids_format}, {true, "kg", poids_format},
        {true, "1500", poids_format}, {true, "7.2.1", poids_format}, {true, "-5", poids_format},
        {true, "0,5", poids_range}, {true, "501", poids_range}, {true, "500,1", poids_range},
        {false, "175 cm", "175"},  {false, "175.", "175"},  {false, "30", "30"},     {false, "260", "260"},
        {false, "175,0", taille_format}, {false, "1,75", taille_format}, {false, "29", taille_range},
        {false, "261", taille_range},
    };
    for (const auto& c : cases) {
        // The arguments after the typed text are the lowest value, the highest value and the
        // number of decimals allowed: one for a weight, none for a height. The last one also
        // decides which format message is given.
        auto r = c.weight ? patients::parse_measure("Poids", std::string(c.typed), 1, 500, 1)
                          : patients::parse_measure("Taille", std::string(c.typed), 30, 260, 0);
        const std::string got = r.ok() ? r.value().value_or("<none>") : r.error().text;
        EXPECT_EQ(got, c.expected) << c.typed;
    }
    // A blank measure is a success without a value, so that an empty field can be stored as null
    // and does not block the form.
    auto blank = patients::parse_measure("Poids", std::string("   "), 1, 500, 1);
    ASSERT_TRUE(blank.ok());
    EXPECT_FALSE(blank.value());
}

// ---- rows and replies -------------------------------------------------------------------

TEST(PatientRows, DecodeByNameAndRefuseWhatDoesNotFit) {
    // Builds a row that decodes, with recognisable texts such as "t-id" in the required columns
    // and null in the others. It goes through kInputColumns, so a column added there is included
    // without changing this test.
    auto full = [] {
        Row r;
        for (const char* k : {"id", "owner_practitioner_id", "first_name", "last_name", "created_at", "updated_at"})
            r[k] = std::string("t-") + k;
        for (auto c : patients::kInputColumns)
            if (c != "first_name" && c != "last_name") r[std::string(c)] = nullptr;
        return r;
    };
    {
        auto p = patients::decode_row(full());
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->id, "t-id");
        EXPECT_FALSE(p->general_note);
    }
    {
        Row r = full();
        // An empty string must stay distinct from null: here general_note comes back as "",
        // whereas the null of the untouched row gave no value at all.
        r["general_note"] = "";
        r["consultation_count"] = 3;  // an extra column is skipped
        // The owner is the one column seen here whose absence is tolerated, and it then decodes as
        // an empty string. A missing created_at is refused further down.
        r.erase("owner_practitioner_id");
        auto p = patients::decode_row(r);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->general_note, "");
        EXPECT_EQ(p->owner_practitioner_id, "");
    }
    // Each change breaks one rule: a name may not be null, a required column may not be missing, a
    // number is not accepted for a text, and column names are matched with their case, so "ID"
    // does not stand for "id".
    const std::vector<std::function<void(Row&)>> bad = {
        [](Row& r) { r["first_name"] = nullptr; },
        [](Row& r) { r.erase("created_at"); },
        [](Row& r) { r["weight_kg"] = 72; },
        [](Row& r) {
            r["ID"] = r["id"];
            r.erase("id");
        },
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        Row r = full();
        bad[i](r);
        auto p = patients::decode_row(r);
        ASSERT_FALSE(p.ok()) << i;
        EXPECT_EQ(p.error().kind, DomainError::Kind::Database);
        EXPECT_EQ(p.error().text, "ligne illisible");
    }

    // This row has no last_consultation_date column at all, and the summary simply has no date.
    // The unknown column "other" is skipped, as it is for a full file.
    Row s{{"id", "x"}, {"first_name", "A"}, {"last_name", "B"}, {"consultation_count", 0}, {"other", true}};
    auto summary = patients::decode_summary_row(s);
    ASSERT_TRUE(summary.ok());
    EXPECT_FALSE(summary->last_consultation_date);
    // The count is stricter than the date: it must be present and be a whole number. Without it
    // the row is unreadable, and 1.5 is refused rather than rounded.
    s.erase("consultation_count");
    EXPECT_EQ(patients::decode_summary_row(s).error().text, "ligne illisible");
    s["consultation_count"] = 1.5;
    EXPECT_FALSE(patients::decode_summary_row(s).ok());
}

TEST(PatientRows, RepliesCarryEveryKeyInRecordOrder) {
    // Only four fields are set, so the reply shows how the rest is written: unset optional fields
    // as null, the empty owner as "".
    Patient p;
    p.id = "i";
    p.first_name = "Anne";
    p.last_name = "Martin";
    p.city = "Lyon";
    const std::string dumped = patients::patient_to_json(p).dump();
    // Comparing the dumped text checks the order of the keys, which comparing single values would
    // not show. The first five keys are enough here, and the last one is checked further down.
    EXPECT_EQ(dumped.rfind(R"({"id":"i","owner_practitioner_id":"","first_name":"Anne","last_name":"Martin",)"
                           R"("date_of_birth":null,)",
                           0),
              0u)
        << dumped;
    const Json j = patients::patient_to_json(p);
    EXPECT_EQ(j.size(), 29u);
    EXPECT_EQ(j.items().begin().key(), "id");
    EXPECT_EQ(std::prev(j.end()).key(), "updated_at");
    EXPECT_TRUE(j["general_note"].is_null());

    // A summary has its own shorter set of keys. The whole text is compared, so adding, removing
    // or moving a key shows up here.
    PatientSummary s;
    s.id = "i";
    s.consultation_count = 0;
    EXPECT_EQ(patients::summary_to_json(s).dump(),
              R"({"id":"i","first_name":"","last_name":"","date_of_birth":null,"sex":null,"city":null,)"
              R"("consultation_count":0,"last_consultation_date":null})");
}

// ---- operations -------------------------------------------------------------------------

TEST(PatientFiles, CreateReadUpdateAndTheJournal) {
    Practice pr;
    const std::string id = pr.create("Anne", "Martin", "Lyon", "06 12 34 56 78");
    ASSERT_FALSE(id.empty());
    auto got = pr.on_db([&](Db& db) { return patients::get(db, id); });
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->owner_practitioner_id, db::TITULAIRE_ID);
    EXPECT_EQ(got->phone, "06 12 34 56 78");
    // The filter on the entity keeps entries about anything other than patient files out of the
    // count.
    auto log = pr.rows("SELECT action, entity, entity_id, label FROM activity_log WHERE entity = 'patient'");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["action"], "créé");
    EXPECT_EQ(log[0]["entity_id"], id);
    EXPECT_EQ(log[0]["label"], "Anne Martin");

    // Invalid form: nothing written, not even a journal row.
    auto bad = pr.on_db([](Db& db) { return patients::create(db, named("", ""), kToday); });
    EXPECT_EQ(outcome(bad), "Champ « Nom » : indiquez au moins le nom ou le prénom.");
    // Both counts still stand at one, from the first creation. The refused form left the files and
    // the journal as they were.
    EXPECT_EQ(pr.rows("SELECT id FROM patients").size(), 1u);
    EXPECT_EQ(pr.rows("SELECT id FROM activity_log WHERE entity = 'patient'").size(), 1u);

    // Update: an empty phone clears it, the owner and created_at stay.
    pr.on_db([&](Db& db) {
        // Sets both times back to 2020 directly in the table. Times are stored to the second, so
        // without this the creation and the update could carry the same time and the checks below
        // could not tell a kept value from a new one.
        EXPECT_TRUE(db::execute(db, "UPDATE patients SET created_at = '2020-01-01 00:00:00', updated_at = "
                                    "'2020-01-01 00:00:00' WHERE id = ?1", {Json(id)}).ok());
        return 0;
    });
    PatientInput change = named("", "Martin");
    // An empty text clears the phone. The city is not set in this form at all and is cleared just
    // the same, since an update writes every field of the form.
    change.phone = "";
    auto updated = pr.on_db([&](Db& db) { return patients::update(db, id, change, kToday); });
    ASSERT_TRUE(updated.ok()) << updated.error().text;
    EXPECT_FALSE(updated->phone);
    EXPECT_FALSE(updated->city);
    EXPECT_EQ(updated->first_name, "");
    EXPECT_EQ(updated->owner_practitioner_id, db::TITULAIRE_ID);
    EXPECT_EQ(updated->created_at, "2020-01-01 00:00:00");
    EXPECT_NE(updated->updated_at, "2020-01-01 00:00:00");
    auto last = pr.rows("SELECT action, label FROM activity_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(last[0]["action"], "modifié");
    EXPECT_EQ(last[0]["label"], " Martin");  // an empty first name leaves its space

    // Malformed ids are not found, whatever the operation.
    std::string upper = id;
    // The id in capitals is still the same number as a UUID, but it must not be found, because ids
    // are accepted only in the exact spelling in which they are stored.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string no_hyphens = id;
    std::erase(no_hyphens, '-');
    // Four ways of being malformed: capitals, no hyphens, one character too few and one too many.
    // Each goes through read, update and deletion, which must all answer as for an unknown file.
    for (const std::string& bad_id : {upper, no_hyphens, id.substr(1), id + "0"}) {
        pr.on_db([&](Db& db) {
            EXPECT_EQ(outcome(patients::get(db, bad_id)), "not_found") << bad_id;
            EXPECT_EQ(outcome(patients::update(db, bad_id, named("A", "B"), kToday)), "not_found") << bad_id;
            EXPECT_EQ(outcome(patients::remove(db, bad_id)), "not_found") << bad_id;
            return 0;
        });
    }
}

TEST(PatientFiles, RightsOfEachPractitionerOnAnotherOnesFile) {
    Practice pr;
    // The second argument sets what a collaborator may do with files of others. The optional
    // fourth one sets what the titulaire may do with that collaborator's own files: "readonly"
    // allows reading, "restricted" hides them.
    const std::string read = pr.add("RD", "read", "Rouge-Brique-111");
    const std::string write = pr.add("WR", "write", "Vert-Sapin-222");
    const std::string own = pr.add("OW", "own", "Jaune-Soleil-333");
    const std::string ro = pr.add("RO", "own", "Bleu-Nuit-444", "readonly");
    const std::string hidden = pr.add("HI", "own", "Gris-Perle-555", "restricted");
    // Gives the code for each practitioner id, so the loop can open the store as the owner or the
    // actor named in a case.
    std::map<std::string, std::string> code_of = {{db::TITULAIRE_ID, kOpening}, {read, "Rouge-Brique-111"},
                                                  {write, "Vert-Sapin-222"},    {own, "Jaune-Soleil-333"},
                                                  {ro, "Bleu-Nuit-444"},        {hidden, "Gris-Perle-555"}};
    // The refusal texts are taken from the access constants and not written out, so rewording them
    // there needs no change here.
    const std::string ro_text = access::kReadOnlyByOwnerChoice;
    const std::string others_text = access::kReadOnlyOthersFile;
    const std::string deletion_text = access::kDeletionByOther;
    struct Case {
        std::string actor;
        std::string owner;
        std::string get, update, remove;
    };
    // A file the actor may not see answers not_found to all three operations, exactly like a
    // missing one. A visible file gives a refusal with its reason. "write" allows changing a file
    // of the titulaire but not deleting it. The row of "own" acting on its own file shows that the
    // right limits only files of others.
    const Case cases[] = {
        {db::TITULAIRE_ID, db::TITULAIRE_ID, "ok", "ok", "ok"},
        {read, db::TITULAIRE_ID, "ok", others_text, deletion_text},
        {write, db::TITULAIRE_ID, "ok", "ok", deletion_text},
        {own, db::TITULAIRE_ID, "not_found", "not_found", "not_found"},
        {own, own, "ok", "ok", "ok"},
        {read, write, "ok", others_text, deletion_text},
        {db::TITULAIRE_ID, ro, "ok", ro_text, ro_text},
        {db::TITULAIRE_ID, hidden, "not_found", "not_found", "not_found"},
        {db::TITULAIRE_ID, own, "ok", "ok", "ok"},
    };
    for (const auto& c : cases) {
        // The file is created while its owner has the store open, since creation assigns it to
        // whoever is acting. Only then is the store reopened as the actor; swapping the two would
        // test everyone on their own files.
        pr.open_as(code_of[c.owner]);
        const std::string id = pr.create("Jean", "Valjean");
        EXPECT_EQ(pr.rows("SELECT owner_practitioner_id AS o FROM patients WHERE id = ?1", {Json(id)})[0]["o"],
                  c.owner);
        pr.open_as(code_of[c.actor]);
        const std::string where = c.actor + " on " + c.owner;
        pr.on_db([&](Db& db) {
            EXPECT_EQ(outcome(patients::get(db, id)), c.get) << where;
            // Rights come before the form: an invalid form still gets the refusal.
            auto upd = patients::update(db, id, named("", ""), kToday);
            // "ok" in the update column means that the rights allow it. The form sent is blank, so
            // the sign of having passed the rights check is the message about the names. Nothing
            // is written either way, and the deletion that follows meets an unchanged file.
            if (c.update == "ok")
                EXPECT_EQ(outcome(upd), "Champ « Nom » : indiquez au moins le nom ou le prénom.") << where;
            else
                EXPECT_EQ(outcome(upd), c.update) << where;
            EXPECT_EQ(outcome(patients::remove(db, id)), c.remove) << where;
            return 0;
        });
        // Looks in the table itself, where the actor's view of the files plays no part. The search
        // is by id because files from refused deletions stay behind as the loop goes on.
        const bool gone = pr.rows("SELECT id FROM patients WHERE id = ?1", {Json(id)}).empty();
        EXPECT_EQ(gone, c.remove == "ok") << where;
    }
}

TEST(PatientFiles, ACollaboratorOwnsWhatItCreates) {
    Practice pr;
    const std::string own = pr.add("OW", "own", "Jaune-Soleil-333");
    pr.open_as("Jaune-Soleil-333");
    const std::string id = pr.create("Lise", "Perrin");
    auto p = pr.on_db([&](Db& db) { return patients::get(db, id); });
    ASSERT_TRUE(p.ok());
    // The owner is the practitioner who opened the store, not the titulaire, although the form has
    // no field for it. The journal entry must name the same person.
    EXPECT_EQ(p->owner_practitioner_id, own);
    auto log = pr.rows("SELECT practitioner_id FROM activity_log WHERE entity = 'patient'");
    EXPECT_EQ(log.back()["practitioner_id"], own);
}

TEST(PatientFiles, DeletionTakesNotesAndDocumentsAndLeavesInvoicesAndAppointments) {
    Practice pr;
    const std::string id = pr.create("Anne", "Martin");
    // The id is fixed in advance because the note is inserted under it and the invoice then refers
    // to it.
    const std::string note = "11111111-1111-4111-8111-111111111111";
    pr.on_db([&](Db& db) {
        const Json pid(id);
        // The dependent rows are inserted with plain SQL, so that this test concerns only what a
        // deletion does to them and not the operations that normally create them.
        EXPECT_TRUE(db::execute(db, "INSERT INTO consultations (id, patient_id, consultation_date) VALUES (?1, ?2, ?3)",
                                {Json(note), pid, Json("2026-03-01")}).ok());
        EXPECT_TRUE(db::execute(db, "INSERT INTO documents (id, patient_id, title, mime, size_bytes, data_b64) "
                                    "VALUES ('22222222-2222-4222-8222-222222222222', ?1, 'x', 'image/png', 1, 'AA==')",
                                {pid}).ok());
        // The invoice points both to the patient and to the note. The deletion removes both, so
        // both links have to be emptied for the invoice to stay.
        auto inv = db::execute(db,
            "INSERT INTO invoices (id, year, seq, invoice_number, patient_id, patient_name, consultation_id, "
            "issue_date, service_date, act_label, amount_cents, payment_method) VALUES "
            "('33333333-3333-4333-8333-333333333333', 2026, 1, '2026-000001', ?1, 'Anne Martin', ?2, '2026-03-01', "
            "'2026-03-01', 'Séance', 6000, 'carte')", {pid, Json(note)});
        // The error is read only on failure, since a successful result has none to give.
        EXPECT_TRUE(inv.ok()) << (inv.ok() ? "" : db::error_message(inv.error()));
        auto appt = db::execute(db,
            "INSERT INTO appointments (id, patient_id, who, date, start_time, duration_min) VALUES "
            "('44444444-4444-4444-8444-444444444444', ?1, 'Anne Martin', '2026-03-20', '09:00', 45)", {pid});
        EXPECT_TRUE(appt.ok()) << (appt.ok() ? "" : db::error_message(appt.error()));
        return 0;
    });
    auto removed = pr.on_db([&](Db& db) { return patients::remove(db, id); });
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(pr.rows("SELECT id FROM consultations").empty());
    EXPECT_TRUE(pr.rows("SELECT id FROM documents").empty());
    auto inv = pr.rows("SELECT patient_id, consultation_id FROM invoices");
    ASSERT_EQ(inv.size(), 1u);
    // The row is still there with its link emptied. Invoices hold the name in patient_name and
    // appointments in who, so neither needs the file in order to show it.
    EXPECT_TRUE(inv[0]["patient_id"].is_null());
    EXPECT_TRUE(inv[0]["consultation_id"].is_null());
    auto appt = pr.rows("SELECT patient_id FROM appointments");
    ASSERT_EQ(appt.size(), 1u);
    EXPECT_TRUE(appt[0]["patient_id"].is_null());
    auto last = pr.rows("SELECT action, entity_id, label FROM activity_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(last[0]["action"], "supprimé");
    EXPECT_EQ(last[0]["entity_id"], id);
    // The label still gives the full name, although the file it belonged to no longer exists. The
    // journal holds its own text.
    EXPECT_EQ(last[0]["label"], "Anne Martin");
    // Gone: a second deletion finds nothing and journals nothing more.
    EXPECT_EQ(outcome(pr.on_db([&](Db& db) { return patients::remove(db, id); })), "not_found");
    EXPECT_EQ(pr.rows("SELECT id FROM activity_log WHERE action = 'supprimé'").size(), 1u);
}

TEST(PatientFiles, ListAllFollowsVisibilityInAlphabeticalOrder) {
    Practice pr;
    const std::string hidden = pr.add("HI", "own", "Gris-Perle-555", "restricted");
    // Entered out of order and with a small initial: sorting ignores case, so "bernard" and
    // "Bernard" are equal and the first name decides, which puts Alain before Zoé.
    pr.create("Zoé", "bernard");
    pr.create("Alain", "Bernard");
    pr.create("Marc", "Arnaud");
    pr.open_as("Gris-Perle-555");
    pr.create("Secret", "Caché");
    pr.open_as(kOpening);
    auto all = pr.on_db([](Db& db) { return patients::list_all(db); });
    ASSERT_TRUE(all.ok());
    std::vector<std::string> names;
    for (const auto& p : all.value()) names.push_back(p.first_name);
    // The file made by the restricted collaborator is absent from the titulaire's list. The check
    // below is the reverse: that collaborator sees only the one file of its own.
    EXPECT_EQ(names, (std::vector<std::string>{"Marc", "Alain", "Zoé"}));

    pr.open_as("Gris-Perle-555");
    ASSERT_EQ(pr.on_db([](Db& db) { return patients::list_all(db); })->size(), 1u);
}

// ---- the list --------------------------------------------------------------------------

TEST(PatientList, SearchWordsMatchLiterallyInFourColumnsWhateverTheCase) {
    Practice pr;
    // The four columns searched are first name, last name, city and phone. The files come in near
    // pairs that differ only by a special character: Promo50% and Promo500, a_b and axb, x\y and
    // xy. A search that treated the character as a wildcard or an escape would return both.
    pr.create("Jean", "Dupont", "Lyon", "06 12 34 56 78");
    pr.create("Marie", "Dupont", "Paris");
    pr.create("Hélène", "Martin", "Nantes");
    pr.create("Éloïse", "Roux", "Saint-Étienne");
    pr.create("Paul", "Promo50%");
    pr.create("Luc", "Promo500");
    pr.create("Eva", "a_b");
    pr.create("Léo", "axb");
    pr.create("Noé", "x\\y");
    pr.create("Ida", "xy");
    // As pasted from a PDF or imported: accents decomposed (NFD).
    const std::string noemie = "Noe\xCC\x81mie";
    pr.create(noemie, "Strauß", "Oberstraße");
    // The last name has its accent as a separate combining character, while the city Saint-Étienne
    // is stored composed. One search must find both forms.
    pr.create("Zoé", "E\xCC\x81tienne");
    struct Case {
        std::string search;
        std::vector<std::string> first_names;  // alphabetical by last name
    };
    // The UTF-8 bytes of a no-break space, which must separate words just as an ordinary space or
    // a tab does.
    const std::string nbsp = "\xC2\xA0";
    // All the words must match, each in any of the four columns. The 197 spaces followed by
    // "Dupxyz" are cut after 200 characters, which leaves "Dup" and so finds both Duponts. The
    // oversized search gives an empty list and not an error. Sharp s folds to "ss", so "strauss"
    // and "strasse" find Strauß and Oberstraße.
    const Case cases[] = {
        {"dupont lyon", {"Jean"}},
        {"DUPONT", {"Jean", "Marie"}},
        {"helene", {}},  // accents are kept
        {"Hélène", {"Hélène"}},
        {"hÉLÈNE", {"Hélène"}},
        {"éloïse", {"Éloïse"}},
        {"ÉLOÏSE", {"Éloïse"}},
        {"saint-étienne", {"Éloïse"}},
        {"SAINT", {"Éloïse"}},
        {"50%", {"Paul"}},
        {"a_b", {"Eva"}},
        {"\\", {"Noé"}},
        {"12 34", {"Jean"}},
        {"56.78", {}},  // the phone is matched as typed
        {"jean\tlyon", {"Jean"}},
        {"jean" + nbsp + "lyon", {"Jean"}},
        {"dupont jean lyon dupont jean zzz", {"Jean"}},  // the sixth word is ignored
        {std::string(197, ' ') + "Dupxyz", {"Jean", "Marie"}},  // cut at 200 characters
        {std::string(50001, 'x'), {}},
        // NFC typed, NFD stored, and the other way round; full case folding.
        {"noémie", {noemie}},
        {"NOÉMIE", {noemie}},
        {"étienne", {"Zoé", "Éloïse"}},  // and Saint-Étienne
        {"ÉTIENNE", {"Zoé", "Éloïse"}},
        {"E\xCC\x81lo\xC3\xAFse", {"Éloïse"}},
        {"he\xCC\x81le\xCC\x80ne", {"Hélène"}},
        {"noemie", {}},  // accents are still kept
        {"STRAUSS", {noemie}},
        {"strauss", {noemie}},
        {"strasse", {noemie}},
        {"OBERSTRASSE", {noemie}},
        {"\xE1\xBA\x9E", {noemie}},  // capital sharp s
    };
    for (const auto& c : cases) {
        auto list = pr.on_db([&](Db& db) { return patients::list(db, c.search); });
        ASSERT_TRUE(list.ok()) << c.search;
        std::vector<std::string> got;
        for (const auto& s : list.value()) got.push_back(s.first_name);
        EXPECT_EQ(got, c.first_names) << c.search;
    }
    // No search, an empty one and one made only of blanks all mean the same, and each returns the
    // twelve files created above.
    for (const OptString& none : {OptString{}, OptString{""}, OptString{"  \t "}})
        EXPECT_EQ(pr.on_db([&](Db& db) { return patients::list(db, none); })->size(), 12u);
}

TEST(PatientList, AlphabeticalRecentAndTheLimit) {
    Practice pr;
    const std::string c1 = pr.add("CO", "read", "Rouge-Brique-111");
    // The small initial of "zola" is deliberate: in the alphabetical list this file must come last
    // among names that start with capitals.
    const std::string a = pr.create("Anne", "zola");
    const std::string b = pr.create("Bob", "Adam");
    const std::string c = pr.create("Carl", "Morin");
    const std::string d = pr.create("Dina", "Morin");
    const std::string e = pr.create("Eric", "Blanc");
    // Gives each file its own creation day. Files created one after another by the test could
    // share the same second, and the ties in the recent order would then have no certain result.
    auto stamp = [&](const std::string& id, const std::string& at) {
        pr.on_db([&](Db& db) {
            EXPECT_TRUE(db::execute(db, "UPDATE patients SET created_at = ?2 WHERE id = ?1", {Json(id), Json(at)}).ok());
            return 0;
        });
    };
    stamp(a, "2026-01-01 10:00:00");
    stamp(b, "2026-01-02 10:00:00");
    stamp(c, "2026-01-03 10:00:00");
    stamp(d, "2026-01-04 10:00:00");
    stamp(e, "2026-01-05 10:00:00");
    int n = 0;
    // Inserts the note directly, so that its author can be chosen whoever has the store open. The
    // counter fills the last group of the id to twelve digits, so the first note ends in
    // 000000000001.
    auto note = [&](const std::string& patient, const std::string& date, const std::string& author) {
        const std::string id = fmt::format("55555555-5555-4555-8555-{:012d}", ++n);
        pr.on_db([&](Db& db) {
            EXPECT_TRUE(db::execute(db, "INSERT INTO consultations (id, patient_id, consultation_date, practitioner_id) "
                                        "VALUES (?1, ?2, ?3, ?4)", {Json(id), Json(patient), Json(date), Json(author)})
                            .ok());
            return 0;
        });
    };
    // Anne and Bob share 2026-02-01 as their latest date, and Anne's older note is entered second.
    // Dina has none. Eric's only note is by the collaborator, which matters when the list is read
    // with that person's rights.
    note(a, "2026-02-01", db::TITULAIRE_ID);
    note(a, "2026-01-10", db::TITULAIRE_ID);
    note(b, "2026-02-01", db::TITULAIRE_ID);
    note(c, "2026-01-15", db::TITULAIRE_ID);
    note(e, "2026-02-20", c1);

    auto names = [](const std::vector<PatientSummary>& l) {
        std::vector<std::string> out;
        for (const auto& s : l) out.push_back(s.first_name);
        return out;
    };
    auto alpha = pr.on_db([](Db& db) { return patients::list(db, std::nullopt); });
    // Sorted by last name without regard to case: Adam, Blanc, Morin, Morin, zola. The two Morin
    // files are separated by first name.
    EXPECT_EQ(names(alpha.value()), (std::vector<std::string>{"Bob", "Eric", "Carl", "Dina", "Anne"}));
    EXPECT_EQ(alpha->back().consultation_count, 2);
    EXPECT_EQ(alpha->back().last_consultation_date, "2026-02-01");

    // Same latest date: the file created last comes first.
    auto recent = pr.on_db([](Db& db) { return patients::list_recent(db, std::nullopt); });
    // Eric leads with 20 February. Bob and Anne are tied on 1 February, and Bob's file was created
    // a day later, so it comes first. Carl follows with 15 January, and Dina, without notes,
    // closes the list.
    EXPECT_EQ(names(recent.value()), (std::vector<std::string>{"Eric", "Bob", "Anne", "Carl", "Dina"}));
    auto recent_morin = pr.on_db([](Db& db) { return patients::list_recent(db, std::string("morin")); });
    EXPECT_EQ(names(recent_morin.value()), (std::vector<std::string>{"Carl", "Dina"}));

    // A collaborator without the shared history sees only its own notes, on
    // files that are not its own: the others count for nothing.
    pr.open_as("Rouge-Brique-111");
    auto theirs = pr.on_db([](Db& db) { return patients::list_recent(db, std::nullopt); });
    ASSERT_TRUE(theirs.ok());
    // Only Eric's note was written by this collaborator, so he comes first. The other four count
    // as having no notes and follow by creation, latest first: Dina, Carl, Bob, Anne. Carl at
    // index 2 has a note by the titulaire, yet shows a count of 0 and no date.
    EXPECT_EQ(names(theirs.value()), (std::vector<std::string>{"Eric", "Dina", "Carl", "Bob", "Anne"}));
    EXPECT_EQ(theirs->at(0).consultation_count, 1);
    EXPECT_EQ(theirs->at(2).consultation_count, 0);
    EXPECT_FALSE(theirs->at(2).last_consultation_date);

    pr.open_as(kOpening);
    pr.on_db([](Db& db) {
        // The recursive query makes 600 files in one statement, which brings the total to 605.
        // That is past the limit of 500 that applies to both searchable lists, while list_all
        // returns every one of them.
        EXPECT_TRUE(db::execute(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                                    "INSERT INTO patients (id, first_name, last_name) SELECT "
                                    "printf('66666666-6666-4666-8666-%012d', i), 'P', printf('N%04d', i) FROM n", {})
                        .ok());
        return 0;
    });
    EXPECT_EQ(pr.on_db([](Db& db) { return patients::list(db, std::nullopt); })->size(), 500u);
    EXPECT_EQ(pr.on_db([](Db& db) { return patients::list_recent(db, std::nullopt); })->size(), 500u);
    EXPECT_EQ(pr.on_db([](Db& db) { return patients::list_all(db); })->size(), 605u);
}

// ---- deletion with its backup ----------------------------------------------------------

TEST(PatientDelete, BacksUpFirstAndOnlyForADeletionThatIsAllowed) {
    Practice pr;
    pr.add("RD", "read", "Rouge-Brique-111");
    const std::string first = pr.create("Anne", "Martin");
    const std::string second = pr.create("Paul", "Morel");
    // This file is never deleted. It is the target of the refused deletion and of the attempt on
    // the locked store, so both have a real file to act on.
    const std::string kept = pr.create("Lise", "Perrin");
    const std::string kind = "avant-suppression";

    // Refusals make no backup: missing, malformed, or not allowed to delete.
    auto missing = core::patient_delete(*pr.st, "99999999-9999-4999-8999-999999999999");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::NotFound);
    EXPECT_EQ(core::patient_delete(*pr.st, "not-an-id").error().kind, core::CoreError::Kind::NotFound);
    pr.open_as("Rouge-Brique-111");
    auto refused = core::patient_delete(*pr.st, kept);
    ASSERT_FALSE(refused.ok());
    // The refusal reaches the caller as Invalid with the access text, and not as NotFound, because
    // this collaborator is allowed to read the file.
    EXPECT_EQ(refused.error().kind, core::CoreError::Kind::Invalid);
    EXPECT_EQ(core::error_message(refused.error()), access::kDeletionByOther);
    // Three refused deletions have left no backup: rights and existence are checked before the
    // backup is made.
    EXPECT_EQ(backups_of_kind(pr.dir.path(), kind), 0u);

    // Two deletions within one second share one backup.
    pr.open_as(kOpening);
    // The fixture's time does not move between these two calls, so the second deletion finds a
    // backup of the same date and time and adds no other.
    ASSERT_TRUE(core::patient_delete(*pr.st, first).ok());
    ASSERT_TRUE(core::patient_delete(*pr.st, second).ok());
    EXPECT_EQ(backups_of_kind(pr.dir.path(), kind), 1u);
    EXPECT_EQ(pr.rows("SELECT id FROM patients").size(), 1u);
    const auto entries = backup::list(pr.dir.path());
    const auto made = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.kind == kind; });
    ASSERT_NE(made, entries.end());
    // The backup carries the date and time of the fixture, not those of the machine, which makes
    // the comparison exact.
    EXPECT_EQ(made->date, kToday);
    EXPECT_EQ(made->time, pr.time);

    // Again: not found, no further backup.
    pr.time = "101501";
    // With pr.time changed, a new backup would no longer coincide with the first and would raise
    // the count. It stays at one, so the failed deletion made none.
    EXPECT_EQ(core::patient_delete(*pr.st, first).error().kind, core::CoreError::Kind::NotFound);
    EXPECT_EQ(backups_of_kind(pr.dir.path(), kind), 1u);

    core::lock(*pr.st);
    // The file exists and the titulaire could have deleted it a moment earlier, so the answer
    // comes from the lock alone.
    EXPECT_EQ(core::patient_delete(*pr.st, kept).error().kind, core::CoreError::Kind::Locked);
}

TEST(PatientDelete, AFailedBackupLeavesTheFile) {
    Practice pr;  // no unlock yet, so no backup folder
    const std::string id = pr.create("Anne", "Martin");
    // An ordinary file takes the place of the backup folder. The folder can then be neither
    // created nor written to, which makes the backup fail without depending on permissions.
    fs::remove_all(pr.dir.path() / backup::kFolder);
    testkit::write_file(pr.dir.path() / backup::kFolder, "not a folder");
    auto r = core::patient_delete(*pr.st, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, core::CoreError::Kind::Backup);
    EXPECT_EQ(std::string(core::error_code(r.error())), "backup");
    // The backup is a condition for the deletion and not an extra: when it fails, the file stays
    // and the journal records no deletion.
    EXPECT_EQ(pr.rows("SELECT id FROM patients").size(), 1u);
    EXPECT_TRUE(pr.rows("SELECT id FROM activity_log WHERE action = 'supprimé'").empty());
}

TEST(PatientList, RecentOrderIsExactAcrossTheFiveHundredthRow) {
    Practice pr;
    // 520 files share one latest date, one has a later note, 30 have none:
    // the 500 shown are the later one, then the files created last among
    // the tied ones; no file without notes makes it in.
    pr.on_db([](Db& db) {
        // Files N0001 to N0551 are created one minute apart in the order of their names, so a
        // higher number means a later file.
        EXPECT_TRUE(db::execute(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 551) "
                                    "INSERT INTO patients (id, first_name, last_name, created_at) SELECT "
                                    "printf('77777777-7777-4777-8777-%012d', i), 'P', printf('N%04d', i), "
                                    "datetime('2026-01-01', printf('+%d minutes', i)) FROM n",
                                    {})
                        .ok());
        // The comparison of names works as one of numbers because of the leading zeros. N0001 gets
        // the later date, N0002 to N0521 share the earlier one, and N0522 to N0551 get no note
        // although they were created last. A list cut by creation date alone would wrongly begin
        // with those thirty.
        EXPECT_TRUE(db::execute(db, "INSERT INTO consultations (id, patient_id, consultation_date, practitioner_id) "
                                    "SELECT printf('88888888-8888-4888-8888-%012d', rowid), id, "
                                    "CASE WHEN last_name = 'N0001' THEN '2026-03-02' ELSE '2026-03-01' END, ?1 "
                                    "FROM patients WHERE last_name <= 'N0521'",
                                    {Json(db::TITULAIRE_ID)})
                        .ok());
        return 0;
    });
    auto recent = pr.on_db([](Db& db) { return patients::list_recent(db, std::nullopt); });
    ASSERT_TRUE(recent.ok());
    ASSERT_EQ(recent->size(), 500u);
    // The oldest file of all comes first because of its later note, so the order must be settled
    // before the list is cut to 500.
    EXPECT_EQ(recent->front().last_name, "N0001");
    EXPECT_EQ(recent->at(1).last_name, "N0521");  // tied, created last
    // One place goes to N0001 and 499 remain for the tied files, counted down from N0521: 521 -
    // 499 + 1 = 23.
    EXPECT_EQ(recent->back().last_name, "N0023");
    for (const auto& s : recent.value()) EXPECT_TRUE(s.last_consultation_date.has_value()) << s.last_name;

    // The same cut with search words bound before the candidates.
    auto searched = pr.on_db([](Db& db) { return patients::list_recent(db, std::string("p n0")); });
    ASSERT_TRUE(searched.ok());
    // "p" matches the first name and "n0" the last name of all 551 files, so the search excludes
    // nothing. The result must be the same 500 files in the same order, and a difference could
    // only come from the way the search words are bound into the query.
    ASSERT_EQ(searched->size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(searched->at(i).id, recent->at(i).id) << i;
    EXPECT_EQ(searched->front().consultation_count, 1);
}
