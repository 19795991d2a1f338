// A practice's practitioners through the real host: the titulaire creates a
// collaborator and a replacement with their provisional codes, each opens the
// store and chooses a personal code, the replacement's last days bring
// closing notices and then the end of its session, the titulaire deactivates
// and reactivates, and the journal tells who did what. Then the table of
// refused creation forms with their exact answers.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <tuple>

#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;

namespace {

// The codes all differ because the host refuses one that another profile already holds, and each
// is longer than the eight characters its policy asks for. The two "First" codes are the
// provisional ones the titulaire hands out; the "Personal" ones are what the practitioners replace
// them with.
const std::string kOpening = "Bleu-Cobalt-42";
const std::string kCmFirst = "Gris-Perle-351";
const std::string kCmPersonal = "Vert-Olive-2208";
const std::string kCmSecond = "Rose-Tendre-77";
const std::string kLbFirst = "Ocre-Sable-640";
const std::string kLbPersonal = "Mauve-Lilas-915";
// The host gives the titulaire this fixed id. It appears in the practitioner list and state, but
// not among the profile slots of vault.json.
const std::string kTitulaireId = "00000000-0000-4000-a000-000000000001";
const std::string kGate = "Réservé au titulaire du cabinet.";

// Folds the three shapes of a reply into one word: no "err" gives "ok", an error object gives its
// code, and an error that is bare text gives "plain". So {"err":"invalid args ..."} reads as
// "plain", which is how the tests recognise arguments the host could not read.
std::string code_of(const Json& reply) {
    if (!reply.contains("err")) return "ok";
    return reply["err"].is_object() ? reply["err"].value("code", "") : "plain";
}
// A successful reply gives an empty text, so comparing with an expected refusal also fails when
// the call went through by mistake.
std::string message_of(const Json& reply) {
    if (!reply.contains("err")) return "";
    return reply["err"].is_object() ? reply["err"].value("message", "") : reply["err"].get<std::string>();
}

// Leaves out the optional fields, such as the dates and the history flags. Tests that need one add
// it to the returned object, and tests of a missing field erase one from it.
Json form(const std::string& name, const std::string& role, const std::string& initials,
          const std::string& patients_scope = "read") {
    return Json{{"display_name", name}, {"role", role},          {"initials", initials},
                {"patients_scope", patients_scope}, {"agenda_scope", "none"}, {"compta_scope", "own"}};
}

// Creation takes two calls, and the store is open as the titulaire afterwards, so the tests can
// create practitioners without unlocking. ASSERT needs a void function and leaves only this helper
// when it fails, not the calling test.
void create_store(HostProcess& h) {
    ASSERT_TRUE(h.call("vault_create", {{"code", kOpening}})["ok"].is_string());
    ASSERT_EQ(code_of(h.call("vault_confirm_create")), "ok");
}

// Reads the key file from disk instead of asking the host, so a test sees what was really written.
// Ids come in file order, which the callers rely on.
std::vector<std::string> slot_ids(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    const Json vault = Json::parse(testkit::read_file(dir / "vault.json"));
    for (const auto& s : vault["profiles"]) out.push_back(s["id"]);
    return out;
}

// Sends one raw request line and waits for the reply with that id.
Json call_raw(HostProcess& h, long id, const std::string& line) {
    // The line goes out as text because a Json object holds one value per key and could not carry
    // a repeated field. Replies with another id are dropped while waiting.
    h.send_line(line);
    while (true) {
        Json r = h.read_line();
        // A null line ends the wait instead of looping for good. The caller's comparison then
        // fails, since message_of gives an empty text for it.
        if (r.is_null()) return r;
        if (r.contains("id") && r["id"] == id) return r;
    }
}

// One expected journal entry: who did it, what was done, and the name of the profile it was done
// to.
struct Row {
    std::string who, action, label;
};

}  // namespace

