// The fee commands through the host program: only the titulaire reaches
// them (the VAT settings excepted), a form repeating a member is refused by
// the channel in plain text, and the year's CSV is written byte for byte,
// shown in its folder, with a formula-like name guarded.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "billing_host.hpp"

using namespace zuvi;
using namespace zuvi::testkit;

namespace {

// Sends fee commands to the host program as a client would and checks the replies, the effects it
// emits and the file it writes. FeesHost prepares a vault with one confirmed collaborator, whose
// terms each test then sets. Tests begin with the titulaire's rights, and locking then unlocking
// with this code continues as the collaborator, so whatever needs the titulaire must be created
// before that switch. Refusals are compared as one string joining code and message.
constexpr const char* kPin = "Gris-Perle-351";

// Folds a reply into "ok" or "code: message", so that one comparison checks both the kind of
// refusal and its wording.
std::string outcome(const Json& r) { return code_of(r) == "ok" ? "ok" : code_of(r) + ": " + message_of(r); }

struct FeesHost : BillingHost {
    std::string collab;

    // Starts on 5 January 2026 without a billing profile. The display name begins with "=" on
    // purpose, to reach the CSV as text a spreadsheet could take for a formula.
    FeesHost() : BillingHost("2026-01-05T09:00:00", /*with_profile=*/false) {
        const Json form = {{"display_name", "=1+1"},     {"role", "collaborateur"}, {"initials", "UN"},
                           {"start_date", "2026-01-01"}, {"patients_scope", "own"}, {"agenda_scope", "none"},
                           {"compta_scope", "own"}};
        Json made = h.call("practitioner_create", {{"input", form}, {"pin", kPin}});
        // EXPECT is used because googletest's ASSERT macros return from the function, which a
        // constructor does not allow. A failed creation is reported and leaves the id empty.
        EXPECT_EQ(code_of(made), "ok") << made.dump();
        collab = made["ok"].value("id", "");
        EXPECT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", collab}})), "ok");
    }
    // Reports an unexpected refusal with the whole reply and carries on with a null value, so a
    // later line may fail as a consequence.
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << ": " << r.dump();
        return r.value("ok", Json());
    }
    // VAT due at 20 % and the collaborator's relation with these terms.
    void taxed_relation(std::int64_t percent_bp, std::int64_t fixed_cents) {
        ok("fees_vat_set", {{"input", {{"franchise", "non"}, {"vat_rate_bp", 2000}, {"threshold_base_cents", 3750000},
                                       {"threshold_major_cents", 4125000}}}});
        // With "ht" the percentage and the fixed sum are amounts before VAT, and the tax is added
        // on top.
        ok("fees_relation_create", {{"input", {{"practitioner_id", collab}, {"percent_bp", percent_bp},
                                               {"fixed_cents", fixed_cents}, {"amount_mode", "ht"}}}});
    }
};

std::string slurp(const std::filesystem::path& p) { return read_file(p); }

}  // namespace

