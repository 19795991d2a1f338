// The agenda through the real host, acting as the titulaire: the locked
// store and argument faults, the appointment form with its exact messages,
// an appointment from creation to deletion with its journal rows, the
// period and patient lists, and the appointment types.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "testkit.hpp"

using namespace zuvi;
using testkit::HostProcess;

namespace {

const std::string kCode = "Bleu-Cobalt-42";
const std::string kInvalidForm = "Formulaire invalide : champ manquant, inconnu ou de mauvais type.";
const std::string kTitulaire = "00000000-0000-4000-a000-000000000001";
const std::string kNobody = "99999999-9999-4999-8999-999999999999";

// Tells the two shapes of a refusal apart: an object with its code when the command itself
// refuses, a bare text when the arguments could not be read, reported here as "plain". A reply
// without "err" counts as "ok".
std::string code_of(const Json& reply) {
    if (!reply.contains("err")) return "ok";
    return reply["err"].is_object() ? reply["err"].value("code", "") : "plain";
}
// Empty when there is no error, so comparing with an expected message also fails on a call that
// passed by mistake.
std::string message_of(const Json& reply) {
    if (!reply.contains("err")) return {};
    return reply["err"].is_object() ? reply["err"].value("message", "") : reply["err"].get<std::string>();
}

std::string upper(std::string s) {
    // The cast to unsigned char is required: std::toupper is undefined for a negative char, which
    // a byte of an accented letter can be. Only the ASCII letters of ids matter here.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Repeats a whole string and not a char, because "é" takes two bytes in UTF-8. 120 of them are 240
// bytes, which lets the tests prove that the limits count characters.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The page's form with the given members changed or added.
Json form(Json changes = Json::object()) {
    Json in = {{"who", "Anne Martin"}, {"date", "2026-03-14"}, {"start_time", "09:30"}, {"duration_min", 45}};
    // update replaces a member or adds it, and a null is stored as null. So a test can send an
    // explicit null this way but cannot leave a member out; for that it builds its own object.
    in.update(changes);
    return in;
}

// The directory is declared first so that it exists when the host starts and is removed after the
// host has ended. The clock is set at 2026-03-10, a few days before the default appointment.
struct Opened {
    testkit::TempDir dir;
    HostProcess h{dir.path(), "2026-03-10T10:15:00"};
    Opened() {
        EXPECT_TRUE(h.call("vault_create", {{"code", kCode}})["ok"].is_string());
        EXPECT_EQ(code_of(h.call("vault_confirm_create")), "ok");
    }
    // Records a refusal and returns null rather than stopping. A command that answers null on
    // success, such as a deletion, gives the same null, so the recorded failure is what tells them
    // apart.
    Json ok(const std::string& cmd, const Json& args) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << " " << args.dump() << " -> " << r.dump();
        return r.contains("ok") ? r["ok"] : Json();
    }
    // The journal's rows about appointments, oldest first, as "action label".
    std::vector<std::string> journal() {
        std::vector<std::string> out;
        // The command lists the newest row first, so inserting at the front puts the oldest first
        // again. Rows about anything other than appointments, such as the patients created by a
        // test, are skipped.
        for (const auto& e : ok("practitioner_journal", Json::object()))
            if (e["entity"] == "rendez-vous") out.insert(out.begin(), e["action"].get<std::string>() + " " +
                                                                          e["label"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST(AgendaFlow, TheStoreIsLookedAtAfterTheArgumentsAndBeforeTheForm) {
    testkit::TempDir dir;
    HostProcess h(dir.path(), "2026-03-10T10:15:00");
    // Each call has its arguments present with a type that can be read, but with contents no form
    // or id check would accept. If one of those checks ran before the look at the store, the code
    // would be "invalid" or "not_found" instead of "locked".
    const std::vector<std::pair<std::string, Json>> calls = {
        {"appointment_list", {{"from", "x"}, {"to", "y"}}},
        {"appointment_get", {{"id", "x"}}},
        {"appointment_create", {{"input", "not a form"}}},
        {"appointment_update", {{"id", "x"}, {"input", nullptr}}},
        {"appointment_delete", {{"id", "x"}}},
        {"appointment_list_for_patient", {{"patientId", "x"}}},
        {"appointment_type_list", Json::object()},
        {"appointment_type_create", {{"input", 3}}},
        {"appointment_type_update", {{"id", "x"}, {"input", Json::array()}}},
        {"appointment_type_delete", {{"id", "x"}}},
    };
    for (const auto& [cmd, args] : calls) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "locked") << cmd;
        EXPECT_TRUE(r["err"]["retryAfterSecs"].is_null()) << cmd;
    }
    // An argument fault is answered even though the store is locked, and as bare text. The key
    // missing is "to"; the other one given is fine.
    EXPECT_EQ(message_of(h.call("appointment_list", {{"from", "2026-03-01"}})),
              "invalid args `to` for command `appointment_list`: command appointment_list missing required key to");
    // A number in place of the id is an argument fault too, unlike a form of the wrong shape,
    // which the calls above let through to the lock.
    EXPECT_EQ(code_of(h.call("appointment_update", {{"id", 5}, {"input", form()}})), "plain");
    // This command's key is patientId; the spelling patient_id does not count as present.
    EXPECT_EQ(code_of(h.call("appointment_list_for_patient", {{"patient_id", kNobody}})), "plain");
}

TEST(AgendaFlow, TheFormIsCheckedInOrderWithItsExactMessages) {
    Opened o;
    const std::string patient = o.ok("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", "Martin"}}}})["id"];
    // The type is created and deleted again so that its id is well formed and was valid once: the
    // form must look the type up and not only check the shape of the id.
    const std::string gone = o.ok("appointment_type_create", {{"input", {{"name", "Bref"}, {"duration_min", 15}, {"color", "sky"}}}})["id"];
    o.ok("appointment_type_delete", {{"id", gone}});

    // The last two members have defaults, so a row for a refusal stops after its message. An
    // accepted row names one key of the reply and the value stored there, which may differ from
    // what was sent.
    struct Case {
        const char* what;
        Json input;
        std::string message;  // empty: accepted, and `key` holds `stored`
        std::string key = {};
        Json stored = {};
    };
    const std::string dossier = "Champ « Patient » : dossier introuvable.";
    const std::string type = "Champ « Type de rendez-vous » : type introuvable.";
    const std::string duree = "Champ « Durée » : entre 5 et 480 minutes.";
    const std::string heure = "Champ « Heure » : heure invalide (attendu : HH:MM).";
    // The rows follow the rules of each field. Texts such as the status, the date or the note are
    // trimmed before they are judged, ids are not: "" means no patient, while "   " is an unknown
    // one. Length is judged before the value, so a date with its time, 16 characters, gets the
    // message about 10 characters. Both ends of a range are accepted: 5 and 480 minutes, 00:00 and
    // 23:59. When several fields are wrong, one message comes back, in the order patient, type,
    // duration, status, date.
    const Case cases[] = {
        {"patient of spaces", form({{"patient_id", "   "}}), dossier},
        {"patient in upper case", form({{"patient_id", upper(patient)}}), dossier},
        {"unknown patient", form({{"patient_id", kNobody}}), dossier},
        {"empty patient", form({{"patient_id", ""}}), "", "patient_id", nullptr},
        {"patient", form({{"patient_id", patient}}), "", "patient_id", patient},
        {"deleted type", form({{"type_id", gone}}), type},
        {"malformed type", form({{"type_id", "suivi"}}), type},
        {"empty type", form({{"type_id", ""}}), "", "type_id", nullptr},
        {"duration 4", form({{"duration_min", 4}}), duree},
        {"duration 481", form({{"duration_min", 481}}), duree},
        {"duration 0", form({{"duration_min", 0}}), duree},
        {"duration -10", form({{"duration_min", -10}}), duree},
        {"duration 5", form({{"duration_min", 5}}), "", "duration_min", 5},
        {"duration 480", form({{"duration_min", 480}}), "", "duration_min", 480},
        {"status with a capital", form({{"status", "Done"}}), "Champ « Statut » : valeur non permise."},
        {"status too long", form({{"status", std::string(41, 'x')}}), "Champ « Statut » : 40 caractères au plus."},
        {"status with a control", form({{"status", "do\x01ne"}}), "Champ « Statut » : caractère non autorisé."},
        {"status spaced", form({{"status", "  done "}}), "", "status", "done"},
        {"status of spaces", form({{"status", "   "}}), "", "status", "planned"},
        {"status null", form({{"status", nullptr}}), "", "status", "planned"},
        {"status missing", form(), "", "status", "planned"},
        {"not a leap year", form({{"date", "2025-02-29"}}), "Champ « Date » : date invalide."},
        {"one-digit month", form({{"date", "2025-3-1"}}), "Champ « Date » : date invalide."},
        {"date and time", form({{"date", "2026-03-14 09:30"}}), "Champ « Date » : 10 caractères au plus."},
        {"date with a control", form({{"date", "2026-03\x7f" "14"}}), "Champ « Date » : caractère non autorisé."},
        {"empty date", form({{"date", " "}}), "Champ « Date » : obligatoire."},
        {"leap day, spaced", form({{"date", " 2024-02-29 "}}), "", "date", "2024-02-29"},
        {"120 accented letters", form({{"who", repeat("é", 120)}}), "", "who", repeat("é", 120)},
        {"121 letters", form({{"who", repeat("é", 121)}}), "Champ « Nom » : 120 caractères au plus."},
        {"name of spaces", form({{"who", "   "}}), "Champ « Nom » : obligatoire."},
        {"name on two lines", form({{"who", "Anne\nMartin"}}), "Champ « Nom » : caractère non autorisé."},
        {"hour without its zero", form({{"start_time", "9:30"}}), heure},
        {"hour 24", form({{"start_time", "24:00"}}), heure},
        {"minute 60", form({{"start_time", "12:60"}}), heure},
        {"seconds", form({{"start_time", "09:30:00"}}), "Champ « Heure » : 5 caractères au plus."},
        {"empty hour", form({{"start_time", ""}}), "Champ « Heure » : obligatoire."},
        {"last minute", form({{"start_time", "23:59"}}), "", "start_time", "23:59"},
        {"midnight", form({{"start_time", "00:00"}}), "", "start_time", "00:00"},
        {"reason with a tab", form({{"reason", "dos\tcou"}}), "Champ « Motif » : caractère non autorisé."},
        {"reason too long", form({{"reason", std::string(201, 'r')}}), "Champ « Motif » : 200 caractères au plus."},
        {"blank reason", form({{"reason", "  "}}), "", "reason", nullptr},
        {"note on lines", form({{"note", " ligne 1\n\tligne 2 "}}), "", "note", "ligne 1\n\tligne 2"},
        {"note too long", form({{"note", std::string(2001, 'n')}}), "Champ « Note » : 2000 caractères au plus."},
        {"note with a bell", form({{"note", "a\x07"}}), "Champ « Note » : caractère non autorisé."},
        {"blank note", form({{"note", "\n"}}), "", "note", nullptr},
        {"duration and date wrong", form({{"duration_min", 500}, {"date", "demain"}}), duree},
        {"status before date", form({{"status", "x"}, {"date", ""}}), "Champ « Statut » : valeur non permise."},
        {"type before duration", form({{"type_id", "x"}, {"duration_min", 0}}), type},
        {"patient first", form({{"patient_id", "x"}, {"type_id", "x"}}), dossier},
        {"duration as a decimal", form({{"duration_min", 60.0}}), kInvalidForm},
        {"duration as an exponent", Json::parse(R"({"who":"A","date":"2026-03-14","start_time":"09:30","duration_min":6e1})"),
         kInvalidForm},
        {"duration as text", form({{"duration_min", "60"}}), kInvalidForm},
        {"duration past 64 bits", Json::parse(R"({"who":"A","date":"2026-03-14","start_time":"09:30","duration_min":9223372036854775808})"),
         kInvalidForm},
        {"extra practitioner", form({{"practitioner_id", kTitulaire}}), kInvalidForm},
        {"extra id", form({{"id", nullptr}}), kInvalidForm},
        {"name missing", Json{{"date", "2026-03-14"}, {"start_time", "09:30"}, {"duration_min", 45}}, kInvalidForm},
        {"name null", form({{"who", nullptr}}), kInvalidForm},
        {"reason as a number", form({{"reason", 3}}), kInvalidForm},
        {"eight values", Json::array({nullptr, "A", "2026-03-14", "09:30", 45, nullptr, nullptr, nullptr}), kInvalidForm},
        {"nine values", Json::array({nullptr, "A", "2026-03-14", "09:30", 45, "Bilan", nullptr, "done", nullptr}), "",
         "reason", "Bilan"},
        {"a text", "Anne", kInvalidForm},
    };
    // All rows share one store, and each accepted one really adds an appointment. Most of them sit
    // at the same date and time, which is no ground for refusal: overlapping appointments are
    // allowed.
    for (const auto& c : cases) {
        Json r = o.h.call("appointment_create", {{"input", c.input}});
        if (c.message.empty()) {
            // ASSERT stops at the first row that should have passed, because the next check reads
            // the record of a successful reply.
            ASSERT_EQ(code_of(r), "ok") << c.what << ": " << r.dump();
            EXPECT_EQ(r["ok"][c.key], c.stored) << c.what;
        } else {
            EXPECT_EQ(code_of(r), "invalid") << c.what;
            // The wording is compared in full, accents and French quotes included, as it is what
            // the user reads. Changing a message means changing it here.
            EXPECT_EQ(message_of(r), c.message) << c.what;
        }
    }

    // A member given twice is refused, whichever value it holds last.
    o.h.send_line(R"({"id":9001,"cmd":"appointment_create","args":{"input":)"
                  R"({"who":"A","date":"2026-03-14","start_time":"09:30","duration_min":45,"who":"B"}}})");
    Json twice;
    // Lines that are not the reply to request 9001 are skipped. A null line ends the loop too, so
    // a host that stopped fails the comparison below instead of making the test wait forever.
    do twice = o.h.read_line();
    while (!twice.is_null() && twice.value("id", Json()) != 9001);
    EXPECT_EQ(message_of(twice), kInvalidForm);
}

