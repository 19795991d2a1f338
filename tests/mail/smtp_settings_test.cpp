// The practice's SMTP account through the real dispatcher: read defaults,
// field checks (nothing written on a refusal), the password's rules, the
// titulaire-only save and the reply that never carries the password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk.hpp"
#include "mail/smtp.hpp"

using namespace zuvi;
using testkit::Desk;

namespace {

// Builds a complete valid form and lays the changes over it. The defaults are themselves
// unnormalised: " SMTP.Exemple.FR " must come back as "smtp.exemple.fr" and "+587" as 587, so a
// save with no changes still exercises trimming and case folding. A null password brings no new
// one.
Json account(const Json& changes = Json::object()) {
    Json in = {{"host", " SMTP.Exemple.FR "},   {"port", "+587"},         {"security", "starttls"},
               {"username", " Cabinet@Exemple.fr "}, {"password", nullptr}, {"clear_password", false},
               {"from_name", " Cabinet Durand "}};
    // An unknown key is added rather than ignored, which is how the "signature" case gets a member
    // too many. Nothing can be removed this way, so a test that needs a member absent erases it
    // afterwards.
    for (const auto& [k, v] : changes.items()) in[k] = v;
    return in;
}

// Pairs the dispatcher calls with direct reads of the settings table, so a test can compare what a
// reply claims with what was really written.
struct SmtpDesk : Desk {
    SmtpDesk() : Desk("2026-03-09") {}

    // Returns the raw reply without judging it, so refusals can be examined; saved() is the
    // variant for forms that must be accepted.
    bridge::Reply set(const Json& input) { return call("smtp_settings_set", {{"input", input}}); }

    // The check is non-fatal because the function returns a value: after a refusal the caller goes
    // on with whatever value the reply holds, and the failure shows the message and the form.
    Json saved(const Json& input) {
        auto r = set(input);
        EXPECT_EQ(code_of(r), "ok") << message_of(r) << " for " << input.dump();
        return r.value;
    }

    // Tells a missing row (nullopt) from a row holding an empty text. Comparing the result with a
    // string therefore fails when the row is absent, even if the expected text is "".
    std::optional<std::string> stored(const std::string& key) {
        // The this-> is required: the local variable being declared already hides the member
        // function of the same name.
        auto rows = this->rows("SELECT value FROM settings WHERE key = ?1", {Json(key)});
        if (rows.empty()) return std::nullopt;
        return rows[0]["value"].get<std::string>();
    }

    // Two different outcomes end as nullopt: a load that succeeds and finds no usable account, and
    // a load that fails. The EXPECT inside keeps them apart, since a failed load marks the test
    // even where an empty result was expected.
    std::optional<smtp::SmtpConfig> config() {
        return on_db([](db::Db& db) {
            auto c = smtp::load_config(db);
            EXPECT_TRUE(c.ok());
            return c.ok() ? c.value() : std::nullopt;
        });
    }

    // Counts whatever is stored under the smtp. prefix, so 0 after a refusal also rules out a
    // partial write of the fields that were valid.
    std::size_t smtp_rows() { return rows("SELECT key FROM settings WHERE key LIKE 'smtp.%'").size(); }
};

}  // namespace

// Default server values alone are not an account: the reply offers host, port and security, yet
// load_config gives nothing while username and password are absent.
TEST(SmtpSettings, AFreshStoreReadsTheDefaultsAndHasNoAccount) {
    SmtpDesk d;
    auto r = d.call("smtp_settings_get");
    ASSERT_EQ(Desk::code_of(r), "ok");
    // Comparing the dumped text fixes the order and type of the members as well: the port is a
    // number in the reply although the form sends it as text.
    EXPECT_EQ(r.value.dump(), R"({"host":"smtp.gmail.com","port":587,"security":"starttls","username":"",)"
                              R"("from_name":"","password_set":false})");
    EXPECT_FALSE(d.config().has_value());
}

