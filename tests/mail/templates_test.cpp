// The template language of the patient mails, as tables of cases: filling
// placeholders, the line-dropping rule, one-line texts, dates in words,
// amounts, the civilité, the subject rule; and the default texts, whose
// bytes the stores of earlier versions are compared with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "mail/defaults.hpp"
#include "mail/templates.hpp"

using namespace zuvi;
using mail::PlaceholderValues;

namespace {

using Names = std::vector<std::string>;

// The two kinds of blank value are here, empty (civilite, cabinet) and white space only
// (telephone_praticien). The inner line break and trailing spaces of conseils show whether a
// caller copies, trims or flattens a value. A name missing from this table, such as date_rdv,
// counts as unknown.
const PlaceholderValues kValues = {
    {"prenom_patient", "Anne"}, {"nom_patient", "Martin"},        {"civilite", ""},
    {"cabinet", ""},            {"telephone_praticien", "  \t "}, {"nom_praticien", "Léa Durand"},
    {"conseils", "Marcher\n\tchaque jour  "},
};

// An empty unknown list is also an expectation: the call must then report no name at all.
struct Case {
    const char* what;
    std::string text;
    std::string filled;
    Names unknown;
};

}  // namespace

TEST(Placeholders, SubstituteKnownUnknownAndPlainBraces) {
    // Neither name is in kValues, so both texts come back unchanged. Only the reported names show
    // that 40 letters still make a placeholder and 41 do not.
    const std::string name40(40, 'a'), name41(41, 'a');
    // A placeholder is a brace pair around 1 to 40 lower-case ASCII letters or underscores; other
    // text in braces is copied and not reported. In {{prenom_patient}} the first brace is followed
    // by no name, so it stays as text and the inner pair is filled, which gives {Anne}.
    const Case cases[] = {
        {"known", "Bonjour {prenom_patient} !", "Bonjour Anne !", {}},
        {"value copied untrimmed", "[{conseils}]", "[Marcher\n\tchaque jour  ]", {}},
        {"unknown stays and is reported once, in order",
         "{x} {date_rdv} {x} {y}", "{x} {date_rdv} {x} {y}", {"x", "date_rdv", "y"}},
        {"empty braces", "a {} b", "a {} b", {}},
        {"capital", "{Prenom_patient}", "{Prenom_patient}", {}},
        {"digit", "{nom2}", "{nom2}", {}},
        {"space", "{nom patient}", "{nom patient}", {}},
        {"accent", "{prénom}", "{prénom}", {}},
        {"never closed", "{prenom_patient", "{prenom_patient", {}},
        {"double braces keep the outer pair", "{{prenom_patient}}", "{Anne}", {}},
        {"40 letters is a name", "{" + name40 + "}", "{" + name40 + "}", {name40}},
        {"41 letters is text", "{" + name41 + "}", "{" + name41 + "}", {}},
        {"closing brace after 41 characters", "{" + name41 + "}x", "{" + name41 + "}x", {}},
        {"accented characters count as one", "{é{prenom_patient}", "{éAnne", {}},
    };
    for (const auto& c : cases) {
        auto f = mail::substitute_placeholders(c.text, kValues);
        EXPECT_EQ(f.text, c.filled) << c.what;
        EXPECT_EQ(f.unknown_names, c.unknown) << c.what;
    }
}

