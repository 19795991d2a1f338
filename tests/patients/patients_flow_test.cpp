// Patient files and consultation notes through the real host, acting as the
// titulaire: argument faults, the locked store, the forms, the list and its
// search, the note lifecycle and the deletion with its backup.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <tuple>

#include "backups/backup.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;

namespace {

// Passed to vault_create by the tests that need an open store. The argument test leaves it out,
// because it depends on the store staying locked.
const std::string kCode = "Bleu-Cobalt-42";
// One text covers every form that cannot be converted, whatever the cause. The consultation test
// also compares a case's message with it to choose between its two checks, so it must match the
// host's wording exactly.
const std::string kInvalidForm = "Formulaire invalide : champ manquant, inconnu ou de mauvais type.";

// Reduces a reply to one word. Success is judged by the absence of `err`. An `err` object gives
// its code, and an `err` that is a bare string gives "plain", which is how argument faults are
// told apart from errors of the application.
std::string code_of(const Json& reply) {
    if (!reply.contains("err")) return "ok";
    return reply["err"].is_object() ? reply["err"].value("code", "") : "plain";
}
// Reads the text from either shape of `err`, an object with a message or a bare string. A
// successful reply gives an empty string, so a comparison with an expected refusal fails as an
// ordinary mismatch.
std::string message_of(const Json& reply) {
    if (!reply.contains("err")) return {};
    return reply["err"].is_object() ? reply["err"].value("message", "") : reply["err"].get<std::string>();
}

// Leaves the city key out when no city is given, so the host sees an absent key and not an empty
// string.
Json patient(const std::string& first, const std::string& last, const std::string& city = "") {
    Json in = {{"first_name", first}, {"last_name", last}};
    if (!city.empty()) in["city"] = city;
    return in;
}

// Counts by kind, adding each comparison as 0 or 1, so backups made for other reasons do not
// disturb the before and after figures.
std::size_t deletion_backups(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (const auto& e : backup::list(dir)) n += e.kind == "avant-suppression";
    return n;
}

}  // namespace

TEST(PatientsFlow, ArgumentsAreCheckedFirstThenTheStore) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:15:00");
    // Locked store: every command says so, a malformed form included.
    EXPECT_EQ(code_of(h.call("patient_list")), "locked");
    // A null `input` still counts as a present argument, so this call gets past the argument check
    // and meets the lock. The null `patientId` at the end of this test is treated differently:
    // that argument must be text.
    EXPECT_EQ(code_of(h.call("patient_create", {{"input", nullptr}})), "locked");
    // Both the id and the form are unusable here, yet the answer is still the lock: the form is
    // not converted while the store is closed.
    EXPECT_EQ(code_of(h.call("consultation_update", {{"id", "x"}, {"input", 5}})), "locked");
    EXPECT_EQ(code_of(h.call("patient_delete", {{"id", "x"}})), "locked");
    // Argument faults come before the store is looked at.
    Json missing = h.call("consultation_get");
    EXPECT_EQ(message_of(missing),
              "invalid args `id` for command `consultation_get`: command consultation_get missing required key id");
    EXPECT_EQ(message_of(h.call("patient_create")),
              "invalid args `input` for command `patient_create`: command patient_create missing required key input");
    // Neither `patientId` nor `input` is sent. The reply names `patientId`, which fixes the order
    // in which missing arguments are reported.
    EXPECT_EQ(message_of(h.call("consultation_create")),
              "invalid args `patientId` for command `consultation_create`: command consultation_create missing "
              "required key patientId");
    const std::string wrong_type = message_of(h.call("patient_get", {{"id", 12}}));
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test. What follows the quoted value in the message is left open.
    EXPECT_EQ(wrong_type.rfind("invalid args `id` for command `patient_get`: invalid type: integer `12`", 0), 0u)
        << wrong_type;
    // The store is still locked, so "plain" instead of "locked" shows that a wrong argument type
    // is reported before the lock.
    EXPECT_EQ(code_of(h.call("patient_list", {{"recent", "yes"}})), "plain");
    EXPECT_EQ(code_of(h.call("consultation_list", {{"patientId", nullptr}})), "plain");
}

