// Invoices through the real host: the gapless series of the titulaire with a
// cancellation in between, a practitioner's own series with its initials,
// the new year, the clock set back, parallel issues, the lists, the amount
// grammar and the refused forms, and the arguments refused by the bridge.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "billing_host.hpp"

using namespace zuvi;
using testkit::BillingHost;
using testkit::code_of;
using testkit::message_of;

namespace {

// Keeps the order of the reply, so comparing the result with a vector checks the sorting as well
// as the content.
std::vector<std::string> numbers(const Json& list) {
    std::vector<std::string> out;
    for (const auto& inv : list) out.push_back(inv["invoice_number"]);
    return out;
}

}  // namespace

// One series is followed from its first number through a cancellation, a clock set back and a new
// year. The steps build on each other: each expected number depends on how many invoices were
// issued before it.
TEST(InvoicesFlow, TheTitulairesSeriesHasNeitherGapNorDouble) {
    BillingHost b("2026-03-10T10:15:00", /*with_profile=*/false);
    auto& h = b.h;
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}, {"address_line", "3 rue Neuve"},
                                        {"postal_code", "69001"}, {"city", "Lyon"}});

    // No name in the profile: nothing is issued.
    EXPECT_EQ(b.number_of_issue(anne),
              "invalid: Renseignez d'abord votre profil de facturation (au moins votre nom) dans les Réglages.");
    // The refusal above must not use up a number, which is why the first accepted invoice below is
    // still 000001.
    b.name_profile("Durand");

    // The spaces and the line break around these values are there to be trimmed. The stored values
    // are checked below as "carte" and "Réglé sur place".
    Json first = b.issue(anne, {{"notes", "  Réglé sur place\n"}, {"payment_method", " carte "}});
    ASSERT_EQ(code_of(first), "ok") << first.dump();
    const Json& inv = first["ok"];
    // The member count and the first key fix the shape of the reply, so a field added, dropped or
    // moved to the front shows up here.
    EXPECT_EQ(inv.size(), 20u);
    EXPECT_EQ(inv.begin().key(), "id");
    EXPECT_EQ(inv["invoice_number"], "2026-000001");
    EXPECT_EQ(inv["year"], 2026);
    EXPECT_EQ(inv["seq"], 1);
    EXPECT_EQ(inv["practitioner_id"], BillingHost::kTitulaireId);
    EXPECT_TRUE(inv["performed_by_id"].is_null());
    EXPECT_EQ(inv["patient_name"], "Anne Martin");
    // The address is a single line built from three patient fields: the street, a comma, then
    // postal code and town separated by a space.
    EXPECT_EQ(inv["patient_address"], "3 rue Neuve, 69001 Lyon");
    EXPECT_EQ(inv["issue_date"], "2026-03-10");
    // The service date comes from the harness form and is a day before the issue date, which comes
    // from the host's clock. Different values make a mix-up of the two visible.
    EXPECT_EQ(inv["service_date"], "2026-03-09");
    EXPECT_EQ(inv["amount_cents"], 6000);
    EXPECT_EQ(inv["payment_method"], "carte");
    EXPECT_EQ(inv["notes"], "Réglé sur place");
    EXPECT_EQ(inv["status"], "issued");
    EXPECT_TRUE(inv["cancelled_at"].is_null());

    const std::string second = b.issue(anne)["ok"]["id"];
    Json cancelled = h.call("invoice_cancel", {{"id", second}});
    ASSERT_EQ(code_of(cancelled), "ok") << cancelled.dump();
    EXPECT_EQ(cancelled["ok"]["status"], "cancelled");
    EXPECT_EQ(cancelled["ok"]["invoice_number"], "2026-000002");
    // Only the type is asserted here. The value itself is compared later with what the list
    // returns for the same invoice.
    ASSERT_TRUE(cancelled["ok"]["cancelled_at"].is_string());
    // Cancelling is not idempotent: a second call is an error, not a silent success.
    Json again = h.call("invoice_cancel", {{"id", second}});
    EXPECT_EQ(code_of(again), "invalid");
    EXPECT_EQ(message_of(again), "Cette facture est déjà annulée.");

    // The cancelled number stays taken; the list shows every status, the
    // higher place first within one issue date.
    EXPECT_EQ(b.number_of_issue(anne), "2026-000003");
    EXPECT_EQ(numbers(h.call("invoice_list")["ok"]),
              (std::vector<std::string>{"2026-000003", "2026-000002", "2026-000001"}));
    Json listed = h.call("invoice_list", {{"patientId", anne}})["ok"];
    EXPECT_EQ(listed.size(), 3u);
    // Index 1 is the cancelled invoice, since the list runs 000003, 000002, 000001. Its timestamp
    // must match the one given in the cancellation reply.
    EXPECT_EQ(listed[1]["cancelled_at"], cancelled["ok"]["cancelled_at"]);
    // Three cases to keep apart: null means no filter, a well-formed but unknown id gives an empty
    // list, and an empty string is not_found rather than "no filter".
    EXPECT_EQ(h.call("invoice_list", {{"patientId", nullptr}})["ok"].size(), 3u);
    EXPECT_EQ(h.call("invoice_list", {{"patientId", "99999999-9999-4999-8999-999999999999"}})["ok"], Json::array());
    EXPECT_EQ(code_of(h.call("invoice_list", {{"patientId", ""}})), "not_found");
    // The list is written as text into the reply line: any request id comes back as sent.
    h.send_line(R"({"id":{"k":"é\"\u0001"},"cmd":"invoice_list"})");
    // The raw line is read by hand, without h.call, because the request id is an object holding an
    // accent, a quote and a control character. A missing escape would break the JSON of the whole
    // line.
    Json line = h.read_line();
    EXPECT_EQ(line["id"], Json({{"k", "é\"\u0001"}}));
    EXPECT_EQ(line["ok"], h.call("invoice_list")["ok"]);
    EXPECT_EQ(code_of(h.call("invoice_cancel", {{"id", "x"}})), "not_found");

    // The journal holds the issues and the cancellation, by number.
    Json journal = h.call("practitioner_journal")["ok"];
    // A multiset ignores the order of the journal but still counts, so an issue recorded twice
    // would fail the comparison. The refused issue and the refused second cancellation must leave
    // no entry.
    std::multiset<std::string> entries;
    for (const auto& e : journal)
        if (e["entity"] == "facture") entries.insert(e["action"].get<std::string>() + " " + e["label"].get<std::string>());
    EXPECT_EQ(entries, (std::multiset<std::string>{"émise 2026-000001", "émise 2026-000002", "annulée 2026-000002",
                                                   "émise 2026-000003"}));

    // A clock set back before the latest issue refuses, then a new year
    // starts a new series and leaves the old one as it was.
    h.set_clock("2026-03-09T18:00:00");
    EXPECT_EQ(b.number_of_issue(anne, {{"service_date", "2026-03-08"}}),
              "invalid: La date du jour est antérieure à celle de la dernière facture : vérifiez l'horloge de "
              "l'ordinateur.");
    h.set_clock("2027-01-01T09:00:00");
    // The service lies in the old year but the number takes the new one: the series follows the
    // issue date, not the service date.
    EXPECT_EQ(b.number_of_issue(anne, {{"service_date", "2026-12-31"}}), "2027-000001");
    EXPECT_EQ(b.number_of_issue(anne), "2027-000002");
    EXPECT_EQ(numbers(h.call("invoice_list")["ok"]).front(), "2027-000002");
}

