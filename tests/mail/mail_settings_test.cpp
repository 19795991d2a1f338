// The mail, advice, reminder and follow-up settings through the real
// dispatcher on a real store: defaults, stored values read leniently,
// earlier default texts read as the current ones without being rewritten,
// the checks of a save in their order, and the reading of the forms.
#include <gtest/gtest.h>

#include <string>

#include "desk.hpp"
#include "mail/defaults.hpp"
#include "vault/store.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

// Refusal text for a form whose JSON shape is wrong. A well-shaped form with a bad value gets a
// message naming the field instead, so comparing whole texts tells the two kinds apart.
const std::string kForm = "Formulaire invalide : champ manquant, inconnu ou de mauvais type.";

// GoogleTest builds a new fixture for each test, so each one starts with its own Desk and no
// settings left over from another. store() and stored() go straight to the settings table; ok()
// and refusal() go through the commands.
struct Settings : ::testing::Test {
    Desk d{"2026-03-10"};

    // Writes the row without the checks of a save, so tests can plant values a save refuses, such
    // as mode "fax" or 15 days. A row already there is replaced, which lets the loops reuse one
    // key.
    void store(const std::string& key, const std::string& value) {
        d.on_db([&](db::Db& db) {
            auto r = db::execute(db, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                 {Json(key), Json(value)});
            EXPECT_TRUE(r.ok());
        });
    }
    std::string stored(const std::string& key) {
        auto rows = d.rows("SELECT value FROM settings WHERE key = ?1", {Json(key)});
        return rows.empty() ? "<none>" : rows[0]["value"].get<std::string>();
    }
    // A failed expectation does not stop the test here: the value is returned whatever the reply
    // was, and the command and its message are in the failure output.
    Json ok(const std::string& cmd, Json args = Json::object()) {
        auto r = d.call(cmd, std::move(args));
        EXPECT_EQ(Desk::code_of(r), "ok") << cmd << ": " << Desk::message_of(r);
        return r.value;
    }
    // "code: message" of a refusal.
    std::string refusal(const std::string& cmd, Json args) {
        // Success is not checked for separately: an accepted call gives a text starting with "ok:
        // ", which then fails the caller's comparison.
        auto r = d.call(cmd, std::move(args));
        return Desk::code_of(r) + ": " + Desk::message_of(r);
    }
};

Json mail_form(const std::string& mode, const std::string& subject, const std::string& body) {
    return {{"mode", mode}, {"subject", subject}, {"body", body}};
}

// The days are taken as Json so a test can pass 2.5, "2" or a number too large for a signed
// integer. The other arguments default to valid values, leaving just the field under test wrong.
Json reminder_form(Json days, const std::string& subject = "Rappel", const std::string& body = "Corps",
                   bool enabled = true) {
    return {{"enabled", enabled}, {"days", std::move(days)}, {"subject", subject}, {"body", body}};
}

// n counts copies, not bytes: 200 times "é" is 400 bytes in UTF-8.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST_F(Settings, NewStoreReadsTheDefaults) {
    Json m = ok("mail_settings_get");
    // Whole objects are compared, so a member added to the reply or dropped from it fails as well
    // as a changed default.
    EXPECT_EQ(m, Json({{"mode", "auto"},
                       {"subject", mail::invoice_subject_default().current},
                       {"body", mail::invoice_body_default().current}}));
    EXPECT_EQ(ok("mail_advice_get"), Json({{"enabled", false}, {"body", mail::advice_body_default().current}}));
    EXPECT_EQ(ok("reminder_settings_get"), Json({{"enabled", true},
                                                 {"days", 2},
                                                 {"subject", mail::reminder_subject_default().current},
                                                 {"body", mail::reminder_body_default().current}}));
    EXPECT_EQ(ok("followup_mail_get"), Json({{"subject", mail::followup_subject_default().current},
                                             {"body", mail::followup_body_default().current}}));
}