TEST(PatientsFlow, PatientFilesFromCreationToDeletion) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:15:00");
    // Opening takes two calls in this order: vault_create answers with a string, then
    // vault_confirm_create completes the creation. Both are ASSERTs because no later step means
    // anything on a closed store.
    ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");

    // Creation, with the measures normalised and every key written.
    Json in = patient("  Anne ", "Martin", "Lyon");
    // Measures travel as text with a decimal comma and a unit. The reply must hold "72.5" for this
    // one and "168" for the height below.
    in["weight_kg"] = "72,5 kg";
    in["height_cm"] = "168 cm";
    in["date_of_birth"] = "1980-05-17";
    Json created = h.call("patient_create", {{"input", in}});
    ASSERT_EQ(code_of(created), "ok") << created.dump();
    // A reference into `created`, not a copy. The later reads and the update are compared with it,
    // so `created` must stay alive and unchanged until the end of the test.
    const Json& p = created["ok"];
    // The 29 keys are the 25 fields of the form plus id, owner_practitioner_id, created_at and
    // updated_at. A new column changes this figure here and in the in-process tests.
    EXPECT_EQ(p.size(), 29u);
    EXPECT_EQ(p.begin().key(), "id");
    EXPECT_EQ(p["owner_practitioner_id"], "00000000-0000-4000-a000-000000000001");
    EXPECT_EQ(p["first_name"], "Anne");
    EXPECT_EQ(p["weight_kg"], "72.5");
    EXPECT_EQ(p["height_cm"], "168");
    EXPECT_TRUE(p["phone"].is_null());
    const std::string id = p["id"];

    // Refusals with their exact texts.
    struct Refusal {
        Json input;
        // The whole text is compared, accents and guillemets included, so rewording a message in
        // the application means changing it here too.
        std::string code, message;
    };
    // 600 has an accepted format and fails on the range 1 to 500, while 1500 below is already
    // refused as a number. The two messages differ because the format is checked before the range.
    Json heavy = patient("Paul", "Morel");
    heavy["weight_kg"] = "600";
    Json digits = patient("Paul", "Morel");
    digits["weight_kg"] = "1500";
    // The birth date is one day after the host's clock, the smallest step into the future. It
    // depends on the clock given to HostProcess, not on the machine's date.
    Json tomorrow = patient("Paul", "Morel");
    tomorrow["date_of_birth"] = "2026-03-11";
    const Refusal refusals[] = {
        {heavy, "invalid", "Champ « Poids » : valeur invraisemblable (entre 1 et 500)."},
        {digits, "invalid", "Champ « Poids » : nombre invalide (exemple : 72,5)."},
        {tomorrow, "invalid", "Champ « Date de naissance » : la date ne peut pas être dans le futur."},
        {patient("", " "), "invalid", "Champ « Nom » : indiquez au moins le nom ou le prénom."},
        {nullptr, "invalid", kInvalidForm},
        {Json{{"first_name", "A"}, {"last_name", "B"}, {"id", nullptr}}, "invalid", kInvalidForm},
        {Json{{"first_name", "A"}, {"last_name", "B"}, {"weight_kg", 72}}, "invalid", kInvalidForm},
    };
    for (const auto& r : refusals) {
        Json reply = h.call("patient_create", {{"input", r.input}});
        EXPECT_EQ(code_of(reply), r.code) << r.input.dump();
        EXPECT_EQ(message_of(reply), r.message) << r.input.dump();
        EXPECT_TRUE(reply["err"]["retryAfterSecs"].is_null());
    }

    // Reading: unknown, malformed and upper-case ids are not found, never null.
    EXPECT_EQ(h.call("patient_get", {{"id", id}})["ok"], p);
    // The same id in capitals must not be found: ids are matched exactly as text, even though
    // hexadecimal digits mean the same in both cases.
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& other : {std::string("99999999-9999-4999-8999-999999999999"), upper, std::string("x")}) {
        Json reply = h.call("patient_get", {{"id", other}});
        EXPECT_EQ(code_of(reply), "not_found") << other;
        EXPECT_EQ(message_of(reply), "Introuvable.");
    }

    // Update: the form is converted before the id is looked at.
    EXPECT_EQ(message_of(h.call("patient_update", {{"id", "nope"}, {"input", "text"}})), kInvalidForm);
    // This form holds only the names and a phone. An update replaces the whole set of fields and
    // does not merge, so what is left out here is emptied in the file.
    Json change = patient("Anne", "Martin-Durand");
    change["phone"] = "06 12 34 56 78";
    Json updated = h.call("patient_update", {{"id", id}, {"input", change}});
    ASSERT_EQ(code_of(updated), "ok") << updated.dump();
    EXPECT_EQ(updated["ok"]["last_name"], "Martin-Durand");
    EXPECT_TRUE(updated["ok"]["city"].is_null());  // left out of the form: cleared
    EXPECT_EQ(updated["ok"]["created_at"], p["created_at"]);

    // A note on it, then the deletion with its backup and cascade.
    Json note = h.call("consultation_create", {{"patientId", id}, {"input", {{"consultation_date", "2026-03-10"}}}});
    ASSERT_EQ(code_of(note), "ok") << note.dump();
    // Creating, refusing and updating have made no backup of this kind, so the one counted after
    // the deletion can only come from the deletion.
    EXPECT_EQ(deletion_backups(dir.path()), 0u);
    Json deleted = h.call("patient_delete", {{"id", id}});
    // Looks for the literal pair in the dumped reply, so the `ok` key must really be there with a
    // null value. A reply without the key would not pass.
    EXPECT_EQ(deleted.dump().find("\"ok\":null") != std::string::npos, true) << deleted.dump();
    EXPECT_EQ(deletion_backups(dir.path()), 1u);
    for (const auto& e : backup::list(dir.path())) {
        if (e.kind == "avant-suppression") {
            // The name starts with the date and hour of the host's clock, so 10:15 on 10 March
            // gives "2026-03-10_10".
            EXPECT_EQ(e.name.rfind("2026-03-10_10", 0), 0u) << e.name;
        }
    }
    EXPECT_EQ(code_of(h.call("consultation_get", {{"id", note["ok"]["id"]}})), "not_found");
    EXPECT_EQ(code_of(h.call("patient_get", {{"id", id}})), "not_found");
    // Deletions within the same second share one backup. Moving the clock on a minute means that a
    // backup made for this failed deletion would be a second entry, so the unchanged count shows
    // that none was made.
    h.set_clock("2026-03-10T10:16:00");
    EXPECT_EQ(code_of(h.call("patient_delete", {{"id", id}})), "not_found");
    EXPECT_EQ(deletion_backups(dir.path()), 1u);
}

