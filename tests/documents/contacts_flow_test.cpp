// The address book through the real host: the form and its checks, the
// RPPS number once per book, the books of practitioners with the rights
// "none", "read" and "write", and the search (case folded with the full
// Unicode rules on both sides, "%", "_" and "\" matched literally).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books_host.hpp"

using namespace zuvi;
using testkit::BooksHost;
using testkit::code_of;

namespace {

const std::string kTitulaire = BooksHost::kTitulaireId;
// The one answer to a form that cannot be read at all, as opposed to a field with a bad value. A
// phone sent as the number 478 gets this text, while the phone "x" gets the message of its own
// field.
const std::string kForm = "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.";

// Starts from a complete form, with a valid name and the eight other fields empty, then overwrites
// it key by key, so a test states only the fields it is about. A key that is not among the nine
// would be added to the form.
Json contact_form(const Json& changes = Json::object()) {
    Json in = {{"name", "Dr Durand"}, {"specialty", ""}, {"phone", ""}, {"email", ""}, {"address_line", ""},
               {"postal_code", ""},   {"city", ""},      {"rpps", ""},  {"note", ""}};
    for (const auto& [k, v] : changes.items()) in[k] = v;
    return in;
}

// Keeps the order of the answer, so comparing the result with a list also checks how the contacts
// are sorted.
std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c["name"]);
    return out;
}

struct Book : BooksHost {
    // Hands back the whole answer, refused or not, so that a test can look at either outcome.
    Json create(const Json& changes) { return h.call("contact_create", {{"input", contact_form(changes)}}); }
    // For contacts that a test needs as a starting point. A refusal is recorded as a failure
    // without stopping the test, and the empty string is returned because a refused answer has no
    // id to read.
    std::string id_of(const Json& changes) {
        Json r = create(changes);
        EXPECT_EQ(code_of(r), "ok") << r.dump();
        return code_of(r) == "ok" ? r["ok"]["id"].get<std::string>() : std::string();
    }
    // Takes Json and not a string, so that a null search can be sent as well.
    std::vector<std::string> search(const Json& text) { return names(ok_value("contact_list", {{"search", text}})); }
};

}  // namespace