// The host is trimmed and lowercased, while the username is trimmed and keeps its capitals. Reply
// and rows are both checked, so they cannot drift apart.
TEST(SmtpSettings, FieldsAreStoredNormalised) {
    SmtpDesk d;
    Json r = d.saved(account({{"password", "secret"}}));
    EXPECT_EQ(r.dump(), R"({"host":"smtp.exemple.fr","port":587,"security":"starttls",)"
                        R"("username":"Cabinet@Exemple.fr","from_name":"Cabinet Durand","password_set":true})");
    EXPECT_EQ(d.stored("smtp.host"), "smtp.exemple.fr");
    EXPECT_EQ(d.stored("smtp.port"), "587");
    EXPECT_EQ(d.stored("smtp.username"), "Cabinet@Exemple.fr");
    EXPECT_EQ(d.stored("smtp.from_name"), "Cabinet Durand");

    // Each entry holds a change, then the key and text expected in the table. 250 letters plus
    // ".fr" make 253 characters, the longest host accepted. "0025" is stored as "25", and a blank
    // display name becomes a row with an empty text, not a missing row.
    const std::vector<std::pair<Json, std::pair<std::string, std::string>>> accepted = {
        {{{"host", "a.b"}}, {"smtp.host", "a.b"}},
        {{{"host", std::string(250, 'a') + ".fr"}}, {"smtp.host", std::string(250, 'a') + ".fr"}},
        {{{"port", " 465 "}}, {"smtp.port", "465"}},
        {{{"port", "0025"}}, {"smtp.port", "25"}},
        {{{"security", "ssl"}}, {"smtp.security", "ssl"}},
        {{{"from_name", "   "}}, {"smtp.from_name", ""}},
        {{{"from_name", "Élodie Durand, ostéopathe"}}, {"smtp.from_name", "Élodie Durand, ostéopathe"}},
    };
    for (const auto& [change, row] : accepted) {
        // Each save sends the whole form again, so a changed field returns to its default in the
        // next round and the entries do not depend on their order.
        d.saved(account(change));
        EXPECT_EQ(d.stored(row.first), row.second) << change.dump();
    }
}

// All the cases share one desk, so the single row count at the end covers every refusal in the
// table.
TEST(SmtpSettings, EachRefusalNamesItsFieldAndWritesNothing) {
    SmtpDesk d;
    const std::string server = "Champ « Serveur d'envoi » : nom de serveur invalide (exemple : smtp.gmail.com).";
    const std::string port = "Champ « Port » : entre 1 et 65535 (587 ou 465 le plus souvent).";
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"host", ""}}, "Champ « Serveur d'envoi » : obligatoire."},
        {{{"host", "   "}}, "Champ « Serveur d'envoi » : obligatoire."},
        {{{"host", "localhost"}}, server},
        {{{"host", "ab"}}, server},
        {{{"host", "-smtp.exemple.fr"}}, server},
        {{{"host", "smtp.exemple.fr."}}, server},
        {{{"host", "smtp_1.exemple.fr"}}, server},
        {{{"host", "smtp.exémple.fr"}}, server},
        {{{"host", std::string(251, 'a') + ".fr"}}, "Champ « Serveur d'envoi » : 253 caractères au plus."},
        {{{"host", "smtp\t.exemple.fr"}}, "Champ « Serveur d'envoi » : caractère non autorisé."},
        {{{"port", "0"}}, port},
        {{{"port", "65536"}}, port},
        {{{"port", ""}}, port},
        {{{"port", "58 7"}}, port},
        {{{"port", "-1"}}, port},
        {{{"port", "++587"}}, port},
        {{{"port", "4294967296"}}, port},
        {{{"security", "STARTTLS"}}, "Champ « Chiffrement » : valeur non permise."},
        {{{"security", "tls"}}, "Champ « Chiffrement » : valeur non permise."},
        {{{"security", " "}}, "Champ « Chiffrement » : obligatoire."},
        {{{"username", ""}}, "Champ « Adresse e-mail » : obligatoire."},
        {{{"username", "cabinet"}}, "Champ « Adresse e-mail » : adresse e-mail invalide."},
        {{{"username", "cabinet@exemple"}}, "Champ « Adresse e-mail » : adresse e-mail invalide."},
        {{{"from_name", "Cabinet <Durand>"}}, "Champ « Nom affiché » : caractères non permis."},
        {{{"from_name", "Dr \"Durand\""}}, "Champ « Nom affiché » : caractères non permis."},
        {{{"from_name", std::string(121, 'a')}}, "Champ « Nom affiché » : 120 caractères au plus."},
        {{{"from_name", "Cabinet\nDurand"}}, "Champ « Nom affiché » : caractère non autorisé."},
        {{{"password", std::string(201, 'a')}}, "Champ « Mot de passe » : valeur non permise."},
        {{{"password", "mot\u0001passe"}}, "Champ « Mot de passe » : valeur non permise."},
        {{{"password", "mot\u0085passe"}}, "Champ « Mot de passe » : valeur non permise."},
        // The first failing check wins.
        {{{"host", "x"}, {"port", "0"}}, server},
    };
    for (const auto& [change, message] : cases) {
        auto r = d.set(account(change));
        EXPECT_EQ(Desk::code_of(r), "invalid") << change.dump();
        EXPECT_EQ(Desk::message_of(r), message) << change.dump();
    }
    EXPECT_EQ(d.smtp_rows(), 0u);
}