// All steps share one store, so their order counts. The journal table near the end lists every
// entry written before it, thirteen in all; a new step that writes an entry needs a row there, and
// changes the row counts of the limit checks too.
TEST(PractitionersFlow, APracticeWithACollaboratorAndAReplacement) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-10T09:00:00");
    create_store(h);

    // The titulaire creates both profiles with their provisional codes.
    Json cm = h.call("practitioner_create",
                     {{"input", form("Camille Martin", "collaborateur", " cm ", "write")}, {"pin", kCmFirst}});
    ASSERT_EQ(code_of(cm), "ok") << cm.dump();
    cm = cm["ok"];
    // The form said " cm ": the host trims the spaces and puts the letters in capitals before
    // storing them.
    EXPECT_EQ(cm["initials"], "CM");
    EXPECT_EQ(cm["patients_scope"], "write");
    EXPECT_EQ(cm["active"], true);
    // Being active and having a code is not enough to be usable: the profile waits until the
    // titulaire confirms its rights.
    EXPECT_EQ(cm["rights_reviewed"], false);
    EXPECT_EQ(cm["has_pin"], true);
    EXPECT_EQ(cm["must_change_code"], true);
    Json lb_form = form("Lou Bernard", "remplacant", "LB", "own");
    // Four days after the host's clock, which stands at 10 December. This gives the days_left of 4
    // expected below, and the last day itself still counts as usable.
    lb_form["end_date"] = "2026-12-14";
    Json lb = h.call("practitioner_create", {{"input", lb_form}, {"pin", kLbFirst}})["ok"];
    ASSERT_TRUE(lb.is_object());
    const std::string cm_id = cm["id"], lb_id = lb["id"];
    // Slots stand in creation order, and the titulaire has none here.
    EXPECT_EQ(slot_ids(dir.path()), (std::vector<std::string>{cm_id, lb_id}));

    // Not usable before the rights are confirmed: no option, no notice.
    Json state = h.call("practitioner_state")["ok"];
    EXPECT_EQ(state["options"].size(), 1u);
    EXPECT_TRUE(state["closing_soon"].empty());
    for (const auto& id : {cm_id, lb_id}) {
        Json confirmed = h.call("practitioner_confirm_rights", {{"id", id}});
        EXPECT_EQ(confirmed["ok"]["rights_reviewed"], true) << confirmed.dump();
    }
    state = h.call("practitioner_state")["ok"];
    EXPECT_EQ(state["active"]["id"], kTitulaireId);
    ASSERT_EQ(state["options"].size(), 3u);
    // Only the replacement has an end date, so it alone brings a notice: from the 10th to the 14th
    // is 4 days.
    ASSERT_EQ(state["closing_soon"].size(), 1u);
    EXPECT_EQ(state["closing_soon"][0]["id"], lb_id);
    EXPECT_EQ(state["closing_soon"][0]["days_left"], 4);
    Json list = h.call("practitioner_list")["ok"];
    ASSERT_EQ(list.size(), 3u);
    // The titulaire comes first. The other two stand in an order that both creation and name would
    // give, so these checks do not settle which of the two the host sorts by.
    EXPECT_EQ(list[0]["id"], kTitulaireId);
    EXPECT_EQ(list[1]["display_name"], "Camille Martin");
    EXPECT_EQ(list[2]["display_name"], "Lou Bernard");

    // The collaborator opens with its provisional code and must choose its own.
    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kCmFirst}})), "ok");
    state = h.call("practitioner_state")["ok"];
    EXPECT_EQ(state["active"]["id"], cm_id);
    EXPECT_EQ(state["active"]["must_change_code"], true);
    EXPECT_TRUE(state["closing_soon"].empty());  // others' notices are not its business
    EXPECT_EQ(message_of(h.call("practitioner_list")), kGate);
    EXPECT_EQ(message_of(h.call("practitioner_journal")), kGate);
    // Refused even for its own profile: a practitioner replaces its code through
    // practitioner_choose_code or practitioner_change_my_pin, and the reset belongs to the
    // titulaire.
    EXPECT_EQ(message_of(h.call("practitioner_reset_code", {{"id", cm_id}, {"code", kCmSecond}})), kGate);
    // A refused choice leaves the code provisional, so the next choice is still allowed.
    EXPECT_EQ(code_of(h.call("practitioner_choose_code", {{"code", "abc"}})), "weak_code");
    Json chosen = h.call("practitioner_choose_code", {{"code", kCmPersonal}});
    // Success is an "ok" key holding null, so the test checks that the key is there as well as its
    // value.
    ASSERT_TRUE(chosen.contains("ok") && chosen["ok"].is_null()) << chosen.dump();
    state = h.call("practitioner_state")["ok"];
    EXPECT_EQ(state["active"]["must_change_code"], false);
    // Choosing asks for no old code, so it works only while the code is provisional. Once it is
    // personal, the change command, which wants the current code, is the only way.
    EXPECT_EQ(message_of(h.call("practitioner_choose_code", {{"code", kCmSecond}})),
              "Votre code est déjà personnel : utilisez « Changer mon code », avec l'ancien.");
    // Then changes it, proving the current one.
    EXPECT_EQ(code_of(h.call("practitioner_change_my_pin", {{"old", kCmFirst}, {"new", kCmSecond}})), "bad_code");
    // The provisional code just failed as proof because the chosen one replaced it. Only the
    // personal code is accepted as the old one.
    EXPECT_EQ(code_of(h.call("practitioner_change_my_pin", {{"old", kCmPersonal}, {"new", kCmSecond}})), "ok");
    EXPECT_EQ(h.call("vault_status")["ok"]["lockoutSecs"], 0);

    // The replacement: its own notice only, then the end of its dates.
    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kLbFirst}})), "ok");
    ASSERT_EQ(code_of(h.call("practitioner_choose_code", {{"code", kLbPersonal}})), "ok");
    state = h.call("practitioner_state")["ok"];
    EXPECT_EQ(state["active"]["patients_scope"], "own");
    ASSERT_EQ(state["closing_soon"].size(), 1u);
    EXPECT_EQ(state["closing_soon"][0]["days_left"], 4);
    // The evening of the end date: the session still runs with 0 days left, so the last day is
    // included whole.
    h.set_clock("2026-12-14T18:30:00");
    state = h.call("practitioner_state")["ok"];
    ASSERT_EQ(state["closing_soon"].size(), 1u);
    EXPECT_EQ(state["closing_soon"][0]["days_left"], 0);
    h.set_clock("2026-12-15T08:00:00");
    // The date has passed while the session was open. The first request after that is already
    // answered "locked", and the status shows that the whole store has locked, not just that one
    // call refused. Asking again changes nothing.
    EXPECT_EQ(code_of(h.call("practitioner_state")), "locked");
    EXPECT_EQ(h.call("vault_status")["ok"]["state"], "locked");
    EXPECT_EQ(code_of(h.call("practitioner_state")), "locked");

    // The titulaire deactivates the collaborator, who can no longer open.
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kOpening}})), "ok");
    state = h.call("practitioner_state")["ok"];
    EXPECT_TRUE(state["closing_soon"].empty());
    EXPECT_EQ(state["options"].size(), 2u);  // the replacement has ended
    EXPECT_EQ(h.call("practitioner_set_active", {{"id", cm_id}, {"active", false}})["ok"]["active"], false);
    // The titulaire is the one who can reactivate the others, so its own profile stays active
    // whatever is asked.
    EXPECT_EQ(message_of(h.call("practitioner_set_active", {{"id", kTitulaireId}, {"active", false}})),
              "Champ « Profil » : le titulaire ne se désactive pas.");
    // Text where a boolean belongs is an argument error, answered as plain text, not a field
    // refusal.
    EXPECT_EQ(code_of(h.call("practitioner_set_active", {{"id", cm_id}, {"active", "true"}})), "plain");
    h.call("vault_lock");
    // The code is the right one for this profile, so the answer is about the profile's state and
    // not "bad_code". The store must stay locked all the same.
    Json refused = h.call("vault_unlock", {{"code", kCmSecond}});
    EXPECT_EQ(message_of(refused),
              "Ce profil n'est pas utilisable aujourd'hui : fermé, désactivé ou droits à relire par le titulaire.");
    EXPECT_EQ(h.call("vault_status")["ok"]["state"], "locked");

    // Reactivated, renamed (array form, rights unchanged), and the
    // replacement's code reset.
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", kOpening}})), "ok");
    EXPECT_EQ(h.call("practitioner_set_active", {{"id", cm_id}, {"active", true}})["ok"]["active"], true);
    // The array gives the form's values by position, in the declared order of the fields: name,
    // role, initials, the two dates, patients scope, the two history flags, agenda scope, compta
    // scope. The remaining three fields are left off the end.
    Json renamed = h.call("practitioner_update",
                          {{"id", cm_id},
                           {"input", Json::array({"Camille Martin-Roy", "collaborateur", "CM", nullptr, nullptr,
                                                  "write", false, false, "none", "own"})}});
    ASSERT_EQ(code_of(renamed), "ok") << renamed.dump();
    // The scopes match those given at creation (write, none, own), so the rename does not send the
    // profile back for confirmation.
    EXPECT_EQ(renamed["ok"]["rights_reviewed"], true);
    EXPECT_EQ(code_of(h.call("practitioner_update", {{"id", "inconnu"}, {"input", form("X", "collaborateur", "XY")}})),
              "not_found");
    // A profile whose dates have ended can still have its code reset. The new code is provisional
    // again, and LB's old first code is free for this since LB had replaced it.
    ASSERT_EQ(code_of(h.call("practitioner_reset_code", {{"id", lb_id}, {"code", kLbFirst}})), "ok");
    EXPECT_EQ(h.call("practitioner_list")["ok"][2]["must_change_code"], true);

    // The journal, newest first, with each practitioner's current name.
    Json all = h.call("practitioner_journal")["ok"];
    // The test never sets the titulaire's name, so it takes the one the host gives.
    const std::string tname = h.call("practitioner_list")["ok"][0]["display_name"];
    // The two name columns follow different rules. The author's name is the current one, so CM's
    // oldest entries already say "Camille Martin-Roy", while the label keeps the name from when
    // the entry was written. Choosing and changing a code both read "code modifié", which gives CM
    // two such rows. The titulaire's openings and the refused calls have no row.
    const std::vector<Row> expected = {
        {tname, "code réinitialisé par le titulaire", "Lou Bernard"},
        {tname, "modifié", "Camille Martin-Roy"},
        {tname, "réactivé", "Camille Martin"},
        {tname, "désactivé", "Camille Martin"},
        {"Lou Bernard", "code modifié", "Lou Bernard"},
        {"Lou Bernard", "ouvert", "Lou Bernard"},
        {"Camille Martin-Roy", "code modifié", "Camille Martin"},
        {"Camille Martin-Roy", "code modifié", "Camille Martin"},
        {"Camille Martin-Roy", "ouvert", "Camille Martin"},
        {tname, "droits relus", "Lou Bernard"},
        {tname, "droits relus", "Camille Martin"},
        {tname, "créé", "Lou Bernard"},
        {tname, "créé", "Camille Martin"},
    };
    // Asserted, because the loop below indexes the reply by the table's positions.
    ASSERT_EQ(all.size(), expected.size()) << all.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(all[i]["practitioner_name"], expected[i].who) << i;
        EXPECT_EQ(all[i]["action"], expected[i].action) << i;
        EXPECT_EQ(all[i]["label"], expected[i].label) << i;
        EXPECT_EQ(all[i]["entity"], "profil") << i;
        if (i > 0) {
            // Ids must fall strictly from one row to the next: newest first, with no two alike.
            EXPECT_LT(all[i]["id"].get<std::int64_t>(), all[i - 1]["id"].get<std::int64_t>()) << i;
        }
    }
    // The filter picks the author, not the subject: CM's opening and its two code changes, without
    // the entries the titulaire wrote about CM.
    Json mine = h.call("practitioner_journal", {{"practitionerId", cm_id}})["ok"];
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[2]["action"], "ouvert");
    EXPECT_EQ(mine[0]["entity_id"], cm_id);

    // Arguments for one journal request and the number of rows it must bring.
    struct Bound {
        Json args;
        std::size_t rows;
    };
    std::string upper = cm_id;
    // The id in capitals must find nothing, as ids are matched exactly. The cast is there because
    // toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Limits of 0 and -5 are raised to 1, and 1001 simply returns all thirteen entries. A null
    // argument counts as absent, but an empty id is a filter that matches nobody, not a request
    // for everything. The id with a quote in it is compared as plain text and matches nothing
    // either.
    const Bound bounds[] = {
        {{{"limit", 0}}, 1},
        {{{"limit", -5}}, 1},
        {{{"limit", 3}}, 3},
        {{{"limit", 1001}}, expected.size()},
        {{{"limit", nullptr}, {"practitionerId", nullptr}}, expected.size()},
        {{{"practitionerId", upper}}, 0},
        {{{"practitionerId", ""}}, 0},
        {{{"practitionerId", "x' OR 1=1 --"}}, 0},
        {{{"practitionerId", lb_id}, {"limit", 1}}, 1},
    };
    for (const auto& b : bounds) {
        Json r = h.call("practitioner_journal", b.args);
        ASSERT_TRUE(r["ok"].is_array()) << b.args.dump() << r.dump();
        EXPECT_EQ(r["ok"].size(), b.rows) << b.args.dump();
        // With a limit and no filter, the single row must be the newest entry of the whole
        // journal.
        if (b.rows == 1 && !b.args.contains("practitionerId")) {
            EXPECT_EQ(r["ok"][0]["id"], all[0]["id"]) << b.args.dump();
        }
    }
    // LB's newest entry is its own code change. The later reset concerns LB but was done by the
    // titulaire.
    EXPECT_EQ(h.call("practitioner_journal", {{"practitionerId", lb_id}, {"limit", 1}})["ok"][0]["action"],
              "code modifié");
    // The limit must be an integer in the JSON itself: 2.0 is refused like 2.5, although its value
    // is whole. Finding the text at position 0 is a test of how the message starts; the rest of
    // its wording is left open.
    for (const Json& bad : {Json{{"limit", 2.5}}, Json{{"limit", 2.0}}, Json{{"limit", "10"}}}) {
        Json r = h.call("practitioner_journal", bad);
        ASSERT_EQ(code_of(r), "plain") << bad.dump();
        EXPECT_EQ(message_of(r).rfind("invalid args `limit` for command `practitioner_journal`: ", 0), 0u)
            << message_of(r);
    }
    EXPECT_EQ(message_of(h.call("practitioner_journal", {{"practitionerId", 5}})).rfind(
                  "invalid args `practitionerId` for command `practitioner_journal`: ", 0),
              0u);
    EXPECT_EQ(h.finish(), 0);
}