TEST(ContactsFlow, TheFormIsCheckedFieldByFieldAndStoredAsTheBookKeepsIt) {
    Book b;
    auto& h = b.h;
    // Each value meets a different rule. Blanks around the name and the e-mail go, and blanks
    // inside the digits go too: "69 001" becomes "69001" and "1000 0000 001" becomes
    // "10000000001". The phone stays as typed, and the note keeps its line break and its tab.
    Json made = b.create({{"name", "  Dr Élodie Durand "},
                          {"specialty", "Kinésithérapie"},
                          {"phone", "+33 (0)4.78-12-34"},
                          {"email", " e.durand@exemple.fr "},
                          {"address_line", "3 rue Neuve"},
                          {"postal_code", "69 001"},
                          {"city", "Lyon"},
                          {"rpps", "1000 0000 001"},
                          {"note", "Reçoit le samedi.\n\tSur rendez-vous."}});
    ASSERT_EQ(code_of(made), "ok") << made.dump();
    // A reference into the answer, not a copy: "made" has to stay as it is until the end of the
    // test, where the id is used once more.
    const Json& c = made["ok"];
    // The vectors are compared in order, so a member that is added, removed or moved fails here.
    EXPECT_EQ(
        BooksHost::member_names(c),
        (std::vector<std::string>{"id", "name", "specialty", "phone", "email", "address_line", "postal_code", "city",
                                  "rpps", "note", "practitioner_id", "created_at", "updated_at", "editable"}));
    EXPECT_EQ(c["name"], "Dr Élodie Durand");
    EXPECT_EQ(c["phone"], "+33 (0)4.78-12-34");
    EXPECT_EQ(c["email"], "e.durand@exemple.fr");
    EXPECT_EQ(c["postal_code"], "69001");
    EXPECT_EQ(c["rpps"], "10000000001");
    EXPECT_EQ(c["note"], "Reçoit le samedi.\n\tSur rendez-vous.");
    EXPECT_EQ(c["practitioner_id"], kTitulaire);  // the titulaire's own book, not the practice's
    EXPECT_EQ(c["editable"], true);
    // Comparing the whole object shows that reading gives back exactly what creation answered,
    // both time stamps included.
    EXPECT_EQ(h.call("contact_get", {{"id", c["id"]}})["ok"], c);

    // Blank fields are stored as absent.
    Json bare = b.create({{"name", "Centre Exemple"}, {"city", "  "}});
    EXPECT_TRUE(bare["ok"]["city"].is_null());
    EXPECT_TRUE(bare["ok"]["specialty"].is_null());

    const std::string bad_mail = "invalid: Champ « E-mail » : adresse e-mail invalide.";
    const std::string bad_phone = "invalid: Champ « Téléphone » : numéro de téléphone invalide.";
    const std::pair<Json, std::string> cases[] = {
        {{{"name", " \u00A0 "}}, "invalid: Champ « Nom » : obligatoire."},
        {{{"name", std::string(121, 'x')}}, "invalid: Champ « Nom » : 120 caractères au plus."},
        {{{"name", "Dr\tDurand"}}, "invalid: Champ « Nom » : caractère non autorisé."},
        {{{"phone", "()"}}, bad_phone},
        {{{"phone", "04 78 12 34 5a"}}, bad_phone},
        {{{"email", "@exemple.fr"}}, bad_mail},
        {{{"email", "a@@exemple.fr"}}, bad_mail},
        {{{"email", "a@exemplefr"}}, bad_mail},
        {{{"email", "a@.exemple.fr"}}, bad_mail},
        {{{"email", "a@exemple.fr."}}, bad_mail},
        {{{"email", "a b@exemple.fr"}}, bad_mail},
        {{{"email", "a@b.c"}}, "ok"},
        {{{"postal_code", "6900"}}, "invalid: Champ « Code postal » : 5 chiffres attendus."},
        {{{"rpps", "1000000000"}}, "invalid: Champ « RPPS » : 11 chiffres attendus."},
        {{{"note", std::string(2001, 'n')}}, "invalid: Champ « Note » : 2000 caractères au plus."},
        {{{"phone", "x"}, {"email", "x"}, {"rpps", "1"}}, bad_phone},  // the first field in form order only
    };
    // Every row goes through contact_form, so the fields it does not mention are valid and the
    // message can only come from the changed ones.
    for (const auto& [changes, expected] : cases)
        EXPECT_EQ(BooksHost::outcome(b.create(changes)), expected) << changes.dump();

    // The reader of the form.
    const std::pair<Json, std::string> forms[] = {
        {nullptr, kForm},
        {"Dr Durand", kForm},
        {Json::object({{"specialty", "Kiné"}}), kForm},
        {Json::object({{"name", nullptr}}), kForm},
        {Json::object({{"name", "Dr A"}, {"id", c["id"]}}), kForm},
        {Json::object({{"name", "Dr A"}, {"practitioner_id", kTitulaire}}), kForm},
        {Json::object({{"name", "Dr A"}, {"phone", 478}}), kForm},
        {Json::array({"Dr A", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}), kForm},
        {Json::object({{"name", "Dr A"}}), "ok"},
        {Json::array({"Dr B", "Ostéopathe", nullptr, nullptr, nullptr, nullptr, "Lyon", nullptr, nullptr}), "ok"},
    };
    for (const auto& [input, expected] : forms)
        EXPECT_EQ(BooksHost::outcome(h.call("contact_create", {{"input", input}})), expected) << input.dump();
    // A command argument that is missing or of the wrong type is answered "plain", before the
    // "invalid" messages of the form come into play.
    EXPECT_EQ(code_of(h.call("contact_create")), "plain");
    EXPECT_EQ(code_of(h.call("contact_update", {{"input", contact_form()}})), "plain");
    EXPECT_EQ(code_of(h.call("contact_list", {{"search", 3}})), "plain");

    b.check_ids_deletion_and_lock("contact", c["id"], contact_form());
}

