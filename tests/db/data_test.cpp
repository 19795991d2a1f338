// Field checks: one table of cases per check, with the exact messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/data.hpp"

using namespace zuvi;
using data::OptText;

namespace {

// An empty optional, distinct from the empty string. The tables try both, since a check has to
// treat them alike without being given the same input.
const OptText kAbsent;

// Either the stored value ("ok") or the full Invalid message.
struct Outcome {
    // Decides which other member counts: value when true, message when false.
    bool ok;
    // Absent together with ok means the input was accepted but there is nothing to store, as for a
    // blank optional field.
    OptText value;
    std::string message;
};
Outcome stored(OptText v) { return {true, std::move(v), {}}; }
Outcome refused(std::string m) { return {false, {}, std::move(m)}; }

// Serves checks that may return nothing (T is OptText) and checks that must return a value, so
// both kinds of table can share Outcome.
template <class T>
void expect(const DomainResult<T>& r, const Outcome& want, const std::string& what) {
    SCOPED_TRACE(what);
    if (want.ok) {
        ASSERT_TRUE(r.ok()) << r.error().text;
        // The choice is made at compile time. An optional result is compared whole, so an absent
        // value matches an absent expectation.
        if constexpr (std::is_same_v<T, OptText>) {
            EXPECT_EQ(r.value(), want.value);
        } else {
            // A check with a plain result cannot return an absent value, so an Outcome holding
            // none is a mistake in the table. Stopping here also avoids dereferencing an empty
            // optional.
            ASSERT_TRUE(want.value.has_value());
            EXPECT_EQ(r.value(), *want.value);
        }
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid);
        EXPECT_EQ(r.error().text, want.message);
    }
}

// n counts copies, not bytes: repeat("é", 100) is 100 characters but 200 bytes. Zero or less gives
// an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The quotes keep an empty string and blanks visible in a failure trace and apart from an absent
// value.
std::string show(const OptText& v) { return v ? "\"" + *v + "\"" : "<absent>"; }

}  // namespace

TEST(FieldError, BuildsTheSharedFormWithGuillemetsAndOrdinarySpaces) {
    const DomainError e = data::field_error("Date de naissance", "obligatoire");
    EXPECT_EQ(e.kind, DomainError::Kind::Invalid);
    // The escapes are the UTF-8 bytes of « and ». The spaces beside them are U+0020, so a message
    // built with non-breaking spaces would fail here.
    EXPECT_EQ(e.text, "Champ \xC2\xAB Date de naissance \xC2\xBB : obligatoire.");
}

TEST(OptionalText, Table) {
    struct Case {
        OptText value;
        std::size_t max;
        // When true, tab, carriage return and line feed are accepted inside the text. Other
        // control characters stay refused.
        bool multi;
        Outcome want;
    };
    // 100 two-byte characters: a limit of 100 applied to bytes would wrongly refuse this text.
    const std::string e100 = repeat("é", 100);
    // Literals such as "a\x07" "b" are split because b is a hexadecimal digit and would otherwise
    // be read as part of the escape. Expected values follow a fixed order of steps: trim, turn
    // blank into absent, check the length, then check for control characters.
    const std::vector<Case> cases = {
        {kAbsent, 40, false, stored(kAbsent)},
        {"", 40, false, stored(kAbsent)},
        {"   \t ", 40, false, stored(kAbsent)},
        // Unicode white space at the ends: NBSP, narrow NBSP, ideographic space, NEL.
        {"\xC2\xA0 Dupont\xE2\x80\xAF\xE3\x80\x80\xC2\x85", 40, false, stored("Dupont")},
        {"  Jean Dupont  ", 40, false, stored("Jean Dupont")},
        {"a\tb", 40, false, refused("Champ « Nom » : caractère non autorisé.")},
        {"a\tb", 40, true, stored("a\tb")},
        {"ligne 1\r\nligne 2", 40, true, stored("ligne 1\r\nligne 2")},
        {"a\x07" "b", 40, false, refused("Champ « Nom » : caractère non autorisé.")},
        {"a\x07" "b", 40, true, refused("Champ « Nom » : caractère non autorisé.")},
        {"a\x7F" "b", 40, true, refused("Champ « Nom » : caractère non autorisé.")},
        {"a\xC2\x85" "b", 40, true, refused("Champ « Nom » : caractère non autorisé.")},  // C1 NEL inside
        {"a\xC2\x9F" "b", 40, true, refused("Champ « Nom » : caractère non autorisé.")},
        {"a\xC2\xA0" "b", 40, false, stored("a\xC2\xA0" "b")},  // U+00A0 is no control character
        {e100, 100, false, stored(e100)},                        // 200 bytes, 100 characters
        {e100 + "e", 100, false, refused("Champ « Nom » : 100 caractères au plus.")},
        {repeat("x", 41), 40, false, refused("Champ « Nom » : 40 caractères au plus.")},
        // The length rule comes before the control-character rule.
        {repeat("\x07", 41), 40, false, refused("Champ « Nom » : 40 caractères au plus.")},
        // Trimming comes before counting.
        {"  " + repeat("x", 40) + "  ", 40, false, stored(repeat("x", 40))},
    };
    for (const auto& c : cases)
        expect(data::optional_text("Nom", c.value, c.max, c.multi), c.want, show(c.value));
}