// Two people issue in turn on one store. Each lock and unlock changes the acting practitioner, and
// the numbers show that neither series moves when the other does.
TEST(InvoicesFlow, APractitionerWithInitialsHasASeriesOfItsOwn) {
    BillingHost b("2026-03-10T10:15:00");
    auto& h = b.h;
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    EXPECT_EQ(b.number_of_issue(anne), "2026-000001");
    // Kept from the titulaire's session, because this id cannot be obtained from the other
    // practitioner's list later on.
    const std::string titulaire_invoice = h.call("invoice_list")["ok"][0]["id"];

    const Json form = {{"display_name", "Anne Bernard"}, {"role", "collaborateur"}, {"initials", "AB"},
                       {"patients_scope", "own"},        {"agenda_scope", "none"},  {"compta_scope", "own"}};
    Json ab = h.call("practitioner_create", {{"input", form}, {"pin", "Gris-Perle-351"}});
    ASSERT_EQ(code_of(ab), "ok") << ab.dump();
    // Done before the lock, while the session that created the practitioner is still open.
    ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", ab["ok"]["id"]}})), "ok");
    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", "Gris-Perle-351"}})), "ok");

    // Its own profile, its own patient, its own series.
    b.name_profile("Bernard");
    // With patients_scope "own", the new practitioner bills a patient created in its own session
    // rather than the titulaire's.
    const std::string paul = b.patient({{"first_name", "Paul"}, {"last_name", "Morel"}});
    EXPECT_EQ(b.number_of_issue(paul), "2026-AB-000001");
    EXPECT_EQ(b.number_of_issue(paul), "2026-AB-000002");
    EXPECT_EQ(numbers(h.call("invoice_list")["ok"]), (std::vector<std::string>{"2026-AB-000002", "2026-AB-000001"}));
    // The titulaire's invoice is not its business.
    EXPECT_EQ(code_of(h.call("invoice_cancel", {{"id", titulaire_invoice}})), "not_found");

    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", BillingHost::kOpening}})), "ok");
    // The titulaire goes on at 000002 although two other invoices were issued in between, so those
    // took nothing from this series.
    EXPECT_EQ(b.number_of_issue(anne), "2026-000002");
    EXPECT_EQ(numbers(h.call("invoice_list")["ok"]), (std::vector<std::string>{"2026-000002", "2026-000001"}));
}

