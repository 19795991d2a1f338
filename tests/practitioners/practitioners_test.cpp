// Practitioner profiles over a real encrypted database: the form reader, the
// checks with their exact messages, the store with its journal rows, the
// dates that decide whether a profile may be used, and the fee relation that
// follows a saved profile.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/db.hpp"
#include "fees/fees.hpp"
#include "db/ids.hpp"
#include "practitioners/practitioners.hpp"
#include "store_fixture.hpp"
#include "testkit.hpp"

using namespace zuvi;

namespace {

// The id of the one profile these tests never create: a fresh store already holds the titulaire.
// That is why a refused create further down leaves one practitioner and not zero, and why the
// journal helper expects this id as the actor.
const std::string T = db::TITULAIRE_ID;

// Builds the smallest form that passes validation for a collaborateur or a remplacant. Dates,
// history flags and the remaining scopes keep the defaults of the struct, so a test sets only the
// field it is about. A titulaire form cannot come from here, because validation refuses a second
// one.
PractitionerInput form(const std::string& name, const std::string& role, const std::string& initials) {
    PractitionerInput in;
    in.display_name = name;
    in.role = role;
    in.initials = initials;
    in.patients_scope = "read";
    in.agenda_scope = "none";
    in.compta_scope = "own";
    return in;
}

// An update takes the whole form, not a patch, so a test that changes one field starts from the
// saved profile. The id, the active flag, the review mark and the code marks are absent because
// other calls set them. A form field forgotten here would fall back to its default on the next
// update, without an error.
PractitionerInput form_of(const Practitioner& p) {
    PractitionerInput in;
    in.display_name = p.display_name;
    in.role = p.role;
    in.initials = p.initials;
    in.start_date = p.start_date;
    in.end_date = p.end_date;
    in.patients_scope = p.patients_scope;
    in.history_shared = p.history_shared;
    in.history_write = p.history_write;
    in.agenda_scope = p.agenda_scope;
    in.compta_scope = p.compta_scope;
    in.contacts_scope = p.contacts_scope;
    in.templates_scope = p.templates_scope;
    in.titulaire_access = p.titulaire_access;
    return in;
}

class Practitioners : public testkit::FreshStore {
protected:
    // Meant for queries that select a single integer column, so taking the first entry of the
    // first row is unambiguous. No row at all gives -1, which cannot be mistaken for a count.
    std::int64_t scalar(const std::string& sql, const std::vector<Json>& params = {}) {
        auto r = rows(sql, params);
        return r.empty() ? -1 : r.front().begin()->second.get<std::int64_t>();
    }

    // The helpers use EXPECT and not ASSERT because ASSERT returns without a value and does not
    // compile in a function that returns one. After a failure the test goes on with an empty
    // profile, so the first reported failure is the one to read. The returned record is the stored
    // one, with its name trimmed and its initials in capitals.
    Practitioner make(PractitionerInput in) {
        auto r = practitioners::create(*conn, std::move(in));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : Practitioner{};
    }
    Practitioner make(const std::string& name, const std::string& role, const std::string& initials) {
        return make(form(name, role, initials));
    }
    // A new profile starts with its rights unreviewed and is not usable until they are confirmed.
    // Use the returned record, since the one passed in still carries the old mark. The call also
    // adds a "droits relus" row, which the journal expectations must count.
    Practitioner reviewed(const Practitioner& p) {
        auto r = practitioners::confirm_rights(*conn, p.id);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : Practitioner{};
    }
    // Reads the row again through the public getter, so a test can compare what is stored with
    // what an earlier call returned.
    Practitioner fetch(const std::string& id) {
        auto r = practitioners::get(*conn, id);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : Practitioner{};
    }

    // The journal rows of one profile, oldest first, as "action:label".
    std::vector<std::string> journal_of(const std::string& id) {
        std::vector<std::string> out;
        for (const Row& r : rows("SELECT action, label, practitioner_id FROM activity_log WHERE entity = 'profil' "
                                 "AND entity_id = ?1 ORDER BY id",
                                 {id})) {
            // Each row must have been written by the titulaire, the default actor of the
            // connection. A test that switches the acting practitioner therefore has to query the
            // journal itself.
            EXPECT_EQ(r.at("practitioner_id"), T);
            out.push_back(r.at("action").get<std::string>() + ":" + r.at("label").get<std::string>());
        }
        return out;
    }

};

// ---- reading the form -----------------------------------------------------------

TEST(PractitionerForm, ReadsTheObjectAndTheArrayFormWithTheirDefaults) {
    auto obj = practitioners::read_input(Json::parse(R"({
        "display_name": "Léa Roux", "role": "remplacant", "patients_scope": "own",
        "agenda_scope": "read", "compta_scope": "none", "start_date": null, "end_date": "2026-06-30"})"));
    // Seven optional fields are left out or null in this object. A null start date reads as no
    // date, the same as an absent one, while missing initials become an empty string and missing
    // scopes take their default words.
    ASSERT_TRUE(obj.ok()) << obj.error();
    EXPECT_EQ(obj->display_name, "Léa Roux");
    EXPECT_EQ(obj->initials, "");
    EXPECT_FALSE(obj->start_date.has_value());
    EXPECT_EQ(obj->end_date, "2026-06-30");
    EXPECT_FALSE(obj->history_shared);
    EXPECT_EQ(obj->contacts_scope, "read");
    EXPECT_EQ(obj->templates_scope, "read");
    EXPECT_EQ(obj->titulaire_access, "full");

    // The array form follows the field order; trailing optional fields may be left out.
    auto arr = practitioners::read_input(
        Json::parse(R"(["Marc Dufour", "collaborateur", "md", "2026-01-05", null, "write", true, true,
                        "write", "own", "none"])"));
    // Eleven of the thirteen positions are given, so "none" lands on contacts_scope and the last
    // two, templates_scope and titulaire_access, fall back to their defaults. The initials stay
    // "md" here: the reader does not change case, validation does.
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(arr->initials, "md");
    EXPECT_EQ(arr->start_date, "2026-01-05");
    EXPECT_FALSE(arr->end_date.has_value());
    EXPECT_TRUE(arr->history_write);
    EXPECT_EQ(arr->agenda_scope, "write");
    EXPECT_EQ(arr->contacts_scope, "none");
    EXPECT_EQ(arr->templates_scope, "read");

    // Its JSON form reads back to the same form, keys in record order.
    Json j = practitioners::to_json(arr.value());
    // Collecting the keys in a vector checks their order as well as their presence. The expected
    // order is not alphabetical, so a JSON type that sorts its keys would fail here.
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"display_name", "role", "initials", "start_date", "end_date",
                                              "patients_scope", "history_shared", "history_write", "agenda_scope",
                                              "compta_scope", "contacts_scope", "templates_scope",
                                              "titulaire_access"}));
    EXPECT_TRUE(j["end_date"].is_null());
    // The null end date written by to_json must be accepted by the reader, otherwise a form could
    // not make the round trip. Comparing the two JSON values covers all thirteen fields at once.
    auto again = practitioners::read_input(j);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(practitioners::to_json(again.value()), j);
}

