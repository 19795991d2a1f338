// Relations follow the practitioner's profile for their kind and dates and
// check their formula; the VAT settings read leniently and save strictly;
// both forms are read strictly by the channel before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "fees_desk.hpp"

using namespace zuvi;
using testkit::FeesDesk;

namespace {

// Returns the keys in the order the object iterates them. The list it is compared with is not
// alphabetical, so the comparison fixes the order in which a relation's fields are sent as well as
// their names.
std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

}  // namespace

// The forms sent here carry no kind and no dates; both are read back from the relation after the
// profile has supplied them, first at creation, then again at an update.
TEST(FeeRelations, KindAndDatesComeFromTheProfileAndChoicesAreNormalised) {
    FeesDesk d("2026-03-10");
    const std::string repl = d.practitioner("AB", "remplacant", "2026-03-01");
    const std::string collab = d.practitioner("CD", "collaborateur", "2026-01-01", "2026-06-30");
    // The form needs at least one non-zero part in its formula. The percentage is set to 0 here,
    // so the 500 cents per consultation alone make it valid.
    Json r = d.relation(repl, {{"amount_mode", " ttc "}, {"vat_qualification", "occasionnel"},
                               {"per_consult_cents", 500}, {"percent_bp", 0}});
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id", "practitioner_id", "kind", "collects", "start_date",
                                                    "end_date", "periodicity", "percent_bp", "fixed_cents",
                                                    "per_consult_cents", "amount_mode", "vat_qualification"}));
    // The profile's word is translated: "remplacant" gives "remplacement", and "collaborateur"
    // gives "collaboration" below.
    EXPECT_EQ(r["kind"], "remplacement");
    EXPECT_EQ(r["start_date"], "2026-03-01");
    // The profile was created without an end, so the relation stays open: the member is present
    // and null.
    EXPECT_TRUE(r["end_date"].is_null());
    EXPECT_EQ(r["periodicity"], "monthly");
    EXPECT_EQ(r["amount_mode"], "ttc");
    EXPECT_EQ(r["vat_qualification"], "occasionnel");
    EXPECT_EQ(r["collects"], "praticien");

    // A collaboration ignores who collects and the qualification, even values outside the lists.
    Json c = d.relation(collab, {{"collects", "personne"}, {"vat_qualification", "occasionnel"}, {"amount_mode", ""}});
    EXPECT_EQ(c["kind"], "collaboration");
    EXPECT_EQ(c["collects"], "praticien");
    EXPECT_EQ(c["vat_qualification"], "a_verifier");
    EXPECT_EQ(c["amount_mode"], "ht");
    EXPECT_EQ(c["end_date"], "2026-06-30");

    // The profile changes the kind at the next save: the formula stays.
    d.profile(repl, "collaborateur", "2026-03-01", std::nullopt);
    // The update must name the same practitioner as the stored relation. It runs the same profile
    // lookup as a creation, which is how "remplacement" becomes "collaboration" although the form
    // says nothing of it.
    Json changed = d.ok("fees_relation_update",
                        {{"id", r["id"]}, {"input", FeesDesk::form(repl, {{"percent_bp", 0}, {"per_consult_cents", 500},
                                                                          {"periodicity", ""}})}});
    EXPECT_EQ(changed["kind"], "collaboration");
    EXPECT_EQ(changed["vat_qualification"], "a_verifier");
    EXPECT_EQ(changed["per_consult_cents"], 500);

    Json list = d.ok("fees_relations");
    ASSERT_EQ(list.size(), 2u);
    // The list is expected in ascending practitioner_id, whichever relation was created first. The
    // strict comparison also shows that the two rows belong to different practitioners.
    EXPECT_LT(list[0]["practitioner_id"].get<std::string>(), list[1]["practitioner_id"].get<std::string>());
    auto log = d.rows("SELECT action, label FROM activity_log WHERE entity = 'relation de redevance' ORDER BY id");
    // Two creations and one update, one journal row each. The label is the kind at the time of the
    // save, so the last row says "collaboration" although that relation began as a replacement.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].at("action"), "modifiée");
    EXPECT_EQ(log[2].at("label"), "collaboration");
}