TEST(AgendaFlow, AnAppointmentFromCreationToDeletion) {
    Opened o;
    const std::string patient = o.ok("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", "Martin"}}}})["id"];
    const std::string other = o.ok("patient_create", {{"input", {{"first_name", "Paul"}, {"last_name", "Morel"}}}})["id"];
    // The list puts the longest type first, 60, 45 then 30 minutes, so index 1 is the 45-minute
    // "Suivi". A change to the built-in types or to their order would make this pick another one.
    const std::string suivi = o.ok("appointment_type_list", Json::object())[1]["id"];

    // The reason is sent with spaces around it and comes back without them; the date, time and
    // duration are the defaults of form().
    Json made = o.ok("appointment_create", {{"input", form({{"patient_id", patient},
                                                            {"type_id", suivi},
                                                            {"reason", " Lombalgie "},
                                                            {"note", "Apporter la radio"}})}});
    const std::vector<std::string> keys = {"id",     "practitioner_id", "patient_id",       "who",        "date",
                                           "start_time", "duration_min", "reason",          "note",       "status",
                                           "type_id", "reminder_sent_at", "created_at",     "updated_at"};
    std::vector<std::string> got;
    for (const auto& [k, v] : made.items()) got.push_back(k);
    // Compared as an ordered list, so the record must keep both its keys and their order.
    EXPECT_EQ(got, keys);
    const std::string id = made["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(made["practitioner_id"], kTitulaire);
    EXPECT_EQ(made["reason"], "Lombalgie");
    EXPECT_EQ(made["status"], "planned");
    EXPECT_TRUE(made["reminder_sent_at"].is_null());
    // Equal at creation, which shows that both times come from the same moment. The later check on
    // created_at relies on it staying as it was.
    EXPECT_EQ(made["created_at"], made["updated_at"]);
    // The record returned by the creation has to be the very one a later read gives, field by
    // field.
    EXPECT_EQ(o.ok("appointment_get", {{"id", id}}), made);

    // Ids that are not canonical are not found; so is an absent one.
    for (const std::string& bad : {upper(id), id.substr(1), kNobody}) {
        // The three ids fail differently: letters in upper case, one character too few, and a
        // well-formed id that belongs to nothing. They get the same answer, so a caller learns
        // nothing more from a malformed id.
        for (const char* cmd : {"appointment_get", "appointment_delete"}) {
            Json r = o.h.call(cmd, {{"id", bad}});
            EXPECT_EQ(code_of(r), "not_found") << cmd << " " << bad;
            EXPECT_EQ(message_of(r), "Introuvable.");
        }
        EXPECT_EQ(code_of(o.h.call("appointment_update", {{"id", bad}, {"input", form()}})), "not_found") << bad;
    }
    // The form reader speaks before the id is looked for; the validation after.
    EXPECT_EQ(message_of(o.h.call("appointment_update", {{"id", kNobody}, {"input", Json::object()}})), kInvalidForm);
    EXPECT_EQ(code_of(o.h.call("appointment_update", {{"id", kNobody}, {"input", form({{"duration_min", 500}})}})),
              "not_found");

    // More of the week, every status listed, by date and start time.
    const std::string later = o.ok("appointment_create", {{"input", form({{"start_time", "08:00"}, {"date", "2026-03-16"},
                                                                            {"patient_id", patient}, {"status", "cancelled"}})}})["id"];
    // Same day as the first appointment but earlier and created after it, so the list cannot pass
    // by keeping the order of creation.
    const std::string early = o.ok("appointment_create", {{"input", form({{"start_time", "08:00"}, {"status", "done"}})}})["id"];
    o.ok("appointment_create", {{"input", form({{"date", "2026-03-17"}})}});
    auto ids_of = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a["id"]);
        return out;
    };
    using V = std::vector<std::string>;
    // Both ends of the period are included: the 14th and the 16th are listed and the 17th is not.
    // The cancelled and the done ones are there too.
    EXPECT_EQ(ids_of(o.ok("appointment_list", {{"from", "2026-03-14"}, {"to", "2026-03-16"}})), (V{early, id, later}));
    EXPECT_EQ(ids_of(o.ok("appointment_list", {{"from", "2026-03-16"}, {"to", "2026-03-16"}})), (V{later}));
    // A period without appointments, here one of a full year, gives an empty list and not an
    // error.
    EXPECT_EQ(o.ok("appointment_list", {{"from", "2026-03-18"}, {"to", "2027-03-18"}}), Json::array());
    const std::string order = "Champ « Période » : le début suit la fin.";
    const std::string dates = "Champ « Période » : dates invalides.";
    // The dates are checked before their order. The last row shows it: 31 April does not exist and
    // would also come after 14 March, and the message is about the dates.
    for (const auto& [from, to, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"2025-03-15", "2025-03-14", order},
             {"2025-02-30", "2025-03-14", dates},
             {"2025-03-14", "2025-3-14", dates},
             {"2025-04-31", "2025-03-14", dates}}) {
        Json r = o.h.call("appointment_list", {{"from", from}, {"to", to}});
        EXPECT_EQ(code_of(r), "invalid") << from << " " << to;
        EXPECT_EQ(message_of(r), message) << from << " " << to;
    }

    // By patient: newest first, never the appointments without a patient.
    EXPECT_EQ(ids_of(o.ok("appointment_list_for_patient", {{"patientId", patient}})), (V{later, id}));
    // A patient who exists without appointments gives an empty list; an unknown id, or a known one
    // in upper case, is not found. The page can thus tell an empty file from a wrong one.
    EXPECT_EQ(o.ok("appointment_list_for_patient", {{"patientId", other}}), Json::array());
    EXPECT_EQ(code_of(o.h.call("appointment_list_for_patient", {{"patientId", kNobody}})), "not_found");
    EXPECT_EQ(code_of(o.h.call("appointment_list_for_patient", {{"patientId", upper(patient)}})), "not_found");

    // A change rewrites the nine fields; what the form leaves out is cleared.
    Json changed = o.ok("appointment_update", {{"id", id}, {"input", form({{"patient_id", other}, {"status", "done"},
                                                                             {"duration_min", 30}})}});
    EXPECT_EQ(changed["patient_id"], other);
    EXPECT_EQ(changed["status"], "done");
    EXPECT_EQ(changed["duration_min"], 30);
    EXPECT_TRUE(changed["reason"].is_null());
    EXPECT_TRUE(changed["type_id"].is_null());
    // The owner and the creation time are not part of the form and survive the change.
    EXPECT_EQ(changed["practitioner_id"], kTitulaire);
    EXPECT_EQ(changed["created_at"], made["created_at"]);

    // Deleting the patient file keeps the appointment, without its patient.
    o.ok("patient_delete", {{"id", other}});
    Json kept = o.ok("appointment_get", {{"id", id}});
    EXPECT_TRUE(kept["patient_id"].is_null());
    EXPECT_EQ(kept["who"], "Anne Martin");

    // Success is a null result. Deleting a second time is not found, so a repeated call is
    // reported and not passed over in silence.
    EXPECT_TRUE(o.ok("appointment_delete", {{"id", id}}).is_null());
    EXPECT_EQ(code_of(o.h.call("appointment_delete", {{"id", id}})), "not_found");
    EXPECT_EQ(code_of(o.h.call("appointment_get", {{"id", id}})), "not_found");
    // Four creations, one change, one deletion. The refused calls above left no row, and neither
    // did the loss of the patient, which came from deleting the patient file. The label is the
    // date and start time, with no name in it.
    EXPECT_EQ(o.journal(), (V{"créé 2026-03-14 09:30", "créé 2026-03-16 08:00", "créé 2026-03-14 08:00",
                              "créé 2026-03-17 09:30", "modifié 2026-03-14 09:30", "supprimé 2026-03-14 09:30"}));
}