TEST(ContactsFlow, AnRppsNumberStandsOnceInEachBook) {
    Book b;
    auto& h = b.h;
    const std::string taken = "invalid: Ce numéro RPPS est déjà dans le carnet.";
    b.practitioner("RE", "read", "read", "Gris-Perle-351");
    const std::string first = b.id_of({{"name", "Dr A"}, {"rpps", "10000000001"}});
    const std::string second = b.id_of({{"name", "Dr B"}, {"rpps", "10000000002"}});
    // The number is compared after its blanks are removed: "100 000 000 01" becomes "10000000001",
    // which the first contact already holds.
    EXPECT_EQ(BooksHost::outcome(b.create({{"name", "Dr A bis"}, {"rpps", "100 000 000 01"}})), taken);
    // Saved again with its own number; another contact's number is refused.
    EXPECT_EQ(
        BooksHost::outcome(h.call(
            "contact_update", {{"id", first}, {"input", contact_form({{"name", "Dr A"}, {"rpps", "10000000001"}})}})),
        "ok");
    EXPECT_EQ(
        BooksHost::outcome(h.call(
            "contact_update", {{"id", second}, {"input", contact_form({{"name", "Dr B"}, {"rpps", "10000000001"}})}})),
        taken);

    // Another practitioner's book may hold the same number.
    b.open_as("Gris-Perle-351");
    // The "read" right limits what this practitioner may do in other books, not in their own. The
    // same number in the titulaire's book, which they can see, does not count against them.
    EXPECT_EQ(BooksHost::outcome(b.create({{"name", "Dr A"}, {"rpps", "10000000001"}})), "ok");
    // The repeat shows that the rule holds in this second book too, and that the number was not
    // simply left unchecked there.
    EXPECT_EQ(BooksHost::outcome(b.create({{"name", "Dr A"}, {"rpps", "10000000001"}})), taken);
}

// The sessions follow one another on the same store, and each relies on what the earlier ones
// left: the contact renamed in the first is listed in the second and deleted in the third.
TEST(ContactsFlow, EachRightSeesAndChangesItsShareOfTheBooks) {
    Book b;
    auto& h = b.h;
    // The second argument is the right on the other books, the one that varies between these
    // three. The last one is what open_as takes later to change session.
    const std::string none = b.practitioner("NO", "none", "read", "Vert-Sapin-123");
    b.practitioner("RE", "read", "read", "Jaune-Paille-777");
    b.practitioner("WR", "write", "read", "Rouge-Brique-111");
    // Has to come before the first open_as, so that the contact belongs to the titulaire.
    const std::string titulaires = b.id_of({{"name", "Dr Titulaire"}});

    b.open_as("Vert-Sapin-123");
    const std::string own = b.id_of({{"name", "Dr Perso"}});
    Json listed = h.call("contact_list")["ok"];
    EXPECT_EQ(names(listed), (std::vector<std::string>{"Dr Perso"}));
    EXPECT_EQ(listed[0]["practitioner_id"], none);
    // With the right "none" the answer is the one for an id that does not exist, so it does not
    // tell that the contact is there. With "read", further down, the same contact gets an explicit
    // refusal.
    EXPECT_EQ(code_of(h.call("contact_get", {{"id", titulaires}})), "not_found");
    EXPECT_EQ(code_of(h.call("contact_delete", {{"id", titulaires}})), "not_found");
    EXPECT_EQ(
        BooksHost::outcome(h.call("contact_update", {{"id", own}, {"input", contact_form({{"name", "Dr Perso 2"}})}})),
        "ok");

    const std::string refusal =
        "invalid: Ce contact est celui du cabinet ou d'un autre praticien : vous ne pouvez pas le modifier.";
    b.open_as("Jaune-Paille-777");
    const std::string reads_own = b.id_of({{"name", "Dr Lecture"}});
    listed = h.call("contact_list", {{"search", nullptr}})["ok"];
    EXPECT_EQ(names(listed), (std::vector<std::string>{"Dr Lecture", "Dr Perso 2", "Dr Titulaire"}));
    // Only the row created in this session may be editable; the two others are visible but closed.
    for (const auto& c : listed) EXPECT_EQ(c["editable"], c["id"] == reads_own) << c["name"];
    EXPECT_EQ(
        BooksHost::outcome(h.call("contact_update", {{"id", titulaires}, {"input", contact_form({{"name", "X"}})}})),
        refusal);
    // Deleting is refused with the same text as changing, although the text speaks of changing
    // only.
    EXPECT_EQ(BooksHost::outcome(h.call("contact_delete", {{"id", titulaires}})), refusal);

    b.open_as("Rouge-Brique-111");
    listed = h.call("contact_list")["ok"];
    for (const auto& c : listed) EXPECT_EQ(c["editable"], true) << c["name"];
    Json changed =
        h.call("contact_update", {{"id", titulaires}, {"input", contact_form({{"name", "Dr Titulaire 2"}})}});
    ASSERT_EQ(code_of(changed), "ok") << changed.dump();
    EXPECT_EQ(changed["ok"]["practitioner_id"], kTitulaire);  // the owner stays
    // This contact was created by the practitioner with the right "none", so "write" reaches every
    // book and not just the titulaire's.
    EXPECT_EQ(BooksHost::outcome(h.call("contact_delete", {{"id", own}})), "ok");

    // The final list adds up the earlier steps: "Dr Perso 2" is gone, the titulaire's contact has
    // its new name, and the contact of the "read" practitioner can be edited from here.
    b.open_as(BooksHost::kOpening);
    listed = h.call("contact_list")["ok"];
    EXPECT_EQ(names(listed), (std::vector<std::string>{"Dr Lecture", "Dr Titulaire 2"}));
    for (const auto& c : listed) EXPECT_EQ(c["editable"], true);
}