TEST_F(Settings, StoredValuesAreReadLeniently) {
    // Reading matches the stored mode exactly: other case, a leading space or an unknown word
    // falls back to "auto". A save does trim, so " smtp" can only be planted directly.
    const std::pair<const char*, const char*> modes[] = {
        {"smtp", "smtp"},   {"gmail", "gmail"}, {"mailto", "mailto"}, {"outlook", "outlook"},
        {"SMTP", "auto"},   {" smtp", "auto"},  {"fax", "auto"},      {"auto", "auto"},
    };
    for (const auto& [s, read] : modes) {
        store("mail.mode", s);
        EXPECT_EQ(ok("mail_settings_get")["mode"], read) << s;
    }
    store("mail.advice_enabled", "1");
    EXPECT_EQ(ok("mail_advice_get")["enabled"], true);
    // Advice is off by default and of these values just the exact "1" turns it on; "true" and "01"
    // count as off.
    for (const char* s : {"true", "01", "", "0"}) {
        store("mail.advice_enabled", s);
        EXPECT_EQ(ok("mail_advice_get")["enabled"], false) << s;
    }

    // Anything that does not read as a number from 1 to 14 gives the default 2: out of range, no
    // digits, a leading space, or too large to hold. A plus sign and leading zeros are accepted,
    // so "+3" reads as 3 and "07" as 7.
    const std::pair<const char*, int> days[] = {{"0", 2},  {"15", 2}, {"-3", 2}, {"abc", 2}, {"", 2},
                                                {"+", 2},  {" 3", 2}, {"99999999999999999999", 2},
                                                {"+3", 3}, {"07", 7}, {"14", 14}, {"1", 1}};
    for (const auto& [s, read] : days) {
        store("reminder.days", s);
        EXPECT_EQ(ok("reminder_settings_get")["days"], read) << s;
    }
    store("reminder.enabled", "0");
    EXPECT_EQ(ok("reminder_settings_get")["enabled"], false);
    // The reverse of the advice switch: reminders are on by default and "0" turns them off, so
    // even "false" and "off" read as on.
    for (const char* s : {"1", "", "00", "false", "off"}) {
        store("reminder.enabled", s);
        EXPECT_EQ(ok("reminder_settings_get")["enabled"], true) << s;
    }
}

TEST_F(Settings, EarlierDefaultsReadAsTheCurrentOnesAndStayStored) {
    const struct {
        const char* key;
        const mail::TemplateDefault& d;
        const char* cmd;
        const char* member;
    } templates[] = {
        {"mail.subject", mail::invoice_subject_default(), "mail_settings_get", "subject"},
        {"mail.body", mail::invoice_body_default(), "mail_settings_get", "body"},
        {"mail.advice_body", mail::advice_body_default(), "mail_advice_get", "body"},
        {"reminder.subject", mail::reminder_subject_default(), "reminder_settings_get", "subject"},
        {"reminder.body", mail::reminder_body_default(), "reminder_settings_get", "body"},
        {"followup.subject", mail::followup_subject_default(), "followup_mail_get", "subject"},
        {"followup.body", mail::followup_body_default(), "followup_mail_get", "body"},
    };
    for (const auto& t : templates) {
        // Every older text is tried, not just the latest. The stored check after the read shows
        // that the replacement happens in the reply alone. Each list needs at least one entry,
        // because front() is called on it below.
        for (const std::string& older : t.d.older) {
            store(t.key, older);
            EXPECT_EQ(ok(t.cmd)[t.member], t.d.current) << t.key;
            EXPECT_EQ(stored(t.key), older) << t.key;
        }
        // One space more is the user's own text.
        store(t.key, t.d.older.front() + " ");
        // The trailing space comes back too, so a stored text is neither trimmed on reading nor
        // matched loosely against the older defaults.
        EXPECT_EQ(ok(t.cmd)[t.member], t.d.older.front() + " ") << t.key;
    }

    // Saving an earlier default stores it as typed; the reply shows the current one.
    Json saved = ok("followup_mail_set", {{"input", {{"subject", "Quelques nouvelles de vous ?"}, {"body", "Corps"}}}});
    EXPECT_EQ(saved["subject"], mail::followup_subject_default().current);
    EXPECT_EQ(stored("followup.subject"), "Quelques nouvelles de vous ?");
}

