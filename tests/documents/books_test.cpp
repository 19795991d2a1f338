// The practice's own book (contacts and templates without owner, which only
// data from before per-practitioner books hold) behind the real dispatcher
// on a real store, the shortcuts an older version let several books share
// in one category, and the decoding of stored rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk.hpp"
#include "documents/contacts.hpp"
#include "documents/templates.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

std::string outcome(const bridge::Reply& r) {
    const std::string code = Desk::code_of(r);
    return code == "ok" ? code : code + ": " + Desk::message_of(r);
}

// A row of the practice's book, as an old store holds it.
void practice_contact(Desk& d, const std::string& id, const std::string& name, const std::string& rpps) {
    ASSERT_TRUE(d.on_db([&](Db& db) {
        return db::execute(db, "INSERT INTO contacts (id, name, rpps) VALUES (?1, ?2, ?3)",
                           {Json(id), Json(name), Json(rpps)})
            .ok();
    }));
}

// `owner` null: the practice's book.
void practice_template(Desk& d, const std::string& id, const std::string& category, const std::string& shortcut,
                       const Json& owner = nullptr) {
    ASSERT_TRUE(d.on_db([&](Db& db) {
        return db::execute(db,
                           "INSERT INTO text_templates (id, category, shortcut, content, practitioner_id) "
                           "VALUES (?1, ?2, ?3, 'x', ?4)",
                           {Json(id), Json(category), Json(shortcut), owner})
            .ok();
    }));
}

Json contact_form(const std::string& name, const std::string& rpps) { return {{"name", name}, {"rpps", rpps}}; }
Json template_form(const std::string& category, const std::string& shortcut) {
    return {{"category", category}, {"shortcut", shortcut}, {"content", "Texte"}};
}

const std::string kCabinetA = "aaaaaaaa-aaaa-4aaa-aaaa-aaaaaaaaaaaa";
const std::string kCabinetB = "bbbbbbbb-bbbb-4bbb-bbbb-bbbbbbbbbbbb";

}  // namespace

TEST(PracticeBook, ContactsWithoutOwnerAreChangedOnlyByTheTitulaireAndWrite) {
    Desk d("2026-03-10");
    practice_contact(d, kCabinetA, "Dr Cabinet", "10000000001");
    practice_contact(d, kCabinetB, "Dr Cabinet B", "10000000002");
    d.add("NO", "own", "Vert-Sapin-123");
    d.add("RE", "own", "Jaune-Paille-777");
    d.add("WR", "own", "Rouge-Brique-111");
    d.on_db([](Db& db) {
        return db::execute(db,
                           "UPDATE practitioners SET contacts_scope = CASE initials WHEN 'NO' THEN 'none' WHEN 'RE' "
                           "THEN 'read' ELSE 'write' END, templates_scope = CASE initials WHEN 'NO' THEN 'none' WHEN "
                           "'RE' THEN 'read' ELSE 'write' END WHERE role <> 'titulaire'",
                           {})
            .ok();
    });
    const std::string refusal = "invalid: " + std::string(contacts::kNotEditable);
    const std::string taken = "invalid: " + std::string(contacts::kRppsTaken);

    // The titulaire: its own book is not the practice's.
    auto listed = d.call("contact_list", {{"search", nullptr}}).value;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0]["practitioner_id"].is_null());
    EXPECT_EQ(listed[0]["editable"], true);
    EXPECT_EQ(outcome(d.call("contact_create", {{"input", contact_form("Dr Titulaire", "10000000001")}})), "ok");
    // Changing a practice contact checks the practice's book.
    EXPECT_EQ(
        outcome(d.call("contact_update", {{"id", kCabinetA}, {"input", contact_form("Dr Cabinet", "10000000002")}})),
        taken);
    auto changed = d.call("contact_update", {{"id", kCabinetA}, {"input", contact_form("Dr Cabinet", "10000000003")}});
    ASSERT_EQ(outcome(changed), "ok");
    EXPECT_TRUE(changed.value["practitioner_id"].is_null());

    d.open_as("Vert-Sapin-123");
    EXPECT_EQ(outcome(d.call("contact_get", {{"id", kCabinetA}})), "not_found: Introuvable.");
    EXPECT_EQ(d.call("contact_list").value.size(), 0u);
    // The number of a practice contact does not hinder the own book.
    EXPECT_EQ(outcome(d.call("contact_create", {{"input", contact_form("Dr Perso", "10000000002")}})), "ok");

    d.open_as("Jaune-Paille-777");
    auto seen = d.call("contact_get", {{"id", kCabinetA}});
    ASSERT_EQ(outcome(seen), "ok");
    EXPECT_EQ(seen.value["editable"], false);
    EXPECT_EQ(outcome(d.call("contact_update", {{"id", kCabinetA}, {"input", contact_form("X", "")}})), refusal);
    EXPECT_EQ(outcome(d.call("contact_delete", {{"id", kCabinetA}})), refusal);

    d.open_as("Rouge-Brique-111");
    EXPECT_EQ(d.call("contact_get", {{"id", kCabinetA}}).value["editable"], true);
    EXPECT_EQ(outcome(d.call("contact_delete", {{"id", kCabinetA}})), "ok");
}