// Each case passes the checks that come before the one it aims at, so the message tells which
// check answered. The set-up prepares one practitioner per profile state: sound, without a start,
// reversed, lasting one day, and already holding a relation.
TEST(FeeRelations, RefusalsInTheOrderTheChecksRun) {
    FeesDesk d("2026-03-10");
    const std::string repl = d.practitioner("AB", "remplacant", "2026-03-01");
    const std::string undated = d.practitioner("CD", "collaborateur", "2026-01-01");
    // The helper is given a start date, so the column is emptied by SQL afterwards to obtain a
    // profile that has none.
    d.exec("UPDATE practitioners SET start_date = NULL WHERE id = ?1", {Json(undated)});
    // The end is the day before the start, the smallest reversal. The next profile, which starts
    // and ends on the same day, is accepted further down, so the rule is end >= start.
    const std::string reversed = d.practitioner("EF", "collaborateur", "2026-03-01", "2026-02-28");
    const std::string same_day = d.practitioner("GH", "collaborateur", "2026-03-01", "2026-03-01");
    const std::string taken = d.practitioner("IJ", "collaborateur", "2026-01-01");
    d.relation(taken);

    const std::string f = "invalid: Champ « ";
    // The case on the taken practitioner has two faults, a second relation and a percentage of -1;
    // the duplicate is reported, so it is checked before the formula. Amounts are tried one step
    // outside their range: 10001 where 10000 basis points make 100 %, and 100000001 cents where
    // 100000000 is the highest. An unknown "collects" is refused here because this relation is a
    // replacement; a collaboration ignores that field.
    const std::vector<std::pair<Json, std::string>> cases = {
        {FeesDesk::form(FeesDesk::kTitulaire), f + "Praticien » : le titulaire n'a pas de redevance à verser."},
        {FeesDesk::form("99999999-9999-4999-8999-999999999999"), "not_found: Introuvable."},
        {FeesDesk::form(undated), "invalid: Renseignez d'abord la date de début dans le profil de ce praticien : la "
                                  "redevance court depuis cette date."},
        {FeesDesk::form(reversed), f + "Fin » : la date de fin du profil précède son début."},
        {FeesDesk::form(taken, {{"percent_bp", -1}}), f + "Redevance » : ce praticien a déjà une redevance : modifiez-la."},
        {FeesDesk::form(repl, {{"collects", "personne"}}), f + "Qui encaisse » : valeur non permise."},
        {FeesDesk::form(repl, {{"percent_bp", 10001}}), f + "Pourcentage » : entre 0 et 100 %."},
        {FeesDesk::form(repl, {{"percent_bp", -1}}), f + "Pourcentage » : entre 0 et 100 %."},
        {FeesDesk::form(repl, {{"fixed_cents", 100000001}}), f + "Somme fixe » : montant hors limites."},
        {FeesDesk::form(repl, {{"per_consult_cents", -5}}), f + "Somme par consultation » : montant hors limites."},
        {FeesDesk::form(repl, {{"percent_bp", 0}}),
         f + "Formule » : indiquez un pourcentage, une somme fixe, une somme par consultation, ou plusieurs."},
        {FeesDesk::form(repl, {{"periodicity", "weekly"}}), f + "Périodicité » : valeur non permise."},
        {FeesDesk::form(repl, {{"amount_mode", "TTC"}}), f + "HT ou TTC » : valeur non permise."},
        {FeesDesk::form(repl, {{"vat_qualification", std::string(41, 'a')}}),
         f + "Qualification de TVA » : 40 caractères au plus."},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(d.outcome("fees_relation_create", {{"input", input}}), expected) << input.dump();
    // The single row is the relation given to the taken practitioner during the set-up: no refused
    // form left anything behind.
    EXPECT_EQ(d.rows("SELECT 1 FROM fee_relations").size(), 1u);

    // Both upper limits are inclusive: 10000 basis points and 100000000 cents pass together, on a
    // profile of a single day.
    EXPECT_EQ(d.outcome("fees_relation_create",
                        {{"input", FeesDesk::form(same_day, {{"percent_bp", 10000}, {"fixed_cents", 100000000}})}}),
              "ok");
    const std::string id = d.relation(repl)["id"];
    // The practitioner is compared with the stored relation's before the new one is judged: the
    // message is about changing practitioner, not about the relation that practitioner already
    // holds.
    EXPECT_EQ(d.outcome("fees_relation_update", {{"id", id}, {"input", FeesDesk::form(taken)}}),
              f + "Praticien » : une relation ne change pas de praticien.");
    // Two ids that match no relation: one is a practitioner's id short of its first character, the
    // other is the real relation id with its first three characters replaced by capitals. Both are
    // answered as an absent row, with no separate message for a badly formed id.
    for (const std::string& bad : {FeesDesk::form(repl)["practitioner_id"].get<std::string>().substr(1),
                                  std::string("ABC") + id.substr(3)}) {
        EXPECT_EQ(d.outcome("fees_relation_update", {{"id", bad}, {"input", FeesDesk::form(repl)}}),
                  "not_found: Introuvable.");
        EXPECT_EQ(d.outcome("fees_relation_delete", {{"id", bad}}), "not_found: Introuvable.");
    }
    // Deleting answers null, and a second deletion finds nothing: the command reports a missing
    // row instead of treating it as already done.
    EXPECT_TRUE(d.ok("fees_relation_delete", {{"id", id}}).is_null());
    EXPECT_EQ(d.outcome("fees_relation_delete", {{"id", id}}), "not_found: Introuvable.");
}

TEST(FeeRelations, TheChannelReadsTheFormsStrictly) {
    FeesDesk d("2026-03-10");
    const std::string repl = d.practitioner("AB", "remplacant", "2026-03-01");
    Json extra = FeesDesk::form(repl);
    extra["kind"] = "collaboration";
    Json missing = FeesDesk::form(repl);
    missing.erase("amount_mode");
    // Each input departs from the form's shape: an unknown field, a missing one, a fraction, a
    // number in quotes, a null where text is expected, 9223372036854775808, which is one more than
    // a signed 64-bit integer holds, an array of six values, and a repeated key. The last is
    // written as text so that the repetition reaches the parser.
    const std::vector<Json> refused = {
        extra,
        missing,
        FeesDesk::form(repl, {{"percent_bp", 25.5}}),
        FeesDesk::form(repl, {{"percent_bp", "2500"}}),
        FeesDesk::form(repl, {{"collects", nullptr}}),
        FeesDesk::form(repl, {{"fixed_cents", 9223372036854775808ull}}),
        Json::array({repl, "", "", 2500, 0, 0}),
        *jsonio::parse(R"({"practitioner_id":")" + repl +
                       R"(","percent_bp":2500,"percent_bp":10,"fixed_cents":0,"amount_mode":"ht"})"),
    };
    for (const Json& input : refused) {
        auto r = d.call("fees_relation_create", {{"input", input}});
        // "plain" is the code of a refusal by the channel itself, as opposed to the "invalid" and
        // "not_found" of the command's own checks.
        EXPECT_EQ(FeesDesk::code_of(r), "plain") << input.dump();
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the detail after the colon free.
        EXPECT_EQ(FeesDesk::message_of(r).rfind("invalid args `input` for command `fees_relation_create`: ", 0), 0u)
            << FeesDesk::message_of(r);
    }
    EXPECT_EQ(FeesDesk::message_of(d.call("fees_relation_create")),
              "invalid args `input` for command `fees_relation_create`: command fees_relation_create missing "
              "required key input");
    EXPECT_TRUE(d.rows("SELECT 1 FROM fee_relations").empty());

    // The array form of seven values in field order.
    Json seven = d.ok("fees_relation_create", {{"input", Json::array({repl, "titulaire", "quarterly", 2500, 0, 0, "ht"})}});
    EXPECT_EQ(seven["collects"], "titulaire");
    EXPECT_EQ(seven["periodicity"], "quarterly");
    // The array stops at amount_mode. The qualification is the one field that may be left off the
    // end, and it then reads "a_verifier"; the array of six above, which also lacks amount_mode,
    // is refused.
    EXPECT_EQ(seven["vat_qualification"], "a_verifier");
}