TEST_F(Settings, MailSettingsSaveChecksInOrderAndWritesTrimmed) {
    // Trimming touches the two ends, line breaks included. Inside the body the tab and the CR LF
    // pair stay as typed.
    Json saved = ok("mail_settings_set", {{"input", mail_form("  smtp ", "  Facture {numero_facture} du mois ", "\n Corps\t\r\nfin \n")}});
    EXPECT_EQ(saved, Json({{"mode", "smtp"}, {"subject", "Facture {numero_facture} du mois"}, {"body", "Corps\t\r\nfin"}}));
    EXPECT_EQ(stored("mail.mode"), "smtp");

    // The limit counts characters: 200 "é" pass although they take 400 bytes, and one more is
    // refused.
    const std::string subject200 = repeat("é", 200), subject201 = repeat("é", 201);
    EXPECT_EQ(ok("mail_settings_set", {{"input", mail_form("gmail", subject200, "b")}})["subject"], subject200);
    // Rows with several bad fields pin the order mode, subject, body: with all three blank the
    // mode is named, with a valid mode the subject. The body literal is split after \x07 because
    // "b" is a hex digit; joined, \x07b would be the single character "{" and no control character
    // would be tested.
    const std::pair<Json, std::string> refused[] = {
        {mail_form("Smtp", "s", "b"), "invalid: Champ « Mode d'envoi » : valeur non permise."},
        {mail_form(" ", "", ""), "invalid: Champ « Mode d'envoi » : obligatoire."},
        {mail_form("auto", " ", ""), "invalid: Champ « Objet du message » : obligatoire."},
        {mail_form("auto", subject201, "b"), "invalid: Champ « Objet du message » : 200 caractères au plus."},
        {mail_form("auto", "a\tb", "b"), "invalid: Champ « Objet du message » : caractère non autorisé."},
        {mail_form("auto", "s", "a\x07" "b"), "invalid: Champ « Texte du message » : caractère non autorisé."},
        {mail_form("auto", "s", repeat("x", 5001)), "invalid: Champ « Texte du message » : 5000 caractères au plus."},
        {Json({{"subject", "s"}, {"body", "b"}}), "invalid: " + kForm},
        {Json({{"mode", "auto"}, {"subject", "s"}, {"body", "b"}, {"enabled", true}}), "invalid: " + kForm},
        {Json({{"mode", "auto"}, {"subject", nullptr}, {"body", "b"}}), "invalid: " + kForm},
        {Json::array({"auto", "s"}), "invalid: " + kForm},
        {Json("auto"), "invalid: " + kForm},
    };
    for (const auto& [form, why] : refused) EXPECT_EQ(refusal("mail_settings_set", {{"input", form}}), why) << form;
    // The value left is that of the 200-character save above, the last one accepted.
    EXPECT_EQ(stored("mail.mode"), "gmail");  // nothing written by a refusal

    // The array form in field order.
    EXPECT_EQ(ok("mail_settings_set", {{"input", Json::array({"mailto", "s", "b"})}})["mode"], "mailto");
    // A saved older default comes back as the current default.
    EXPECT_EQ(ok("mail_settings_set", {{"input", mail_form("auto", "s", mail::invoice_body_default().older[2])}})["body"],
              mail::invoice_body_default().current);

    // The text is required even while the switch is off, so a disabled message can't be saved
    // blank.
    EXPECT_EQ(refusal("mail_advice_set", {{"input", {{"enabled", false}, {"body", " "}}}}),
              "invalid: Champ « Message avec les conseils » : obligatoire.");
    // The switch must be a JSON boolean. Neither 1 nor "true" is converted, although the store
    // itself keeps the setting as "1".
    for (const Json& enabled : {Json("true"), Json(nullptr), Json(1)})
        EXPECT_EQ(refusal("mail_advice_set", {{"input", {{"enabled", enabled}, {"body", "b"}}}}), "invalid: " + kForm);
    EXPECT_EQ(ok("mail_advice_set", {{"input", {{"enabled", true}, {"body", " {conseils} "}}}}),
              Json({{"enabled", true}, {"body", "{conseils}"}}));
    EXPECT_EQ(stored("mail.advice_enabled"), "1");
}

