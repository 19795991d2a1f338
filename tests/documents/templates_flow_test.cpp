// Text templates through the real host: the cleaning of the shortcut and
// the checks of the form, the lists by category, a shortcut once per
// category among the templates one sees, and the rights "none", "read" and
// "write".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books_host.hpp"

using namespace zuvi;
using testkit::BooksHost;
using testkit::code_of;

namespace {

// Sends the template commands through a BooksHost and compares each reply with its expected code,
// message or stored members. Templates holds the shorthand: create and update return the whole
// reply, id_of keeps the new id, and listed turns a listing into strings that can be compared in
// one go. The open session is the state the calls of a test share: open_as changes who the later
// calls act for, and templates made in one session are looked for in the next. The blocks of a
// test therefore depend on their order.
const std::string kTitulaire = BooksHost::kTitulaireId;
// Refuses the shape of the form as a whole; a text with a bad value gets a message naming its
// field instead.
const std::string kForm = "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.";
// Create and update share this text, which does not say whose book holds the other template.
const std::string kTaken = "invalid: Ce raccourci existe déjà dans cette catégorie.";
// Answers for a template the session sees but may not change; one it does not see gives not_found.
const std::string kReadOnly =
    "invalid: Ce modèle est celui du cabinet ou d'un autre praticien : vous ne pouvez pas le modifier.";

// Repeats a whole string because "é" takes two bytes in UTF-8: repeat("é", 20000) is 20000
// characters in 40000 bytes, which shows that the limit counts characters. A count of zero or less
// gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// "category/shortcut" of each template listed.
std::vector<std::string> keys_of(const Json& list) {
    std::vector<std::string> out;
    // The listing's order is kept, so comparing the result with a vector checks the sorting as
    // well as the contents.
    for (const auto& t : list) out.push_back(t["category"].get<std::string>() + "/" + t["shortcut"].get<std::string>());
    return out;
}

struct Templates : BooksHost {
    // Returns refusals too, for the caller to check. The form sent here has its three members as
    // texts; malformed ones go through h directly.
    Json create(const std::string& category, const std::string& shortcut, const std::string& content = "Texte") {
        return h.call("template_create",
                      {{"input", {{"category", category}, {"shortcut", shortcut}, {"content", content}}}});
    }
    std::string id_of(const std::string& category, const std::string& shortcut) {
        Json r = create(category, shortcut);
        // EXPECT, because ASSERT cannot return from a function that gives back a value. After a
        // refusal the test goes on with an empty id, and the second test of the code keeps "ok"
        // from being read in a reply without it.
        EXPECT_EQ(code_of(r), "ok") << r.dump();
        return code_of(r) == "ok" ? r["ok"]["id"].get<std::string>() : std::string();
    }
    // The content is "Autre" where create sends "Texte" by default, so a later check can tell that
    // an update replaced it.
    Json update(const std::string& id, const std::string& category, const std::string& shortcut) {
        return h.call("template_update",
                      {{"id", id}, {"input", {{"category", category}, {"shortcut", shortcut}, {"content", "Autre"}}}});
    }
    // Without arguments the command receives an empty object and lists the templates of every
    // category the session sees.
    std::vector<std::string> listed(const Json& args = Json::object()) {
        return keys_of(ok_value("template_list", args));
    }
};

}  // namespace