// Covers what changes when a value is mandatory: absent and blank input become a refusal, while
// trimming, length and character rules still apply.
TEST(RequireText, Table) {
    struct Case {
        OptText value;
        Outcome want;
    };
    const std::vector<Case> cases = {
        {kAbsent, refused("Champ « Prénom » : obligatoire.")},
        {"    ", refused("Champ « Prénom » : obligatoire.")},
        {" Claire ", stored("Claire")},
        {"Cla\tire", refused("Champ « Prénom » : caractère non autorisé.")},  // always single-line
        {repeat("y", 11), refused("Champ « Prénom » : 10 caractères au plus.")},
    };
    // The limit is 10 for the whole table, so the 11 letters in the last case are one too many.
    for (const auto& c : cases) expect(data::require_text("Prénom", c.value, 10), c.want, show(c.value));
}

TEST(ParseDate, Table) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Leap years follow the Gregorian rule: 2000 divides by 400 and has a 29 February, 2100
    // divides by 100 only and has none. Years run from 1850 to 2200, both included. The form is
    // strict: "+024-01-05" has ten characters and its hyphens in place, but a sign is not a digit.
    const std::vector<Case> cases = {
        {"2024-02-29", true},  {"2000-02-29", true},  {"2023-02-29", false}, {"2100-02-29", false},
        {"2024-04-31", false}, {"2024-04-30", true},  {"2024-12-31", true},  {"2024-13-01", false},
        {"2024-00-10", false}, {"2024-01-00", false}, {"1850-01-01", true},  {"1849-12-31", false},
        {"2200-12-31", true},  {"2201-01-01", false}, {"2024-1-05", false},  {"2024-01-5", false},
        {"2024/01/05", false}, {"24-01-05", false},   {"2024-01-05-", false}, {"2024-01-0a", false},
        {"+024-01-05", false}, {"", false},           {"2024-02-30", false},
    };
    for (const auto& c : cases) EXPECT_EQ(data::parse_date(c.text), c.valid) << c.text;
}