TEST(PatientsFlow, ListSearchAndRecentOrder) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:15:00");
    ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    EXPECT_EQ(h.call("patient_list")["ok"], Json::array());

    // Keyed by first name, so the first names in the table below must stay distinct or one id
    // would overwrite another.
    std::map<std::string, std::string> ids;
    for (const auto& [first, last, city] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Jean", "Dupont", "Lyon"},
             {"Marie", "Dupont", "Paris"},
             {"Hélène", "Martin", "Nantes"},
             {"Paul", "Promo50%", ""},
             {"Luc", "Promo500", ""},
             {"Eva", "a_b", ""},
             {"Léo", "axb", ""}}) {
        Json r = h.call("patient_create", {{"input", patient(first, last, city)}});
        ASSERT_EQ(code_of(r), "ok") << r.dump();
        ids[first] = r["ok"]["id"];
    }
    // Returns the first names in the order of the reply, so the comparisons below check the
    // sorting as well as the matching.
    auto names = [&](const Json& args) {
        Json r = h.call("patient_list", args);
        std::vector<std::string> out;
        for (const auto& s : r["ok"]) out.push_back(s["first_name"]);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names({{"query", "dupont"}}), (V{"Jean", "Marie"}));
    EXPECT_EQ(names({{"query", "dupont lyon"}}), (V{"Jean"}));
    EXPECT_EQ(names({{"query", "helene"}}), V{});
    EXPECT_EQ(names({{"query", "Hélène"}}), (V{"Hélène"}));
    // The percent sign is taken literally. As an SQL wildcard it would let "50%" match Promo500 as
    // well. In the same way "a_b" below must not find axb.
    EXPECT_EQ(names({{"query", "50%"}}), (V{"Paul"}));
    EXPECT_EQ(names({{"query", "a_b"}}), (V{"Eva"}));
    // Only the first five words count. "inconnu" is the sixth and matches nothing, so Jean is
    // found only because it is dropped.
    EXPECT_EQ(names({{"query", "dupont jean lyon dupont jean inconnu"}}), (V{"Jean"}));
    EXPECT_EQ(names({{"query", nullptr}, {"recent", nullptr}}).size(), 7u);
    EXPECT_EQ(names({{"query", "   "}}).size(), 7u);

    // Notes give the recent order; a summary counts and dates them.
    for (const auto& [who, date] : std::vector<std::pair<std::string, std::string>>{
             {"Luc", "2026-01-05"}, {"Eva", "2026-03-01"}, {"Eva", "2026-02-01"}}) {
        // Eva's later note is entered first. The summary must therefore take the greatest date,
        // 2026-03-01, and not the date of the note entered last.
        Json r = h.call("consultation_create", {{"patientId", ids[who]}, {"input", {{"consultation_date", date}}}});
        ASSERT_EQ(code_of(r), "ok") << r.dump();
    }
    Json recent = h.call("patient_list", {{"recent", true}});
    ASSERT_EQ(recent["ok"].size(), 7u);
    EXPECT_EQ(recent["ok"][0]["first_name"], "Eva");
    EXPECT_EQ(recent["ok"][0]["consultation_count"], 2);
    EXPECT_EQ(recent["ok"][0]["last_consultation_date"], "2026-03-01");
    EXPECT_EQ(recent["ok"][1]["first_name"], "Luc");
    EXPECT_TRUE(recent["ok"][2]["last_consultation_date"].is_null());
    EXPECT_EQ(recent["ok"][0].dump().rfind(R"({"id":)", 0), 0u);
    // The search and the recent order combine: both files match "promo", and Luc comes first
    // because he has a note and Paul has none.
    EXPECT_EQ(names({{"query", "promo"}, {"recent", true}}), (V{"Luc", "Paul"}));
}

