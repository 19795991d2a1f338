// How each kind of element is read, recognised and counted when a payload
// is merged into a real store.
#include "exchange/import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "billing/invoices.hpp"
#include "billing/profile.hpp"
#include "documents/contacts.hpp"
#include "documents/templates.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "practice.hpp"

using namespace zuvi;
using namespace zuvi::exchange;

namespace {

// Stores a patient through the ordinary create call, so the import under test meets a record made
// the usual way. A failed create is reported as a test failure and yields a default Patient, so a
// later failure on its empty fields may be a consequence of this one.
Patient stored_patient(const Db& db, const std::string& first, const std::string& last,
                       std::optional<std::string> birth, const std::string& today) {
    PatientInput in;
    in.first_name = first;
    in.last_name = last;
    in.date_of_birth = std::move(birth);
    auto p = patients::create(db, in, today);
    // The error text is evaluated only when the expectation fails, so error() is not reached on a
    // successful result. EXPECT is used because the ASSERT macros return void and cannot appear in
    // a function that returns a value.
    EXPECT_TRUE(p.ok()) << p.error().text;
    return p.ok() ? p.value() : Patient{};
}

// Runs the whole import inside a single on_db call and hands back its report. An import that fails
// outright is recorded here and returns an empty report, so the caller's non-zero counts fail as
// well. A test that expects such a failure has to call import directly.
ImportReport merged(testkit::Practice& practice, const Payload& payload) {
    return practice.on_db([&](const Db& db) {
        auto r = import(db, payload, practice.today);
        EXPECT_TRUE(r.ok()) << r.error().text;
        return r.ok() ? r.value() : ImportReport{};
    });
}

}  // namespace

TEST(ImportKeys, TrimAndFoldAsUnicodeDoes) {
    // Non-breaking and ideographic spaces are Unicode white space; "İ" folds to
    // "i" and a combining dot under the full mapping.
    EXPECT_EQ(patient_key("\xc2\xa0jean ", "DUPONT", " 1980-01-01"), "jean|dupont|1980-01-01");
    EXPECT_EQ(patient_key("\xc4\xb0nci", "\xc3\x89LODIE", ""), "i\xcc\x87nci|\xc3\xa9lodie|");
    // Folding changes case but keeps accents, so these two spellings stand for different patients.
    EXPECT_NE(patient_key("Hélène", "X", ""), patient_key("Helene", "X", ""));
    // The run of ideographic space, space, tab and space between the words collapses to one plain
    // space.
    EXPECT_EQ(contact_name_key("  MARTIN\xe3\x80\x80 \t Jean "), "martin jean");
    // Inner spaces go too, not just the outer ones. The literal is cut in two because a hex escape
    // takes every hex digit that follows, and would otherwise swallow the 10101.
    EXPECT_EQ(compact_rpps(" 101 010\xc2\xa0" "10101 "), "10101010101");
    // Texts are trimmed but keep their case and inner line breaks. The absent middle text leaves
    // two \x01 separators side by side, so a text cannot pass for its neighbour. The expected
    // literal is cut before "A" because A is a hex digit.
    EXPECT_EQ(consultation_key("id", "2026-01-02", {std::string(" Dos "), std::nullopt, std::string("A\nB")}),
              std::string("id|2026-01-02|Dos\x01\x01" "A\nB"));
}