// Checks that choosing the next number and storing the invoice act as one step. If two requests
// could read the same last number, they would produce a double or one of them would fail.
TEST(InvoicesFlow, ParallelIssuesNeverShareANumber) {
    BillingHost b("2026-03-10T10:15:00");
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    constexpr int kCalls = 24;
    // All requests are in flight before the first reply is read.
    for (int i = 0; i < kCalls; ++i) {
        // send_line returns without waiting for a reply, unlike h.call, and that is what lets the
        // requests pile up in the host.
        Json req = {{"id", 1000 + i}, {"cmd", "invoice_create"}, {"args", {{"input", BillingHost::invoice_form(anne)}}}};
        b.h.send_line(req.dump());
    }
    std::set<std::string> seen;
    for (int got = 0; got < kCalls;) {
        Json line = b.h.read_line();
        // Without this stop a null line would loop for ever: it has no "id", so the next test
        // would skip it and the count would never advance.
        ASSERT_FALSE(line.is_null());
        // Lines without an id are not replies to a request and do not count towards the 24.
        if (!line.contains("id")) continue;
        ASSERT_EQ(code_of(line), "ok") << line.dump();
        seen.insert(line["ok"]["invoice_number"].get<std::string>());
        ++got;
    }
    std::set<std::string> expected;
    for (int i = 1; i <= kCalls; ++i) expected.insert(fmt::format("2026-{:06}", i));
    // 24 successes must give the 24 different numbers 2026-000001 to 2026-000024. A double would
    // shrink the set, and a gap would bring in a number above the last expected one.
    EXPECT_EQ(seen, expected);
}