TEST(PatientsFlow, ConsultationLifecycle) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:15:00");
    ASSERT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    const std::string pid = h.call("patient_create", {{"input", patient("Anne", "Martin")}})["ok"]["id"];
    // A known patient without notes gives an empty array, while an unknown patient gives
    // not_found. The two must not be confused.
    EXPECT_EQ(h.call("consultation_list", {{"patientId", pid}})["ok"], Json::array());
    EXPECT_EQ(code_of(h.call("consultation_list", {{"patientId", "99999999-9999-4999-8999-999999999999"}})),
              "not_found");

    // The page's form: every key, blanks as empty strings, answers as text.
    Json form = {{"consultation_date", "2026-03-10"},
                 {"reason", "Lombalgie"},
                 {"reason_category", ""},
                 {"anamnesis_text", "Depuis 3 jours\nau réveil"},
                 {"clinical_assessment", ""},
                 {"treatment_performed", ""},
                 {"advice_given", ""},
                 {"follow_up_date", "2026-04-10"},
                 {"status", "final"},
                 {"note_mode", "structured"},
                 {"triage_answers", "{ \"zone\": [\"lombaire\"], \"douleur\": 6,\n \"fievre\": false }"}};
    // The extra `patient_id` beside the form is ignored and `patientId` decides which file the
    // note goes to. An undeclared key gets a refusal only inside a form, as the patient forms
    // above show.
    Json made = h.call("consultation_create", {{"patientId", pid}, {"input", form}, {"patient_id", "ignored"}});
    ASSERT_EQ(code_of(made), "ok") << made.dump();
    const Json& c = made["ok"];
    EXPECT_EQ(c.size(), 16u);
    // The answers are sent as JSON text, then read and written again in compact form with sorted
    // keys: "zone" was typed first and comes out last.
    EXPECT_EQ(c["triage_answers"], R"({"douleur":6,"fievre":false,"zone":["lombaire"]})");
    EXPECT_TRUE(c["reason_category"].is_null());
    EXPECT_EQ(c["practitioner_id"], "00000000-0000-4000-a000-000000000001");
    EXPECT_FALSE(c.contains("follow_up_done_at"));
    const std::string id = c["id"];

    struct Refusal {
        Json input;
        std::string message;
    };
    // The date is the only key a note needs. Answers sent as an object fail the conversion because
    // text is expected, while text holding a nested object converts and is refused later for its
    // content.
    const Refusal refusals[] = {
        {nullptr, kInvalidForm},
        {"2026-03-10", kInvalidForm},
        {Json::array(), kInvalidForm},
        {Json::object(), kInvalidForm},
        {{{"consultation_date", "2026-03-10"}, {"triage_answers", {{"a", 1}}}}, kInvalidForm},
        {{{"consultation_date", ""}}, "Champ « Date de la consultation » : obligatoire."},
        {{{"consultation_date", "2026-03-10"}, {"triage_answers", "{\"a\":{}}"}},
         "Champ « Réponses au questionnaire » : valeur de réponse non permise."},
    };
    for (const auto& r : refusals) {
        // Converted before any lookup: an unknown patient does not change the answer.
        Json reply = h.call("consultation_create",
                            {{"patientId", "99999999-9999-4999-8999-999999999999"}, {"input", r.input}});
        // The two kinds of fault fall on either side of the patient lookup. Conversion faults are
        // reported even for an unknown patient. A fault in a field's content is hidden behind
        // not_found, so the same form is sent again for the real patient to get its message.
        if (r.message == kInvalidForm) {
            EXPECT_EQ(code_of(reply), "invalid") << r.input.dump();
            EXPECT_EQ(message_of(reply), r.message) << r.input.dump();
        } else {
            EXPECT_EQ(code_of(reply), "not_found") << r.input.dump();
            reply = h.call("consultation_create", {{"patientId", pid}, {"input", r.input}});
            EXPECT_EQ(message_of(reply), r.message) << r.input.dump();
        }
    }

    Json changed = form;
    changed["advice_given"] = "Marcher chaque jour";
    changed["follow_up_date"] = "2026-04-17";
    Json updated = h.call("consultation_update", {{"id", id}, {"input", changed}});
    ASSERT_EQ(code_of(updated), "ok") << updated.dump();
    EXPECT_EQ(updated["ok"]["advice_given"], "Marcher chaque jour");
    EXPECT_EQ(updated["ok"]["patient_id"], pid);
    // The update reply, the single read and the list entry below must be equal as whole objects,
    // so a key added to one of them has to be added to all three.
    EXPECT_EQ(h.call("consultation_get", {{"id", id}})["ok"], updated["ok"]);
    Json listed = h.call("consultation_list", {{"patientId", pid}});
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0], updated["ok"]);

    Json gone = h.call("consultation_delete", {{"id", id}});
    EXPECT_TRUE(gone.contains("ok") && gone["ok"].is_null()) << gone.dump();
    EXPECT_EQ(code_of(h.call("consultation_delete", {{"id", id}})), "not_found");
    EXPECT_EQ(code_of(h.call("consultation_get", {{"id", "NOT-AN-ID"}})), "not_found");
}