TEST(OptionalAndRequireDate, Table) {
    struct Case {
        OptText value;
        bool future;
        Outcome want;
    };
    // The current day is passed in as text, so the results do not depend on when the test runs.
    const char* today = "2024-06-15";
    // Today itself is accepted and the next day is refused unless future dates are allowed. The
    // tab case is ten characters long, so it passes the length rule and is refused for its
    // character before the date form is looked at.
    const std::vector<Case> cases = {
        {kAbsent, false, stored(kAbsent)},
        {"  ", false, stored(kAbsent)},
        {" 2024-06-15 ", false, stored("2024-06-15")},
        {"2024-06-16", false, refused("Champ « Date de naissance » : la date ne peut pas être dans le futur.")},
        {"2024-06-16", true, stored("2024-06-16")},
        {"2200-12-31", true, stored("2200-12-31")},
        {"1990-02-30", false, refused("Champ « Date de naissance » : date invalide (attendu : AAAA-MM-JJ).")},
        {"15/06/2024", false, refused("Champ « Date de naissance » : date invalide (attendu : AAAA-MM-JJ).")},
        // 11 characters: the length reason wins over the date form.
        {"2024-06-150", false, refused("Champ « Date de naissance » : 10 caractères au plus.")},
        {"2024\t06-15", false, refused("Champ « Date de naissance » : caractère non autorisé.")},
    };
    for (const auto& c : cases) {
        expect(data::optional_date("Date de naissance", c.value, today, c.future), c.want, show(c.value));
        // True only for the blank and absent inputs, the cases accepted with nothing to store.
        const bool absent = c.want.ok && !c.want.value;
        // The required form is expected to differ from the optional one in that single respect, so
        // the other outcomes are reused unchanged.
        const Outcome req = absent ? refused("Champ « Date de naissance » : obligatoire.") : c.want;
        expect(data::require_date("Date de naissance", c.value, today, c.future), req, "require " + show(c.value));
    }
}

TEST(CheckTime, Table) {
    struct Case {
        OptText value;
        Outcome want;
    };
    const std::string bad = "Champ « Heure » : heure invalide (attendu : HH:MM).";
    // Hours stop at 23 and minutes at 59, and both need two digits, so "9:30" is refused. "09:300"
    // has six characters and gets the length message rather than the one about the form.
    const std::vector<Case> cases = {
        {"00:00", stored("00:00")},
        {" 23:59 ", stored("23:59")},
        {"24:00", refused(bad)},
        {"12:60", refused(bad)},
        {"9:30", refused(bad)},
        {"12h30", refused(bad)},
        {"1a:30", refused(bad)},
        {"é:30", refused(bad)},  // 4 characters but 5 bytes
        {"09:300", refused("Champ « Heure » : 5 caractères au plus.")},
        {kAbsent, refused("Champ « Heure » : obligatoire.")},
        {"  ", refused("Champ « Heure » : obligatoire.")},
    };
    for (const auto& c : cases) expect(data::check_time("Heure", c.value), c.want, show(c.value));
}

TEST(CheckEmail, Table) {
    struct Case {
        OptText value;
        Outcome want;
    };
    const std::string bad = "Champ « E-mail » : adresse e-mail invalide.";
    const std::vector<Case> cases = {
        {"a@b.c", stored("a@b.c")},
        {" claire.martin@exemple.fr ", stored("claire.martin@exemple.fr")},
        {kAbsent, stored(kAbsent)},
        {"", stored(kAbsent)},
        {"a@bc", refused(bad)},
        {"@b.c", refused(bad)},
        {"a@.bc", refused(bad)},
        {"a@b.c.", refused(bad)},
        {"a b@c.d", refused(bad)},
        {"a\xC2\xA0" "b@c.d", refused(bad)},  // non-breaking space inside
        {"a@b@c.d", refused(bad)},
        {"ab.c", refused(bad)},
        {"a.b@c", refused(bad)},  // the only point stands before the at sign
        {repeat("a", 250) + "@b.fr", refused("Champ « E-mail » : 254 caractères au plus.")},
    };
    for (const auto& c : cases) expect(data::check_email("E-mail", c.value), c.want, show(c.value));
}

TEST(CheckPhone, Table) {
    struct Case {
        OptText value;
        Outcome want;
    };
    const std::string bad = "Champ « Téléphone » : numéro de téléphone invalide.";
    // Accepted numbers are stored as typed apart from trimming, so punctuation is kept. A letter
    // or a non-breaking space inside is refused, and so is punctuation with no digit at all. The
    // literal before "12" is split because 1 would be read as part of the escape.
    const std::vector<Case> cases = {
        {"+33 (0)6 12.34-56", stored("+33 (0)6 12.34-56")},
        {" 0612345678 ", stored("0612345678")},
        {kAbsent, stored(kAbsent)},
        {"+33", stored("+33")},  // the rule asks for one digit, which "+33" has
        {"+", refused(bad)},
        {"+-. ()", refused(bad)},
        {"06 12 34 56 78 bureau", refused(bad)},
        {"06\xC2\xA0" "12", refused(bad)},
        {"０６", refused(bad)},  // full-width digits are not ASCII digits
        {repeat("1", 41), refused("Champ « Téléphone » : 40 caractères au plus.")},
    };
    for (const auto& c : cases) expect(data::check_phone("Téléphone", c.value), c.want, show(c.value));
}