// The stored password belongs to one combination of host, port, security and username. A save that
// changes any of them without giving a new password drops it; a change of display name, or of
// capitals in the address, keeps it.
TEST(SmtpSettings, ThePasswordFollowsTheAccount) {
    SmtpDesk d;
    // An application password shown in groups loses its spaces.
    EXPECT_TRUE(d.saved(account({{"password", " abcd efgh ijkl mnop "}}))["password_set"].get<bool>());
    // Four groups of four letters are joined into sixteen. The first step below shows the
    // contrast: "mon mot de passe" loses only its outer spaces.
    EXPECT_EQ(d.stored("smtp.password"), "abcdefghijklmnop");
    auto cfg = d.config();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->host, "smtp.exemple.fr");
    EXPECT_EQ(cfg->port, 587);
    EXPECT_EQ(cfg->security, "starttls");
    EXPECT_EQ(cfg->username, "Cabinet@Exemple.fr");
    EXPECT_EQ(cfg->password, "abcdefghijklmnop");
    EXPECT_EQ(cfg->from_name, "Cabinet Durand");

    // One save in a running sequence. Fields that the change does not name go back to the defaults
    // of account(), and that return can itself be a change of account.
    struct Step {
        Json change;
        std::optional<std::string> password;  // stored afterwards; none: empty
    };
    // The order matters, as each step starts from the password left by the one before. For
    // example, port 465 with "neuf" stores "neuf"; the next step goes back to 587 without a
    // password, so nothing is left. When clear_password comes with a new password, clearing wins
    // and "encore" is not kept.
    const std::vector<Step> steps = {
        // A password the user chose keeps its inner spaces.
        {{{"password", "  mon mot de passe  "}}, "mon mot de passe"},
        // Spaces only: no new password.
        {{{"password", "    "}}, "mon mot de passe"},
        {{{"from_name", "Autre nom"}}, "mon mot de passe"},
        {{{"username", "CABINET@exemple.FR"}}, "mon mot de passe"},
        {{{"password", std::string(200, 'z')}}, std::string(200, 'z')},
        // Another address without a password: the stored one does not carry over.
        {{{"username", "autre@exemple.fr"}}, std::nullopt},
        {{{"username", "autre@exemple.fr"}, {"password", "neuf"}}, "neuf"},
        {{{"username", "autre@exemple.fr"}, {"password", "encore"}, {"clear_password", true}}, std::nullopt},
        {{{"username", "autre@exemple.fr"}, {"port", "465"}, {"password", "neuf"}}, "neuf"},
        {{{"username", "autre@exemple.fr"}, {"port", "587"}}, std::nullopt},
        {{{"password", "neuf"}}, "neuf"},
        {{{"security", "ssl"}}, std::nullopt},
        {{{"security", "ssl"}, {"password", "neuf"}}, "neuf"},
        {{{"security", "ssl"}, {"host", "smtp.autre.fr"}}, std::nullopt},
    };
    for (const auto& s : steps) {
        Json r = d.saved(account(s.change));
        // A missing row and an empty one count as the same here, so the test does not fix which of
        // the two a cleared password leaves behind.
        EXPECT_EQ(d.stored("smtp.password").value_or(""), s.password.value_or("")) << s.change.dump();
        EXPECT_EQ(r["password_set"].get<bool>(), s.password.has_value()) << s.change.dump();
        // Reply, table and load_config must agree: without a password there is no usable account,
        // even when the other fields are valid.
        EXPECT_EQ(d.config().has_value(), s.password.has_value()) << s.change.dump();
        // No reply carries the password.
        EXPECT_EQ(r.dump().find("neuf"), std::string::npos);
        // No host, address or display name in the steps contains either searched text, so a match
        // could only come from the password itself.
        EXPECT_EQ(r.dump().find("mot de passe"), std::string::npos);
    }
}

// Writes the rows directly, past the checks of the form, to see how reading copes with values that
// a save would refuse. A bad port or security falls back to its default, but an empty host stays
// empty.
TEST(SmtpSettings, StoredValuesReadWithTheirDefaults) {
    SmtpDesk d;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"smtp.host", ""}, {"smtp.port", "abc"}, {"smtp.security", "tls"}, {"smtp.username", "a@b.fr"},
        {"smtp.password", "x"}};
    d.on_db([&](db::Db& db) {
        for (const auto& [k, v] : rows) EXPECT_TRUE(smtp::write_setting(db, k, v).ok());
        return 0;
    });
    Json r = d.call("smtp_settings_get").value;
    EXPECT_EQ(r["host"], "");
    EXPECT_EQ(r["port"], 587);
    EXPECT_EQ(r["security"], "starttls");
    EXPECT_TRUE(r["password_set"].get<bool>());
    // An empty server means no account.
    EXPECT_FALSE(d.config().has_value());

    // Reading is stricter than the form: " 25" falls back to 587, although a save accepts " 465 ".
    // An out-of-range 65536 also gives 587 and is neither clamped nor wrapped.
    for (const auto& [text, port] : std::vector<std::pair<std::string, int>>{
             {"+25", 25}, {"65535", 65535}, {"65536", 587}, {" 25", 587}, {"-25", 587}, {"", 587}}) {
        // The binding gets a name of its own in the capture because capturing a structured binding
        // directly is not allowed before C++20.
        d.on_db([&, &value = text](db::Db& db) { return smtp::write_setting(db, "smtp.port", value).ok(); });
        EXPECT_EQ(d.call("smtp_settings_get").value["port"], port) << text;
    }
}