TEST(FeesHost, TheYearsCsvByteForByteShownInItsFolder) {
    FeesHost f;
    f.taxed_relation(1250, 42);
    // By 5 March both January and February are over, which explains the two statements generated
    // next.
    f.h.set_clock("2026-03-05T09:00:00");
    EXPECT_EQ(f.ok("fees_generate"), 2);
    Json list = f.ok("fees_statements", {{"year", 2026}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["period_start"], "2026-02-01");  // newest first
    // Index 1 is January, the older of the two. Validation gives it the year's first number and
    // the current date, which both appear in the CSV.
    Json jan = f.ok("fees_validate", {{"id", list[1]["id"]}});
    EXPECT_EQ(jan["doc_number"], "RED-2026-000001");
    // February is cancelled while still a draft, so its CSV row has neither number nor date.
    f.ok("fees_cancel", {{"id", list[0]["id"]}});

    // The years just outside the accepted range, 2000 to 2100 at the widest, are refused.
    EXPECT_EQ(outcome(f.h.call("fees_export", {{"year", 1999}})), "invalid: Champ « Année » : hors limites.");
    EXPECT_EQ(outcome(f.h.call("fees_export", {{"year", 2101}})), "invalid: Champ « Année » : hors limites.");
    // Drops the effects collected so far, so the path found below can come only from this export.
    f.h.other.clear();
    EXPECT_EQ(f.ok("fees_export", {{"year", 2026}}), "Talvero-redevances-2026.csv");
    std::filesystem::path written;
    for (const Json& line : f.h.other)
        if (line.value("effect", "") == "reveal_path") written = line["args"][0].get<std::string>();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.filename(), "Talvero-redevances-2026.csv");
    // The file sits in a folder of its own one level below "exports", hence the two steps up.
    EXPECT_EQ(written.parent_path().parent_path(), f.dir.path() / "exports");
    // There are no invoices, so 12,50 % of nothing leaves the fixed 0,42. VAT of 20 % is 0,084,
    // rounded to 0,08, for a total of 0,50 and a remainder of -0,50. Both months share these
    // cells. The name gets a leading apostrophe, which keeps it from being read as a formula.
    const std::string cells = R"("'=1+1";"Redevance";"0,00";"12,50";"0,42";"0,42";"0,08";"0,50";"-0,50";"Taxable";)";
    // The file opens with a UTF-8 byte order mark, separates cells with semicolons and ends lines
    // with a bare line feed. The newest period comes first, so the cancelled February precedes
    // January.
    EXPECT_EQ(slurp(written),
              "\xEF\xBB\xBF"
              "Numéro;Date;Praticien;Type;Base (honoraires encaissés);Pourcentage;Somme fixe;Redevance HT;TVA;Total "
              "TTC;Reste au praticien ou part conservée;Régime de TVA;Statut\n"
              R"("";"";)" + cells + "\"Annulé\"\n" +
              R"("RED-2026-000001";"2026-03-05";)" + cells + "\"Validé\"\n");

    // A year without documents: the header alone.
    EXPECT_EQ(f.ok("fees_export", {{"year", 2025}}), "Talvero-redevances-2025.csv");

    Json doc = f.ok("fees_document_data", {{"id", jan["id"]}});
    EXPECT_EQ(doc["statement"]["doc_number"], "RED-2026-000001");
    EXPECT_EQ(doc["titulaire"].size(), 16u);
    EXPECT_EQ(doc["practitioner"].size(), 16u);
    EXPECT_TRUE(doc["titulaire"]["practitioner_name"].is_null());  // no billing profile named
}