TEST(CheckChoice, Table) {
    struct Case {
        OptText value;
        Outcome want;
    };
    const std::string bad = "Champ « Sexe » : valeur non permise.";
    // The value is trimmed and then compared exactly, so "f" and "Autre" do not match "F" and
    // "autre". Forty-one letters get the length message, which shows that the length is tested
    // before the list of choices.
    const std::vector<Case> cases = {
        {"F", stored("F")},     {" autre ", stored("autre")}, {"f", refused(bad)},
        {"Autre", refused(bad)}, {kAbsent, stored(kAbsent)},  {"X", refused(bad)},
        {repeat("F", 41), refused("Champ « Sexe » : 40 caractères au plus.")},
    };
    for (const auto& c : cases) expect(data::check_choice("Sexe", c.value, {"F", "M", "autre"}), c.want, show(c.value));

    // The choices can also come from a vector built at run time, not just from a braced list.
    const std::vector<std::string_view> list = {"own", "read"};
    expect(data::check_choice("Portée", OptText("read"), list), stored("read"), "span");
}

TEST(CheckDigits, Table) {
    struct Case {
        OptText value;
        Outcome want;
    };
    const std::string bad = "Champ « SIRET » : 14 chiffres attendus.";
    // White space is removed wherever it stands, then exactly 14 digits must remain.
    // "1234-5678900012" does hold 14 digits, so it is the hyphen that gets it refused. Absent or
    // blank input is accepted as absent, since the field is not mandatory here.
    const std::vector<Case> cases = {
        {"123 456 789 00012", stored("12345678900012")},
        {"12345678900012", stored("12345678900012")},
        {"123\xC2\xA0" "456\xE2\x80\xAF" "789 00012", stored("12345678900012")},  // any white space
        {"1234567890001", refused(bad)},
        {"123456789000123", refused(bad)},
        {"1234567890001a", refused(bad)},
        {"1234-5678900012", refused(bad)},
        {kAbsent, stored(kAbsent)},
        {"  ", stored(kAbsent)},
    };
    for (const auto& c : cases) expect(data::check_digits("SIRET", c.value, 14), c.want, show(c.value));
}

TEST(ParseAmountCents, Table) {
    struct Case {
        std::string text;
        // Empty means a refusal is expected, and only then is message compared.
        std::optional<std::int64_t> cents;
        std::string message;
    };
    // Text that cannot be read as an amount gets this message; a well-formed amount over the
    // maximum gets the next one.
    const std::string bad = "Champ « Montant » : montant invalide (exemple : 60 ou 60,50).";
    const std::string high = "Champ « Montant » : montant trop élevé.";
    const std::string req = "Champ « Montant » : obligatoire.";
    // A single decimal is tenths: "60,5" is 6050 cents while "60,05" is 6005. The maximum of
    // 100000, or 10,000,000 cents, is itself accepted and one cent more is too high. "999999,99"
    // is still read as an amount, but the seven digits of "1234567" already break the form.
    const std::vector<Case> cases = {
        {"60", 6000, {}},
        {"60,50", 6050, {}},
        {"60.50", 6050, {}},
        {"60,5", 6050, {}},
        {"60,05", 6005, {}},
        {"5,", 500, {}},
        {"1 000,50", 100050, {}},
        {"\xC2\xA0" "75 \t", 7500, {}},
        {"0", 0, {}},
        {"100000", 10'000'000, {}},
        {"100000,01", std::nullopt, high},
        {"999999,99", std::nullopt, high},
        {"1234567", std::nullopt, bad},
        {"-5", std::nullopt, bad},
        {"+5", std::nullopt, bad},
        {",50", std::nullopt, bad},
        {"60,505", std::nullopt, bad},
        {"1.000,50", std::nullopt, bad},
        {"1\xC2\xA0" "000", std::nullopt, bad},  // only U+0020 is removed inside
        {"6O", std::nullopt, bad},
        {"", std::nullopt, req},
        {"   ", std::nullopt, req},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = data::parse_amount_cents("Montant", c.text);
        // Zero cents is a valid expected amount. This tests whether the optional holds a value, so
        // the "0" case takes the success branch.
        if (c.cents) {
            ASSERT_TRUE(r.ok()) << r.error().text;
            EXPECT_EQ(r.value(), *c.cents);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid);
            EXPECT_EQ(r.error().text, c.message);
        }
    }
}