// A split needs exactly five digits followed by a town at the end of the text; otherwise the whole
// text stays in the address line and the two other parts are absent.
TEST(ImportKeys, ContactAddressesSplitOnlyOnAFinalPostcodeAndTown) {
    struct Case {
        std::string text;
        SplitAddress want;
    };
    // Line breaks become ", ". In the second case the CRLF between two filled lines gives one
    // separator, but in the last case, where nothing is split off, CR and LF each give one, hence
    // "3 rue X, , ". The near misses are a postcode after the town, a postcode alone, a letter
    // among the digits, and six digits.
    const std::vector<Case> cases = {
        {"3 rue X\n69001 Lyon", {"3 rue X", "69001", "Lyon"}},
        {"3 rue X\r\nBât. B, 69001  Saint-Priest ", {"3 rue X, Bât. B", "69001", "Saint-Priest"}},
        {"69001 Lyon", {std::nullopt, "69001", "Lyon"}},
        {"Lyon 69001", {"Lyon 69001", std::nullopt, std::nullopt}},
        {"69001", {"69001", std::nullopt, std::nullopt}},
        {"3 rue X, 6900A Lyon", {"3 rue X, 6900A Lyon", std::nullopt, std::nullopt}},
        {"3 rue X, 690011 Lyon", {"3 rue X, 690011 Lyon", std::nullopt, std::nullopt}},
        {"3 rue X\r\n", {"3 rue X, , ", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_contact_address(c.text), c.want) << c.text;
}

// The key is built from both names and the birth date, and it is compared with stored patients as
// well as those added earlier in the same payload. References in the consultations then follow
// whichever patient the element was matched to or became.
TEST(ImportPatients, RecognisesByTrimmedFoldedNamesAndBirthDate) {
    testkit::Practice practice("2026-03-04");
    const Patient dupont = practice.on_db(
        [&](const Db& db) { return stored_patient(db, "Jean", "DUPONT", "1980-01-01", practice.today); });
    Payload p;
    // p1 gives "jean|dupont|1980-01-01", the key of the stored patient. p2 gives "jean|dupont|",
    // which differs by the missing date alone. p4 lacks the accents of p3, so it is new. In p5 the
    // number 3 is not read as a name, and in p7 month 13 makes the date invalid.
    p.patients = {
        {{"ref", "p1"}, {"first_name", " jean "}, {"last_name", "Dupont"}, {"date_of_birth", "1980-01-01"}},
        {{"ref", "p2"}, {"first_name", "Jean"}, {"last_name", "Dupont"}},  // no birth date: another one
        {{"ref", "p3"}, {"first_name", "Hélène"}, {"last_name", "Roy"}, {"weight_kg", 61}, {"city", "Lyon"}},
        {{"ref", "p4"}, {"first_name", "Helene"}, {"last_name", "Roy"}},
        {{"ref", "p5"}, {"first_name", "  "}, {"last_name", 3}},  // names blank: refused by the validator
        {{"ref", "p6"}, {"first_name", "hélène"}, {"last_name", "ROY"}},  // the p3 created above
        {{"ref", "p7"}, {"first_name", "Ana"}, {"last_name", "Gil"}, {"date_of_birth", "1980-13-45"}},
    };
    // These point at a patient already stored, a refused one, and one that repeats an element of
    // the payload, so they cover the three ways a reference can end.
    p.consultations = {
        {{"patient_ref", "p1"}, {"consultation_date", "2026-01-02"}, {"reason", "Dos"}},
        {{"patient_ref", "p5"}, {"consultation_date", "2026-01-02"}, {"reason", "Dos"}},
        {{"patient_ref", "p6"}, {"consultation_date", "2026-01-02"}, {"reason", "Dos"}},
    };
    const ImportReport r = merged(practice, p);
    EXPECT_EQ(r.patients_added, 3u);   // p2, p3, p4
    EXPECT_EQ(r.patients_known, 2u);   // p1, p6
    EXPECT_EQ(r.patients_refused, 2u); // p5, p7
    EXPECT_EQ(r.consultations_added, 2u);
    EXPECT_EQ(r.consultations_refused, 1u);  // its patient was refused

    practice.on_db([&](const Db& db) {
        auto all = patients::list_all(db);
        ASSERT_TRUE(all.ok());
        // One patient stored beforehand plus the three added.
        ASSERT_EQ(all->size(), 4u);
        for (const Patient& x : all.value()) {
            // The spelling kept is that of p3, which created the record; the lower-case "hélène"
            // of p6 was matched to it.
            if (x.first_name != "Hélène") continue;
            EXPECT_FALSE(x.weight_kg.has_value());  // a number is not a text
            EXPECT_EQ(x.city, "Lyon");
            auto notes = consultations::list_for_patient(db, x.id);
            EXPECT_EQ(notes->size(), 1u);  // p6 designates the patient p3 became
        }
        // The consultation of p1 went to the patient stored before the import, which had none
        // until then.
        auto notes = consultations::list_for_patient(db, dupont.id);
        EXPECT_EQ(notes->size(), 1u);
    });
}

// When two stored patients share a key, it designates the one listed later. The consultations show
// which was chosen, since the report's count of known patients would be the same either way.
TEST(ImportPatients, TwoStoredPatientsWithOneKeyMeanTheLaterOne) {
    testkit::Practice practice("2026-03-04");
    std::vector<Patient> listed = practice.on_db([&](const Db& db) {
        // Creating patients directly does not merge equal names, so both rows exist although each
        // has the key "anne|roy|".
        stored_patient(db, "Anne", "Roy", std::nullopt, practice.today);
        stored_patient(db, "anne", "ROY", std::nullopt, practice.today);
        return patients::list_all(db).value();
    });
    // This must be fatal, because the next line indexes both elements.
    ASSERT_EQ(listed.size(), 2u);
    // First and later are taken from the order of list_all, not from the order of creation above.
    const std::string first = listed[0].id, later = listed[1].id;
    practice.on_db([&](const Db& db) {
        ConsultationInput c;
        c.consultation_date = "2026-01-02";
        c.reason = "Dos";
        ASSERT_TRUE(consultations::create(db, first, c, practice.today).ok());
    });
    Payload p;
    p.patients = {{{"ref", "p1"}, {"first_name", "ANNE"}, {"last_name", "roy"}}};
    // Stored under the first of the two, so new for the later one.
    p.consultations = {{{"patient_ref", "p1"}, {"consultation_date", "2026-01-02"}, {"reason", "Dos"}}};
    // Had the key meant the first patient, this consultation would have been counted as known and
    // the later patient would have ended with none.
    const ImportReport r = merged(practice, p);
    EXPECT_EQ(r.patients_known, 1u);
    EXPECT_EQ(r.consultations_added, 1u);
    practice.on_db([&](const Db& db) {
        EXPECT_EQ(consultations::list_for_patient(db, later)->size(), 1u);
        EXPECT_EQ(consultations::list_for_patient(db, first)->size(), 1u);
    });
}

// An element with a usable date, patient and text is either known or added, and the rest are
// refused. Each case is merged alone, so exactly one of the three consultation counters must be 1.
TEST(ImportConsultations, EachCountedOnce) {
    testkit::Practice practice("2026-03-04");
    practice.on_db([&](const Db& db) {
        const Patient x = stored_patient(db, "Jean", "Dupont", "1980-01-01", practice.today);
        ConsultationInput c;
        c.consultation_date = "2026-01-02";
        c.reason = "Dos";
        c.advice_given = "Marcher";
        ASSERT_TRUE(consultations::create(db, x.id, c, practice.today).ok());
    });
    Payload p;
    p.patients = {{{"ref", "p1"}, {"first_name", "Jean"}, {"last_name", "Dupont"}, {"date_of_birth", "1980-01-01"}}};
    const Json base = {{"patient_ref", "p1"}, {"consultation_date", "2026-01-02"}};
    // Lays the given fields over a copy of the base, replacing those already there; this is how
    // one case changes the reference and another the date. Cases that need a field to be missing
    // are written out in full instead.
    auto with = [&](const Json& more) {
        Json c = base;
        for (const auto& [k, v] : more.items()) c[k] = v;
        return c;
    };
    struct Case {
        const char* name;
        Json element;
        const char* counted;  // "added", "known", "refused"
    };
    // The order matters, because all cases run against the same store: the last one is known only
    // because the one before it added "Cou" on that date. A follow-up date does not count as text,
    // so an element with nothing else is refused.
    const std::vector<Case> cases = {
        {"same texts once trimmed", with({{"reason", " Dos "}, {"advice_given", "Marcher\n"}}), "known"},
        {"follow-up date alone", with({{"follow_up_date", "2026-02-01"}}), "refused"},
        {"unknown reference", with({{"patient_ref", "p9"}, {"reason", "Dos"}}), "refused"},
        {"no reference", Json{{"consultation_date", "2026-01-02"}, {"reason", "Dos"}}, "refused"},
        {"invalid date", with({{"consultation_date", "2026-02-30"}, {"reason", "Cou"}}), "refused"},
        {"no date", Json{{"patient_ref", "p1"}, {"reason", "Cou"}}, "refused"},
        {"new text", with({{"reason", "Cou"}, {"status", "draft"}, {"note_mode", "structured"}}), "added"},
        {"the one just added", with({{"reason", "Cou"}}), "known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Payload one = p;
        // The patient list stays in place, since a consultation finds its patient through a
        // reference in the same payload; Jean Dupont is simply recognised again each time.
        one.consultations = {c.element};
        const ImportReport r = merged(practice, one);
        const std::string counted = c.counted;
        EXPECT_EQ(r.consultations_added, counted == "added" ? 1u : 0u);
        EXPECT_EQ(r.consultations_known, counted == "known" ? 1u : 0u);
        EXPECT_EQ(r.consultations_refused, counted == "refused" ? 1u : 0u);
    }
    practice.on_db([&](const Db& db) {
        auto x = patients::list_all(db).value().at(0);
        auto notes = consultations::list_for_patient(db, x.id).value();
        // The consultation stored at the start plus the single one added by the cases.
        ASSERT_EQ(notes.size(), 2u);
        // The added element said "draft" and "structured", and neither value was taken from the
        // file.
        for (const Consultation& n : notes) {
            EXPECT_EQ(n.note_mode, "clinical");
            EXPECT_EQ(n.status, "final");
        }
    });
}

// A contact is recognised by its compacted RPPS, whatever its name, or by its name with first and
// last in either order. One whose full details are not accepted is retried in a reduced form
// instead of being lost.
TEST(ImportContacts, RecognisedByRppsOrEitherNameOrder) {
    testkit::Practice practice("2026-03-04");
    practice.on_db([&](const Db& db) {
        ContactInput c;
        c.name = "MARTIN Jean";
        c.rpps = "10101010101";
        ASSERT_TRUE(contacts::create(db, c).ok());
    });
    Payload p;
    // The stored "MARTIN Jean" has the key "martin jean", which the first element meets with its
    // last name in front. The second has another name, but its RPPS compacts to 10101010101. A
    // first name without a last name is not enough. The last element meets the contact added two
    // elements earlier.
    p.contacts = {
        {{"first_name", " jean "}, {"last_name", "martin"}},                                   // known by name
        {{"last_name", "Autre Nom"}, {"rpps", "101 010 10101"}},                               // known by RPPS
        {{"first_name", "Jean"}, {"last_name", "  "}},                                         // refused
        {{"first_name", "Lise"}, {"last_name", "Blanc"}, {"phone", "pas un numéro"},
         {"email", "lise@example.org"}, {"address", "2 rue Y\n75011 Paris"}, {"rpps", "202 020 20202"},
         {"note", "Sportifs"}, {"website", "lise.example.org"}},                               // reduced form
        {{"last_name", "Noir"}, {"website", "noir.example.org"}},
        {{"first_name", "lise"}, {"last_name", "BLANC"}},                                      // the one just added
    };
    const ImportReport r = merged(practice, p);
    EXPECT_EQ(r.contacts_added, 2u);
    EXPECT_EQ(r.contacts_known, 3u);
    EXPECT_EQ(r.contacts_refused, 1u);
    practice.on_db([&](const Db& db) {
        auto all = contacts::list_all(db).value();
        ASSERT_EQ(all.size(), 3u);
        // The indexes rest on the order of the list: Lise Blanc, MARTIN Jean, Noir.
        const Contact& lise = all[0];
        EXPECT_EQ(lise.name, "Lise Blanc");
        // The phone alone is invalid, yet the reduced form also gives up the email, postcode and
        // RPPS, well formed or not. Name, address line, town and note are kept.
        EXPECT_FALSE(lise.phone.has_value());
        EXPECT_FALSE(lise.email.has_value());
        EXPECT_FALSE(lise.postal_code.has_value());
        EXPECT_FALSE(lise.rpps.has_value());
        EXPECT_EQ(lise.address_line, "2 rue Y");
        EXPECT_EQ(lise.city, "Paris");
        // The website is carried in the note, on a line of its own after the existing text; with
        // no note, as for Noir below, it becomes the whole note.
        EXPECT_EQ(lise.note, "Sportifs\nSite web : lise.example.org");
        const Contact& noir = all[2];
        EXPECT_EQ(noir.name, "Noir");
        EXPECT_EQ(noir.note, "Site web : noir.example.org");
    });
    // The RPPS of the reduced form still counts within the same import.
    Payload again;
    again.contacts = {{{"last_name", "Blanche"}, {"rpps", "20202020202"}}};
    // This is a new import, so recognition starts again from the stored contacts. Lise was stored
    // without her RPPS and "blanche" is not her name, so nothing matches and the contact is added.
    EXPECT_EQ(merged(practice, again).contacts_added, 1u);
}

// Invoice fields are read strictly: the amount must be an integer that fits, and the number is not
// trimmed into shape. An unknown patient reference, by contrast, does not refuse an invoice.
TEST(ImportInvoices, ReadAsTheirFileSays) {
    testkit::Practice practice("2026-03-04");
    Payload p;
    p.patients = {{{"ref", "p1"}, {"first_name", "Jean"}, {"last_name", "Dupont"}}};
    // Builds an invoice that is acceptable as it stands, so each element below differs by just the
    // fields it passes.
    auto invoice = [](const std::string& number, const Json& more) {
        Json in = {{"number", number},         {"patient_name", "Jean Dupont"}, {"issue_date", "2026-01-05"},
                   {"act_label", "Séance"},    {"amount_cents", 6000},          {"payment_method", "cheque"}};
        for (const auto& [k, v] : more.items()) in[k] = v;
        return in;
    };
    // The first two are added, the second without a patient since p7 is not in the payload. A
    // fractional amount, an amount given as text, a number with a leading space and an amount of
    // 2^64 - 1, too large for a signed 64-bit integer, make the four refusals. The repeated number
    // counts as known.
    p.invoices = {
        invoice("2026-000001", {{"patient_ref", "p1"}}),
        invoice("2026-000002", {{"patient_ref", "p7"}, {"status", "cancelled"}}),
        invoice("2026-000003", {{"amount_cents", 60.5}}),
        invoice("2026-000004", {{"amount_cents", "6000"}}),
        invoice(" 2026-000005", {}),
        invoice("2026-000001", {}),  // that number again
        invoice("2026-000006", {{"amount_cents", 18446744073709551615ull}}),
    };
    const ImportReport r = merged(practice, p);
    EXPECT_EQ(r.invoices_added, 2u);
    EXPECT_EQ(r.invoices_known, 1u);
    EXPECT_EQ(r.invoices_refused, 4u);
    practice.on_db([&](const Db& db) {
        auto all = billing::list_all_invoices(db).value();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].invoice_number, "2026-000001");
        EXPECT_TRUE(all[0].patient_id.has_value());
        EXPECT_EQ(all[0].service_date, "2026-01-05");  // the issue date when none is given
        // An element without a status is stored as issued, while the cancelled one keeps the
        // status it was given.
        EXPECT_EQ(all[0].status, "issued");
        EXPECT_FALSE(all[1].patient_id.has_value());
        EXPECT_EQ(all[1].status, "cancelled");
    });
}

// The pair of category and shortcut identifies a template. A pair repeated within one payload is
// refused, whereas a pair already stored before the import is known.
TEST(ImportTemplates, ShortcutsFoldedAndPairsReadOnce) {
    testkit::Practice practice("2026-03-04");
    Payload p;
    // Leading slashes are dropped and case is folded, so "//DOS" and "dos" are the same shortcut.
    // The third element has a category that is not accepted.
    p.templates = {
        {{"category", "anamnesis"}, {"shortcut", "//DOS"}, {"content", "Douleur dorsale"}},
        {{"category", "anamnesis"}, {"shortcut", "dos"}, {"content", "Douleur dorsale"}},  // repeated
        {{"category", "ailleurs"}, {"shortcut", "x"}, {"content", "Texte"}},
    };
    ImportReport r = merged(practice, p);
    EXPECT_EQ(r.templates_added, 1u);
    EXPECT_EQ(r.templates_refused, 2u);
    practice.on_db([&](const Db& db) {
        auto all = templates::list(db, std::nullopt).value();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].shortcut, "dos");
    });
    // Imported again, the repeated template meets the stored pair: known.
    r = merged(practice, p);
    // The first two elements now both count as known; the unaccepted category is refused as
    // before, since it was never stored.
    EXPECT_EQ(r.templates_added, 0u);
    EXPECT_EQ(r.templates_known, 2u);
    EXPECT_EQ(r.templates_refused, 1u);
}