TEST(TemplatesFlow, TheShortcutIsCleanedAndTheFormChecked) {
    Templates t;
    auto& h = t.h;
    // The shortcut loses its outer spaces, one leading slash and its capital, giving bilan-1. The
    // content is trimmed at both ends only: the line feed and tab inside it stay.
    Json made = t.create("advice", " /Bilan-1 ", "  Marcher 20 minutes.\n\tChaque jour.  ");
    ASSERT_EQ(code_of(made), "ok") << made.dump();
    // Refers into made, which must stay unchanged until the last use of tpl at the end of the
    // test.
    const Json& tpl = made["ok"];
    EXPECT_EQ(BooksHost::member_names(tpl),
              (std::vector<std::string>{"id", "category", "shortcut", "content", "practitioner_id", "created_at",
                                        "updated_at", "editable"}));
    EXPECT_EQ(tpl["shortcut"], "bilan-1");
    EXPECT_EQ(tpl["content"], "Marcher 20 minutes.\n\tChaque jour.");
    EXPECT_EQ(tpl["practitioner_id"], kTitulaire);
    EXPECT_EQ(tpl["editable"], true);
    // Reading the template back must give the creation's reply in every member, dates and editable
    // included.
    EXPECT_EQ(h.call("template_get", {{"id", tpl["id"]}})["ok"], tpl);

    const std::string letters = "invalid: Champ « Raccourci » : lettres minuscules, chiffres, - et _ seulement.";
    struct Case {
        // The content is a std::string so that a row can hold a zero byte; that row gives its
        // length, 3, since a plain literal would stop at "a".
        std::string category, shortcut, content, expected;
    };
    // The rows share one store, so each accepted one needs a shortcut of its own in its category.
    // The length is taken before the slash goes: "/" and thirty letters make 31 characters and are
    // refused, while thirty letters alone pass. Only one slash is removed, so "//x" still holds
    // one. A no-break space counts as blank, and a tab has its own message, ahead of the one about
    // letters.
    const Case cases[] = {
        {" treatment ", "dos", "x", "ok"},
        {"Anamnesis", "a", "x", "invalid: Champ « Catégorie » : valeur non permise."},
        {"  ", "a", "x", "invalid: Champ « Catégorie » : obligatoire."},
        {"advice", "/", "x", letters},
        {"advice", "a b", "x", letters},
        {"advice", "été", "x", letters},
        {"advice", "x.y", "x", letters},
        {"advice", "//x", "x", letters},
        {"advice", " \u00A0", "x", "invalid: Champ « Raccourci » : obligatoire."},
        {"advice", "a\tb", "x", "invalid: Champ « Raccourci » : caractère non autorisé."},
        {"advice", "/" + std::string(30, 'a'), "x", "invalid: Champ « Raccourci » : 30 caractères au plus."},
        {"advice", std::string(30, 'b'), "x", "ok"},
        {"advice", "Sous_Titre", "x", "ok"},
        {"clinical", "long", repeat("é", 20000), "ok"},
        {"clinical", "trop", repeat("é", 20001), "invalid: Champ « Texte du modèle » : 20000 caractères au plus."},
        {"clinical", "nul", std::string("a\0b", 3), "invalid: Champ « Texte du modèle » : caractère non autorisé."},
        {"clinical", "esc",
         "a\x1b"
         "b",
         "invalid: Champ « Texte du modèle » : caractère non autorisé."},
        {"clinical", "vide", " \n ", "invalid: Champ « Texte du modèle » : obligatoire."},
        {"x", "a b", "", "invalid: Champ « Catégorie » : valeur non permise."},  // the first field only
    };
    for (const auto& c : cases)
        EXPECT_EQ(BooksHost::outcome(t.create(c.category, c.shortcut, c.content)), c.expected)
            << c.category << " " << c.shortcut;
    // Also shows that the refused rows stored nothing: beside bilan-1 only the two accepted advice
    // rows appear. The thirty b's come first because "b" sorts before "i".
    EXPECT_EQ(t.listed({{"category", "advice"}}),
              (std::vector<std::string>{"advice/" + std::string(30, 'b'), "advice/bilan-1", "advice/sous_titre"}));

    // An array passes as a form only with its three values in the order category, shortcut,
    // content; two or four are refused. The accepted row reuses f1, which would be taken had an
    // earlier form been stored.
    const std::pair<Json, std::string> forms[] = {
        {nullptr, kForm},
        {Json::object({{"category", "advice"}, {"shortcut", "f1"}}), kForm},
        {Json::object({{"category", "advice"}, {"shortcut", "f1"}, {"content", "x"}, {"id", tpl["id"]}}), kForm},
        {Json::object({{"category", "advice"}, {"shortcut", "f1"}, {"content", nullptr}}), kForm},
        {Json::object({{"category", "advice"}, {"shortcut", "f1"}, {"content", 3}}), kForm},
        {Json::array({"advice", "f1"}), kForm},
        {Json::array({"advice", "f1", "x", "y"}), kForm},
        {Json::array({"advice", "f1", "Texte"}), "ok"},
    };
    for (const auto& [input, expected] : forms)
        EXPECT_EQ(BooksHost::outcome(h.call("template_create", {{"input", input}})), expected) << input.dump();

    t.check_ids_deletion_and_lock("template", tpl["id"], {{"category", "advice"}, {"shortcut", "z"}, {"content", "x"}});
}