// render_template adds to plain substitution the removal of a line whose last thing, trailing
// spaces aside, is a placeholder with a blank value. An unknown name is not blank, so it stays
// visible and keeps its line.
TEST(Placeholders, BodyDropsLinesClosedByABlankValue) {
    // In the case with two lines, the first ends on nom_praticien and stays, with cabinet replaced
    // by nothing: " – Léa Durand". The second ends on the blank cabinet and goes, together with
    // the line feed that joined them. With civilite empty, "Bonjour  Martin" has two spaces in a
    // row, which become one.
    const Case cases[] = {
        {"a line of the blank placeholder goes with its line feed; the empty line before stays",
         "Bonjour\n\n{cabinet}\nFin", "Bonjour\n\nFin", {}},
        {"white space only counts as blank, trailing spaces of the line too",
         "a\n📞 {telephone_praticien}   \nb", "a\nb", {}},
        {"a full stop after the placeholder keeps the line", "{cabinet}.", ".", {}},
        {"only the closing placeholder decides", "{cabinet} – {nom_praticien}\n{nom_praticien} – {cabinet}",
         " – Léa Durand", {}},
        {"two spaces that meet collapse; tabs and commas are left", "Bonjour {civilite} {nom_patient},\t ,",
         "Bonjour Martin,\t ,", {}},
        {"a run at the start becomes one space", "   {nom_patient}", " Martin", {}},
        {"a dropped line reports nothing", "{inconnu} {cabinet}\n{date_rdv}", "{date_rdv}", {"date_rdv"}},
        {"an unknown closing placeholder keeps its line", "Le {date_rdv}", "Le {date_rdv}", {"date_rdv"}},
        {"Windows line ends leave no carriage return", "a {nom_patient}\r\nb\r\n", "a Martin\nb\n", {}},
        {"a final line feed stays", "a\n", "a\n", {}},
        {"an empty template gives an empty text", "", "", {}},
        {"a multi-line value keeps its inner lines; only the end is trimmed", "Conseils : {conseils}",
         "Conseils : Marcher\n\tchaque jour", {}},
        {"names in order of first use, once", "{b}\n{a} {b}\n{a}", "{b}\n{a} {b}\n{a}", {"b", "a"}},
    };
    for (const auto& c : cases) {
        auto f = mail::render_template(c.text, kValues);
        EXPECT_EQ(f.text, c.filled) << c.what;
        EXPECT_EQ(f.unknown_names, c.unknown) << c.what;
    }
}

TEST(Placeholders, OneLineAndSubjectRule) {
    // Control characters count as white space too, here U+0001 and U+0085 (bytes C2 85), as do the
    // no-break spaces U+00A0 and U+202F. The first literal is split because a hex escape would
    // otherwise take the following d or e as one more digit.
    const std::pair<std::string, std::string> lines[] = {
        {"  a\tb\r\nc\x01" "d\xC2\x85" "e  ", "a b c d e"},
        {"a\u00A0\u202Fb", "a b"},
        {" \t\n ", ""},
        {"déjà  vu", "déjà vu"},
    };
    for (const auto& [in, out] : lines) EXPECT_EQ(mail::one_line(in), out) << in;

    // Values go on one line before they fill the subject; the result is cut
    // at 200 characters.
    auto s = mail::fill_subject("Conseils : {conseils} {x}", kValues);
    EXPECT_EQ(s.text, "Conseils : Marcher chaque jour {x}");
    EXPECT_EQ(s.unknown_names, Names{"x"});
    // White space collapses before the cut: 125 + 125 + 1 + 100 = 351 characters become 125 + 1 +
    // 1 + 100 = 227, and the first 200 keep 73 of the y. Cutting first would leave only x and
    // spaces. The é takes two bytes but counts once.
    auto cut = mail::fill_subject(std::string(125, 'x') + std::string(125, ' ') + "é" + std::string(100, 'y'), {});
    EXPECT_EQ(text::code_point_count(cut.text), 200u);
    EXPECT_EQ(cut.text, std::string(125, 'x') + " é" + std::string(73, 'y'));
}

TEST(Placeholders, DatesAmountsAndCivilite) {
    // The text is split at the hyphens; the year is copied as it is and parts after the third are
    // ignored. The month must be 1 to 12, but the day is not held to the calendar: it only has to
    // be a number that fits 32 unsigned bits, so 4294967295 passes and 4294967296 does not. A text
    // that fails comes back unchanged.
    const std::pair<const char*, const char*> dates[] = {
        {"2026-11-07", "7 novembre 2026"},
        {"2026-02-45", "45 février 2026"},
        {"2026-+8-01", "1 août 2026"},
        {"2026-12-31-suite", "31 décembre 2026"},
        {"an-01-000003", "3 janvier an"},
        {"2026-1-1", "1 janvier 2026"},
        {"2026--01", "2026--01"},
        {"2026-00-10", "2026-00-10"},
        {"2026-13-10", "2026-13-10"},
        {"2026-11-07T10:00", "2026-11-07T10:00"},
        {"2026-11-4294967296", "2026-11-4294967296"},
        {"2026-11-4294967295", "4294967295 novembre 2026"},
        {"2026-11", "2026-11"},
        {"", ""},
    };
    for (const auto& [in, out] : dates) EXPECT_EQ(mail::format_date_long(in), out) << in;

    // Amounts are whole cents: 5 is padded to 0,05 and 123456 gives 1234,56 with no thousands
    // separator.
    EXPECT_EQ(mail::format_amount(6000), "60,00 €");
    EXPECT_EQ(mail::format_amount(5), "0,05 €");
    EXPECT_EQ(mail::format_amount(123456), "1234,56 €");
    EXPECT_EQ(mail::format_amount(0), "0,00 €");

    // The match is exact: another case or a leading space gives the empty text, as does no value.
    EXPECT_EQ(mail::civilite("F"), "Mme");
    EXPECT_EQ(mail::civilite("M"), "M.");
    for (const char* other : {"autre", "f", "m", " F", ""}) EXPECT_EQ(mail::civilite(other), "") << other;
    EXPECT_EQ(mail::civilite(std::nullopt), "");
}