TEST(CheckTriageAnswers, Table) {
    const std::string L = "Champ « Questionnaire » : ";
    // One question with n distinct ticked choices.
    auto choices = [](int n) {
        // choices(2) gives {"a":["c0","c1"]}. The text has no spaces and a single key, so it is
        // already in stored form and can serve as both input and expected output.
        std::string s = "{\"a\":[";
        for (int i = 0; i < n; ++i) s += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
        return s + "]}";
    };
    struct Case {
        std::string text;
        Outcome want;
    };
    // Accepted answers are written again in compact form with sorted keys, so { "b": 1, "a": true
    // } becomes {"a":true,"b":1}. Character rules apply to the decoded text: the JSON escape for
    // U+0007 is refused although the input holds no raw control character. Sorting is by byte, so
    // "B" comes before "a" and its key error is reported first.
    const std::vector<Case> cases = {
        {"", stored("{}")},
        {"  \n ", stored("{}")},
        {"{}", stored("{}")},
        {"{ \"b\": 1, \"a\": true }", stored("{\"a\":true,\"b\":1}")},
        {"{\"a\":1,\"a\":2}", stored("{\"a\":2}")},  // a repeated key keeps its last value
        {"{\"douleur\":\"épaule \\\"droite\\\"\\n\",\"eva\":7.5,\"zones\":[\"dos\",\"cou\"],\"x\":null}",
         stored("{\"douleur\":\"épaule \\\"droite\\\"\\n\",\"eva\":7.5,\"x\":null,\"zones\":[\"dos\",\"cou\"]}")},
        {"{\"\\u00e9t\\u00e9\": 1}", refused(L + "clé de réponse non permise.")},
        {"{\"t\":\"\\u00e9t\\u00e9\"}", stored("{\"t\":\"été\"}")},  // non-ASCII written as UTF-8
        {"[1,2]", refused(L + "un objet est attendu.")},
        {"\"texte\"", refused(L + "un objet est attendu.")},
        {"{\"a\":1} x", refused(L + "format illisible.")},
        {"{\"a\":1,}", refused(L + "format illisible.")},
        {"{'a':1}", refused(L + "format illisible.")},
        {"{\"Zone\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"zone-1\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"__proto__\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"constructor\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"prototype\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"" + repeat("k", 100) + "\":1}", stored("{\"" + repeat("k", 100) + "\":1}")},
        {"{\"" + repeat("k", 101) + "\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"a\":{\"b\":1}}", refused(L + "valeur de réponse non permise.")},
        {"{\"a\":[1]}", refused(L + "valeur de réponse non permise.")},
        {"{\"a\":[[\"x\"]]}", refused(L + "valeur de réponse non permise.")},
        {"{\"a\":\"x\\u0007\"}", refused(L + "une réponse contient un caractère non permis.")},
        {"{\"a\":[\"x\\u0007\"]}", refused(L + "un choix contient un caractère non permis.")},
        {"{\"a\":\"x\\ty\\r\\n\"}", stored("{\"a\":\"x\\ty\\r\\n\"}")},
        {"{\"a\":\"" + repeat("é", 5000) + "\"}", stored("{\"a\":\"" + repeat("é", 5000) + "\"}")},
        // A refusal names the bound broken, in the user's words.
        {"{\"a\":\"" + repeat("é", 5001) + "\"}", refused(L + "une réponse dépasse 5000 caractères.")},
        {"{\"a\":[\"" + repeat("é", 500) + "\"]}", stored("{\"a\":[\"" + repeat("é", 500) + "\"]}")},
        {"{\"a\":[\"" + repeat("é", 501) + "\"]}", refused(L + "un choix dépasse 500 caractères.")},
        {choices(100), stored(choices(100))},
        {choices(101), refused(L + "une question a plus de 100 choix cochés.")},
        // Members are tested in key order: "a" fails on its value before "x-y" on its key.
        {"{\"x-y\":1,\"a\":{}}", refused(L + "valeur de réponse non permise.")},
        {"{\"a\":{},\"B\":1}", refused(L + "clé de réponse non permise.")},
        {"{\"a\":1e999}", refused(L + "format illisible.")},
    };
    // Some texts run to thousands of characters, so the label in a failure trace is cut to 80
    // bytes.
    for (const auto& c : cases) expect(data::check_triage_answers("Questionnaire", c.text), c.want, c.text.substr(0, 80));
}