TEST(PractitionerForm, RefusesMalformedForms) {
    // Holds each required field except display_name. Adding a name makes a readable form, so each
    // object case built on it has one fault, and using it alone tests the missing name.
    const std::string base = R"("role": "collaborateur", "patients_scope": "read", "agenda_scope": "none", "compta_scope": "own")";
    struct Case {
        std::string json;
        std::string reason_part;
    };
    // The array cases follow positions. With six values the next fields, history_shared and
    // history_write, are optional, so the first one reported missing is agenda_scope. Fourteen
    // values are one more than the form has. In ["A", 3] the wrong type at the second position is
    // reported before the required fields that never came.
    const std::vector<Case> cases = {
        {"{" + base + "}", "missing field `display_name`"},
        {R"({"display_name": "A", "role": "collaborateur", "patients_scope": "read", "agenda_scope": "none"})",
         "missing field `compta_scope`"},
        {R"({"display_name": "A", )" + base + R"(, "kind": "x"})", "unknown field `kind`"},
        {R"({"display_name": 12, )" + base + "}", "field `display_name`: invalid type: integer `12`"},
        {R"({"display_name": "A", "initials": null, )" + base + "}", "field `initials`: invalid type: null"},
        {R"({"display_name": "A", "history_shared": 1, )" + base + "}", "field `history_shared`: invalid type"},
        {R"({"display_name": "A", "start_date": 20260101, )" + base + "}", "field `start_date`: invalid type"},
        {R"({"display_name": "A", "contacts_scope": null, )" + base + "}", "field `contacts_scope`"},
        {R"(["A", "collaborateur", "", null, null, "read"])", "missing field `agenda_scope`"},
        {R"(["A", "collaborateur", "", null, null, "read", false, false, "none", "own", "read", "read", "full", 1])",
         "invalid length 14"},
        {R"(["A", 3])", "field `role`: invalid type"},
        {R"("A")", "expected struct PractitionerInput"},
    };
    for (const auto& c : cases) {
        auto r = practitioners::read_input(Json::parse(c.json));
        ASSERT_FALSE(r.ok()) << c.json;
        // Only a part of the reason is compared, since the reader may put more text around it. The
        // JSON of the case is printed because the loop has no other label.
        EXPECT_NE(r.error().find(c.reason_part), std::string::npos) << c.json << " gave " << r.error();
    }

    // A field given twice (the parser marks the object).
    auto dup = jsonio::parse(R"({"display_name": "A", "display_name": "B", )" + base + "}");
    // This text goes through jsonio::parse because an ordinary JSON parse keeps one value for a
    // repeated key and loses the fact that there were two. The reader then refuses the mark the
    // parser left.
    ASSERT_TRUE(dup.has_value());
    auto r = practitioners::read_input(*dup);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("duplicate field"), std::string::npos) << r.error();

    // An empty name is read; validation refuses it later.
    EXPECT_TRUE(practitioners::read_input(Json::parse(R"({"display_name": "", )" + base + "}")).ok());
}

// ---- validation ------------------------------------------------------------------