TEST(TemplatesFlow, ListsByCategoryAndAShortcutOncePerCategoryAmongTheTemplatesSeen) {
    Templates t;
    auto& h = t.h;
    EXPECT_EQ(t.listed(), std::vector<std::string>{});
    const std::string dos = t.id_of("treatment", "dos");
    t.id_of("advice", "marche");
    t.id_of("anamnesis", "dos");  // the same shortcut in another category
    t.id_of("clinical", "bilan");
    t.id_of("advice", "etirements");

    // Sorted by category, then shortcut, whatever the order of creation: etirements was made last
    // and comes first.
    const std::vector<std::string> all = {"advice/etirements", "advice/marche", "anamnesis/dos", "clinical/bilan",
                                          "treatment/dos"};
    EXPECT_EQ(t.listed(), all);
    EXPECT_EQ(t.listed({{"category", nullptr}}), all);
    EXPECT_EQ(t.listed({{"category", "advice"}}), (std::vector<std::string>{"advice/etirements", "advice/marche"}));
    // The filter is neither trimmed nor lowercased, unlike the form, where " treatment " is
    // accepted.
    for (const Json& bad : {Json(""), Json("Advice"), Json(" advice")})
        EXPECT_EQ(BooksHost::outcome(h.call("template_list", {{"category", bad}})),
                  "invalid: Champ « Catégorie » : valeur non permise.")
            << bad;
    EXPECT_EQ(code_of(h.call("template_list", {{"category", 3}})), "plain");

    // Cleaned to "dos" before the comparison, so another spelling does not get round the rule.
    EXPECT_EQ(BooksHost::outcome(t.create("treatment", "/DOS")), kTaken);
    // A template does not count as its own duplicate, otherwise its content could not be changed
    // alone.
    EXPECT_EQ(BooksHost::outcome(t.update(dos, "treatment", "dos")), "ok");  // unchanged shortcut
    EXPECT_EQ(BooksHost::outcome(t.update(dos, "clinical", "bilan")), kTaken);
    EXPECT_EQ(t.listed({{"category", "treatment"}}), std::vector<std::string>{"treatment/dos"});

    // A practitioner who sees only its own book may repeat a shortcut the
    // titulaire has; the titulaire, who sees both books, then lists both.
    const std::string own_only = t.practitioner("NO", "read", "none", "Gris-Perle-351");
    t.practitioner("RE", "read", "read", "Jaune-Paille-777");
    t.open_as("Gris-Perle-351");
    const std::string theirs = t.id_of("treatment", "dos");
    // Within its own book the practitioner is still held to one "dos" per category.
    EXPECT_EQ(BooksHost::outcome(t.create("treatment", "dos")), kTaken);
    t.id_of("advice", "abc");
    t.open_as(BooksHost::kOpening);
    EXPECT_EQ(t.listed({{"category", "treatment"}}), (std::vector<std::string>{"treatment/dos", "treatment/dos"}));

    // Whoever sees two books gets no second shortcut in them, whichever book
    // the new one would go to: otherwise the page expands only the first.
    EXPECT_EQ(BooksHost::outcome(t.create("advice", "abc")), kTaken);
    EXPECT_EQ(BooksHost::outcome(t.update(dos, "advice", "abc")), kTaken);
    // The edited template is in the practitioner's book and the one it collides with in the
    // titulaire's: the search covers what the session sees, not just the owner's book.
    EXPECT_EQ(BooksHost::outcome(t.update(theirs, "clinical", "bilan")), kTaken);
    Json moved = t.update(theirs, "clinical", "bilan-2");
    ASSERT_EQ(code_of(moved), "ok") << moved.dump();
    EXPECT_EQ(moved["ok"]["practitioner_id"], own_only);  // the owner stays
    t.open_as("Jaune-Paille-777");
    EXPECT_EQ(BooksHost::outcome(t.create("advice", "abc")), kTaken);
    EXPECT_EQ(BooksHost::outcome(t.create("clinical", "bilan-2")), kTaken);
    // The right "read" still allows new templates of one's own. This one goes to the reader's
    // book, out of sight of the next session.
    EXPECT_EQ(BooksHost::outcome(t.create("clinical", "bilan-3")), "ok");
    // The one who sees only its own book is checked against it alone.
    t.open_as("Gris-Perle-351");
    EXPECT_EQ(BooksHost::outcome(t.create("clinical", "bilan-3")), "ok");
}