// The rule under test is that one code leads to one profile. It is tried at the four places a code
// can be set: creation, reset, first choice and later change.
TEST(PractitionersFlow, APractitionersCodeOpensOnlyItsOwnProfile) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-10T09:00:00");
    create_store(h);
    const std::string kInUse = "Ce code est déjà utilisé : choisissez-en un autre.";
    // Who the store opens as with `code` (the error code when it does not open).
    auto opens_as = [&](const std::string& code) -> std::string {
        // Leaves the store open as the profile it returns, so the calls after it run as that
        // practitioner: opening with CM's code and then choosing a code acts on CM. When the code
        // is refused, the store stays locked.
        h.call("vault_lock");
        Json r = h.call("vault_unlock", {{"code", code}});
        if (code_of(r) != "ok") return code_of(r);
        return h.call("practitioner_state")["ok"]["active"]["id"];
    };
    auto expect_in_use = [&](const Json& r, const char* what) {
        // The policy's refusals carry this same code, so only the message shows that the cause is
        // a code in use.
        EXPECT_EQ(code_of(r), "weak_code") << what << r.dump();
        EXPECT_EQ(message_of(r), kInUse) << what;
    };

    Json cm = h.call("practitioner_create",
                     {{"input", form("Camille Martin", "collaborateur", "CM")}, {"pin", kCmFirst}})["ok"];
    const std::string cm_id = cm["id"];
    ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", cm_id}})), "ok");

    // Creation: refused before the profile exists; the titulaire's own
    // operations are not counted, as for the opening code.
    expect_in_use(h.call("practitioner_create",
                         {{"input", form("Lou Bernard", "collaborateur", "LB")}, {"pin", kCmFirst}}),
                  "creation");
    // The titulaire and CM only: the refused creation left neither a profile nor, just below, a
    // slot.
    EXPECT_EQ(h.call("practitioner_list")["ok"].size(), 2u);
    EXPECT_EQ(slot_ids(dir.path()), std::vector<std::string>{cm_id});
    Json lb = h.call("practitioner_create",
                     {{"input", form("Lou Bernard", "collaborateur", "LB")}, {"pin", kLbFirst}})["ok"];
    const std::string lb_id = lb["id"];
    ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", lb_id}})), "ok");

    // Reset: the titulaire cannot give one the other's code.
    expect_in_use(h.call("practitioner_reset_code", {{"id", lb_id}, {"code", kCmFirst}}), "reset");
    expect_in_use(h.call("practitioner_reset_code", {{"id", lb_id}, {"code", kOpening}}), "reset to the opening code");
    // The lock screen keeps its count of failures in this file, and the refusals above must not
    // have started one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lockout.json"));

    // A practitioner's own choice and change are compared as the titulaire's
    // are: another's code and the opening code are refused, the slot stays,
    // and the lock screen's count is left alone.
    ASSERT_EQ(opens_as(kCmFirst), cm_id);
    expect_in_use(h.call("practitioner_choose_code", {{"code", kLbFirst}}), "choice of another's code");
    expect_in_use(h.call("practitioner_choose_code", {{"code", kOpening}}), "choice of the opening code");
    // Both refused choices leave the code provisional, otherwise the valid choice that follows
    // would be turned away.
    EXPECT_EQ(h.call("practitioner_state")["ok"]["active"]["must_change_code"], true);
    ASSERT_EQ(code_of(h.call("practitioner_choose_code", {{"code", kCmPersonal}})), "ok");
    ASSERT_EQ(opens_as(kLbFirst), lb_id);
    expect_in_use(h.call("practitioner_change_my_pin", {{"old", kLbFirst}, {"new", kOpening}}),
                  "change to the opening code");
    expect_in_use(h.call("practitioner_change_my_pin", {{"old", kLbFirst}, {"new", kCmPersonal}}),
                  "change to another's code");
    ASSERT_EQ(code_of(h.call("practitioner_change_my_pin", {{"old", kLbFirst}, {"new", kLbPersonal}})), "ok");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lockout.json"));
    EXPECT_EQ(h.call("vault_status")["ok"]["lockoutSecs"], 0);

    // Each code opens its own profile, and nothing else.
    EXPECT_EQ(opens_as(kCmPersonal), cm_id);
    EXPECT_EQ(opens_as(kLbPersonal), lb_id);
    EXPECT_EQ(opens_as(kOpening), kTitulaireId);
    // The provisional codes were replaced, so they open nothing now.
    EXPECT_EQ(opens_as(kCmFirst), "bad_code");
    EXPECT_EQ(opens_as(kLbFirst), "bad_code");

    // A key file of an older version, where LB's slot took CM's code: the
    // code keeps opening the slot that held it first, and the titulaire
    // gives LB a code of its own.
    const std::string first = slot_ids(dir.path()).front();
    {
        Json vault = Json::parse(testkit::read_file(dir.path() / "vault.json"));
        // Each slot other than the first gets the first one's salt and wrapped key. The two are
        // copied together because a wrapped key can only be opened with the salt it was made with.
        for (auto& slot : vault["profiles"])
            if (slot["id"] != first) {
                slot["salt"] = vault["profiles"][0]["salt"];
                slot["wrapped"] = vault["profiles"][0]["wrapped"];
            }
        h.call("vault_lock");
        testkit::write_file(dir.path() / "vault.json", vault.dump(2));
        // The backup still holds the slots as they were, and is removed so that only the edited
        // file remains.
        std::filesystem::remove(dir.path() / "vault.json.bak");
    }
    // Takes the first slot from the file instead of assuming whose it is. With CM first, the
    // shared code is kCmPersonal and LB is the one in second place.
    const std::string shared = first == cm_id ? kCmPersonal : kLbPersonal;
    const std::string second = first == cm_id ? lb_id : cm_id;
    EXPECT_EQ(opens_as(shared), first);
    // Asked twice to show that opening with the shared code does not change which slot it leads
    // to.
    EXPECT_EQ(opens_as(shared), first);
    ASSERT_EQ(opens_as(kOpening), kTitulaireId);
    // Refused although this profile's own slot already answers to that code, since the first slot
    // holds it as well.
    expect_in_use(h.call("practitioner_reset_code", {{"id", second}, {"code", shared}}), "reset to the shared code");
    // Any code no slot holds will do: this one bears CM's name but may go to LB here.
    ASSERT_EQ(code_of(h.call("practitioner_reset_code", {{"id", second}, {"code", kCmSecond}})), "ok");
    EXPECT_EQ(opens_as(kCmSecond), second);
    EXPECT_EQ(opens_as(shared), first);
    EXPECT_EQ(h.finish(), 0);
}