// Recognition covers the templates visible to the acting practitioner, including those that belong
// to someone else.
TEST(ImportTemplates, AShortcutInAnotherBookTheTitulaireSeesIsNotRepeated) {
    testkit::Practice practice("2026-03-04");
    const std::string other = practice.add("NO", "own", "Vert-Sapin-123");
    // This takes a mutable Db because it switches the acting practitioner.
    practice.on_db([&](Db& db) {
        // The template has to be created while the other practitioner is acting, to belong to that
        // person's book. The previous one is put back afterwards, so that the merge runs as the
        // titulaire.
        const std::string titulaire = db::acting_practitioner(db);
        db.set_acting_practitioner(other);
        ASSERT_TRUE(templates::create(db, {"advice", "abc", "Texte"}).ok());
        db.set_acting_practitioner(titulaire);
    });
    // The stored pair is met as written; a category or shortcut with spaces
    // around misses the pair and goes to the create, which must refuse it.
    Payload p;
    // "/ABC" is reduced to "abc" and meets the stored pair. The two others differ from it by one
    // trailing space each.
    p.templates = {
        {{"category", "advice"}, {"shortcut", "/ABC"}, {"content", "Texte"}},
        {{"category", "advice "}, {"shortcut", "abc"}, {"content", "Autre"}},
        {{"category", "advice"}, {"shortcut", "abc "}, {"content", "Autre"}},
    };
    ImportReport r = merged(practice, p);
    EXPECT_EQ(r.templates_known, 1u);
    EXPECT_EQ(r.templates_added, 0u);
    EXPECT_EQ(r.templates_refused, 2u);
    // The list seen by the titulaire holds the other practitioner's template and nothing more, so
    // no copy was made.
    practice.on_db([&](const Db& db) {
        auto all = templates::list(db, std::nullopt).value();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].practitioner_id, other);
    });
}