TEST(InvoicesFlow, AmountsAsTyped) {
    BillingHost b("2026-03-10T10:15:00");
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    const std::string bad = "invalid: Champ « Montant » : montant invalide (exemple : 60 ou 60,50).";
    // Comma and dot both separate decimals, with at most two digits after them: "60,5" becomes
    // 6050 cents. Spaces are dropped, so " 1 200 " is 120000. The ceiling of 100 000 is included.
    // One cent more is "too high", but "1 000 000" has a digit too many and is refused as
    // malformed instead.
    const std::pair<std::string, std::string> cases[] = {
        {"0", "0"},
        {"60", "6000"},
        {"60,", "6000"},
        {"60,5", "6050"},
        {"60.50", "6050"},
        {" 1 200 ", "120000"},
        {"100 000", "10000000"},
        {"100 000,01", "invalid: Champ « Montant » : montant trop élevé."},
        {"1 000 000", bad},
        {"60,505", bad},
        {",50", bad},
        {"-5", bad},
        {"60.5.0", bad},
        {"12a", bad},
        {"  ", "invalid: Champ « Montant » : obligatoire."},
    };
    for (const auto& [typed, expected] : cases) {
        Json r = b.issue(anne, {{"amount", typed}});
        // Success and refusal are both turned into text, so one table can hold cents and messages
        // side by side.
        const std::string got =
            code_of(r) == "ok" ? std::to_string(r["ok"]["amount_cents"].get<std::int64_t>()) : code_of(r) + ": " + message_of(r);
        EXPECT_EQ(got, expected) << "amount " << typed;
    }
}

// Each refusal is one change to a form that would otherwise be accepted, so the expected message
// can be put down to that change.
TEST(InvoicesFlow, RefusedFormsWriteNothing) {
    BillingHost b("2026-03-10T10:15:00");
    auto& h = b.h;
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    // The empty first name is used at the end, where the name copied to the invoice starts with a
    // space.
    const std::string paul = b.patient({{"first_name", ""}, {"last_name", "Morel"}});
    Json note = h.call("consultation_create", {{"patientId", paul}, {"input", {{"consultation_date", "2026-03-09"}}}});
    ASSERT_EQ(code_of(note), "ok") << note.dump();
    const std::string pauls_note = note["ok"]["id"];
    const std::string form = "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.";
    const std::string not_his = "invalid: Champ « Consultation » : elle n'appartient pas à ce patient.";

    // The limits are tested one past the edge: 201 characters for 200, 1001 for 1000, and a
    // service date one day after the clock. An empty consultation_id counts as given and is
    // refused, not read as none. The last row has two faults, and its not_found shows that the
    // patient is looked up before the date is checked.
    const std::pair<Json, std::string> cases[] = {
        {{{"amount", 60}}, form},
        {{{"extra", "x"}}, form},
        {{{"act_label", nullptr}}, form},
        {{{"service_date", "2026-03-11"}},
         "invalid: Champ « Date de la consultation » : la date ne peut pas être dans le futur."},
        {{{"service_date", "2026-02-30"}},
         "invalid: Champ « Date de la consultation » : date invalide (attendu : AAAA-MM-JJ)."},
        {{{"service_date", " "}}, "invalid: Champ « Date de la consultation » : obligatoire."},
        {{{"act_label", "Consultation\nsuivie"}}, "invalid: Champ « Acte » : caractère non autorisé."},
        {{{"act_label", std::string(201, 'a')}}, "invalid: Champ « Acte » : 200 caractères au plus."},
        {{{"payment_method", "Cheque"}}, "invalid: Champ « Mode de paiement » : valeur non permise."},
        {{{"payment_method", ""}}, "invalid: Champ « Mode de paiement » : obligatoire."},
        {{{"notes", std::string(1001, 'n')}}, "invalid: Champ « Notes » : 1000 caractères au plus."},
        {{{"consultation_id", ""}}, not_his},
        {{{"consultation_id", pauls_note}}, not_his},
        {{{"performed_by_id", "99999999-9999-4999-8999-999999999999"}}, "not_found: Introuvable."},
        {{{"patient_id", "99999999-9999-4999-8999-999999999999"}, {"service_date", "x"}}, "not_found: Introuvable."},
    };
    for (const auto& [changes, expected] : cases) EXPECT_EQ(b.number_of_issue(anne, changes), expected) << changes.dump();
    // Checked once after the whole table, so a single invoice written by any row would show.
    EXPECT_EQ(h.call("invoice_list")["ok"], Json::array());

    // Accepted: the issuer named as performer is stored as none; a note of
    // the patient itself; a name copy keeps the space of an empty first name.
    Json own = b.issue(paul, {{"consultation_id", pauls_note},
                              {"performed_by_id", BillingHost::kTitulaireId},
                              {"notes", "  "}});
    ASSERT_EQ(code_of(own), "ok") << own.dump();
    // Number 1 is still free after fifteen refusals, so a refused form does not consume a number.
    EXPECT_EQ(own["ok"]["invoice_number"], "2026-000001");
    EXPECT_TRUE(own["ok"]["performed_by_id"].is_null());
    // Notes made of spaces alone are stored as null, not as an empty text.
    EXPECT_TRUE(own["ok"]["notes"].is_null());
    EXPECT_TRUE(own["ok"]["patient_address"].is_null());
    EXPECT_EQ(own["ok"]["patient_name"], " Morel");
    EXPECT_EQ(own["ok"]["consultation_id"], pauls_note);
}