// The host's clock `seconds` after 2026-12-10T09:00:00, as its control line
// takes it (wall time, with no change of hour in December).
std::string clock_at(std::int64_t seconds) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 11 is December.
    t.tm_mon = 11;
    t.tm_mday = 10;
    t.tm_hour = 9;
    // timegm and gmtime_r both work in UTC, so the text is the same whatever the machine's time
    // zone. clock_at(30) gives 2026-12-10T09:00:30, and a negative count goes back: -7200 gives
    // 07:00:00 that day.
    const std::time_t base = timegm(&t) + seconds;
    std::tm out{};
    gmtime_r(&base, &out);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &out);
    return text;
}

// The host's clock, set by the test. It runs on from each setting, so an
// instant the host reads is known only between the setting and the setting
// plus the seconds the test has seen pass since (rounded up, plus one for the
// host's whole seconds).
class SetClock {
public:
    // Sends nothing to the host: the caller must start the host at this same instant. Create this
    // object first, so that the time measured covers the host's whole run.
    explicit SetClock(std::int64_t at) : at_(at), since_(std::chrono::steady_clock::now()) {}
    std::int64_t at() const { return at_; }
    void set(HostProcess& h, std::int64_t at) {
        at_ = at;
        // Taken before the request is sent, so the time the request needs is counted too and ran()
        // stays an upper bound.
        since_ = std::chrono::steady_clock::now();
        ASSERT_TRUE(h.set_clock(clock_at(at_)).contains("ok"));
    }
    std::int64_t ran() const {
        const auto passed = std::chrono::steady_clock::now() - since_;
        // After 0.2 s this gives 1 + 1 = 2. The steady clock is used because changes to the
        // machine's own time do not move it.
        return std::chrono::ceil<std::chrono::seconds>(passed).count() + 1;
    }

private:
    std::int64_t at_;
    std::chrono::steady_clock::time_point since_;
};