TEST_F(Practitioners, RefusedFormsGiveTheirExactMessage) {
    // Deactivated on the next line but not deleted, this profile makes the "taken" cases prove
    // that uniqueness covers inactive profiles too.
    const Practitioner dd = make("Dora Dumas", "collaborateur", "DD");
    ASSERT_TRUE(practitioners::set_active(*conn, dd.id, false).ok());  // its initials stay taken
    const Practitioner other = make("Olivier Lenoir", "remplacant", "OL");
    const Practitioner titulaire = fetch(T);

    // The three ways a form reaches validation. A create has no existing profile to compare with,
    // an update of the titulaire must keep its role and empty initials, and an update of another
    // profile must not take the titulaire role or someone else's initials.
    enum class On { Create, UpdateTitulaire, UpdateOther };
    struct Case {
        std::string what;
        On on;
        // Changes a form that is valid until then, so the message can only come from the fields
        // the case touches. Where a role change would also make the initials wrong, the case
        // adjusts them too: a titulaire form gets empty initials, a collaborateur form gets "TT".
        std::function<void(PractitionerInput&)> change;
        std::string message;
    };
    // Shared by the five cases with a wrong shape: empty, one letter, five letters, an accent, a
    // digit. Initials of a good shape that belong to another profile get a different message.
    const std::string initials_shape =
        "Champ « Initiales » : 2 à 4 lettres sans accent (elles forment la série de factures AAAA-XX-NNNNNN).";
    // Several cases pin the order of the checks. In "end too long before start is checked" the
    // start has month 13 but 10 characters, and the end has 11 characters: the answer names the
    // end, so both lengths are checked before either date is parsed. The scope of 41 letters gives
    // the length message and not "valeur non permise". The last case has four bad fields and only
    // the name is reported.
    const std::vector<Case> cases = {
        {"empty name", On::Create, [](auto& in) { in.display_name = "   "; }, "Champ « Nom » : obligatoire."},
        {"121 chars", On::Create, [](auto& in) { in.display_name = std::string(121, 'a'); },
         "Champ « Nom » : 120 caractères au plus."},
        {"control char", On::Create, [](auto& in) { in.display_name = "Léa\nRoux"; },
         "Champ « Nom » : caractère non autorisé."},
        {"no role", On::Create, [](auto& in) { in.role = " "; }, "Champ « Rôle » : obligatoire."},
        {"role in capitals", On::Create, [](auto& in) { in.role = "Collaborateur"; },
         "Champ « Rôle » : valeur non permise."},
        {"second titulaire", On::Create, [](auto& in) { in.role = "titulaire"; in.initials = ""; },
         "Champ « Rôle » : il n'y a qu'un titulaire."},
        {"other becomes titulaire", On::UpdateOther, [](auto& in) { in.role = "titulaire"; in.initials = ""; },
         "Champ « Rôle » : il n'y a qu'un titulaire."},
        {"titulaire changes role", On::UpdateTitulaire, [](auto& in) { in.role = "collaborateur"; in.initials = "TT"; },
         "Champ « Rôle » : le titulaire ne change pas de rôle."},
        {"titulaire with initials", On::UpdateTitulaire, [](auto& in) { in.initials = " t "; },
         "Champ « Initiales » : le titulaire n'en a pas : sa série reste AAAA-NNNNNN."},
        {"no initials", On::Create, [](auto& in) { in.initials = ""; }, initials_shape},
        {"one letter", On::Create, [](auto& in) { in.initials = "A"; }, initials_shape},
        {"five letters", On::Create, [](auto& in) { in.initials = "ABCDE"; }, initials_shape},
        {"accented", On::Create, [](auto& in) { in.initials = "ÉA"; }, initials_shape},
        {"digit", On::Create, [](auto& in) { in.initials = "A1"; }, initials_shape},
        {"taken, lower case", On::Create, [](auto& in) { in.initials = " dd "; },
         "Champ « Initiales » : déjà prises par un autre profil."},
        {"taken, on update", On::UpdateOther, [](auto& in) { in.initials = "DD"; },
         "Champ « Initiales » : déjà prises par un autre profil."},
        {"start 30 February", On::Create, [](auto& in) { in.start_date = "2026-02-30"; },
         "Champ « Début » : date attendue au format AAAA-MM-JJ."},
        {"start of 11 chars", On::Create, [](auto& in) { in.start_date = "2026-02-011"; },
         "Champ « Début » : 10 caractères au plus."},
        {"end not a date", On::Create, [](auto& in) { in.end_date = "31/12/2026"; },
         "Champ « Fin » : date attendue au format AAAA-MM-JJ."},
        {"end too long before start is checked", On::Create,
         [](auto& in) { in.start_date = "2026-13-01"; in.end_date = "2026-01-011"; },
         "Champ « Fin » : 10 caractères au plus."},
        {"end before start", On::Create, [](auto& in) { in.start_date = "2026-03-02"; in.end_date = "2026-03-01"; },
         "Champ « Fin » : antérieure au début."},
        {"patients scope", On::Create, [](auto& in) { in.patients_scope = "Write"; },
         "Champ « Droit sur les dossiers » : valeur non permise."},
        {"agenda scope", On::Create, [](auto& in) { in.agenda_scope = "own"; },
         "Champ « Droit sur l'agenda » : valeur non permise."},
        {"compta scope", On::Create, [](auto& in) { in.compta_scope = "read"; },
         "Champ « Droit sur la comptabilité » : valeur non permise."},
        {"contacts scope", On::Create, [](auto& in) { in.contacts_scope = "all"; },
         "Champ « Droit sur les contacts » : valeur non permise."},
        {"templates scope", On::Create, [](auto& in) { in.templates_scope = std::string(41, 'r'); },
         "Champ « Droit sur les modèles » : 40 caractères au plus."},
        {"first failing field only", On::Create,
         [](auto& in) { in.display_name = ""; in.role = "x"; in.initials = ""; in.end_date = "x"; },
         "Champ « Nom » : obligatoire."},
    };

    // Taken after the setup, which has itself written profiles and journal rows. The loop must
    // leave both counts where they are now.
    const std::int64_t profiles = scalar("SELECT count(*) FROM practitioners");
    const std::int64_t journal = scalar("SELECT count(*) FROM activity_log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also the starting form for updates of the other profile. It has free initials and
        // another name, so such an update would succeed if the case did not spoil it.
        PractitionerInput in = form("Élise Morel", "collaborateur", "EM");
        // The titulaire needs its own form: the collaborateur form above would be refused for its
        // role before the check under test is reached.
        if (c.on == On::UpdateTitulaire) in = form_of(titulaire);
        c.change(in);
        DomainResult<Practitioner> r = c.on == On::Create           ? practitioners::create(*conn, in)
                                       : c.on == On::UpdateTitulaire ? practitioners::update(*conn, T, in)
                                                                     : practitioners::update(*conn, other.id, in);
        ASSERT_FALSE(r.ok());
        // The kind is checked along with the text, since it tells a refused form apart from an
        // unknown profile or a database failure.
        EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid);
        EXPECT_EQ(r.error().text, c.message);
    }
    // Refused forms write nothing.
    EXPECT_EQ(scalar("SELECT count(*) FROM practitioners"), profiles);
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), journal);
    // The update cases carried the name "Élise Morel", so one that slipped through would show here
    // as a rename, which the row counts cannot detect.
    EXPECT_EQ(fetch(other.id).display_name, "Olivier Lenoir");
}