TEST(AgendaFlow, AppointmentTypes) {
    Opened o;
    // One line of text per type, so that a failure prints the whole list in its order. The ids are
    // left out, being different at each run.
    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& t : o.ok("appointment_type_list", Json::object()))
            out.push_back(t["name"].get<std::string>() + " " + std::to_string(t["duration_min"].get<int>()) + " " +
                          t["color"].get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    // A new store starts with these three types, longest first.
    EXPECT_EQ(listed(), (V{"Première consultation 60 petrol", "Suivi 45 sage", "Consultation courte 30 sand"}));
    Json first = o.ok("appointment_type_list", Json::object())[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (V{"id", "name", "duration_min", "color"}));

    // The parameters are Json and not string or int, so that the same helper can also build forms
    // with a text, a decimal or a null in the wrong place.
    auto type = [](Json name, Json duration, Json color) {
        return Json{{"name", std::move(name)}, {"duration_min", std::move(duration)}, {"color", std::move(color)}};
    };
    // Same duration: byte order of the names, accented capitals last.
    const std::string etir = o.ok("appointment_type_create", {{"input", type("Étirements", 45, "rose")}})["id"];
    // The line break and the spaces around the name are trimmed away, and so are those around the
    // colour. A line break inside a name is refused further down.
    Json spaced = o.ok("appointment_type_create", {{"input", type("  suivi court\n", 45, " sage ")}});
    EXPECT_EQ(spaced["name"], "suivi court");
    EXPECT_EQ(spaced["color"], "sage");
    // A form can be an array in the order name, duration, colour; it then needs exactly its three
    // values, as the two-value array below shows.
    o.ok("appointment_type_create", {{"input", Json::array({"Suivi bis", 45, "violet"})}});
    // Both upper limits at once: 80 accented letters, 160 bytes, and 480 minutes.
    o.ok("appointment_type_create", {{"input", type(repeat("é", 80), 480, "sky")}});
    o.ok("appointment_type_create", {{"input", type("Bref", 5, "sand")}});
    // Four types last 45 minutes and are put in byte order: "Suivi" comes before the longer "Suivi
    // bis", the capital S before the small s, and É last because its first byte in UTF-8 is above
    // the ASCII letters. The order is therefore not the one of a French dictionary.
    EXPECT_EQ(listed(), (V{repeat("é", 80) + " 480 sky", "Première consultation 60 petrol", "Suivi 45 sage",
                           "Suivi bis 45 violet", "suivi court 45 sage", "Étirements 45 rose", "Consultation courte 30 sand",
                           "Bref 5 sand"}));

    struct Case {
        Json input;
        std::string message;
    };
    const std::string duree = "Champ « Durée » : entre 5 et 480 minutes.";
    // The name is judged before the duration: an empty name with a duration of 0 gets the message
    // about the name. The colour is compared with its capitals, so "Sage" is refused where "sage"
    // passes. The last rows break the shape of the form, by a wrong type, a missing member or one
    // too many, and get the general message instead of one about a field.
    const Case cases[] = {
        {type("   ", 45, "sage"), "Champ « Nom du type » : obligatoire."},
        {type(repeat("é", 81), 45, "sage"), "Champ « Nom du type » : 80 caractères au plus."},
        {type("Suivi\nlong", 45, "sage"), "Champ « Nom du type » : caractère non autorisé."},
        {type("Suivi", 4, "sage"), duree},
        {type("Suivi", 481, "sage"), duree},
        {type("Suivi", -5, "sage"), duree},
        {type("", 0, "sage"), "Champ « Nom du type » : obligatoire."},
        {type("Suivi", 45, "Sage"), "Champ « Couleur » : valeur non permise."},
        {type("Suivi", 45, "blue"), "Champ « Couleur » : valeur non permise."},
        {type("Suivi", 45, ""), "Champ « Couleur » : obligatoire."},
        {type("Suivi", 45, std::string(41, 's')), "Champ « Couleur » : 40 caractères au plus."},
        {type("Suivi", 45.5, "sage"), kInvalidForm},
        {type("Suivi", "45", "sage"), kInvalidForm},
        {type("Suivi", 45, nullptr), kInvalidForm},
        {Json{{"name", "Suivi"}, {"duration_min", 45}}, kInvalidForm},
        {Json{{"name", "Suivi"}, {"duration_min", 45}, {"color", "sage"}, {"id", "x"}}, kInvalidForm},
        {Json::array({"Suivi", 45}), kInvalidForm},
    };
    for (const auto& c : cases) {
        Json r = o.h.call("appointment_type_create", {{"input", c.input}});
        EXPECT_EQ(code_of(r), "invalid") << c.input.dump();
        EXPECT_EQ(message_of(r), c.message) << c.input.dump();
    }
    // The three initial types and the five added: no refused form left a type behind.
    EXPECT_EQ(listed().size(), 8u);

    // Changing: the id is looked for before the form is checked.
    EXPECT_EQ(code_of(o.h.call("appointment_type_update", {{"id", kNobody}, {"input", type("", 0, "x")}})),
              "not_found");
    EXPECT_EQ(code_of(o.h.call("appointment_type_update", {{"id", upper(etir)}, {"input", type("A", 30, "sky")}})),
              "not_found");
    // With an id that exists the values are judged, and the same checks apply as at creation. The
    // type keeps its former values, as the next change starts from them.
    EXPECT_EQ(message_of(o.h.call("appointment_type_update", {{"id", etir}, {"input", type("A", 30, "Sky")}})),
              "Champ « Couleur » : valeur non permise.");

    // An appointment of the type keeps its duration through a change and a
    // deletion of the type, and loses only the type.
    const std::string appt = o.ok("appointment_create", {{"input", form({{"type_id", etir}, {"duration_min", 45}})}})["id"];
    // The reply is the whole type under the same id, so appointments that refer to it stay
    // attached through a new name, duration and colour.
    Json renamed = o.ok("appointment_type_update", {{"id", etir}, {"input", type("Étirements longs", 90, "violet")}});
    EXPECT_EQ(renamed, (Json{{"id", etir}, {"name", "Étirements longs"}, {"duration_min", 90}, {"color", "violet"}}));
    // Still 45 although the type now lasts 90: the duration belongs to the appointment and is not
    // read through its type.
    EXPECT_EQ(o.ok("appointment_get", {{"id", appt}})["duration_min"], 45);
    // A type in use can be deleted. The appointment is neither removed nor a reason to refuse; its
    // type_id becomes null, and its duration and status stay.
    EXPECT_TRUE(o.ok("appointment_type_delete", {{"id", etir}}).is_null());
    Json after = o.ok("appointment_get", {{"id", appt}});
    EXPECT_TRUE(after["type_id"].is_null());
    EXPECT_EQ(after["duration_min"], 45);
    EXPECT_EQ(after["status"], "planned");
    EXPECT_EQ(code_of(o.h.call("appointment_type_delete", {{"id", etir}})), "not_found");
    EXPECT_EQ(code_of(o.h.call("appointment_type_delete", {{"id", "x"}})), "not_found");
    // Types write no journal rows; the appointment's creation wrote one.
    EXPECT_EQ(o.journal(), (V{"créé 2026-03-14 09:30"}));
}
