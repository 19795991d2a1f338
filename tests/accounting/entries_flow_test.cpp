// The expense book through the real host, acting as the titulaire on
// 2026-12-17: the expense form's rules in their order, meals, the strict
// form readers, expenses from creation to deletion, fixed charges, outside
// receipts, and the kilometre scale with its one generated expense a year.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;

namespace {

// Drives the host by named commands with JSON arguments and compares its replies, down to the
// exact French text of a refusal. Forms start from a valid sample with a few fields changed, so a
// refusal can be traced to those fields. Replies are reduced to a code and a message, which tell a
// refused argument, a locked store and a broken rule apart. Each test starts its own host on an
// empty directory with a fixed clock, so nothing passes between tests, but within a test the later
// checks rest on the records left by earlier calls.
const std::string kCode = "Bleu-Cobalt-42";
const std::string kInvalidForm = "Formulaire invalide : champ manquant, inconnu ou de mauvais type.";
const std::string kVehicleRow =
    "Ce frais est l'indemnité kilométrique calculée : modifiez-la dans « Frais de véhicule ».";

// Sorts a reply: "ok" when there is no `err` member, "plain" when the error is not an object,
// otherwise the error object's own code. "plain" is what calls with a missing or mistyped argument
// give, before any form is read. An error object without a code gives an empty string, which
// equals none of the expected codes.
std::string code_of(const Json& reply) {
    if (!reply.contains("err")) return "ok";
    return reply["err"].is_object() ? reply["err"].value("code", "") : "plain";
}
// Gives an empty text for a reply that passed. An `err` that is neither an object nor a string
// makes `get` throw, which fails the test.
std::string message_of(const Json& reply) {
    if (!reply.contains("err")) return {};
    return reply["err"].is_object() ? reply["err"].value("message", "") : reply["err"].get<std::string>();
}

// A form that passes as it stands, with `changes` laid over it: a field of the same name is
// replaced, a new one such as `meals` or `note` is added. A null stays in the form as null and
// does not remove the field, so the strict-reader test can send a null label.
Json expense(Json changes = Json::object()) {
    Json in = {{"expense_date", "2026-03-01"}, {"label", "Papeterie"}, {"category", "fournitures"},
               {"amount", "60"},               {"payment_method", "carte"}, {"kind", "charge"}};
    in.update(changes);
    return in;
}

// The null end stands for a charge without an end. An update sends the whole form, so calling this
// without `end_date` also clears the end of a charge that had one.
Json recurring(Json changes = Json::object()) {
    Json in = {{"label", "Loyer"},         {"category", "loyer"},         {"amount", "600"},
               {"frequency", "monthly"},   {"start_date", "2026-01-01"}, {"end_date", nullptr}};
    in.update(changes);
    return in;
}

// The same overlay as `expense`, over a receipt that passes unchanged.
Json receipt(Json changes = Json::object()) {
    Json in = {{"receipt_date", "2026-05-02"}, {"source", "Cabinet Durand"}, {"label", "Remplacement"},
               {"amount", "1200"},             {"payment_method", "virement"}};
    in.update(changes);
    return in;
}

// `n` counts copies, not bytes: 201 copies of "é" are 201 characters but 402 bytes in UTF-8, which
// tells a limit on characters from one on bytes. Zero or a negative `n` gives an empty text.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A host with its store created and open, ready for the accounting commands. `dir` must stay
// declared before `h`: the host is started on its path, and members are destroyed in reverse
// order, so the directory object outlives the host.
struct Opened {
    testkit::TempDir dir;
    HostProcess h{dir.path(), "2026-12-17T10:00:00"};
    Opened() {
        // Creation takes two calls, and the second must follow the first. On an error reply,
        // `["ok"]` adds a null member to the temporary, so `is_string` is false and the check
        // fails without throwing.
        EXPECT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
        EXPECT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    }
    // Runs a command that must pass and returns its result. The check is non-fatal: after a
    // refusal the caller gets null and goes on, so one fault can bring further failures behind it,
    // the first one showing the full reply. Null is also the proper result of the delete commands.
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << " " << args.dump() << " -> " << r.dump();
        return r.contains("ok") ? r["ok"] : Json();
    }
    // The refusal's message; fails when the call passes.
    std::string refused(const std::string& cmd, const Json& args) {
        // Only the message is handed back, not the code. Tests that care whether a refusal is
        // "not_found", "locked" or "invalid" therefore call the host directly and use `code_of`.
        Json r = h.call(cmd, args);
        EXPECT_NE(code_of(r), "ok") << cmd << " " << args.dump();
        return message_of(r);
    }
    // Keeps the host's own order, so a comparison with a list of labels checks the sorting as well
    // as the content.
    std::vector<std::string> expense_labels(int year) {
        std::vector<std::string> out;
        for (const auto& e : ok("expense_list", {{"year", year}})) out.push_back(e["label"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST(EntriesFlow, ExpenseRulesApplyInTheirOrder) {
    Opened o;
    const std::string future = "Champ « Date » : la date ne peut pas être dans le futur.";
    const std::string bad_amount = "Champ « Montant » : montant invalide (exemple : 60 ou 60,50).";
    const std::string amort_range = "Champ « Durée d'amortissement » : entre 1 et 20 ans.";
    const std::string meals_only = "Champ « Nombre de repas » : réservé à la catégorie « repas ».";
    const std::string business_note =
        "Champ « Note » : obligatoire pour un repas d'affaires : indiquez qui était invité et pourquoi.";
    // A row with several faults shows which rule speaks first: all fields blank gives the date, a
    // blank label wins over a blank kind, a kind over a category, a category over an amount.
    // Reordering the host's checks breaks these rows even if the same forms are refused. Other
    // rows sit just past a limit: 18 December is the day after the fixed clock, and 100000,01 is
    // one cent over the highest amount, while 1000000 is refused as badly written.
    const std::vector<std::pair<Json, std::string>> refusals = {
        {{{"expense_date", ""}, {"label", ""}, {"kind", ""}, {"category", ""}, {"amount", ""}, {"payment_method", ""}},
         "Champ « Date » : obligatoire."},
        {{{"expense_date", "2026-12-18"}}, future},
        {{{"expense_date", "2026-01-05T10"}}, "Champ « Date » : 10 caractères au plus."},
        {{{"expense_date", "2026-02-30"}}, "Champ « Date » : date invalide (attendu : AAAA-MM-JJ)."},
        {{{"expense_date", "1999-12-31"}}, "Champ « Date » : année entre 2000 et 2100."},
        {{{"label", "  "}, {"kind", ""}}, "Champ « Libellé » : obligatoire."},
        {{{"label", repeat("é", 201)}}, "Champ « Libellé » : 200 caractères au plus."},
        {{{"kind", ""}, {"category", ""}}, "Champ « Nature » : obligatoire."},
        {{{"kind", "Charge"}}, "Champ « Nature » : valeur non permise."},
        {{{"category", ""}, {"amount", ""}}, "Champ « Catégorie » : obligatoire."},
        {{{"kind", "immobilisation"}}, amort_range},
        {{{"kind", "immobilisation"}, {"amort_years", 0}}, amort_range},
        {{{"kind", "immobilisation"}, {"amort_years", 21}}, amort_range},
        {{{"category", "materiel"}, {"amort_years", 3}},
         "Champ « Durée d'amortissement » : réservée au matériel durable."},
        {{{"category", "materiel"}}, "Champ « Catégorie » : « Matériel durable » se saisit avec la nature « matériel »."},
        {{{"amount", "0,00"}}, "Champ « Montant » : doit être supérieur à zéro."},
        {{{"amount", "1\u00a0234,5"}}, bad_amount},
        {{{"amount", "-5"}}, bad_amount},
        {{{"amount", "5,555"}}, bad_amount},
        {{{"amount", "1000000"}}, bad_amount},
        {{{"amount", "100000,01"}}, "Champ « Montant » : montant trop élevé."},
        {{{"category", "repas"}, {"kind", "credit"}}, "Champ « Nature » : un repas se saisit comme une dépense."},
        {{{"category", "repas"}, {"amount", "5,50"}},
         "Champ « Montant » : ce repas ne dépasse pas la valeur d'un repas à domicile : rien à déduire."},
        {{{"category", "repas"}, {"expense_date", "2025-06-01"}},
         "Le barème des repas n'est connu que depuis 2026 : pour une année antérieure, saisissez la part déductible "
         "en « Autres frais »."},
        {{{"category", "repas"}, {"meals", 0}}, "Champ « Nombre de repas » : entre 1 et 100."},
        {{{"category", "repas"}, {"meals", 101}}, "Champ « Nombre de repas » : entre 1 et 100."},
        {{{"category", "autres"}, {"meals", -3}}, meals_only},
        {{{"category", "vehicule_bareme"}, {"kind", "credit"}},
         "Champ « Catégorie » : l'indemnité kilométrique se saisit dans « Frais de véhicule »."},
        {{{"category", "repas_affaires"}, {"note", "   "}}, business_note},
        {{{"category", "repas_affaires"}, {"note", repeat("a", 1001)}}, "Champ « Note » : 1000 caractères au plus."},
        {{{"payment_method", "Carte"}}, "Champ « Mode de règlement » : valeur non permise."},
        {{{"payment_method", " "}}, "Champ « Mode de règlement » : obligatoire."},
        {{{"note", "a\u0001b"}}, "Champ « Note » : caractère non autorisé."},
    };
    for (const auto& [changes, message] : refusals)
        EXPECT_EQ(o.refused("expense_create", {{"input", expense(changes)}}), message) << changes.dump();
    EXPECT_TRUE(o.ok("expense_list", {{"year", 2026}}).empty()) << "a refused form writes nothing";

    // What a passing form must become. The last three are Json and not integers because the host
    // gives null where the field does not apply to the kind or category.
    struct Stored {
        Json changes;
        std::string category;
        std::int64_t amount_cents;
        Json amort_years, paid_cents, meals;
    };
    // A meal of 20,00 keeps 1450 cents, 550 less than paid. With two meals at 30, the result 3180
    // is twice 1590: the amount is the price of one meal, and its share is capped, since 3000 less
    // 550 would give 2450 each. A missing count is stored as 1. The kind "immobilisation" forces
    // the category to "materiel", whatever the form says. Dates are trimmed before their length is
    // checked, so the padded one passes.
    const std::vector<Stored> stored = {
        {{{"category", "repas"}, {"amount", "20,00"}}, "repas", 1450, nullptr, 2000, 1},
        {{{"category", "repas"}, {"amount", "30"}, {"meals", 2}}, "repas", 3180, nullptr, 3000, 2},
        {{{"kind", "immobilisation"}, {"category", "repas"}, {"amort_years", 5}}, "materiel", 6000, 5, nullptr,
         nullptr},
        {{{"kind", "immobilisation"}, {"category", "vehicule_bareme"}, {"amort_years", 20}}, "materiel", 6000, 20,
         nullptr, nullptr},
        {{{"amount", "1 234,5"}, {"expense_date", " 2026-01-05 "}}, "fournitures", 123450, nullptr, nullptr, nullptr},
        {{{"amount", "100000"}, {"expense_date", "2026-12-17"}}, "fournitures", 10000000, nullptr, nullptr, nullptr},
        {{{"category", "repas_affaires"}, {"note", "Dr Roux, dossier commun"}}, "repas_affaires", 6000, nullptr,
         nullptr, nullptr},
    };
    for (const auto& s : stored) {
        Json e = o.ok("expense_create", {{"input", expense(s.changes)}});
        EXPECT_EQ(e["category"], s.category) << s.changes.dump();
        EXPECT_EQ(e["amount_cents"], s.amount_cents) << s.changes.dump();
        EXPECT_EQ(e["amort_years"], s.amort_years) << s.changes.dump();
        EXPECT_EQ(e["paid_cents"], s.paid_cents) << s.changes.dump();
        EXPECT_EQ(e["meals"], s.meals) << s.changes.dump();
        // Null marks a row entered by form; the expense generated from the kilometre scale carries
        // its year here.
        EXPECT_EQ(e["vehicle_year"], nullptr);
    }
    // The rows' dates all fall in 2026, so the list must hold one expense for each passing form
    // and nothing from the refused ones.
    EXPECT_EQ(o.ok("expense_list", {{"year", 2026}}).size(), stored.size());
}

// Shows the order of the gates. A missing `input` is refused as a bad argument even while locked;
// a null `input` counts as given, so the lock answers first; only an open store gets as far as
// reading the form, where the same null is "invalid".
TEST(EntriesFlow, FormsAreReadStrictlyAndOnlyOnceTheStoreIsOpen) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-17T10:00:00");
    EXPECT_EQ(code_of(h.call("expense_create", {{"input", nullptr}})), "locked");
    EXPECT_EQ(code_of(h.call("vehicle_set", {{"year", 2026}, {"cv", 4}, {"electric", false}, {"km", 10}})), "locked");
    Json missing = h.call("expense_create", Json::object());
    EXPECT_EQ(code_of(missing), "plain");
    EXPECT_NE(message_of(missing).find("`input`"), std::string::npos);

    Opened o;
    // Unknown fields are refused, not ignored, so a misspelt optional field cannot be lost in
    // silence.
    Json tenth = expense();
    tenth["extra"] = 1;
    // Amounts travel as text and are parsed by the host; a JSON number is refused even when its
    // value would be fine.
    Json number = expense();
    number["amount"] = 60;
    // These fail on shape alone and share one code and one message, unlike broken rules, which
    // name their field. The arrays are one element short: eight values for an expense, four for a
    // receipt. A meal count of 1.5 is refused, not rounded.
    const std::vector<std::pair<std::string, Json>> bad = {
        {"expense_create", nullptr},
        {"expense_create", tenth},
        {"expense_create", number},
        {"expense_create", expense({{"label", nullptr}})},
        {"expense_create", expense({{"meals", 1.5}})},
        {"expense_create", Json::array({"2026-03-01", "x", "autres", "60", "carte", "charge", nullptr, nullptr})},
        {"recurring_create", recurring({{"seventh", "x"}})},
        {"recurring_create", recurring({{"amount", 600}})},
        {"external_receipt_create", receipt({{"source", nullptr}})},
        {"external_receipt_create", Json::array({"2026-05-02", "a", "b", "10"})},
    };
    for (const auto& [cmd, input] : bad) {
        Json r = o.h.call(cmd, {{"input", input}});
        EXPECT_EQ(code_of(r), "invalid") << cmd << " " << input.dump();
        EXPECT_EQ(message_of(r), kInvalidForm) << cmd << " " << input.dump();
    }
    // Optional fields may be left out of an object; an array gives all nine.
    EXPECT_EQ(o.ok("expense_create", {{"input", Json::array({"2026-03-01", "Encre", "fournitures", "12,5", "carte",
                                                              "charge", nullptr, nullptr, nullptr})}})["amount_cents"],
              1250);
    // The arguments beside a form are typed too: a year in text or 1 for a boolean gives a plain
    // error. A year of the right type but out of range gets as far as the command and its French
    // message; 2100 itself is accepted.
    Json year_text = o.h.call("expense_list", {{"year", "2026"}});
    EXPECT_EQ(code_of(year_text), "plain");
    EXPECT_EQ(code_of(o.h.call("vehicle_set", {{"year", 2026}, {"cv", 4}, {"electric", 1}, {"km", 10}})), "plain");
    EXPECT_EQ(o.refused("expense_list", {{"year", 1999}}), "Champ « Année » : entre 2000 et 2100.");
    EXPECT_EQ(o.refused("expense_list", {{"year", 2101}}), "Champ « Année » : entre 2000 et 2100.");
    EXPECT_TRUE(o.ok("expense_list", {{"year", 2100}}).empty());
}

TEST(EntriesFlow, AnExpenseFromCreationToDeletion) {
    Opened o;
    const std::string first = o.ok("expense_create", {{"input", expense({{"label", "Premier"}})}})["id"];
    o.ok("expense_create", {{"input", expense({{"label", "Fin d'année"}, {"expense_date", "2026-12-17"}})}});
    o.ok("expense_create", {{"input", expense({{"label", "Second"}, {"expense_date", "2026-06-01"}})}});
    o.ok("expense_create", {{"input", expense({{"label", "Autre année"}, {"expense_date", "2025-12-31"}})}});
    // Listed by date, latest first, and not by creation: "Second" was created last of the three
    // but sits in the middle. The expense of 31 December 2025 stays out.
    EXPECT_EQ(o.expense_labels(2026), (std::vector<std::string>{"Fin d'année", "Second", "Premier"}));

    Json meal = o.ok("expense_create", {{"input", expense({{"category", "repas"}, {"amount", "20"}})}});
    // An update recomputes the row from the new form. Out of the meal category the amount is the
    // full 2000 cents again, and the price paid and meal count kept for the meal go back to null;
    // only the id carries over.
    Json changed = o.ok("expense_update", {{"id", meal["id"]}, {"input", expense({{"category", "autres"}, {"amount", "20"}})}});
    EXPECT_EQ(changed["amount_cents"], 2000);
    EXPECT_EQ(changed["paid_cents"], nullptr);
    EXPECT_EQ(changed["meals"], nullptr);
    EXPECT_EQ(changed["id"], meal["id"]);

    // The form is faulty as well, yet the answer is "not_found": the row is looked up before the
    // form is judged.
    Json unknown = o.h.call("expense_update", {{"id", "99999999-9999-4999-8999-999999999999"}, {"input", expense({{"amount", ""}})}});
    EXPECT_EQ(code_of(unknown), "not_found");
    EXPECT_EQ(message_of(unknown), "Introuvable.");

    // Ids are matched by exact case. The upper-case attempt must leave the row in place, or the
    // proper deletion after it would fail.
    std::string upper = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(code_of(o.h.call("expense_delete", {{"id", upper}})), "not_found");
    EXPECT_EQ(o.ok("expense_delete", {{"id", first}}), nullptr);
    EXPECT_EQ(code_of(o.h.call("expense_delete", {{"id", first}})), "not_found");
    // Left are "Fin d'année", "Second" and the former meal, which keeps the default label.
    const auto left = o.expense_labels(2026);
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "Premier"), 0);
}

TEST(EntriesFlow, FixedChargesAreCheckedListedChangedAndDeleted) {
    Opened o;
    // The same habit as for expenses: the first faulty field, here the label, gives the message.
    // Fixed charges do not take the category "materiel", and a date needs two-digit months and
    // days, so "2026-1-5" is refused.
    const std::vector<std::pair<Json, std::string>> refusals = {
        {{{"label", ""}, {"category", ""}, {"amount", ""}, {"frequency", ""}, {"start_date", ""}},
         "Champ « Libellé » : obligatoire."},
        {{{"category", "materiel"}}, "Champ « Catégorie » : valeur non permise."},
        {{{"category", ""}}, "Champ « Catégorie » : obligatoire."},
        {{{"amount", "0"}}, "Champ « Montant » : doit être supérieur à zéro."},
        {{{"frequency", "Monthly"}}, "Champ « Fréquence » : valeur non permise."},
        {{{"frequency", ""}}, "Champ « Fréquence » : obligatoire."},
        {{{"start_date", "2026-02-29"}}, "Champ « Début » : date invalide (attendu : AAAA-MM-JJ)."},
        {{{"start_date", "2026-1-5"}}, "Champ « Début » : date invalide (attendu : AAAA-MM-JJ)."},
        {{{"start_date", "2026-03-02"}, {"end_date", "2026-03-01"}}, "Champ « Fin » : la fin ne peut pas précéder le début."},
    };
    for (const auto& [changes, message] : refusals)
        EXPECT_EQ(o.refused("recurring_create", {{"input", recurring(changes)}}), message) << changes.dump();

    // Padding is trimmed from the frequency and the start, and a blank end is stored as null,
    // meaning no end.
    Json kept = o.ok("recurring_create",
                     {{"input", recurring({{"frequency", " monthly "}, {"start_date", " 2025-01-01 "}, {"end_date", "  "},
                                           {"amount", "60,50"}, {"category", "cotisations_provision"}})}});
    EXPECT_EQ(kept["frequency"], "monthly");
    EXPECT_EQ(kept["start_date"], "2025-01-01");
    EXPECT_EQ(kept["end_date"], nullptr);
    EXPECT_EQ(kept["amount_cents"], 6050);
    o.ok("recurring_create", {{"input", recurring({{"start_date", "2024-06-01"}, {"category", "vehicule_bareme"}})}});
    o.ok("recurring_create", {{"input", recurring({{"start_date", "2026-01-01"}, {"end_date", "2026-12-31"}})}});
    // An end equal to the start is accepted; the refused row above has its end one day earlier.
    Json old = o.ok("recurring_create",
                    {{"input", recurring({{"start_date", "2023-01-01"}, {"end_date", "2023-01-01"}})}});
    o.ok("recurring_create", {{"input", recurring({{"start_date", "2031-01-01"}, {"frequency", "yearly"}})}});
    std::vector<std::string> starts;
    for (const auto& r : o.ok("recurring_list")) starts.push_back(r["start_date"]);
    // Charges without an end come first, latest start first, even one that starts only in 2031.
    // The two with an end follow, although the one from 2026 starts later than two of those above
    // it.
    EXPECT_EQ(starts, (std::vector<std::string>{"2031-01-01", "2025-01-01", "2024-06-01", "2026-01-01", "2023-01-01"}));

    // The new form has a null end, so the charge that ended in 2023 becomes open-ended. Updating
    // replaces the stored end and does not keep it.
    Json changed = o.ok("recurring_update",
                        {{"id", old["id"]}, {"input", recurring({{"frequency", "quarterly"}, {"label", "Assurance"}})}});
    EXPECT_EQ(changed["frequency"], "quarterly");
    EXPECT_EQ(changed["end_date"], nullptr);
    // As with expenses, an unknown id is reported before the blank label.
    EXPECT_EQ(code_of(o.h.call("recurring_update", {{"id", "99999999-9999-4999-8999-999999999999"},
                                                     {"input", recurring({{"label", ""}})}})),
              "not_found");
    EXPECT_EQ(o.ok("recurring_delete", {{"id", old["id"]}}), nullptr);
    EXPECT_EQ(code_of(o.h.call("recurring_delete", {{"id", old["id"]}})), "not_found");
    EXPECT_EQ(o.ok("recurring_list").size(), 4u);
}

TEST(EntriesFlow, OutsideReceiptsAreRecordedListedByYearAndDeleted) {
    Opened o;
    // The year 1849 is refused as an invalid date, where an expense of 1999 gets a message about
    // the range of years. A line break inside the source is refused as a character, while spaces
    // around it are only trimmed.
    const std::vector<std::pair<Json, std::string>> refusals = {
        {{{"receipt_date", ""}, {"source", ""}, {"label", ""}, {"amount", ""}, {"payment_method", ""}},
         "Champ « Date » : obligatoire."},
        {{{"receipt_date", "2026-12-18"}}, "Champ « Date » : la date ne peut pas être dans le futur."},
        {{{"receipt_date", "1849-12-31"}}, "Champ « Date » : date invalide (attendu : AAAA-MM-JJ)."},
        {{{"source", repeat("é", 121)}}, "Champ « Cabinet ou titulaire » : 120 caractères au plus."},
        {{{"source", "a\nb"}}, "Champ « Cabinet ou titulaire » : caractère non autorisé."},
        {{{"amount", "0,00"}}, "Champ « Montant » : doit être supérieur à zéro."},
        {{{"payment_method", "Especes"}}, "Champ « Mode de règlement » : valeur non permise."},
    };
    for (const auto& [changes, message] : refusals)
        EXPECT_EQ(o.refused("external_receipt_create", {{"input", receipt(changes)}}), message) << changes.dump();

    Json first = o.ok("external_receipt_create",
                      {{"input", receipt({{"source", "  Cabinet Roux "}, {"payment_method", " virement "},
                                          {"amount", "60,50"}, {"receipt_date", "2026-12-17"}})}});
    EXPECT_EQ(first["source"], "Cabinet Roux");
    EXPECT_EQ(first["payment_method"], "virement");
    EXPECT_EQ(first["amount_cents"], 6050);
    // Exactly 120 characters pass though they take 240 bytes, so the limit counts characters.
    o.ok("external_receipt_create", {{"input", receipt({{"source", repeat("é", 120)}})}});
    o.ok("external_receipt_create", {{"input", receipt({{"receipt_date", "2025-12-31"}})}});
    Json list = o.ok("external_receipt_list", {{"year", 2026}});
    // Fatal, because the next line reads the first element. The list comes latest date first, and
    // its row must equal the creation reply in full, trimmed text and id included.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], first);
    // A year before 2000 gives an empty list here, where `expense_list` refuses it.
    EXPECT_TRUE(o.ok("external_receipt_list", {{"year", 1999}}).empty());
    EXPECT_EQ(o.ok("external_receipt_delete", {{"id", first["id"]}}), nullptr);
    EXPECT_EQ(code_of(o.h.call("external_receipt_delete", {{"id", first["id"]}})), "not_found");
    EXPECT_EQ(o.ok("external_receipt_list", {{"year", 2026}}).size(), 1u);
}

TEST(EntriesFlow, TheKilometreScaleAndItsOneGeneratedExpenseAYear) {
    Opened o;
    struct Case {
        int year;
        std::int64_t cv;
        bool electric;
        std::int64_t km;
        std::int64_t cents;
    };
    // 264500 cents for 5000 km is 52.9 a kilometre, so a single one rounds up to 53. Past 5000 the
    // next kilometre adds only 32 cents, the step into another band. Electric adds a fifth: 567900
    // becomes 681480. From 12 to 50 CV the rate is the same 47 cents. The order of rows matters:
    // the last one for a year is what stays stored, and the checks below expect 5001 km for 2026
    // and the electric car for 2025.
    const std::vector<Case> scale = {
        {2026, 3, false, 1, 53},          {2026, 3, false, 5000, 264500}, {2026, 3, false, 5001, 264532},
        {2025, 5, false, 12000, 567900},  {2025, 5, true, 12000, 681480}, {2024, 2, false, 1, 53},
        {2023, 12, false, 20001, 940047}, {2023, 50, false, 200000, 9400000},
    };
    for (const auto& c : scale) {
        Json v = o.ok("vehicle_set", {{"year", c.year}, {"cv", c.cv}, {"electric", c.electric}, {"km", c.km}});
        EXPECT_EQ(v["allowance_cents"], c.cents) << c.year << " " << c.cv << " " << c.km;
        EXPECT_EQ(v["scale_known"], true);
    }
    // The first row has a bad power and distance too, but the year is judged first.
    const std::vector<std::pair<Json, std::string>> refusals = {
        {{{"year", 2022}, {"cv", 0}, {"km", 0}}, "Le barème kilométrique n'est connu que de 2023 à 2026."},
        {{{"year", 2027}, {"cv", 4}, {"km", 10}}, "Le barème kilométrique n'est connu que de 2023 à 2026."},
        {{{"year", 2024}, {"cv", 0}, {"km", 10}}, "Champ « Puissance fiscale » : entre 1 et 50 CV."},
        {{{"year", 2024}, {"cv", 51}, {"km", 10}}, "Champ « Puissance fiscale » : entre 1 et 50 CV."},
        {{{"year", 2024}, {"cv", 4}, {"km", 0}}, "Champ « Kilomètres » : entre 1 et 200 000."},
        {{{"year", 2024}, {"cv", 4}, {"km", 200001}}, "Champ « Kilomètres » : entre 1 et 200 000."},
    };
    // Taken by copy, since `electric` is added to the arguments and the table is const.
    for (auto [args, message] : refusals) {
        args["electric"] = false;
        EXPECT_EQ(o.refused("vehicle_set", args), message) << args.dump();
    }
    // Reading a year without a scale passes with null values and `scale_known` false; only setting
    // one is refused.
    Json later = o.ok("vehicle_get", {{"year", 2027}});
    EXPECT_EQ(later["scale_known"], false);
    EXPECT_EQ(later["allowance_cents"], nullptr);
    EXPECT_EQ(later["cv"], nullptr);

    // The current year's expense is dated today, another year's on 31 December.
    o.ok("expense_create", {{"input", expense({{"category", "deplacement"}, {"amount", "40"}})}});
    o.ok("expense_create", {{"input", expense({{"category", "deplacement"}, {"amount", "5"}, {"kind", "credit"}})}});
    Json v2026 = o.ok("vehicle_get", {{"year", 2026}});
    EXPECT_EQ(v2026["cv"], 3);
    EXPECT_EQ(v2026["km"], 5001);
    // The charge of 40 counts alone: the credit of 5 is not taken off, which would give 3500, and
    // the generated allowance is not included either.
    EXPECT_EQ(v2026["other_vehicle_cents"], 4000);
    // Picks out the generated expenses by their non-null `vehicle_year`, whatever their label or
    // category.
    auto generated = [&](int year) {
        std::vector<Json> out;
        for (const auto& e : o.ok("expense_list", {{"year", year}}))
            if (!e["vehicle_year"].is_null()) out.push_back(e);
        return out;
    };
    auto in2026 = generated(2026);
    // Three calls set 2026, yet one expense exists: setting a year again replaces its expense and
    // does not add another. Fatal, since the lines below read the first element.
    ASSERT_EQ(in2026.size(), 1u);
    EXPECT_EQ(in2026[0]["expense_date"], "2026-12-17");
    EXPECT_EQ(in2026[0]["label"], "Indemnités kilométriques 2026 (5001 km, 3 CV)");
    EXPECT_EQ(in2026[0]["category"], "vehicule_bareme");
    EXPECT_EQ(in2026[0]["payment_method"], "autre");
    EXPECT_EQ(in2026[0]["amount_cents"], 264532);
    auto in2025 = generated(2025);
    ASSERT_EQ(in2025.size(), 1u);
    EXPECT_EQ(in2025[0]["expense_date"], "2025-12-31");
    EXPECT_EQ(in2025[0]["label"], "Indemnités kilométriques 2025 (12000 km, 5 CV, électrique)");

    // The form neither changes nor deletes it, even with a faulty form.
    const std::string id = in2026[0]["id"];
    // The amount "x" would be refused on its own, so this message shows that the row's origin is
    // checked before the form.
    EXPECT_EQ(o.refused("expense_update", {{"id", id}, {"input", expense({{"amount", "x"}})}}), kVehicleRow);
    EXPECT_EQ(o.refused("expense_delete", {{"id", id}}), kVehicleRow);
    EXPECT_EQ(generated(2026)[0]["amount_cents"], 264532);

    // Clearing removes the vehicle and its generated expense together and replies with the year's
    // new state. `electric` goes back to false, not null, and the 4000 cents entered by hand
    // remain.
    Json cleared = o.ok("vehicle_clear", {{"year", 2026}});
    EXPECT_EQ(cleared["cv"], nullptr);
    EXPECT_EQ(cleared["km"], nullptr);
    EXPECT_EQ(cleared["electric"], false);
    EXPECT_EQ(cleared["allowance_cents"], nullptr);
    EXPECT_EQ(cleared["other_vehicle_cents"], 4000);
    EXPECT_TRUE(generated(2026).empty());
    // Clearing a year that has no vehicle and no scale passes as well, so a caller need not look
    // first.
    EXPECT_EQ(o.ok("vehicle_clear", {{"year", 1990}})["cv"], nullptr);
}