TEST_F(Practitioners, ValidationNormalisesTheForm) {
    // Spaces around values are removed, scopes left blank take their default words, and initials
    // come back in capitals. The assertions read the returned form, because validation hands back
    // a corrected copy to be stored.
    PractitionerInput in = form("  Léa Roux ", "remplacant", " ab ");
    in.start_date = " 2026-03-01 ";
    // An end equal to the start is allowed, which makes a profile of one day. The refused case in
    // the previous test ends one day before its start.
    in.end_date = "2026-03-01";  // same day as the start
    in.patients_scope = "";
    in.agenda_scope = " ";
    in.compta_scope = "";
    in.contacts_scope = "";
    in.templates_scope = " write ";
    in.titulaire_access = "restricted";
    // Writing to the history needs the history to be shared. With history_shared false the true
    // value on the next line is cleared and not refused, so a test that wants history_write must
    // set both.
    in.history_shared = false;
    in.history_write = true;
    auto r = practitioners::validate_input(*conn, in, nullptr);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->display_name, "Léa Roux");
    EXPECT_EQ(r->initials, "AB");
    EXPECT_EQ(r->start_date, "2026-03-01");
    EXPECT_EQ(r->end_date, "2026-03-01");
    EXPECT_EQ(r->patients_scope, "read");
    EXPECT_EQ(r->agenda_scope, "none");
    EXPECT_EQ(r->compta_scope, "own");
    EXPECT_EQ(r->contacts_scope, "read");
    EXPECT_EQ(r->templates_scope, "write");
    // The form asked for "restricted", a value that is replaced by "full" for this remplacant
    // without an error.
    EXPECT_EQ(r->titulaire_access, "full");
    EXPECT_FALSE(r->history_write);

    // A sharp s upper-cases to two letters and passes.
    auto ss = practitioners::validate_input(*conn, form("Jörg Strauß", "collaborateur", "ß"), nullptr);
    // The form holds one character, which the two-letter minimum would refuse as typed. It passes
    // because the shape is checked after the change to capitals, on "SS".
    ASSERT_TRUE(ss.ok()) << ss.error().text;
    EXPECT_EQ(ss->initials, "SS");

    // The titulaire's initials made of spaces are stored empty.
    PractitionerInput tit = form_of(fetch(T));
    tit.initials = "   ";
    // A null existing profile means a create. The same form is then validated with the titulaire
    // passed in, which is the only difference between the refusal and the success below.
    auto t = practitioners::validate_input(*conn, tit, nullptr);
    ASSERT_FALSE(t.ok());  // without the existing profile it is a second titulaire
    const Practitioner titulaire = fetch(T);
    t = practitioners::validate_input(*conn, tit, &titulaire);
    ASSERT_TRUE(t.ok()) << t.error().text;
    EXPECT_EQ(t->initials, "");

    // A profile keeps its own initials on update, typed in lower case.
    const Practitioner md = make("Marc Dufour", "collaborateur", "MD");
    // The typed "md" becomes "MD", which is already in the database. The search for taken initials
    // has to leave out the profile being updated, or no profile could be saved again with its own
    // initials.
    PractitionerInput same = form_of(md);
    same.initials = "md";
    EXPECT_TRUE(practitioners::validate_input(*conn, same, &md).ok());
}

// ---- the store -----------------------------------------------------------------

TEST_F(Practitioners, CreateWritesTheProfileItsBillingProfileAndOneJournalRow) {
    PractitionerInput in = form(" Léa Roux ", "remplacant", "lr");
    in.start_date = "2026-03-01";
    in.patients_scope = "own";
    // Set together with history_write, which validation would otherwise clear. The check that
    // history_write is true on the stored profile depends on it.
    in.history_shared = true;
    in.history_write = true;
    const Practitioner p = make(in);

    // The returned profile carries both sides of the write: a generated id, and the cleaned values
    // (" Léa Roux " without its spaces, "lr" as "LR").
    EXPECT_TRUE(ids::is_well_formed(p.id));
    EXPECT_EQ(p.display_name, "Léa Roux");
    EXPECT_EQ(p.role, "remplacant");
    EXPECT_EQ(p.initials, "LR");
    EXPECT_EQ(p.start_date, "2026-03-01");
    EXPECT_FALSE(p.end_date.has_value());
    EXPECT_EQ(p.patients_scope, "own");
    EXPECT_TRUE(p.history_write);
    EXPECT_EQ(p.titulaire_access, "full");
    // A new profile: active, rights to review, no code slot yet.
    EXPECT_TRUE(p.active);
    EXPECT_FALSE(p.rights_reviewed);
    EXPECT_FALSE(p.has_pin);
    EXPECT_FALSE(p.must_change_code);

    // The billing profile is created in the same call and takes the cleaned name. Other code can
    // thus expect one row for each practitioner made through create.
    auto billing = rows("SELECT practitioner_name, mentions FROM billing_profile WHERE practitioner_id = ?1", {p.id});
    ASSERT_EQ(billing.size(), 1u);
    EXPECT_EQ(billing[0]["practitioner_name"], "Léa Roux");
    // Two rows are inserted in two tables, yet the journal has a single entry for the profile,
    // labelled with the cleaned name.
    EXPECT_EQ(journal_of(p.id), std::vector<std::string>{"créé:Léa Roux"});

    // The JSON form: 18 keys in record order, absent dates as null.
    Json j = practitioners::to_json(p);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "display_name", "role", "initials", "active", "start_date",
                                              "end_date", "patients_scope", "history_shared", "history_write",
                                              "agenda_scope", "compta_scope", "contacts_scope", "templates_scope",
                                              "titulaire_access", "rights_reviewed", "has_pin",
                                              "must_change_code"}));
    EXPECT_TRUE(j["end_date"].is_null());
    EXPECT_EQ(j["active"], true);
}