TEST(TemplatesFlow, EachRightSeesAndChangesItsShareOfTheTemplates) {
    Templates t;
    auto& h = t.h;
    // The third argument is the right that matters here: "none" hides the others' templates,
    // "read" shows them and "write" also lets them be changed.
    t.practitioner("NO", "read", "none", "Vert-Sapin-123");
    const std::string reader = t.practitioner("RE", "read", "read", "Jaune-Paille-777");
    t.practitioner("WR", "read", "write", "Rouge-Brique-111");
    const std::string titulaires = t.id_of("advice", "marche");

    t.open_as("Vert-Sapin-123");
    t.id_of("advice", "perso");
    EXPECT_EQ(t.listed(), std::vector<std::string>{"advice/perso"});
    // The answer is not_found rather than a refusal, so it does not reveal that the template
    // exists.
    EXPECT_EQ(code_of(h.call("template_get", {{"id", titulaires}})), "not_found");
    EXPECT_EQ(code_of(h.call("template_delete", {{"id", titulaires}})), "not_found");

    t.open_as("Jaune-Paille-777");
    const std::string own = t.id_of("advice", "lecture");
    Json list = h.call("template_list")["ok"];
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"advice/lecture", "advice/marche", "advice/perso"}));
    // Under "read" the flag must be true for the reader's own template and false for the two
    // others, in step with the refusals below.
    for (const auto& tpl : list) EXPECT_EQ(tpl["editable"], tpl["id"] == own) << tpl["shortcut"];
    EXPECT_EQ(BooksHost::outcome(t.update(titulaires, "advice", "x")), kReadOnly);
    // The rights come before the form.
    EXPECT_EQ(BooksHost::outcome(t.update(titulaires, "nope", "a b")), kReadOnly);
    EXPECT_EQ(BooksHost::outcome(h.call("template_delete", {{"id", titulaires}})), kReadOnly);

    t.open_as("Rouge-Brique-111");
    list = h.call("template_list")["ok"];
    for (const auto& tpl : list) EXPECT_EQ(tpl["editable"], true) << tpl["shortcut"];
    Json changed = t.update(own, "advice", "lecture-2");
    ASSERT_EQ(code_of(changed), "ok") << changed.dump();
    EXPECT_EQ(changed["ok"]["practitioner_id"], reader);  // the owner stays
    EXPECT_EQ(changed["ok"]["content"], "Autre");
    EXPECT_EQ(BooksHost::outcome(h.call("template_delete", {{"id", titulaires}})), "ok");

    t.open_as(BooksHost::kOpening);
    // Sums up the writer's session as the titulaire sees it: marche is deleted, lecture renamed,
    // perso untouched.
    EXPECT_EQ(t.listed(), (std::vector<std::string>{"advice/lecture-2", "advice/perso"}));
}