// Attempts at one's own code are counted per practitioner. Five go through, then each further one
// must wait after the last counted: 30 s, then 60, then 120. The helpers below keep the code in
// force and the time of the last counted attempt, so the steps depend on one another and cannot be
// reordered.
TEST(PractitionersFlow, OwnCodeChoicesAndChangesWaitAsTheLockScreenDoes) {
    testkit::TempDir dir;
    SetClock clock(0);
    // Held by pointer because the test ends this host later and starts another on the same folder.
    auto h = std::make_unique<HostProcess>(dir.path(), clock_at(0));
    create_store(*h);
    std::vector<std::string> ids;
    for (const auto& [name, initials, pin] : {std::tuple{"Camille Martin", "CM", kCmFirst},
                                              std::tuple{"Lou Bernard", "LB", kLbFirst}}) {
        Json p = h->call("practitioner_create", {{"input", form(name, "collaborateur", initials)}, {"pin", pin}});
        ASSERT_EQ(code_of(p), "ok") << p.dump();
        ids.push_back(p["ok"]["id"]);
        ASSERT_EQ(code_of(h->call("practitioner_confirm_rights", {{"id", ids.back()}})), "ok");
    }
    const std::string kInUse = "Ce code est déjà utilisé : choisissez-en un autre.";
    h->call("vault_lock");
    // Creating the profiles took real time, so the clock is set back to 0 to start measuring
    // afresh.
    clock.set(*h, 0);
    ASSERT_EQ(code_of(h->call("vault_unlock", {{"code", kCmFirst}})), "ok");

    // CM's code, and the one it changes to next; the last counted attempt:
    // set instant and how far the host's clock may have run past it.
    std::string mine = kCmPersonal, other = kCmSecond;
    std::int64_t counted_at = 0, counted_ran = 0;
    // The reply is an argument, so the request has been answered before the clock is read here.
    // The host's instant therefore lies between counted_at and counted_at + counted_ran.
    auto counted = [&](Json r) {
        counted_at = clock.at();
        counted_ran = clock.ran();
        return r;
    };
    auto change = [&] {
        Json r = h->call("practitioner_change_my_pin", {{"old", mine}, {"new", other}});
        // Swapped only on success, so `mine` stays the code that opens CM's profile. After the
        // first change it is kCmSecond, with kCmPersonal free for the next.
        if (code_of(r) == "ok") std::swap(mine, other);
        return r;
    };
    // Proves the right old code but asks for one in use: a counted attempt that is sure to be
    // refused and leaves the code as it was.
    auto change_to_opening = [&] { return h->call("practitioner_change_my_pin", {{"old", mine}, {"new", kOpening}}); };
    // A wait of `delay` from the last counted attempt, read at the clock's
    // instant now: its seconds as exactly as the running clocks allow.
    auto expect_wait = [&](const Json& r, std::int64_t delay, const std::string& what) {
        ASSERT_EQ(code_of(r), "locked_out") << what << r.dump();
        const std::int64_t left = r["err"]["retryAfterSecs"].get<std::int64_t>();
        // The wait left if neither clock had run on since it was set. Counted at 10, asked at 20,
        // with a delay of 30: 30 - (20 - 10) = 20.
        const std::int64_t expected = delay - (clock.at() - counted_at);
        // The host may have counted the attempt up to counted_ran late, which lengthens the wait,
        // and may be asked up to ran() late, which shortens it. With 20 expected and 2 s on each
        // side, 18 to 22 is accepted. The wait cannot exceed the delay itself, hence the cap.
        EXPECT_LE(left, std::min(delay, expected + counted_ran)) << what;
        EXPECT_GE(left, expected - clock.ran()) << what;
        EXPECT_EQ(message_of(r), "Trop d'essais. Patientez " + std::to_string(left) + " s avant de réessayer.")
            << what;
    };

    // Five counted, taken or refused as in use; a code the policy refuses is
    // compared with nothing, so not counted.
    EXPECT_EQ(message_of(counted(h->call("practitioner_choose_code", {{"code", kOpening}}))), kInUse);
    ASSERT_EQ(code_of(counted(h->call("practitioner_choose_code", {{"code", mine}}))), "ok");
    EXPECT_EQ(message_of(h->call("practitioner_change_my_pin", {{"old", mine}, {"new", "abc"}})),
              "Le code doit comporter au moins 8 caractères.");
    EXPECT_EQ(message_of(counted(change_to_opening())), kInUse);
    // The fourth and fifth attempts fall at 10, so the checks below also show that the wait runs
    // from the last attempt and not from the first.
    clock.set(*h, 10);
    EXPECT_EQ(message_of(counted(h->call("practitioner_change_my_pin", {{"old", mine}, {"new", kLbFirst}}))),
              kInUse);
    ASSERT_EQ(code_of(counted(change())), "ok");
    // The sixth waits 30 s after the fifth, its codes untried.
    expect_wait(change(), 30, "sixth");
    clock.set(*h, 20);
    expect_wait(change(), 30, "ten seconds on");

    // The lock screen has no wait, and another practitioner is not held back.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lockout.json"));
    h->call("vault_lock");
    EXPECT_EQ(h->call("vault_status")["ok"]["lockoutSecs"], 0);
    ASSERT_EQ(code_of(h->call("vault_unlock", {{"code", kLbFirst}})), "ok");
    // LB's choice goes through while CM is waiting, so the count belongs to the profile and not to
    // the store.
    ASSERT_EQ(code_of(h->call("practitioner_choose_code", {{"code", kLbPersonal}})), "ok");
    h->call("vault_lock");
    ASSERT_EQ(code_of(h->call("vault_unlock", {{"code", mine}})), "ok");
    expect_wait(change(), 30, "after a lock and an unlock");

    // Past the wait the sixth is counted, and the next waits twice as long.
    clock.set(*h, counted_at + 30 + counted_ran);
    EXPECT_EQ(message_of(counted(change_to_opening())), kInUse);
    expect_wait(change(), 60, "seventh");

    // The count outlives the program.
    EXPECT_EQ(h->finish(), 0);
    // The old host is finished first because the assignment builds the new one before destroying
    // the old object, and both use the same folder. 20 s into a wait of 60, about 40 must be left.
    h = std::make_unique<HostProcess>(dir.path(), clock_at(counted_at + 20));
    clock.set(*h, counted_at + 20);
    ASSERT_EQ(code_of(h->call("vault_unlock", {{"code", mine}})), "ok");
    expect_wait(change(), 60, "after a restart");

    // A clock set back two hours: the wait lasts its delay from then on, not
    // until the clock is back where it was.
    clock.set(*h, counted_at - 7200);
    Json back = change();
    ASSERT_EQ(code_of(back), "locked_out") << back.dump();
    // Exactly the full delay, without the usual margins: when the clock stands before the last
    // counted attempt, no part of the wait has passed.
    EXPECT_EQ(back["err"]["retryAfterSecs"], 60);
    // The wait now starts from this refused attempt, so it becomes the reference for the checks
    // below, although it adds nothing to the count.
    counted_at = clock.at();
    counted_ran = clock.ran();
    clock.set(*h, counted_at + 30);
    expect_wait(change(), 60, "half way through the wait after the clock went back");
    clock.set(*h, counted_at + 60 + counted_ran);
    // The seventh to be compared, after which the delay doubles from 60 to 120: setting the clock
    // back neither cleared the count nor added to it.
    ASSERT_EQ(code_of(counted(change())), "ok");
    expect_wait(change(), 120, "eighth");

    // A day without any: the count starts again.
    clock.set(*h, counted_at + 24 * 3600 + counted_ran);
    // With the count restarted, this change and the refusal after it are the first two of the new
    // five, which leaves three for the batch below.
    ASSERT_EQ(code_of(change()), "ok");
    EXPECT_EQ(message_of(change_to_opening()), kInUse);
    // Eight sent at once: three more are compared, then each waits.
    for (int i = 0; i < 8; ++i)
        h->send_line(Json{{"id", 1000 + i},
                          {"cmd", "practitioner_change_my_pin"},
                          {"args", {{"old", mine}, {"new", kOpening}}}}
                         .dump());
    std::map<std::string, int> answers;
    for (int replies = 0; replies < 8;) {
        const Json r = h->read_line();
        ASSERT_FALSE(r.is_null());
        // Passes over lines that do not answer this batch, whose ids start at 1000.
        if (!r.contains("id") || r["id"].get<int>() < 1000) continue;
        // The waiting replies are grouped by code because their text includes the seconds left,
        // which may differ from one to the next.
        ++answers[code_of(r) == "locked_out" ? "locked_out" : message_of(r)];
        ++replies;
    }
    EXPECT_EQ(answers, (std::map<std::string, int>{{kInUse, 3}, {"locked_out", 5}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lockout.json"));

    // No refused or waiting attempt changed a slot.
    h->call("vault_lock");
    // The code given up at the last successful change must open nothing, and the current one must
    // still open CM's profile.
    EXPECT_EQ(code_of(h->call("vault_unlock", {{"code", other}})), "bad_code");
    ASSERT_EQ(code_of(h->call("vault_unlock", {{"code", mine}})), "ok");
    EXPECT_EQ(h->call("practitioner_state")["ok"]["active"]["id"], ids[0]);
    EXPECT_EQ(h->finish(), 0);
}

TEST(PractitionersFlow, RefusedCreationFormsAndTheirAnswers) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-12-10T09:00:00");
    create_store(h);
    ASSERT_EQ(code_of(h.call("practitioner_create",
                             {{"input", form("Camille Martin", "collaborateur", "CM")}, {"pin", kCmFirst}})),
              "ok");
    // Taken after the one accepted creation, to be compared once all the forms have been refused.
    const auto slots_before = slot_ids(dir.path());
    const std::size_t journal_before = h.call("practitioner_journal")["ok"].size();

    // Forms that cannot be read: the plain argument text, nothing runs.
    const std::string prefix = "invalid args `input` for command `practitioner_create`: ";
    // Works on a copy, so each case alters just the one field it names.
    auto with = [](Json f, const std::string& key, Json v) {
        f[key] = std::move(v);
        return f;
    };
    Json no_name = form("X", "collaborateur", "XY");
    no_name.erase("display_name");
    struct Unreadable {
        const char* what;
        Json args;
        std::string message;
    };
    // Arguments are read in order, the form before the pin: the case with both an undeclared field
    // and no pin answers about the field. The texts are compared whole, including the list of
    // field names, so a new field in the form changes the expected answer here.
    const Unreadable unreadable[] = {
        {"missing field", {{"input", no_name}, {"pin", kLbFirst}}, prefix + "missing field `display_name`"},
        {"undeclared field, and no pin", {{"input", with(form("X", "collaborateur", "XY"), "couleur", "bleu")}},
         prefix + "unknown field `couleur`, expected one of `display_name`, `role`, `initials`, `start_date`, "
                  "`end_date`, `patients_scope`, `history_shared`, `history_write`, `agenda_scope`, "
                  "`compta_scope`, `contacts_scope`, `templates_scope`, `titulaire_access`"},
        {"flag as text",
         {{"input", with(form("X", "collaborateur", "XY"), "history_shared", "oui")}, {"pin", kLbFirst}},
         prefix + "field `history_shared`: invalid type: string \"oui\", expected a boolean"},
        {"null name", {{"input", with(form("X", "collaborateur", "XY"), "display_name", nullptr)}, {"pin", kLbFirst}},
         prefix + "field `display_name`: invalid type: null, expected a string"},
        {"not a form", {{"input", "Camille"}, {"pin", kLbFirst}},
         prefix + "invalid type: string \"Camille\", expected struct PractitionerInput"},
        {"no pin", {{"input", form("X", "collaborateur", "XY")}},
         "invalid args `pin` for command `practitioner_create`: command practitioner_create missing required key pin"},
        {"pin as number", {{"input", form("X", "collaborateur", "XY")}, {"pin", 12345678}},
         "invalid args `pin` for command `practitioner_create`: invalid type: integer `12345678`, expected a string"},
    };
    for (const auto& u : unreadable) {
        Json r = h.call("practitioner_create", u.args);
        EXPECT_EQ(code_of(r), "plain") << u.what;
        EXPECT_EQ(message_of(r), u.message) << u.what;
    }
    // The initials come twice, with different values, and the repeat is refused instead of one of
    // them winning. The id inside the text must equal the one passed, or the reply would not be
    // recognised.
    Json dup = call_raw(h, 900,
                        R"({"id":900,"cmd":"practitioner_create","args":{"input":{"display_name":"X","role":"collaborateur",)"
                        R"("initials":"XY","patients_scope":"read","agenda_scope":"none","compta_scope":"own",)"
                        R"("initials":"YZ"},"pin":"Ocre-Sable-640"}})");
    EXPECT_EQ(message_of(dup), prefix + "duplicate field in struct PractitionerInput");

    // Forms read and then refused: "invalid" with the field message.
    Json late = form("X", "collaborateur", "XY");
    late["start_date"] = "2027-01-10";
    late["end_date"] = "2027-01-09";
    struct Refused {
        const char* what;
        Json input;
        std::string pin;
        std::string code;
        std::string message;
    };
    // Several rows pin the order of the checks: the code policy first, then the form, then whether
    // the code is in use. "abc" is refused before the second titulaire is noticed, while taken
    // initials are reported ahead of a code in use. Initials are compared without regard to case,
    // so "cm" clashes with "CM", but scopes are not: "WRITE" is no scope. 2027-02-30 has the right
    // shape but is not a day.
    const Refused refused[] = {
        {"weak pin before the form", form("X", "titulaire", ""), "abc", "weak_code",
         "Le code doit comporter au moins 8 caractères."},
        {"the opening code as pin", form("X", "collaborateur", "XY"), kOpening, "weak_code",
         "Ce code est déjà utilisé : choisissez-en un autre."},
        {"empty name", form(" ", "collaborateur", "XY"), kLbFirst, "invalid", "Champ « Nom » : obligatoire."},
        {"second titulaire", form("X", "titulaire", ""), kLbFirst, "invalid",
         "Champ « Rôle » : il n'y a qu'un titulaire."},
        {"unknown role", form("X", "patron", "XY"), kLbFirst, "invalid", "Champ « Rôle » : valeur non permise."},
        {"initials taken", form("X", "remplacant", "cm"), kLbFirst, "invalid",
         "Champ « Initiales » : déjà prises par un autre profil."},
        {"a code in use and taken initials: the form answers first", form("X", "remplacant", "cm"), kCmFirst,
         "invalid", "Champ « Initiales » : déjà prises par un autre profil."},
        {"accented initials", form("X", "remplacant", "ÉL"), kLbFirst, "invalid",
         "Champ « Initiales » : 2 à 4 lettres sans accent (elles forment la série de factures AAAA-XX-NNNNNN)."},
        {"impossible date", with(form("X", "remplacant", "XY"), "start_date", "2027-02-30"), kLbFirst, "invalid",
         "Champ « Début » : date attendue au format AAAA-MM-JJ."},
        {"end before start", late, kLbFirst, "invalid", "Champ « Fin » : antérieure au début."},
        {"scope in capitals", form("X", "remplacant", "XY", "WRITE"), kLbFirst, "invalid",
         "Champ « Droit sur les dossiers » : valeur non permise."},
        {"agenda scope", with(form("X", "remplacant", "XY"), "agenda_scope", "all"), kLbFirst, "invalid",
         "Champ « Droit sur l'agenda » : valeur non permise."},
    };
    for (const auto& c : refused) {
        Json r = h.call("practitioner_create", {{"input", c.input}, {"pin", c.pin}});
        EXPECT_EQ(code_of(r), c.code) << c.what << r.dump();
        EXPECT_EQ(message_of(r), c.message) << c.what;
        // No refusal may ask for a wait; the field may be absent or null.
        EXPECT_FALSE(r["err"].contains("retryAfterSecs") && !r["err"]["retryAfterSecs"].is_null()) << c.what;
    }

    // Nothing of these was written anywhere, and nothing was counted.
    EXPECT_EQ(h.call("practitioner_list")["ok"].size(), 2u);
    EXPECT_EQ(slot_ids(dir.path()), slots_before);
    EXPECT_EQ(h.call("practitioner_journal")["ok"].size(), journal_before);
    EXPECT_EQ(h.call("vault_status")["ok"]["lockoutSecs"], 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lockout.json"));
    EXPECT_EQ(h.finish(), 0);
}