// A profile from the file is taken when no practitioner name is stored and its values pass the
// checks. A refused profile leaves the stored one alone and does not make the import fail.
TEST(ImportProfile, TakenOnlyWhenNoneNamesItsPractitioner) {
    // Beyond the plain fields, this holds two that are not to be taken, the practitioner's first
    // name and job title, and a siret written as a number, which is not read as text.
    const Json file_profile = {{"practitioner_name", "Claire Durand"}, {"practitioner_first_name", "Claire"},
                               {"job_title", "Autre titre"},          {"city", "Lyon"},
                               {"siret", 12345},                      {"title", ""}};
    struct Case {
        const char* name;
        std::optional<std::string> stored_name;
        Json file;
        bool imported;
    };
    const std::vector<Case> cases = {
        {"no stored profile", std::nullopt, file_profile, true},
        {"stored profile named", std::string("Martin"), file_profile, false},
        {"refused by the profile's checks", std::nullopt, Json{{"email", "pas-une-adresse"}}, false},
        {"none in the file", std::nullopt, Json(), false},
    };
    // Each case opens its own practice, since a profile taken in one would block the import in the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Practice practice("2026-03-04");
        if (c.stored_name)
            practice.on_db([&](const Db& db) {
                BillingProfileInput in;
                in.practitioner_name = c.stored_name;
                ASSERT_TRUE(billing::save_profile(db, in).ok());
            });
        Payload p;
        // A null Json marks the case without a profile, and the optional field is then left unset.
        if (!c.file.is_null()) p.billing_profile = c.file;
        EXPECT_EQ(merged(practice, p).profile_imported, c.imported);
        auto now = practice.on_db([](const Db& db) { return billing::get_profile(db).value(); });
        if (c.imported) {
            EXPECT_EQ(now.practitioner_name, "Claire Durand");
            EXPECT_EQ(now.city, "Lyon");
            EXPECT_FALSE(now.practitioner_first_name.has_value());
            EXPECT_NE(now.job_title, "Autre titre");
            EXPECT_FALSE(now.siret.has_value());
        } else {
            // Both sides are optional: with nothing stored, the name must still be absent after a
            // refused profile.
            EXPECT_EQ(now.practitioner_name, c.stored_name);
        }
    }
}