// A form of the wrong shape gets the one general message, unlike a bad value in a good form, which
// gets a message naming its field.
TEST(SmtpSettings, TheFormHasOneShape) {
    SmtpDesk d;
    // The port must be text, so the number 587 is refused here although replies use one. Null is
    // accepted for password but not for clear_password or from_name. The array has six entries,
    // one short of the full seven.
    const std::vector<Json> refused = {
        account({{"port", 587}}),
        account({{"clear_password", nullptr}}),
        account({{"password", 12}}),
        account({{"from_name", nullptr}}),
        account({{"signature", "x"}}),
        Json::array({"smtp.exemple.fr", "587", "starttls", "a@exemple.fr", nullptr, false}),
        Json("smtp.exemple.fr"),
        nullptr,
    };
    for (const auto& in : refused) {
        auto r = d.set(in);
        EXPECT_EQ(Desk::code_of(r), "invalid") << in.dump();
        EXPECT_EQ(Desk::message_of(r), bridge::kInvalidForm) << in.dump();
    }
    Json missing = account();
    missing.erase("from_name");
    EXPECT_EQ(Desk::message_of(d.set(missing)), bridge::kInvalidForm);
    // A member given twice, as the page's JSON text would carry it.
    auto twice = jsonio::parse(R"({"host":"smtp.exemple.fr","host":"smtp.autre.fr","port":"587",)"
                               R"("security":"starttls","username":"a@exemple.fr","from_name":""})");
    // The text has to parse, so that the refusal below comes from the form and not from the
    // parser. It is written as raw JSON because account() overwrites a repeated key and could not
    // hold both hosts.
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(Desk::message_of(d.set(*twice)), bridge::kInvalidForm);
    // Counted before the accepted saves below, which do write rows.
    EXPECT_EQ(d.smtp_rows(), 0u);

    // The optional members may be left out; the array form takes all seven in order.
    Json lean = account();
    lean.erase("password");
    lean.erase("clear_password");
    d.saved(lean);
    // The entries follow the order of the members in account(): host, port, security, username,
    // password, clear_password, from_name. Server and address change here, so password_set is true
    // only because "secret" comes in the same save.
    Json r = d.saved(Json::array({"smtp.exemple.fr", "465", "ssl", "a@exemple.fr", "secret", false, "Cabinet"}));
    EXPECT_EQ(r["port"], 465);
    EXPECT_TRUE(r["password_set"].get<bool>());
}

// The first save runs in the desk's initial session, which is allowed to make it; open_as then
// switches to the added collaborator.
TEST(SmtpSettings, OnlyTheTitulaireChangesTheAccount) {
    SmtpDesk d;
    d.saved(account({{"password", "secret"}}));
    d.add("AB", "own", "Code-Collab-77");
    d.open_as("Code-Collab-77");

    // The form is valid and would change both host and password, so the unchanged rows below show
    // that the role alone stopped it.
    auto refused = d.set(account({{"host", "smtp.autre.fr"}, {"password", "autre"}}));
    EXPECT_EQ(Desk::code_of(refused), "invalid");
    EXPECT_EQ(Desk::message_of(refused), "Réservé au titulaire du cabinet.");
    EXPECT_EQ(d.stored("smtp.host"), "smtp.exemple.fr");
    EXPECT_EQ(d.stored("smtp.password"), "secret");
    // The refusal comes before the form is read.
    EXPECT_EQ(Desk::message_of(d.set(Json("pas un formulaire"))), "Réservé au titulaire du cabinet.");

    // Reading stays open to the collaborator, who learns that a password is set but not what it
    // is.
    auto read = d.call("smtp_settings_get");
    ASSERT_EQ(Desk::code_of(read), "ok");
    EXPECT_EQ(read.value["host"], "smtp.exemple.fr");
    EXPECT_TRUE(read.value["password_set"].get<bool>());
}

// Being locked outranks the shape of the form: a plain string, which an open desk answers with
// "invalid", gets "locked" here.
TEST(SmtpSettings, ALockedStoreAnswersLocked) {
    SmtpDesk d;
    core::lock(*d.st);
    EXPECT_EQ(Desk::code_of(d.call("smtp_settings_get")), "locked");
    EXPECT_EQ(Desk::code_of(d.set(Json("pas un formulaire"))), "locked");
}