TEST(ContactsFlow, TheSearchFoldsCaseOnBothSidesAndTakesSymbolsLiterally) {
    Book b;
    // Several contacts are near twins, there to catch a symbol taken as a wildcard: "_" would also
    // match the blank or the "x" between "Cabinet" and "Sud", and "0%" would also find "Centre
    // 1000".
    for (const Json& c : {Json{{"name", "Élodie Durand"}, {"specialty", "Kinésithérapie"}, {"city", "Lyon"}},
                          Json{{"name", "élodie Martin"}, {"specialty", "Podologue"}, {"city", "Écully"}},
                          Json{{"name", "ÉLODIE Roux"}, {"city", "Vénissieux"}},
                          Json{{"name", "Cabinet_Sud"}, {"specialty", "Ostéopathie"}},
                          Json{{"name", "Cabinet Sud"}, {"specialty", "Ostéopathie"}}, Json{{"name", "CabinetxSud"}},
                          Json{{"name", "Centre 100%"}}, Json{{"name", "Centre 1000"}}, Json{{"name", "Dr A\\B"}},
                          Json{{"name", "Dr AxB"}},
                          // As pasted from a PDF or imported: accents decomposed (NFD).
                          Json{{"name", "Dr Noe\xCC\x81mie Strauß"}, {"specialty", "Ergothe\xCC\x81rapie"}},
                          Json{{"name", "Dr Weiss"}, {"city", "Großbottwar"}}})
        b.id_of(c);

    // By name without regard to ASCII case: "É" (C3 89) sorts before "é" (C3 A9).
    const std::vector<std::string> elodies = {"Élodie Durand", "ÉLODIE Roux", "élodie Martin"};
    // The expected names are in list order; an empty list means that no contact may match.
    struct Case {
        Json search;
        std::vector<std::string> expected;
    };
    // Words are split at blanks, and each must be found, though not all in the same field. In "é l
    // o d i absent" the sixth word is dropped; were it kept, nothing would match. "Cabinet Sud"
    // has é, o, d and i but no l, so it stays out. "ß" folds to "ss", hence "STRAUSS". In the last
    // row "absent" lies beyond the cut, so only "élodie" is searched.
    const Case cases[] = {
        {"Élodie", elodies},
        {"élodie", elodies},
        {"ÉLODIE", elodies},
        {"élodie kiné", {"Élodie Durand"}},  // one word in the name, the other in the specialty
        {"  ÉCULLY  ", {"élodie Martin"}},   // in the city, blanks around
        {"élodie dentiste", {}},             // a word found nowhere leaves the contact out
        {"t_s", {"Cabinet_Sud"}},
        {"0%", {"Centre 100%"}},
        {"a\\b", {"Dr A\\B"}},
        {"é l o d i absent", elodies},  // only the first five words count
        // Typed in NFC, stored in NFD, and the other way round; full case folding.
        {"noémie", {"Dr Noe\xCC\x81mie Strauß"}},
        {"ERGOTHÉRAPIE", {"Dr Noe\xCC\x81mie Strauß"}},
        {"E\xCC\x81lodie", elodies},
        {"STRAUSS", {"Dr Noe\xCC\x81mie Strauß"}},
        {"grossbottwar", {"Dr Weiss"}},
        {"noemie", {}},  // accents are kept
        // A text of any length is cut as the patient search cuts it.
        {std::string(50001, 'a'), {}},
        {"élodie" + std::string(50001, ' ') + "absent", elodies},
    };
    for (const auto& c : cases) EXPECT_EQ(b.search(c.search), c.expected) << c.search.dump();

    // No words: every contact, by name without regard to ASCII case.
    for (const Json& blank : {Json(nullptr), Json(""), Json(" \t ")}) EXPECT_EQ(b.search(blank).size(), 12u);
    // The blank (20) sorts before "_" (5F) and "x" (78), which puts "Cabinet Sud" ahead of its two
    // twins. Leaving the search out altogether lists the contacts as a blank search does.
    EXPECT_EQ(names(b.h.call("contact_list")["ok"]).front(), "Cabinet Sud");
}