TEST_F(Practitioners, CreateWritesNothingWhenTheBillingProfileCannotBeWritten) {
    // Stands for any failure of the second insert.
    exec("CREATE TEMP TRIGGER refuse_billing BEFORE INSERT ON billing_profile "
         "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    // The trigger aborts the insert that follows the one into practitioners, so the profile row
    // exists for a moment inside the transaction. The count of 1 below is the titulaire alone,
    // which shows that this row was rolled back.
    auto r = practitioners::create(*conn, form("Léa Roux", "remplacant", "LR"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    // The SQLite message is kept inside the error text, so the cause raised by the trigger can be
    // recognised by the caller.
    EXPECT_NE(r.error().text.find("disque plein"), std::string::npos) << r.error().text;
    EXPECT_EQ(scalar("SELECT count(*) FROM practitioners"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log"), 0);
    // sqlite3_get_autocommit returns 1 only outside a transaction. A BEGIN left open would draw
    // later writes on this connection into a transaction nobody commits.
    EXPECT_EQ(sqlite3_get_autocommit(conn->conn()), 1);  // no transaction left open

    // The initials were not taken by a half-written profile.
    exec("DROP TRIGGER refuse_billing");
    // Uses the same initials on purpose: a leftover row with "LR" would turn this create into an
    // "already taken" refusal.
    EXPECT_TRUE(practitioners::create(*conn, form("Léa Roux", "remplacant", "LR")).ok());
}

TEST_F(Practitioners, GetAndListFindProfilesByExactIdAndInOrder) {
    // Created in the order bob, Alice, claire, so a list in order of creation would fail. The name
    // given to the titulaire sorts last, so its first place in the list can only come from its
    // role.
    const Practitioner bob = make("bob", "collaborateur", "BO");
    make("Alice", "remplacant", "AL");
    make("claire", "collaborateur", "CL");
    PractitionerInput tit = form_of(fetch(T));
    tit.display_name = "Zoé Titulaire";
    ASSERT_TRUE(practitioners::update(*conn, T, tit).ok());

    auto all = practitioners::list(*conn);
    ASSERT_TRUE(all.ok()) << all.error().text;
    std::vector<std::string> names;
    for (const auto& p : all.value()) names.push_back(p.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zoé Titulaire", "Alice", "bob", "claire"}));

    EXPECT_EQ(fetch(T).role, "titulaire");
    EXPECT_EQ(fetch(bob.id).initials, "BO");
    std::string upper = bob.id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same id in capitals, cut to 35 characters, empty, and a well-formed id that no row has.
    // All four give NotFound: a malformed id gets no error of its own, and matching neither
    // ignores case nor accepts a prefix.
    for (const std::string& id : {upper, bob.id.substr(0, 35), std::string(), ids::new_id()}) {
        auto r = practitioners::get(*conn, id);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error().kind, DomainError::Kind::NotFound) << id;
    }
}

TEST_F(Practitioners, UpdateClearsTheReviewOnlyWhenRightsChange) {
    PractitionerInput in = form("Marc Dufour", "collaborateur", "MD");
    // Needed for the later step that turns history_write on. Without the sharing, validation would
    // clear that flag, no right would change and the review would stay.
    in.history_shared = true;
    Practitioner md = reviewed(make(in));
    ASSERT_TRUE(md.rights_reviewed);

    // Names, initials and dates are not rights.
    in.display_name = "Marc Dufour-Lenoir";
    in.initials = "MDL";
    in.start_date = "2026-01-01";
    in.end_date = "2026-12-31";
    // The form is saved whole, so update has to compare its rights with the stored ones. Only the
    // name, the initials and the two dates differ here, and the review survives.
    auto r = practitioners::update(*conn, md.id, in);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(r->rights_reviewed);
    EXPECT_EQ(r->display_name, "Marc Dufour-Lenoir");
    EXPECT_EQ(r->initials, "MDL");
    EXPECT_EQ(r->end_date, "2026-12-31");

    // One right, even history_write alone, needs a new review.
    in.history_write = true;
    r = practitioners::update(*conn, md.id, in);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(r->history_write);
    // The update both stores the new right and withdraws the confirmation in one call, so the
    // profile cannot be used with rights nobody has reviewed.
    EXPECT_FALSE(r->rights_reviewed);

    // The same kind of change never drops the titulaire's review.
    PractitionerInput tit = form_of(fetch(T));
    tit.agenda_scope = "read";
    // An agenda scope is a right like the others, so for another profile this would clear the
    // mark. For the titulaire the change is stored and the mark is kept.
    r = practitioners::update(*conn, T, tit);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->agenda_scope, "read");
    EXPECT_TRUE(r->rights_reviewed);

    // An update changing nothing still writes its journal row.
    r = practitioners::update(*conn, md.id, in);
    ASSERT_TRUE(r.ok()) << r.error().text;
    // Each label is the name at the time of writing: the first two rows keep "Marc Dufour" after
    // the rename. The three "modifié" rows are the rename, the change of right and the save that
    // changed nothing.
    EXPECT_EQ(journal_of(md.id),
              (std::vector<std::string>{"créé:Marc Dufour", "droits relus:Marc Dufour", "modifié:Marc Dufour-Lenoir",
                                        "modifié:Marc Dufour-Lenoir", "modifié:Marc Dufour-Lenoir"}));

    // The form holds the initials "MDL", which now belong to an existing profile. The answer is
    // still NotFound, so the profile is looked up before the form is checked.
    auto missing = practitioners::update(*conn, ids::new_id(), in);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, DomainError::Kind::NotFound);
}

TEST_F(Practitioners, ActivationReviewAndCodeMarks) {
    const Practitioner lr = reviewed(make("Léa Roux", "remplacant", "LR"));

    // Only turning the titulaire off is refused. Turning it on is accepted even though it is
    // active already, and that call is journalled like any other.
    auto off = practitioners::set_active(*conn, T, false);
    ASSERT_FALSE(off.ok());
    EXPECT_EQ(off.error().text, "Champ « Profil » : le titulaire ne se désactive pas.");
    auto on = practitioners::set_active(*conn, T, true);
    ASSERT_TRUE(on.ok()) << on.error().text;
    EXPECT_TRUE(on->active);

    auto r = practitioners::set_active(*conn, lr.id, false);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_FALSE(r->active);
    r = practitioners::set_active(*conn, lr.id, true);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(r->active);
    EXPECT_TRUE(r->rights_reviewed);  // reactivation keeps the review
    r = practitioners::confirm_rights(*conn, lr.id);  // already reviewed: journals again
    ASSERT_TRUE(r.ok()) << r.error().text;

    // The flag says whether the code must be changed at next use. Both calls leave has_pin true,
    // so passing false ends the obligation and does not remove the code.
    ASSERT_TRUE(practitioners::mark_code_reset(*conn, lr.id, true).ok());
    Practitioner p = fetch(lr.id);
    EXPECT_TRUE(p.has_pin);
    EXPECT_TRUE(p.must_change_code);
    ASSERT_TRUE(practitioners::mark_code_reset(*conn, lr.id, false).ok());
    p = fetch(lr.id);
    EXPECT_TRUE(p.has_pin);
    EXPECT_FALSE(p.must_change_code);

    // Five rows for seven successful calls: the two code marks add nothing to this profile's
    // journal. The second "droits relus" shows that confirming again is not skipped.
    EXPECT_EQ(journal_of(lr.id),
              (std::vector<std::string>{"créé:Léa Roux", "droits relus:Léa Roux", "désactivé:Léa Roux",
                                        "réactivé:Léa Roux", "droits relus:Léa Roux"}));
    // The titulaire's activation; the refused deactivation wrote nothing.
    EXPECT_EQ(journal_of(T), std::vector<std::string>{"réactivé:" + fetch(T).display_name});

    const std::string nobody = ids::new_id();
    // A generic lambda, so one check serves results of different value types.
    auto not_found = [](const auto& r) { return !r.ok() && r.error().kind == DomainError::Kind::NotFound; };
    EXPECT_TRUE(not_found(practitioners::set_active(*conn, nobody, true)));
    EXPECT_TRUE(not_found(practitioners::confirm_rights(*conn, nobody)));
    EXPECT_TRUE(not_found(practitioners::mark_code_reset(*conn, nobody, true)));
    // Counts by entity id alone, whatever the entity, so no kind of journal row may mention an id
    // that was not found.
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log WHERE entity_id = ?1", {nobody}), 0);
}

TEST_F(Practitioners, UsableOnlyWhenActiveReviewedAndWithinItsDates) {
    // Built by hand and never stored, because is_usable_on works from the record and the day it is
    // given. The loop replaces both flags and both dates for each case.
    Practitioner p;
    p.role = "collaborateur";
    p.active = true;
    p.rights_reviewed = true;
    p.start_date = "2026-03-01";
    p.end_date = "2026-03-31";
    struct Case {
        bool active, reviewed;
        std::optional<std::string> start, end;
        std::string day;
        bool usable;
    };
    // Both ends are included: 1 and 31 March are usable, 28 February and 1 April are not. A
    // missing date leaves that side open, however far the day is. The last two cases have no
    // dates, so the refusal comes from the single flag that is false.
    const std::vector<Case> cases = {
        {true, true, "2026-03-01", "2026-03-31", "2026-03-01", true},   // start day
        {true, true, "2026-03-01", "2026-03-31", "2026-03-31", true},   // end day
        {true, true, "2026-03-01", "2026-03-31", "2026-02-28", false},  // day before the start
        {true, true, "2026-03-01", "2026-03-31", "2026-04-01", false},  // day after the end
        {true, true, std::nullopt, std::nullopt, "2199-12-31", true},
        {true, true, std::nullopt, "2026-03-31", "1999-01-01", true},
        {true, false, std::nullopt, std::nullopt, "2026-03-10", false},  // rights not reviewed
        {false, true, std::nullopt, std::nullopt, "2026-03-10", false},  // inactive
    };
    for (const auto& c : cases) {
        p.active = c.active;
        p.rights_reviewed = c.reviewed;
        p.start_date = c.start;
        p.end_date = c.end;
        EXPECT_EQ(practitioners::is_usable_on(p, c.day), c.usable)
            << c.day << " active=" << c.active << " reviewed=" << c.reviewed;
    }
}

TEST_F(Practitioners, ClosingSoonListsUsableProfilesEndingWithinAWeek) {
    // Makes a collaborateur with the given dates and confirms its rights unless told otherwise.
    // Each call needs initials of its own, since they must be unique even among inactive profiles.
    auto with_dates = [&](const std::string& name, const std::string& initials, std::optional<std::string> start,
                          std::optional<std::string> end, bool review = true) {
        PractitionerInput in = form(name, "collaborateur", initials);
        in.start_date = std::move(start);
        in.end_date = std::move(end);
        Practitioner p = make(in);
        return review ? reviewed(p) : p;
    };
    // Seen from 10 March 2026, this one ends the same day with 0 days left and "Semaine" ends on
    // the 17th with 7, the last value listed. "Huit jours" is one day too far and "Finie" ended
    // the day before. "Pas commencée" ends in time but starts on the 11th, so it is not yet
    // usable.
    const Practitioner today = with_dates("Aujourd'hui", "AJ", std::nullopt, "2026-03-10");
    const Practitioner week = with_dates("Semaine", "SE", "2026-01-01", "2026-03-17");
    with_dates("Huit jours", "HJ", std::nullopt, "2026-03-18");
    with_dates("Finie", "FI", std::nullopt, "2026-03-09");
    with_dates("Sans fin", "SF", std::nullopt, std::nullopt);
    with_dates("Pas relue", "PR", std::nullopt, "2026-03-12", false);
    with_dates("Pas commencée", "PC", "2026-03-11", "2026-03-12");
    // Reviewed first and then deactivated, so the active flag is the only reason it is left out.
    const Practitioner off = with_dates("Inactive", "IN", std::nullopt, "2026-03-12");
    ASSERT_TRUE(practitioners::set_active(*conn, off.id, false).ok());
    // Shares its end date with Zed and is created before it. Zed still comes first in the result,
    // because equal dates are ordered by name and a capital Z sorts before a small b.
    const Practitioner bob = with_dates("bob", "BB", std::nullopt, "2026-03-12");
    const Practitioner zed = with_dates("Zed", "ZZ", std::nullopt, "2026-03-12");
    // The titulaire is never listed, whatever its dates.
    PractitionerInput tit = form_of(fetch(T));
    // One day after the reference day, well within the week, so only its role keeps the titulaire
    // off the list.
    tit.end_date = "2026-03-11";
    ASSERT_TRUE(practitioners::update(*conn, T, tit).ok());

    auto r = practitioners::closing_soon(*conn, "2026-03-10");
    ASSERT_TRUE(r.ok()) << r.error().text;
    std::vector<std::string> got;
    for (const auto& c : r.value()) got.push_back(c.display_name + ":" + std::to_string(c.days_left));
    // The soonest end comes first. The days left are part of the compared text, so the order and
    // the numbers are checked together.
    EXPECT_EQ(got, (std::vector<std::string>{"Aujourd'hui:0", "Zed:2", "bob:2", "Semaine:7"}));
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ(r->at(0).id, today.id);
    EXPECT_EQ(r->at(1).id, zed.id);
    EXPECT_EQ(r->at(3).end_date, "2026-03-17");
    EXPECT_EQ(practitioners::to_json(r->at(3)),
              Json({{"id", week.id}, {"display_name", "Semaine"}, {"end_date", "2026-03-17"}, {"days_left", 7}}));
    (void)bob;

    // Whole days across a leap day and across the turn of the year.
    with_dates("Bissextile", "BI", std::nullopt, "2028-03-02");
    with_dates("Nouvel an", "NA", std::nullopt, "2029-01-04");
    // From 26 February 2028 there are three days to the 29th and two more to 2 March, hence 5; a
    // count without the leap day would give 4. Only one profile is listed because the earlier ones
    // ended in 2026 and "Nouvel an" ends ten months later.
    auto leap = practitioners::closing_soon(*conn, "2028-02-26");
    ASSERT_TRUE(leap.ok());
    ASSERT_EQ(leap->size(), 1u);
    EXPECT_EQ(leap->front().display_name, "Bissextile");
    EXPECT_EQ(leap->front().days_left, 5);
    // Three days to 31 December and four more to 4 January make 7, again the last value listed.
    auto turn = practitioners::closing_soon(*conn, "2028-12-28");
    ASSERT_TRUE(turn.ok());
    ASSERT_EQ(turn->size(), 1u);
    EXPECT_EQ(turn->front().display_name, "Nouvel an");
    EXPECT_EQ(turn->front().days_left, 7);
}

TEST_F(Practitioners, SetActingPractitionerOnlyForAnExistingProfile) {
    const Practitioner lr = make("Léa Roux", "remplacant", "LR");
    // An unknown id is refused with false and not with an error, and the connection keeps the
    // actor it had.
    EXPECT_FALSE(db::set_acting_practitioner(*conn, ids::new_id()));
    EXPECT_EQ(conn->acting_practitioner(), T);
    EXPECT_TRUE(db::set_acting_practitioner(*conn, lr.id));
    EXPECT_EQ(conn->acting_practitioner(), lr.id);

    // Journal rows now carry the new actor.
    ASSERT_TRUE(practitioners::confirm_rights(*conn, lr.id).ok());
    // Queried directly because the journal helper expects the titulaire as the actor. The
    // profile's "créé" row was written before the switch and still names the titulaire.
    EXPECT_EQ(scalar("SELECT count(*) FROM activity_log WHERE practitioner_id = ?1 AND action = 'droits relus'",
                     {lr.id}),
              1);
}

// ---- the fee relation that follows the profile ------------------------------------------

class FeeRelationSync : public Practitioners {
protected:
    // A relation with terms the sync must never touch.
    std::string add_relation(const std::string& practitioner, const std::string& kind, const std::string& collects,
                             const std::string& start, const std::optional<std::string>& end,
                             const std::string& vat) {
        // Written with plain SQL, so a test can give a relation dates and terms that differ from
        // the profile's and then see which of them a save brings into line.
        const std::string id = ids::new_id();
        exec("INSERT INTO fee_relations (id, practitioner_id, kind, collects, start_date, end_date, periodicity, "
             "percent_bp, fixed_cents, per_consult_cents, amount_mode, vat_qualification) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'quarterly', 2500, 10000, 300, 'ttc', ?7)",
             {id, practitioner, kind, collects, start, end ? Json(*end) : Json(nullptr), vat});
        return id;
    }
    Row relation(const std::string& id) {
        auto r = rows("SELECT * FROM fee_relations WHERE id = ?1", {id});
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Row{} : r.front();
    }
    // These are the five values fixed in the insert above and not passed by the caller. The two
    // places must change together.
    void expect_formula_kept(const Row& r) {
        EXPECT_EQ(r.at("periodicity"), "quarterly");
        EXPECT_EQ(r.at("percent_bp"), 2500);
        EXPECT_EQ(r.at("fixed_cents"), 10000);
        EXPECT_EQ(r.at("per_consult_cents"), 300);
        EXPECT_EQ(r.at("amount_mode"), "ttc");
    }
    // Tests call this and then read the relation. The sync runs inside the update, so nothing has
    // to be called in between.
    Practitioner save(const std::string& id, const PractitionerInput& in) {
        auto r = practitioners::update(*conn, id, in);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : Practitioner{};
    }
};

TEST_F(FeeRelationSync, ProfileWithoutRelationTouchesNothing) {
    const Practitioner md = make("Marc Dufour", "collaborateur", "MD");
    PractitionerInput in = form_of(md);
    in.end_date = "2026-12-31";
    save(md.id, in);
    // The sync adjusts a relation that exists and never creates one, even when the profile gains
    // an end date.
    EXPECT_EQ(scalar("SELECT count(*) FROM fee_relations"), 0);
    EXPECT_TRUE(fees::sync_relation_with_practitioner(*conn, md.id).ok());
    // Finding no relation counts as success, also for text that is not an id. An error here would
    // make an update fail for a profile that simply has no fee relation.
    EXPECT_TRUE(fees::sync_relation_with_practitioner(*conn, "pas un id").ok());
}

TEST_F(FeeRelationSync, ReplacementFollowsTheDatesAndKeepsItsOwnTerms) {
    PractitionerInput in = form("Léa Roux", "remplacant", "LR");
    in.start_date = "2026-03-01";
    const Practitioner lr = make(in);
    // Starts a month before the profile, on 1 February against 1 March, so the save has a start
    // date to correct as well as an end date to fill in.
    const std::string rel = add_relation(lr.id, "remplacement", "titulaire", "2026-02-01", std::nullopt, "occasionnel");

    in.end_date = "2026-06-30";
    save(lr.id, in);
    Row r = relation(rel);
    EXPECT_EQ(r.at("kind"), "remplacement");
    EXPECT_EQ(r.at("start_date"), "2026-03-01");
    EXPECT_EQ(r.at("end_date"), "2026-06-30");
    // The role still matches the kind of the relation, so who collects and the VAT qualification
    // stay as entered. Only the dates follow the profile.
    EXPECT_EQ(r.at("collects"), "titulaire");
    EXPECT_EQ(r.at("vat_qualification"), "occasionnel");
    expect_formula_kept(r);

    // Clearing the end date reopens it; without a start date the relation keeps its own.
    in.end_date.reset();
    in.start_date.reset();
    save(lr.id, in);
    r = relation(rel);
    EXPECT_TRUE(r.at("end_date").is_null());
    // The value left by the previous save, not the 1 February the relation began with. A profile
    // without a start gives the sync nothing to write there, whereas a missing end is written as
    // null.
    EXPECT_EQ(r.at("start_date"), "2026-03-01");
}

TEST_F(FeeRelationSync, BecomingACollaboratorTurnsTheRelationIntoACollaboration) {
    PractitionerInput in = form("Léa Roux", "remplacant", "LR");
    in.start_date = "2026-03-01";
    const Practitioner lr = make(in);
    // Finished before the newer one begins, and with another VAT qualification, so any change to
    // it by the sync would be visible.
    const std::string older = add_relation(lr.id, "remplacement", "titulaire", "2025-01-01", "2025-12-31",
                                           "non_occasionnel");
    const std::string newest = add_relation(lr.id, "remplacement", "titulaire", "2026-03-01", std::nullopt,
                                            "occasionnel");

    in.role = "collaborateur";
    // Saving the new role changes three terms together: the kind, who collects, and the VAT
    // qualification, which goes back to "a_verifier" because the old answer was given for a
    // replacement. The amounts and the periodicity are kept.
    save(lr.id, in);
    Row r = relation(newest);
    EXPECT_EQ(r.at("kind"), "collaboration");
    EXPECT_EQ(r.at("collects"), "praticien");
    EXPECT_EQ(r.at("vat_qualification"), "a_verifier");
    expect_formula_kept(r);
    // Only the newest relation follows the profile.
    Row o = relation(older);
    EXPECT_EQ(o.at("kind"), "remplacement");
    EXPECT_EQ(o.at("start_date"), "2025-01-01");
    EXPECT_EQ(o.at("end_date"), "2025-12-31");
}

TEST_F(FeeRelationSync, ProfilesThatCannotCarryARelationLeaveItUnchanged) {
    // A titulaire profile yields no terms.
    const std::string tit_rel = add_relation(T, "collaboration", "praticien", "2026-01-01", std::nullopt, "a_verifier");
    // The new dates would be valid for a relation starting on 1 January. The save stores them on
    // the profile and leaves the relation alone, so the role alone stops the sync.
    PractitionerInput tit = form_of(fetch(T));
    tit.start_date = "2026-05-01";
    tit.end_date = "2026-12-31";
    Practitioner saved = save(T, tit);
    EXPECT_EQ(saved.start_date, "2026-05-01");
    Row r = relation(tit_rel);
    EXPECT_EQ(r.at("start_date"), "2026-01-01");
    EXPECT_TRUE(r.at("end_date").is_null());

    // A profile end before the relation's start (the profile has no start of its own).
    PractitionerInput in = form("Léa Roux", "remplacant", "LR");
    // This profile has no start date, so its end is compared with the relation's own start. With
    // 28 February against 1 March the sync would produce a relation ending before it begins, so it
    // changes nothing, and the earlier end of 30 September remains.
    const Practitioner lr = make(in);
    const std::string rel = add_relation(lr.id, "remplacement", "titulaire", "2026-03-01", "2026-09-30", "occasionnel");
    in.end_date = "2026-02-28";
    // The save itself succeeds. A relation that cannot follow is no reason to refuse the profile,
    // so the two end dates may differ afterwards.
    saved = save(lr.id, in);
    EXPECT_EQ(saved.end_date, "2026-02-28");
    r = relation(rel);
    EXPECT_EQ(r.at("start_date"), "2026-03-01");
    EXPECT_EQ(r.at("end_date"), "2026-09-30");
    // An end equal to the start is accepted.
    in.end_date = "2026-03-01";
    save(lr.id, in);
    EXPECT_EQ(relation(rel).at("end_date"), "2026-03-01");
    // One creation and two saves. The skipped sync neither suppresses the journal row of its save
    // nor adds one under the profile.
    EXPECT_EQ(journal_of(lr.id).size(), 3u);
}

TEST_F(FeeRelationSync, AFailedRelationWriteLeavesTheProfileAsItWas) {
    PractitionerInput in = form("Léa Roux", "remplacant", "LR");
    in.history_shared = true;
    // Reviewed before the failing save, so the test can tell whether the loss of the review was
    // undone with the rest.
    const Practitioner lr = reviewed(make(in));
    const std::string rel = add_relation(lr.id, "remplacement", "titulaire", "2026-03-01", std::nullopt, "occasionnel");
    // Stands for any failure of the relation's update.
    exec("CREATE TEMP TRIGGER refuse_relation BEFORE UPDATE ON fee_relations "
         "BEGIN SELECT RAISE(ABORT, 'relation verrouillée'); END");

    // Touches each thing the update writes: the name and end date on the profile, the review mark
    // through history_write, and the kind of the relation through the role. A part committed too
    // early would show in one of the checks below.
    PractitionerInput changed = in;
    changed.display_name = "Léa Roux-Martin";
    changed.role = "collaborateur";
    changed.history_write = true;  // a change of rights
    changed.end_date = "2026-12-31";
    // The form is valid, so the failure comes from the relation's row. The profile, the relation
    // and the journal row share one transaction, and the whole of it is given up.
    auto r = practitioners::update(*conn, lr.id, changed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    EXPECT_NE(r.error().text.find("relation verrouillée"), std::string::npos) << r.error().text;
    EXPECT_EQ(sqlite3_get_autocommit(conn->conn()), 1);

    // Read again from the database, because the failed call returns no profile to inspect.
    const Practitioner after = fetch(lr.id);
    EXPECT_EQ(after.display_name, "Léa Roux");
    EXPECT_EQ(after.role, "remplacant");
    EXPECT_FALSE(after.history_write);
    EXPECT_TRUE(after.rights_reviewed);
    EXPECT_FALSE(after.end_date.has_value());
    EXPECT_EQ(relation(rel).at("kind"), "remplacement");
    EXPECT_EQ(journal_of(lr.id), (std::vector<std::string>{"créé:Léa Roux", "droits relus:Léa Roux"}));

    // Once the relation can be written again the same save goes through.
    exec("DROP TRIGGER refuse_relation");
    // The same form is sent unchanged, which shows that the trigger was the only obstacle. This
    // time the new right clears the review, and the relation takes both its new kind and the end
    // date.
    Practitioner saved = save(lr.id, changed);
    EXPECT_EQ(saved.display_name, "Léa Roux-Martin");
    EXPECT_FALSE(saved.rights_reviewed);
    EXPECT_EQ(relation(rel).at("kind"), "collaboration");
    EXPECT_EQ(relation(rel).at("end_date"), "2026-12-31");
}

}  // namespace