// A file of every kind, with elements known, repeated and refused, merged
// one element (or one read) per batch, the smallest a batch can be: the
// report and the store are those of the merge in as few batches as it takes.
TEST(ImportBatches, OneElementPerBatchMergesAsOneGo) {
    Payload p;
    p.source = "talvero";
    p.billing_profile = Json{{"practitioner_name", "Durand"}};
    // p2 is the same person as p1 once trimmed and folded, so both references must lead to one
    // patient, even when the two elements are handled in different batches.
    p.patients = {
        {{"ref", "p1"}, {"first_name", "Anne"}, {"last_name", "Roux"}},
        {{"ref", "p2"}, {"first_name", " anne"}, {"last_name", "ROUX"}},  // p1 again
        {{"ref", "p3"}, {"first_name", " "}, {"last_name", ""}},         // refused
        {{"ref", "p4"}, {"first_name", "Paul"}, {"last_name", "Blanc"}},
    };
    const auto note = [](const char* ref, const char* reason) {
        return Json{{"patient_ref", ref}, {"consultation_date", "2026-01-02"}, {"reason", reason}};
    };
    // The second is known, because p2 leads to p1's patient, who has just received the same text.
    // The third falls with its refused patient and the last has neither date nor text, which gives
    // two added, one known and two refused.
    p.consultations = {note("p1", "Dos"), note("p2", "Dos"), note("p3", "Cou"), note("p4", "Cou"),
                       Json{{"patient_ref", "p4"}, {"follow_up_date", "2026-02-01"}}};
    // The second contact is the first with its names swapped, so it is known; the third has no
    // last name.
    p.contacts = {{{"first_name", "Jean"}, {"last_name", "Martin"}},
                  {{"first_name", "Martin"}, {"last_name", "Jean"}},
                  {{"first_name", "Sans"}}};
    const auto invoice = [](const char* number) {
        return Json{{"number", number},      {"patient_ref", "p4"},   {"patient_name", "Paul Blanc"},
                    {"issue_date", "2026-01-05"}, {"act_label", "Séance"}, {"amount_cents", 6000},
                    {"payment_method", "cheque"}};
    };
    // The repeated number is known, and "2026-1" does not have the form of an invoice number.
    p.invoices = {invoice("2026-000001"), invoice("2026-000001"), invoice("2026-1")};
    p.templates = {{{"category", "advice"}, {"shortcut", "a"}, {"content", "Texte"}},
                   {{"category", "advice"}, {"shortcut", "A"}, {"content", "Texte"}},
                   {{"category", "ailleurs"}, {"shortcut", "b"}, {"content", "Texte"}}};

    // Reduces a store to sorted text lines that can be compared between two practices. It leaves
    // out the identifiers and includes the activity log entries for patients and consultations, so
    // a write logged twice or not at all would show.
    const auto stored = [](testkit::Practice& practice) {
        std::vector<std::string> out;
        for (const char* sql :
             {"SELECT first_name || ' ' || last_name AS v FROM patients", "SELECT reason AS v FROM consultations",
              "SELECT name AS v FROM contacts", "SELECT invoice_number AS v FROM invoices",
              "SELECT category || '/' || shortcut AS v FROM text_templates",
              "SELECT entity || ' ' || action AS v FROM activity_log WHERE entity IN ('patient', 'consultation')"})
            for (const Row& r : practice.rows(sql)) out.push_back(r.at("v").get<std::string>());
        // Sorting makes the comparison independent of the order in which rows come back.
        std::sort(out.begin(), out.end());
        return out;
    };

    testkit::Practice at_once("2026-03-04");
    const ImportReport whole = merged(at_once, p);
    EXPECT_EQ(whole, (ImportReport{.source = "talvero",
                                   .patients_added = 2, .patients_known = 1, .patients_refused = 1,
                                   .invoices_added = 1, .invoices_known = 1, .invoices_refused = 1,
                                   .templates_added = 1, .templates_known = 0, .templates_refused = 2,
                                   .consultations_added = 2, .consultations_known = 1, .consultations_refused = 2,
                                   .contacts_added = 1, .contacts_known = 1, .contacts_refused = 1,
                                   .profile_imported = true}));

    testkit::Practice piecewise("2026-03-04");
    // The same Merge object serves all the batches, because what it learned in earlier ones, such
    // as the patient behind each reference, is needed by later ones.
    Merge merge(p, piecewise.today);
    int batches = 0;
    // The cap keeps the test from running forever if the merge does not finish. A failed ASSERT in
    // the lambda leaves just the lambda, so the loop would go on until that cap.
    for (bool done = false; !done && batches < 100; ++batches)
        piecewise.on_db([&](const Db& db) {
            // With no time allowed, a batch stops after the least work it can do. The returned
            // value is true once nothing remains.
            auto r = merge.batch(db, std::chrono::steady_clock::duration::zero());
            ASSERT_TRUE(r.ok()) << r.error().text;
            done = r.value();
        });
    // Each element in a batch of its own (the reads of existing records add theirs).
    EXPECT_GE(batches, 4 + 5 + 3 + 3 + 3);
    // Stopping at the cap would leave the count at exactly 100, so a smaller one shows that the
    // merge itself said it was done.
    EXPECT_LT(batches, 100);
    EXPECT_EQ(merge.report(), whole);
    EXPECT_EQ(stored(piecewise), stored(at_once));
}