TEST_F(Settings, ReminderAndFollowUpSavesAndTheirForms) {
    // Turning reminders off does not discard the rest: days and texts are checked, trimmed and
    // stored as usual. 14 is the upper bound, and the save of 1 below covers the lower one.
    EXPECT_EQ(ok("reminder_settings_set", {{"input", reminder_form(14, " Rappel {date_rdv} ", "a\n\tb", false)}}),
              Json({{"enabled", false}, {"days", 14}, {"subject", "Rappel {date_rdv}"}, {"body", "a\n\tb"}}));
    EXPECT_EQ(stored("reminder.enabled"), "0");
    EXPECT_EQ(stored("reminder.days"), "14");
    EXPECT_EQ(ok("reminder_settings_set", {{"input", reminder_form(1)}})["days"], 1);

    // The first row has a bad number and a blank subject, and the days win. Out-of-range days are
    // refused here, while the same value found in the store reads as 2. The number must be a JSON
    // integer: 2.0 is refused despite being whole, and 9223372036854775808, one past the signed
    // 64-bit maximum, gets the form message rather than the range one.
    const std::pair<Json, std::string> refused[] = {
        {reminder_form(0, ""), "invalid: Champ « Délai de rappel » : entre 1 et 14 jours."},
        {reminder_form(15), "invalid: Champ « Délai de rappel » : entre 1 et 14 jours."},
        {reminder_form(2, "  "), "invalid: Champ « Objet du rappel » : obligatoire."},
        {reminder_form(2, "a\nb"), "invalid: Champ « Objet du rappel » : caractère non autorisé."},
        {reminder_form(2, "s", "", false), "invalid: Champ « Texte du rappel » : obligatoire."},
        {reminder_form(2, "s", "\x07"), "invalid: Champ « Texte du rappel » : caractère non autorisé."},
        {reminder_form(2.5), "invalid: " + kForm},
        {reminder_form(2.0), "invalid: " + kForm},
        {reminder_form("2"), "invalid: " + kForm},
        {reminder_form(Json(9223372036854775808ull)), "invalid: " + kForm},
        {Json({{"enabled", true}, {"days", 2}, {"subject", nullptr}, {"body", "b"}}), "invalid: " + kForm},
        {Json({{"enabled", true}, {"days", 2}, {"subject", "s"}, {"body", "b"}, {"x", 1}}), "invalid: " + kForm},
    };
    for (const auto& [form, why] : refused)
        EXPECT_EQ(refusal("reminder_settings_set", {{"input", form}}), why) << form.dump();
    // Still the 1 saved before the table, so no refused form wrote its days.
    EXPECT_EQ(stored("reminder.days"), "1");

    // 5000 characters pass, 5001 do not; "✉️" counts as two.
    const std::string body5000 = repeat("\u2709\uFE0F", 2500);
    // 2500 copies of a two-code-point symbol make exactly 5000, though they take 15000 bytes in
    // UTF-8; the added "x" makes 5001.
    EXPECT_EQ(ok("reminder_settings_set", {{"input", reminder_form(3, "s", body5000)}})["body"], body5000);
    EXPECT_EQ(refusal("reminder_settings_set", {{"input", reminder_form(3, "s", body5000 + "x")}}),
              "invalid: Champ « Texte du rappel » : 5000 caractères au plus.");

    // The follow-up form is read with the arguments: unknown members are
    // ignored, a missing or null field is the channel's own refusal.
    EXPECT_EQ(ok("followup_mail_set", {{"input", {{"subject", " Suivi "}, {"body", "b"}, {"x", 1}}}}),
              Json({{"subject", "Suivi"}, {"body", "b"}}));
    // This refusal has the code "plain" and names the argument and the command, unlike the
    // "invalid" reply with kForm that the other forms get. A blank body, in contrast, can be read
    // and so reaches the field check below.
    auto missing = d.call("followup_mail_set", {{"input", {{"subject", "s"}}}});
    EXPECT_EQ(Desk::code_of(missing), "plain");
    EXPECT_NE(Desk::message_of(missing).find("`input` for command `followup_mail_set`"), std::string::npos);
    EXPECT_EQ(Desk::code_of(d.call("followup_mail_set", {{"input", {{"subject", "s"}, {"body", nullptr}}}})), "plain");
    EXPECT_EQ(refusal("followup_mail_set", {{"input", {{"subject", "s"}, {"body", " "}}}}),
              "invalid: Champ « Texte du message de suivi » : obligatoire.");
}

TEST_F(Settings, ALockedStoreWinsOverTheForm) {
    // The lock comes first so that each call below meets a closed store. The first three inputs
    // have shapes that would earn the form message in an open one; getting "locked" instead shows
    // the session is checked before the form is read.
    core::lock(*d.st);
    const std::string locked = "locked: Talvero Zuvi est verrouillé.";
    EXPECT_EQ(refusal("mail_settings_set", {{"input", "n'importe quoi"}}), locked);
    EXPECT_EQ(refusal("mail_advice_set", {{"input", 3}}), locked);
    EXPECT_EQ(refusal("reminder_settings_set", {{"input", nullptr}}), locked);
    EXPECT_EQ(refusal("reminder_settings_get", Json::object()), locked);
    EXPECT_EQ(refusal("followup_mail_set", {{"input", {{"subject", "s"}, {"body", "b"}}}}), locked);
    // An unreadable follow-up form is refused before the store is looked at.
    EXPECT_EQ(Desk::code_of(d.call("followup_mail_set", {{"input", "x"}})), "plain");
}