// The host is started directly, without BillingHost, so no store is ever opened. What comes back
// then tells which checks run before the store is needed.
TEST(InvoicesFlow, ArgumentsFirstThenTheStore) {
    testkit::TempDir dir;
    testkit::HostProcess h(dir.path(), "2026-03-10T10:15:00");
    // These arguments have an acceptable shape but often a value that would be refused later, such
    // as a scale of 20 or an empty list of methods. Getting "locked" shows that values are judged
    // after the store. The empty position call belongs here because x and y may both be missing.
    const std::pair<std::string, Json> locked[] = {
        {"billing_profile_get", Json::object()},
        {"billing_profile_set", {{"input", 12}}},
        {"invoice_list", Json::object()},
        {"invoice_cancel", {{"id", "x"}}},
        {"invoice_create", {{"input", nullptr}}},
        {"billing_stamp_get", Json::object()},
        {"billing_stamp_set", {{"dataBase64", ""}}},
        {"billing_stamp_position_set", Json::object()},
        {"billing_stamp_scale_set", {{"scale", 20}}},
        {"billing_stamp_clear", Json::object()},
        {"invoice_layout_get", Json::object()},
        {"invoice_layout_set", {{"layout", {{"show_payment_method", true}}}}},
        {"accepted_payments_get", Json::object()},
        {"accepted_payments_set", {{"methods", Json::array()}}},
    };
    for (const auto& [cmd, args] : locked) EXPECT_EQ(code_of(h.call(cmd, args)), "locked") << cmd;

    // Here an argument is missing or has the wrong type, and that is reported even though the
    // store is closed. The layout in array form fails because it has three elements for two
    // fields, and the one with a format alone because show_payment_method is required.
    const std::pair<std::string, Json> plain[] = {
        {"invoice_create", Json::object()},
        {"invoice_cancel", Json::object()},
        {"invoice_list", {{"patientId", 5}}},
        {"billing_stamp_set", {{"dataBase64", nullptr}}},
        {"billing_stamp_scale_set", {{"scale", "50"}}},
        {"billing_stamp_scale_set", Json::object()},
        {"billing_stamp_position_set", {{"x", "10"}, {"y", 10}}},
        {"invoice_layout_set", {{"layout", {{"format", "elegant"}}}}},
        {"invoice_layout_set", {{"layout", {{"show_payment_method", "true"}}}}},
        {"invoice_layout_set", {{"layout", {true, "elegant", "x"}}}},
        {"accepted_payments_set", {{"methods", "especes"}}},
        {"accepted_payments_set", {{"methods", {"especes", 3}}}},
        {"invoice_pdf_show", {{"invoiceId", "x"}}},
        {"billing_preview_open", Json::object()},
    };
    for (const auto& [cmd, args] : plain) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "plain") << cmd << " " << args.dump();
        // rfind with position 0 can match at the start alone, which makes this a prefix test. The
        // rest of the text varies with the command.
        EXPECT_EQ(message_of(r).rfind("invalid args `", 0), 0u) << message_of(r);
    }
    EXPECT_EQ(message_of(h.call("accepted_payments_set", {{"methods", "especes"}})),
              "invalid args `methods` for command `accepted_payments_set`: invalid type: string \"especes\", "
              "expected a sequence");
}