TEST(CheckTriageAnswers, SizeAndMemberLimits) {
    const std::string L = "Champ « Questionnaire » : ";
    // Builds an object of n distinct keys, k0 up to k followed by n - 1, each with the value 1.
    auto members = [](int n) {
        std::string s = "{";
        // The std::string in the middle makes each + a concatenation. Two bare literals could not
        // be added.
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + "1";
        return s + "}";
    };
    auto ok = data::check_triage_answers("Questionnaire", members(1000));
    ASSERT_TRUE(ok.ok()) << ok.error().text;
    // The prefix is 14 bytes: seven for the brace and "k0":1, one comma, six for "k1":1. The next
    // six must be a comma and "k10", since byte order puts k10 before k2.
    EXPECT_EQ(ok.value().substr(0, 14), "{\"k0\":1,\"k1\":1");  // byte order: k0, k1, k10, ...
    EXPECT_EQ(ok.value().substr(14, 6), ",\"k10\"");

    // One member more than the 1000 accepted above, with distinct keys, so merging cannot bring
    // the count down.
    auto many = data::check_triage_answers("Questionnaire", members(1001));
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error().text, L + "trop de réponses.");

    // 1001 members in the text but one key repeated: 1000 after merging.
    std::string merged = members(1000);
    // Inserting at size() - 1 puts the extra member just before the closing brace, which keeps the
    // text valid JSON.
    merged.insert(merged.size() - 1, ",\"k0\":2");
    EXPECT_TRUE(data::check_triage_answers("Questionnaire", merged).ok());

    // Size is measured after trimming, before parsing: exactly 200000 bytes
    // pass the size rule (and fail later on the long text).
    const std::string body = "{\"a\":\"" + repeat("x", 200000 - 8) + "\"}";
    // Confirms the arithmetic above, since the next checks mean something only at exactly the
    // limit.
    ASSERT_EQ(body.size(), 200000u);
    // The added spaces and newline bring the raw text to 200003 bytes. It still passes the size
    // rule because they are trimmed before measuring.
    auto at_limit = data::check_triage_answers("Questionnaire", "  " + body + "\n");
    ASSERT_FALSE(at_limit.ok());
    EXPECT_EQ(at_limit.error().text, L + "une réponse dépasse 5000 caractères.");
    // The extra letter makes the text 200001 bytes and also invalid JSON. Getting the size message
    // shows that the size is checked before parsing.
    auto over = data::check_triage_answers("Questionnaire", body + "x");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, L + "trop volumineuses.");
}

TEST(JoinNameParts, Table) {
    struct Case {
        // The order is that of the arguments, family name first, while the joined result puts the
        // first name in front.
        OptText family, first, want;
    };
    // The separating space appears only when both parts are present. In the last case the space
    // after "Claire", the separator and the space before "Martin" add up to three.
    const std::vector<Case> cases = {
        {"Martin", "Claire", "Claire Martin"},
        {"Martin", kAbsent, "Martin"},
        {kAbsent, "Claire", "Claire"},
        {kAbsent, kAbsent, kAbsent},
        {" Martin", "Claire ", "Claire   Martin"},  // used as passed
    };
    // Both sides are optionals, so two absent names give an absent result, which is not the same
    // as an empty string.
    for (const auto& c : cases) EXPECT_EQ(data::join_name_parts(c.family, c.first), c.want) << show(c.want);
}