// Covers two limits with different outcomes: a long source is shortened and the import goes on,
// while a list that is too long refuses the whole payload.
TEST(ImportReport, SourceCutByCharactersAndListLimits) {
    testkit::Practice practice("2026-03-04");
    struct Source {
        std::string in, out;
    };
    const std::string accented(41, 'x');
    // Forty "é" take 80 bytes in UTF-8. A cut at 40 bytes would keep 20 of them, so this input
    // tells characters from bytes, which the run of 41 "x" cannot do.
    std::string forty_e;
    for (int i = 0; i < 40; ++i) forty_e += "é";
    for (const Source& s : {Source{accented, accented.substr(0, 40)}, Source{forty_e + "é", forty_e},
                            Source{"", ""}, Source{"talvero", "talvero"}}) {
        Payload p;
        p.source = s.in;
        const ImportReport r = merged(practice, p);
        EXPECT_EQ(r.source, s.out);
        // Members not named in the initialiser keep their defaults, so this also checks that an
        // empty payload counts nothing.
        EXPECT_EQ(r, ImportReport{.source = s.out});  // zeros, no profile
    }

    // One over any limit refuses the whole file before any write; the limit itself passes.
    struct Limit {
        // A pointer to member lets one loop fill whichever list the case is about.
        std::vector<Json> Payload::*list;
        std::size_t limit;
    };
    for (const Limit& l : {Limit{&Payload::patients, 50'000}, Limit{&Payload::invoices, 200'000},
                           Limit{&Payload::templates, 2'000}, Limit{&Payload::consultations, 300'000},
                           Limit{&Payload::contacts, 20'000}}) {
        Payload p;
        // The profile is acceptable and would be taken if the merge began, so its absence
        // afterwards shows that the lengths are checked before anything is written.
        p.billing_profile = Json{{"practitioner_name", "Durand"}};
        (p.*l.list).assign(l.limit + 1, Json::object());
        practice.on_db([&](const Db& db) {
            auto r = import(db, p, practice.today);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text, kTooManyElements);
            EXPECT_FALSE(billing::get_profile(db)->practitioner_name.has_value());
        });
    }
    Payload at_limit;
    // Templates have the smallest of the five limits, which keeps this cheap. The empty objects
    // are refused one by one, and that count proves that they were read and the payload as a whole
    // was let through.
    at_limit.templates.assign(2'000, Json::object());
    EXPECT_EQ(merged(practice, at_limit).templates_refused, 2'000u);
}

// The words of a stop by the lock agree with their numbers, and the profile
// is named only when it was taken.
TEST(ImportReport, AStopByTheLockCountsWhatWasAdded) {
    ImportReport r;
    r.patients_added = 1;
    r.invoices_added = 2;
    r.templates_added = 1;
    r.contacts_added = 12;
    r.patients_known = 7;  // known and refused elements are not what was added
    r.invoices_refused = 3;
    // French uses the singular for 0 as well as 1, hence "0 consultation" beside "12 contacts". A
    // kind with nothing added is still listed, and the profile is not mentioned because its flag
    // was left false.
    EXPECT_EQ(stopped_by_lock(r),
              "L'importation s'est arrêtée car Talvero Zuvi a été verrouillé. Déjà ajoutés : 1 patient, 0 "
              "consultation, 12 contacts, 2 factures et 1 modèle. Importez de nouveau le même fichier pour ajouter le "
              "reste.");
}