TEST(PracticeBook, ATemplateShortcutIsUniqueAmongTheTemplatesSeen) {
    Desk d("2026-03-10");
    practice_template(d, kCabinetA, "advice", "abc");
    practice_template(d, kCabinetB, "advice", "xyz");
    d.add("NO", "own", "Vert-Sapin-123");
    d.on_db([](Db& db) {
        return db::execute(db, "UPDATE practitioners SET templates_scope = 'none' WHERE initials = 'NO'", {}).ok();
    });
    const std::string taken = "invalid: " + std::string(templates::kShortcutTaken);

    // The titulaire sees the practice's book: its "abc" is taken for it,
    // though the titulaire's own book has none.
    EXPECT_EQ(outcome(d.call("template_create", {{"input", template_form("advice", "abc")}})), taken);
    EXPECT_EQ(outcome(d.call("template_update", {{"id", kCabinetB}, {"input", template_form("advice", "abc")}})),
              taken);
    // A practice template moved onto the titulaire's own shortcut likewise.
    EXPECT_EQ(outcome(d.call("template_create", {{"input", template_form("advice", "def")}})), "ok");
    EXPECT_EQ(outcome(d.call("template_update", {{"id", kCabinetB}, {"input", template_form("advice", "def")}})),
              taken);
    auto moved = d.call("template_update", {{"id", kCabinetB}, {"input", template_form("advice", "ghi")}});
    ASSERT_EQ(outcome(moved), "ok");
    EXPECT_TRUE(moved.value["practitioner_id"].is_null());

    // Who sees only its own book may repeat the practice's shortcut.
    d.open_as("Vert-Sapin-123");
    EXPECT_EQ(outcome(d.call("template_create", {{"input", template_form("advice", "abc")}})), "ok");
    EXPECT_EQ(outcome(d.call("template_get", {{"id", kCabinetA}})), "not_found: Introuvable.");

    // The titulaire then lists both and is still refused a third.
    d.open_as(testkit::Practice::kOpening);
    std::vector<std::string> owners;
    const Json advice = d.call("template_list", {{"category", "advice"}}).value;
    for (const auto& t : advice)
        if (t["shortcut"] == "abc") owners.push_back(t["practitioner_id"].is_null() ? "cabinet" : "praticien");
    EXPECT_EQ(owners, (std::vector<std::string>{"cabinet", "praticien"}));
    EXPECT_EQ(outcome(d.call("template_create", {{"input", template_form("advice", "abc")}})), taken);
}