// The reading side must give usable settings whatever the table holds, while the saving side
// refuses what is out of range. The steps build on each other: the values left by one part are
// what the next part expects to find.
TEST(FeeVatSettings, DefaultsLenientReadingAndStrictSaving) {
    FeesDesk d("2026-03-10");
    // With nothing stored, the rate is 2000 basis points, that is 20 %, and the thresholds are 37
    // 500,00 and 41 250,00 in cents.
    EXPECT_EQ(d.ok("fees_vat_get"), (Json{{"franchise", "a_confirmer"},
                                          {"vat_rate_bp", 2000},
                                          {"threshold_base_cents", 3750000},
                                          {"threshold_major_cents", 4125000}}));
    // The last column is the threshold expected back. A leading plus is accepted, so "+3000000"
    // reads as 3000000, while twenty nines overflow 64 bits and give the default 3750000. "OUI"
    // and " oui" are not recognised, since reading neither folds case nor trims; "20.5" is not a
    // whole number and gives the default rate.
    const std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> stored = {
        {"OUI", "20.5", "+3000000", 3000000}, {" oui", " 2000", "", 3750000}, {"non", "-0", "99999999999999999999", 3750000},
    };
    for (const auto& [franchise, rate, base, base_read] : stored) {
        // The rows are written straight into the table because fees_vat_set would refuse several
        // of these values. REPLACE lets each round overwrite the keys left by the one before.
        d.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('fees.franchise', ?1), ('fees.vat_rate_bp', ?2), "
               "('fees.threshold_base_cents', ?3)",
               {Json(franchise), Json(rate), Json(base)});
        Json v = d.ok("fees_vat_get");
        EXPECT_EQ(v["franchise"], franchise == "non" ? "non" : "a_confirmer") << franchise;
        EXPECT_EQ(v["vat_rate_bp"], rate == "-0" ? 0 : 2000) << rate;
        EXPECT_EQ(v["threshold_base_cents"], base_read) << base;
    }

    auto set = [&](const std::string& franchise, std::int64_t rate, std::int64_t base, std::int64_t major) {
        return d.outcome("fees_vat_set", {{"input", {{"franchise", franchise}, {"vat_rate_bp", rate},
                                                     {"threshold_base_cents", base},
                                                     {"threshold_major_cents", major}}}});
    };
    const std::string thresholds =
        "invalid: Champ « Seuils de la franchise » : le seuil majoré ne peut pas être inférieur au seuil de base.";
    // The other three values are acceptable in this call, so only the franchise can be the reason.
    EXPECT_EQ(set("peut-être", 2000, 1, 1), "invalid: Champ « Franchise en base » : valeur non permise.");
    EXPECT_EQ(set("oui", 3001, 1, 1), "invalid: Champ « Taux de TVA » : entre 0 et 30 %.");
    EXPECT_EQ(set("oui", -1, 1, 1), "invalid: Champ « Taux de TVA » : entre 0 et 30 %.");
    // One message covers three conditions: a base of 0, a major threshold below the base (1 under
    // 2), and a major threshold above 100000000.
    EXPECT_EQ(set("oui", 0, 0, 1), thresholds);
    EXPECT_EQ(set("oui", 0, 2, 1), thresholds);
    EXPECT_EQ(set("oui", 0, 1, 100000001), thresholds);
    // "non" is what the last round of the loop above stored.
    EXPECT_EQ(d.ok("fees_vat_get")["franchise"], "non");  // nothing written
    // Saving trims " oui ", which reading would not. The highest rate, the highest amount and two
    // equal thresholds are all inside the limits.
    EXPECT_EQ(set(" oui ", 3000, 100000000, 100000000), "ok");
    EXPECT_EQ(d.ok("fees_vat_get"), (Json{{"franchise", "oui"},
                                          {"vat_rate_bp", 3000},
                                          {"threshold_base_cents", 100000000},
                                          {"threshold_major_cents", 100000000}}));
    EXPECT_EQ(set("", 0, 1, 1), "ok");
    EXPECT_EQ(d.ok("fees_vat_get")["franchise"], "a_confirmer");
    auto log = d.rows("SELECT action, entity, label FROM activity_log WHERE entity = 'réglages de TVA' ORDER BY id");
    // Two saves succeeded, so there are two rows; the six refusals before them were not
    // journalled.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].at("label"), "franchise : oui");

    // The four writes go together: a refused one leaves the three others as they were.
    d.exec("CREATE TRIGGER refuse_major BEFORE UPDATE ON settings WHEN NEW.key = 'fees.threshold_major_cents' "
           "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    // The trigger fires on UPDATE only, so this relies on the save updating the existing row. A
    // save made with INSERT OR REPLACE would pass by the trigger and answer "ok".
    EXPECT_EQ(set("non", 1000, 2, 3).substr(0, 8), "internal");
    // These are the values of the last successful save, with neither the rate of 1000 nor the base
    // of 2 among them.
    EXPECT_EQ(d.ok("fees_vat_get"), (Json{{"franchise", "a_confirmer"},
                                          {"vat_rate_bp", 0},
                                          {"threshold_base_cents", 1},
                                          {"threshold_major_cents", 1}}));
    d.exec("DROP TRIGGER refuse_major");

    // The form: four fields, no other, none twice.
    for (const std::string text :
         {R"({"franchise":"oui","vat_rate_bp":0,"threshold_base_cents":1})",
          R"({"franchise":"oui","vat_rate_bp":0,"threshold_base_cents":1,"threshold_major_cents":1,"x":1})",
          R"({"franchise":"oui","vat_rate_bp":0,"vat_rate_bp":0,"threshold_base_cents":1,"threshold_major_cents":1})",
          R"({"franchise":true,"vat_rate_bp":0,"threshold_base_cents":1,"threshold_major_cents":1})",
          R"({"franchise":"oui","vat_rate_bp":0.5,"threshold_base_cents":1,"threshold_major_cents":1})"}) {
        auto r = d.call("fees_vat_set", {{"input", *jsonio::parse(text)}});
        EXPECT_EQ(FeesDesk::code_of(r), "plain") << text;
    }
    // The same form is accepted as an array of its four values in field order.
    EXPECT_EQ(d.outcome("fees_vat_set", {{"input", Json::array({"non", 0, 1, 1})}}), "ok");
}