TEST(FeesHost, OnlyTheTitulaireReachesTheFeesAndTheFormsAreStrictOnTheWire) {
    FeesHost f;
    // A repeated member of the form is refused by the channel, in plain text.
    f.h.send_line(R"({"id":900,"cmd":"fees_vat_set","args":{"input":{"franchise":"oui","franchise":"non",)"
                  R"("vat_rate_bp":2000,"threshold_base_cents":3750000,"threshold_major_cents":4125000}}})");
    Json dup = f.h.read_line();
    EXPECT_EQ(dup["id"], 900);
    EXPECT_EQ(code_of(dup), "plain");
    EXPECT_EQ(message_of(dup), "invalid args `input` for command `fees_vat_set`: duplicate field in struct VatSettingsInput");
    // The refusal came before the command took effect: neither of the two values was stored.
    EXPECT_EQ(f.ok("fees_vat_get")["franchise"], "a_confirmer");

    // Created while the titulaire is still in session, so the update and delete below aim at a
    // relation that exists.
    const Json rel = f.ok("fees_relation_create", {{"input", {{"practitioner_id", f.collab}, {"percent_bp", 2500},
                                                              {"fixed_cents", 0}, {"amount_mode", "ht"}}}});
    // Locking ends the titulaire's session, and the collaborator's code opens the next one with
    // that person's rights.
    f.h.call("vault_lock");
    ASSERT_EQ(code_of(f.h.call("vault_unlock", {{"code", kPin}})), "ok");

    // No statement or payment has this id. Getting the role refusal for it, and not an answer
    // about a missing record, shows that the role is decided first.
    const std::string some = "99999999-9999-4999-8999-999999999999";
    const Json form = {{"practitioner_id", f.collab}, {"percent_bp", 2500}, {"fixed_cents", 0}, {"amount_mode", "ht"}};
    const std::vector<std::pair<std::string, Json>> calls = {
        {"fees_relations", Json::object()},
        {"fees_relation_create", {{"input", form}}},
        {"fees_relation_update", {{"id", rel["id"]}, {"input", form}}},
        {"fees_relation_delete", {{"id", rel["id"]}}},
        {"fees_vat_set", {{"input", {{"franchise", "oui"}, {"vat_rate_bp", 0}, {"threshold_base_cents", 1},
                                     {"threshold_major_cents", 1}}}}},
        {"fees_generate", Json::object()},
        {"fees_recompute", {{"id", some}}},
        {"fees_validate", {{"id", some}}},
        {"fees_cancel", {{"id", some}}},
        {"fees_statements", {{"year", nullptr}}},
        {"fees_document_data", {{"id", some}}},
        {"fees_export", {{"year", 2026}}},
        {"fees_payment_record", {{"practitionerId", f.collab}, {"periodStart", "2026-01-01"}, {"amountCents", 100}}},
        {"fees_payment_delete", {{"id", some}}},
        {"fees_franchise", {{"year", 2026}}},
        {"fees_received", {{"year", 2026}}},
        {"fees_forecast", Json::object()},
    };
    for (const auto& [cmd, args] : calls)
        EXPECT_EQ(outcome(f.h.call(cmd, args)), "invalid: Réservé au titulaire du cabinet.") << cmd;
    // The collaborator can still read the VAT settings, and the rate is 2000 and not the 0 sent by
    // the refused fees_vat_set.
    EXPECT_EQ(f.ok("fees_vat_get")["vat_rate_bp"], 2000);

    f.h.call("vault_lock");
    EXPECT_EQ(code_of(f.h.call("fees_vat_get")), "locked");
    // Even with the vault locked, a bad year gets the range error, so the year is checked before
    // the vault's state.
    EXPECT_EQ(outcome(f.h.call("fees_export", {{"year", 1999}})), "invalid: Champ « Année » : hors limites.");
}

TEST(FeesHost, ASumReceivedPastItsBoundIsRefusedAndTheYearsFiguresAreTheRealSums) {
    FeesHost f;
    f.taxed_relation(2500, 0);
    const auto pay = [&](std::int64_t cents) {
        return outcome(f.h.call("fees_payment_record",
                                {{"practitionerId", f.collab}, {"periodStart", "2026-01-01"}, {"amountCents", cents}}));
    };
    const std::string refused = "invalid: Champ « Montant » : montant hors limites.";
    // Sent twice, since two such sums added together would leave 64 bits. Each is refused on its
    // own and nothing reaches the total.
    EXPECT_EQ(pay(std::numeric_limits<std::int64_t>::max()), refused);
    EXPECT_EQ(pay(std::numeric_limits<std::int64_t>::max()), refused);
    EXPECT_EQ(pay(100000001), refused);
    // The bound applies to one entry, not to the total: two sums at the limit are both accepted.
    EXPECT_EQ(pay(100000000), "ok");
    EXPECT_EQ(pay(100000000), "ok");
    Json year = f.ok("fees_received", {{"year", 2026}});
    EXPECT_EQ(year["received_ttc_cents"], 200000000);
    // Each payment is rounded before adding: 100000000 / 1.2 gives 83333333, twice. Rounding the
    // total of 200000000 instead would give 166666667, one cent more.
    EXPECT_EQ(year["received_ht_cents"], 2 * 83333333);
    EXPECT_EQ(year["franchise"]["redevances_ht_cents"], 2 * 83333333);
    EXPECT_EQ(f.ok("fees_franchise", {{"year", 2026}})["level"], "majore_depasse");
}