TEST(DefaultTexts, TheirCodePointsAndLengths) {
    // Decodes to code points first, so that a character of several UTF-8 bytes counts once; each
    // comparison adds 0 or 1.
    auto count = [](const std::string& s, char32_t c) {
        std::size_t n = 0;
        for (char32_t x : text::to_u32(s)) n += x == c;
        return n;
    };
    // Counts line feeds plus one, so the last line counts without a final line feed and an empty
    // text would count as one line.
    auto line_count = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; };

    EXPECT_EQ(text::code_point_count(mail::reminder_subject_default().current), 52u);
    EXPECT_EQ(text::code_point_count(mail::reminder_body_default().current), 535u);
    EXPECT_EQ(text::code_point_count(mail::followup_subject_default().current), 56u);
    EXPECT_EQ(text::code_point_count(mail::followup_body_default().current), 403u);

    const auto& subject = mail::invoice_subject_default();
    // The escapes spell out characters that are easily taken for others on screen: the curly
    // apostrophe, the en dash and the degree sign.
    EXPECT_EQ(subject.current, "Votre facture d\u2019ostéopathie \u2013 N\u00B0 {numero_facture}");
    const auto& body = mail::invoice_body_default();
    EXPECT_EQ(line_count(body.current), 20);
    // Stops the test here if the count is wrong, since the checks below index the older bodies up
    // to 4.
    ASSERT_EQ(body.older.size(), 5u);
    const std::vector<long> older_lines = {6, 19, 18, 20, 20};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(line_count(body.older[i]), older_lines[i]) << i;
    // The last older body differs from the current one in its first line only.
    EXPECT_EQ(body.older[4].substr(body.older[4].find('\n')), body.current.substr(body.current.find('\n')));
    EXPECT_NE(body.older[1].find("\U0001F4C5 Date : {date_facture}\n\U0001F4B6 Montant : {montant}\n\n"),
              std::string::npos);
    EXPECT_EQ(count(body.older[0], U'\''), 1u);
    EXPECT_EQ(count(body.current, U'\u2019'), 1u);
    // U+FE0F is invisible in an editor; the single one is the one after the envelope sign in the
    // ending checked next.
    EXPECT_EQ(count(body.current, U'\uFE0F'), 1u);
    // Both contact lines end on their placeholder, so by the rule of render_template a blank value
    // removes the line with its pictogram.
    EXPECT_TRUE(body.current.ends_with("\n\U0001F4DE {telephone_praticien}\n\u2709\uFE0F {email_praticien}"));

    const auto& advice = mail::advice_body_default();
    EXPECT_EQ(line_count(advice.current), 24);
    EXPECT_EQ(count(advice.current, U'\u2019'), 2u);  // d’ostéopathie, N’hésitez
    // substr counts bytes: the older greeting replaces the first 25 bytes of the current text, and
    // the rest must be identical.
    EXPECT_EQ(advice.older.at(0), "Bonjour {civilite} {nom_patient}," + advice.current.substr(25));

    const auto& reminder = mail::reminder_body_default();
    ASSERT_EQ(reminder.older.size(), 3u);
    EXPECT_EQ(reminder.older[2], reminder.older[1] + "\n\U0001F4DE {telephone_praticien}\n\u2709\uFE0F {email_praticien}");
    // 33 is the byte length of "Bonjour {civilite} {nom_patient},". After their first 33 and 25
    // bytes the two texts must agree.
    EXPECT_EQ(reminder.older[2].substr(33), reminder.current.substr(25));
    for (const auto* d : {&mail::reminder_body_default(), &mail::followup_body_default()}) {
        // The expected count is chosen by address, which needs reminder_body_default to return a
        // reference to the same object at each call.
        EXPECT_EQ(count(d->current, U'\u2019'), d == &mail::reminder_body_default() ? 1u : 0u);
        EXPECT_EQ(d->current.find('\r'), std::string::npos);
        EXPECT_NE(d->current.back(), '\n');
    }
}