// An older version checked a shortcut within its owner's book only, so the
// titulaire's "dos" and a collaborator's "dos" may stand in one category.
// Each stays editable as long as it keeps its category and shortcut; moving
// onto a shortcut another visible template holds is still refused.
TEST(PracticeBook, TemplatesAnOlderVersionLetShareAShortcutStayEditable) {
    Desk d("2026-03-10");
    const std::string collaborator = d.add("CO", "own", "Vert-Sapin-123");  // templates_scope "read"
    const std::string kTitulaire = "00000000-0000-4000-a000-000000000001";
    practice_template(d, kCabinetA, "treatment", "dos", Json(kTitulaire));
    practice_template(d, kCabinetB, "treatment", "dos", Json(collaborator));
    const std::string taken = "invalid: " + std::string(templates::kShortcutTaken);
    const std::string titulaire = testkit::Practice::kOpening;

    struct Step {
        std::string code, id, category, shortcut, outcome;
    };
    const Step steps[] = {
        {titulaire, kCabinetA, "treatment", "dos", "ok"},   // only the text changes
        {titulaire, kCabinetA, "treatment", " /DOS ", "ok"},  // the same shortcut once cleaned
        {titulaire, kCabinetB, "treatment", "dos", "ok"},   // the titulaire changes the collaborator's
        {"Vert-Sapin-123", kCabinetB, "treatment", "dos", "ok"},
        {"Vert-Sapin-123", kCabinetB, "advice", "dos", "ok"},  // moved out of the category,
        {"Vert-Sapin-123", kCabinetB, "treatment", "dos", taken},  // and not back in
        {titulaire, kCabinetA, "treatment", "dos2", "ok"},
        {titulaire, kCabinetA, "advice", "dos", taken},
    };
    int n = 0;
    for (const auto& s : steps) {
        d.open_as(s.code);
        const std::string content = "Texte " + std::to_string(++n);
        const Json form = {{"category", s.category}, {"shortcut", s.shortcut}, {"content", content}};
        auto r = d.call("template_update", {{"id", s.id}, {"input", form}});
        ASSERT_EQ(outcome(r), s.outcome) << s.id << " " << s.category << "/" << s.shortcut;
        if (s.outcome == "ok") {
            EXPECT_EQ(r.value["content"], content);
        }
    }
    auto rows = d.rows("SELECT id, category, shortcut, practitioner_id FROM text_templates ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{{"id", kCabinetA}, {"category", "treatment"}, {"shortcut", "dos2"},
                            {"practitioner_id", kTitulaire}}));
    EXPECT_EQ(rows[1], (Row{{"id", kCabinetB}, {"category", "advice"}, {"shortcut", "dos"},
                            {"practitioner_id", collaborator}}));
}

TEST(PracticeBook, StoredRowsThatDoNotFitAreUnreadable) {
    const Row contact = {{"id", "x"}, {"name", "Dr A"}, {"created_at", "t"}, {"updated_at", "t"}, {"extra", 1}};
    ASSERT_TRUE(contacts::decode_row(contact).ok());
    const Row tpl = {{"id", "x"},        {"category", "advice"},       {"shortcut", "a"},
                     {"content", "c"},   {"practitioner_id", nullptr}, {"created_at", "t"},
                     {"updated_at", "t"}};
    ASSERT_TRUE(templates::decode_row(tpl).ok());
    EXPECT_FALSE(templates::decode_row(tpl).value().editable);

    auto with = [](Row r, const std::string& col, const Json& v) {
        if (v.is_discarded())
            r.erase(col);
        else
            r[col] = v;
        return r;
    };
    const Json gone = Json::value_t::discarded;
    const std::vector<Row> bad_contacts = {with(contact, "name", nullptr), with(contact, "name", gone),
                                           with(contact, "city", 3), with(contact, "updated_at", gone)};
    for (const auto& r : bad_contacts) {
        auto c = contacts::decode_row(r);
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().text, "ligne illisible");
    }
    const std::vector<Row> bad_templates = {with(tpl, "content", nullptr), with(tpl, "practitioner_id", 7),
                                            with(tpl, "shortcut", gone)};
    for (const auto& r : bad_templates) EXPECT_FALSE(templates::decode_row(r).ok());
}
