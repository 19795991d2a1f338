// SMTP sending: the message as we build it (encoded words, quoted-printable,
// Base64 lines, the multipart frame), then real exchanges with the loopback
// servers of smtp_server.py: what they received, decoded by Python's mail
// parser, and the French reason of every kind of failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/net.hpp"
#include "base/text.hpp"
#include "mail/smtp.hpp"
#include "smtp_server.hpp"
#include "testkit.hpp"

using namespace zuvi;

namespace {

// Also expected when the server was reached but offers no STARTTLS or no usable login, as the
// table of failing servers shows, so the text does not prove a network fault.
constexpr const char* kUnreachable = "serveur injoignable (vérifiez la connexion Internet, le serveur et le port)";
constexpr const char* kTls = "connexion chiffrée impossible (vérifiez le port et le chiffrement)";

// One server process for the whole test program; its authority is trusted
// by this process, as zuvi-host --ca-file does.
testkit::SmtpServers& servers() {
    // Both statics are set up once, at the first call, and in this order: the server must exist
    // before its authority can be read. The EXPECT runs at each call, so a failed trust set-up is
    // reported in every test that uses the servers.
    static testkit::SmtpServers s;
    static const bool trusted = net::add_trust_anchors(s.ca()).ok();
    EXPECT_TRUE(trusted);
    return s;
}

// The kind selects the port and security is chosen separately, so a test can pair a server with
// the wrong mode, such as "starttls" with "ssl".
smtp::SmtpConfig account(const std::string& kind, const std::string& security = "starttls") {
    return smtp::SmtpConfig{"127.0.0.1",        servers().port(kind), security, "cabinet@zuvi.test",
                            "abcdefghijklmnop", "Cabinet Élodie Durand"};
}

// The text's own length is a sufficient limit, since four Base64 characters give at most three
// bytes. On bad input the failure is recorded and an empty string returned, so the caller's
// comparison still runs.
std::string decode_b64(const std::string& text) {
    auto bytes = base64::decode(text, text.size());
    EXPECT_TRUE(bytes.ok()) << text;
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Splits at CR LF only; a lone CR or LF stays inside its line. Text ending with CR LF yields a
// last empty element: "a\r\nb\r\n" gives "a", "b" and "". Several tests rely on that element or on
// empty lines being kept.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto crlf = s.find("\r\n", start);
        if (crlf == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, crlf - start));
        start = crlf + 2;
    }
}

// A header value back to text: folds removed, "=?UTF-8?B?...?=" words
// decoded (the white space between two of them dropped).
std::string unfold_and_decode(const std::string& folded) {
    std::string v;
    for (const auto& l : lines_of(folded)) v += l;  // a fold keeps its space
    std::string out;
    std::size_t pos = 0;
    bool after_word = false;
    while (pos < v.size()) {
        const auto start = v.find("=?UTF-8?B?", pos);
        // The plain text before the next encoded word, or all that remains when no further word
        // follows.
        std::string plain = v.substr(pos, start == std::string::npos ? std::string::npos : start - pos);
        // Spaces between two encoded words are dropped, because the fold that separates them is
        // not part of the value. Spaces after the last word are kept, as start is then npos, and
        // so are spaces next to ordinary text.
        if (!(after_word && plain.find_first_not_of(' ') == std::string::npos && start != std::string::npos))
            out += plain;
        if (start == std::string::npos) break;
        // The opening mark "=?UTF-8?B?" is 10 characters long, so the payload starts at start + 10
        // and ends just before "?=".
        const auto end = v.find("?=", start + 10);
        out += decode_b64(v.substr(start + 10, end - start - 10));
        pos = end + 2;
        after_word = true;
    }
    return out;
}

// The body of a quoted-printable part back to bytes, line ends as CR LF.
std::string decode_qp(const std::string& qp) {
    // Three cases: an ordinary character is copied, "=" before CR LF is a soft break and vanishes,
    // and "=" before two hex digits is one byte. Real line ends are ordinary characters here and
    // come through as CR LF.
    std::string out;
    for (std::size_t i = 0; i < qp.size(); ++i) {
        if (qp[i] != '=') {
            out += qp[i];
        } else if (qp.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            // "=C3" becomes 195, one byte of a UTF-8 character. Skipping two here, plus the step
            // of the loop, passes over all three characters.
            out += static_cast<char>(std::stoi(qp.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// Python's parser keeps the CR LF of the wire.
std::string lf_only(std::string s) {
    // Removes every CR, not only those before an LF, so it suits bodies known to hold no CR of
    // their own.
    std::erase(s, '\r');
    return s;
}

// A PDF-looking file holding every byte value and an SMTP end-of-data line.
std::string pdf_bytes() {
    // The content is the same at each call, so tests write the file once and call this again to
    // get the expected bytes. Its size is 9 + 40 × 256 + 14 = 10263 bytes.
    std::string pdf = "%PDF-1.4\n";
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b) pdf += static_cast<char>(b);
    // Sent as it is, the line holding a single dot would end the SMTP data early; the Base64 part
    // has to keep it from showing on the wire.
    pdf += "\r\n.\r\n\n.\n%%EOF\n";
    return pdf;
}

// Fixes the time zone so that the Date header can be compared as text. The environment belongs to
// the process, so the setting stays in force for tests that run afterwards.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Paris", 1);
        // Makes the C library read TZ again; without it, local time conversions may keep using the
        // zone loaded earlier.
        tzset();
    }
};

}  // namespace

// ---- the message as built ---------------------------------------------------------

TEST(SmtpMessage, HeaderTextEncodesOnlyWhatPlainAsciiCannotCarry) {
    // The field used is the width already taken on the first line by the header's name: "Subject:
    // " takes 9 characters, leaving 67 of the 76 for the value.
    struct Case {
        std::string value;
        std::size_t used;
        std::string expected;  // empty: only the properties below are checked
    };
    // Plain ASCII with spaces, too long for one line but easy to fold at a space.
    const std::string long_ascii = "Rappel de votre rendez-vous du lundi 7 novembre 2026 a 9 h 30 au cabinet "
                                   "d'osteopathie de la rue des Lilas numero 12";
    // Mixes characters of one, two, three and four UTF-8 bytes, so that a split made by counting
    // bytes would be likely to cut one of them.
    const std::string long_accented = "Séance d'ostéopathie : votre prochaine visite à l'été, "
                                      "n° 12 — réservée, confirmée, décalée, annulée ? 😀 Ω";
    // The 2000 letters contain no space to fold at. A fold put between them would read back as an
    // added space, so the value can only keep to the line limit by being split into encoded words.
    const std::vector<Case> cases = {
        {"Facture 2026-000001", 9, "Facture 2026-000001"},
        {"Votre facture n° 12", 9, "=?UTF-8?B?Vm90cmUgZmFjdHVyZSBuwrAgMTI=?="},
        // Text that looks like an encoded word is encoded, so it reads back as typed.
        {"Prix =?x?= fixe", 9, "=?UTF-8?B?UHJpeCA9P3g/PSBmaXhl?="},
        {long_ascii, 9, ""},
        {long_accented, 9, ""},
        {std::string(2000, 'x'), 9, ""},
    };
    for (const auto& c : cases) {
        const std::string out = smtp::header_text(c.value, c.used);
        if (!c.expected.empty()) {
            EXPECT_EQ(out, c.expected);
        }
        const auto ls = lines_of(out);
        for (std::size_t i = 0; i < ls.size(); ++i) {
            // The header's name counts towards the limit on the first line only; later lines start
            // with the space of the fold, which is part of their own size.
            EXPECT_LE(ls[i].size() + (i == 0 ? c.used : 0), 76u) << c.value;
            if (i > 0) {
                EXPECT_EQ(ls[i][0], ' ') << c.value;
            }
            // An encoded word is at most 75 characters and holds whole UTF-8 characters.
            for (std::size_t p = ls[i].find("=?"); p != std::string::npos; p = ls[i].find("=?", p + 2)) {
                // The search starts after the 10 characters of the opening mark, so the question
                // marks inside it cannot be taken for the end of the word.
                const auto end = ls[i].find("?=", p + 10);
                ASSERT_NE(end, std::string::npos);
                // The length covers both marks: from p up to and including the closing "?=".
                EXPECT_LE(end + 2 - p, 75u);
                const std::string piece = decode_b64(ls[i].substr(p + 10, end - p - 10));
                // Each word is decoded by itself, not joined with its neighbours. Half a character
                // would still join up correctly in the full value, so only this check can reveal
                // the cut.
                EXPECT_EQ(text::from_u32(text::to_u32(piece)), piece) << "a character cut in two";
                // The loop continues at p + 2, just past the closing "?=" of this word.
                p = end;
            }
        }
        EXPECT_EQ(unfold_and_decode(out), c.value);
    }
}

// The 6 is the width of "From: ". A name in plain ASCII is quoted, which lets it hold a comma
// without being read as two addresses. An accented name is encoded and left unquoted, since mail
// readers do not decode an encoded word inside quotes.
TEST(SmtpMessage, DisplayNamesAreQuotedOrEncoded) {
    EXPECT_EQ(smtp::display_name("Cabinet Durand", 6), "\"Cabinet Durand\"");
    // Behind the C++ escapes, the input has one backslash and the result two, because a backslash
    // must itself be escaped inside a quoted name.
    EXPECT_EQ(smtp::display_name("Dupont, Jean \\ fils", 6), "\"Dupont, Jean \\\\ fils\"");
    EXPECT_EQ(smtp::display_name("Élodie", 6), "=?UTF-8?B?w4lsb2RpZQ==?=");
}

// LF and CR LF both become a CR LF line end, while a lone CR is data and turns into "=0D". A space
// or tab at the end of a line is encoded because mail servers may strip it. A leading dot passes
// unchanged: doubling it is a matter for the transfer, not for this encoding.
TEST(SmtpMessage, QuotedPrintableTable) {
    // Exactly 76 letters fit on one line. With 100, the first line holds 75 letters and the "=" of
    // the soft break, and 25 follow. After 74 letters "=C3" would reach column 77, so the break
    // comes before it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bonjour", "Bonjour"},
        {"café", "caf=C3=A9"},
        {"a=b", "a=3Db"},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\rb", "a=0Db"},
        {"fin \nsuite\t", "fin=20\r\nsuite=09"},
        {"\n\n", "\r\n\r\n"},
        {std::string(76, 'a'), std::string(76, 'a')},
        {std::string(100, 'a'), std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
        // "=C3" is never split by a soft break.
        {std::string(74, 'a') + "é", std::string(74, 'a') + "=\r\n=C3=A9"},
        {".\nFrom here", ".\r\nFrom here"},
    };
    for (const auto& [in, expected] : cases) {
        const std::string qp = smtp::quoted_printable(in);
        EXPECT_EQ(qp, expected) << in;
        for (const auto& l : lines_of(qp)) EXPECT_LE(l.size(), 76u);
    }
}

// Every line is closed with CR LF, the last one included, and empty input gives no line at all
// rather than an empty one.
TEST(SmtpMessage, Base64LinesOf76) {
    EXPECT_EQ(smtp::base64_lines(""), "");
    EXPECT_EQ(smtp::base64_lines("abc"), "YWJj\r\n");
    // The 10263 bytes encode to 10263 / 3 × 4 = 13684 characters: 180 full lines of 76 and a last
    // line of 4.
    const std::string bytes = pdf_bytes();
    const std::string text = smtp::base64_lines(bytes);
    auto ls = lines_of(text);
    // Must hold before pop_back, which would otherwise throw away a line of data and spoil the
    // decoded comparison.
    ASSERT_EQ(ls.back(), "");  // ends with CR LF
    ls.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        // Only the lines before the last must be full. The last is compared with itself here, and
        // the next check gives its upper bound.
        EXPECT_EQ(ls[i].size(), i + 1 < ls.size() ? 76u : ls[i].size());
        EXPECT_LE(ls[i].size(), 76u);
        joined += ls[i];
    }
    EXPECT_EQ(decode_b64(joined), bytes);
}

// Needs the fixture's time zone for the Date header. The message is built with a given time and
// identifier, then taken apart line by line, so both the structure and the decoded content are
// checked.
TEST_F(LocalTime, TheInvoiceMailIsOneMultipartMessage) {
    testkit::TempDir dir;
    const auto pdf_path = dir.path() / "Facture-2026-000001.pdf";
    testkit::write_file(pdf_path, pdf_bytes());
    smtp::SmtpConfig cfg{"smtp.zuvi.test", 587, "starttls", "cabinet@zuvi.test", "secret", "Cabinet Élodie Durand"};
    // The recipient has outer spaces and a display name, and the subject a line break. The
    // envelope must keep the bare address, and the break must not reach the headers, where it
    // could start a new one.
    mail::OutgoingMail m{"  Jean Dupont <jean.dupont@exemple.fr> ", "Votre facture\nn° 2026-000001",
                         "Bonjour,\nVeuillez trouver votre facture.\n.\nCordialement", pdf_path};
    const std::string unique = "0123456789abcdef0123456789abcdef";
    // 1780000000 is 20:26:40 UTC on 28 May 2026, so 22:26:40 +0200 in Paris summer time. Passing
    // the stamp makes Date, Message-ID and boundary predictable.
    auto built = smtp::build_message(cfg, m, smtp::MessageStamp{1780000000, unique});
    ASSERT_TRUE(built.ok()) << built.error();
    const smtp::Message& msg = built.value();
    EXPECT_EQ(msg.envelope_from, "cabinet@zuvi.test");
    EXPECT_EQ(msg.envelope_to, "jean.dupont@exemple.fr");

    const auto ls = lines_of(msg.bytes);
    // Every line ends with CR LF; no CR stands alone.
    for (std::size_t i = 0; i < msg.bytes.size(); ++i) {
        if (msg.bytes[i] == '\n') {
            ASSERT_EQ(msg.bytes[i - 1], '\r');
        }
        if (msg.bytes[i] == '\r') {
            ASSERT_EQ(msg.bytes[i + 1], '\n');
        }
    }
    for (const auto& l : ls) EXPECT_LE(l.size(), 78u) << l;

    // The headers, in order, up to the first empty line.
    std::vector<std::string> names;
    // Declared outside the loop because it is used again: it ends at the empty line that closes
    // the headers and bounds the search for the subject below. Lines starting with a space
    // continue the previous header and add no name.
    std::size_t i = 0;
    for (; i < ls.size() && !ls[i].empty(); ++i)
        if (ls[i][0] != ' ') names.push_back(ls[i].substr(0, ls[i].find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-ID", "MIME-Version",
                                               "Content-Type"}));
    EXPECT_EQ(ls[0], "Date: Thu, 28 May 2026 22:26:40 +0200");
    EXPECT_NE(msg.bytes.find("\r\nTo: \"Jean Dupont\" <jean.dupont@exemple.fr>\r\n"), std::string::npos);
    // The part after "@" comes from the sender's address, not from the server's name, which is
    // smtp.zuvi.test here.
    EXPECT_NE(msg.bytes.find("\r\nMessage-ID: <" + unique + "@zuvi.test>\r\n"), std::string::npos);
    // The pair "=_" cannot occur in valid quoted-printable or Base64 text, so no line of either
    // part can be mistaken for a delimiter.
    const std::string boundary = "=_" + unique;
    EXPECT_NE(msg.bytes.find("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n"), std::string::npos);

    // Exactly two parts, the text first, closed by the final delimiter.
    std::vector<std::size_t> delimiters;
    // Matching only the start of the line finds the closing delimiter too, which has an extra "--"
    // at its end. Two parts therefore give three matches.
    for (std::size_t j = 0; j < ls.size(); ++j)
        if (ls[j].rfind("--" + boundary, 0) == 0) delimiters.push_back(j);
    ASSERT_EQ(delimiters.size(), 3u);
    EXPECT_EQ(ls[delimiters[2]], "--" + boundary + "--");
    EXPECT_EQ(ls[delimiters[0] + 1], "Content-Type: text/plain; charset=utf-8");
    EXPECT_EQ(ls[delimiters[0] + 2], "Content-Transfer-Encoding: quoted-printable");
    std::string text;
    // The content starts four lines after the delimiter: the delimiter itself, two headers and an
    // empty line. The last line is added without CR LF, because the break before a delimiter
    // belongs to the delimiter and not to the text.
    for (std::size_t j = delimiters[0] + 4; j < delimiters[1]; ++j) text += ls[j] + (j + 1 < delimiters[1] ? "\r\n" : "");
    EXPECT_EQ(decode_qp(text), "Bonjour,\r\nVeuillez trouver votre facture.\r\n.\r\nCordialement");

    EXPECT_EQ(ls[delimiters[1] + 1], "Content-Type: application/pdf");
    EXPECT_EQ(ls[delimiters[1] + 2], "Content-Disposition: attachment; filename=\"Facture-2026-000001.pdf\"");
    EXPECT_EQ(ls[delimiters[1] + 3], "Content-Transfer-Encoding: base64");
    std::string b64;
    // This part has three headers, so its content starts at + 5. The lines are joined without
    // breaks, as Base64 decoding needs one continuous text.
    for (std::size_t j = delimiters[1] + 5; j < delimiters[2]; ++j) b64 += ls[j];
    EXPECT_EQ(decode_b64(b64), pdf_bytes());

    // The subject's line break became one space; the accented word is encoded.
    std::string subject;
    // Gathers the subject with its folded lines, putting back the CR LF that lines_of removed so
    // that unfold_and_decode sees the value as sent. "Subject: " is 9 characters long, hence
    // substr(9).
    for (std::size_t j = 0; j < i; ++j)
        if (ls[j].rfind("Subject: ", 0) == 0) {
            subject = ls[j].substr(9);
            for (std::size_t k = j + 1; k < i && ls[k][0] == ' '; ++k) subject += "\r\n" + ls[k];
        }
    EXPECT_EQ(unfold_and_decode(subject), "Votre facture n° 2026-000001");
}

// Each case has a single fault, so the expected reason does not depend on the order of the checks.
TEST(SmtpMessage, FailuresBeforeAnyConnection) {
    testkit::TempDir dir;
    struct Case {
        std::string username, from_name, to;
        std::optional<std::filesystem::path> attachment;
        std::string expected;
    };
    // A blank recipient has its own reason, distinct from an invalid one. A non-ASCII character
    // before the "@" is refused, whereas the next test has one accepted in the domain. A directory
    // as attachment fails like a missing file, so existence alone is not enough.
    const std::vector<Case> cases = {
        {"pas-une-adresse", "Cabinet", "jean@exemple.fr", {}, "adresse d'expéditeur invalide"},
        {"cabinet@", "", "jean@exemple.fr", {}, "adresse d'expéditeur invalide"},
        {"cabinet@zuvi.test", "", "   ", {}, "le patient n'a pas d'adresse e-mail"},
        {"cabinet@zuvi.test", "", "", {}, "le patient n'a pas d'adresse e-mail"},
        {"cabinet@zuvi.test", "", "jean.exemple.fr", {}, "adresse du destinataire invalide"},
        {"cabinet@zuvi.test", "", "Jean <jean@>", {}, "adresse du destinataire invalide"},
        {"cabinet@zuvi.test", "", "jean@exemple.fr>", {}, "adresse du destinataire invalide"},
        {"cabinet@zuvi.test", "", "jéan@exemple.fr", {}, "adresse du destinataire invalide"},
        {"cabinet@zuvi.test", "", "jean@exemple.fr", dir.path() / "absente.pdf", "pièce jointe illisible"},
        {"cabinet@zuvi.test", "", "jean@exemple.fr", dir.path(), "pièce jointe illisible"},
    };
    for (const auto& c : cases) {
        smtp::SmtpConfig cfg{"smtp.zuvi.test", 587, "starttls", c.username, "secret", c.from_name};
        auto built = smtp::build_message(cfg, mail::OutgoingMail{c.to, "Objet", "Texte", c.attachment});
        // Stops the test before error() is read from a result that has none.
        ASSERT_FALSE(built.ok()) << c.to;
        EXPECT_EQ(built.error(), c.expected) << c.username << " / " << c.to;
    }
}

// The same attachment goes with each recipient form, so the file name is checked three times while
// the address varies.
TEST(SmtpMessage, RecipientFormsAndFileNames) {
    testkit::TempDir dir;
    const auto odd = dir.path() / "Facture épaule n°3.pdf";
    testkit::write_file(odd, "%PDF-1.4\n");
    smtp::SmtpConfig cfg{"smtp.zuvi.test", 587, "ssl", "cabinet@zuvi.test", "secret", ""};
    // A comma inside quotes does not split the recipient in two. A domain with an accent reaches
    // the envelope in its ASCII form, "xn--" and what follows.
    const std::vector<std::pair<std::string, std::string>> recipients = {
        {"jean@exemple.fr", "jean@exemple.fr"},
        {"\"Dupont, Jean\" <jean@exemple.fr>", "jean@exemple.fr"},
        {"jean@bücher.example", "jean@xn--bcher-kva.example"},
    };
    for (const auto& [to, envelope] : recipients) {
        auto built = smtp::build_message(cfg, mail::OutgoingMail{to, "Objet", "Texte", odd});
        ASSERT_TRUE(built.ok()) << to << ": " << built.error();
        EXPECT_EQ(built->envelope_to, envelope);
        // With an empty display name the header holds the bare address, without quotes or angle
        // brackets.
        EXPECT_NE(built->bytes.find("\r\nFrom: cabinet@zuvi.test\r\n"), std::string::npos);
        // A name beyond ASCII is sent as percent-encoded UTF-8 bytes: the space is %20, "é" is
        // %C3%A9, and "°3" gives %C2%B0 followed by the digit 3.
        EXPECT_NE(built->bytes.find("filename*=utf-8''Facture%20%C3%A9paule%20n%C2%B03.pdf"), std::string::npos);
    }
}

// ---- exchanges with real servers ---------------------------------------------------

TEST(SmtpSend, StarttlsDeliversTheInvoiceMailAsBuilt) {
    auto& srv = servers();
    testkit::TempDir dir;
    const auto pdf_path = dir.path() / "Facture-2026-000001.pdf";
    testkit::write_file(pdf_path, pdf_bytes());
    // The line holding a single dot would end the data if it were sent unprotected. It must arrive
    // as one dot, neither lost nor doubled.
    const std::string body = "Bonjour Madame Dupont,\n\nVeuillez trouver ci-joint votre facture de 60,00 €.\n.\n"
                             "Ligne seule ci-dessus : un point.\nBien cordialement,\nÉlodie Durand";
    // The server process is shared by the tests and its list keeps growing, so the test compares
    // with the earlier count instead of expecting exactly one mail.
    const std::size_t earlier = srv.received().size();
    // Taken before and after the send, the two times enclose the Date header without needing a
    // fixed clock; both bounds are inclusive because the values are whole seconds.
    const std::int64_t before = std::time(nullptr);
    auto sent = smtp::send(account("starttls"), mail::OutgoingMail{"Jeanne Dupont <jeanne@exemple.fr>",
                                                                   "Votre facture\nn° 2026-000001 – été", body,
                                                                   pdf_path});
    const std::int64_t after = std::time(nullptr);
    ASSERT_TRUE(sent.ok()) << sent.error();

    const auto got = srv.received();
    ASSERT_EQ(got.size(), earlier + 1);
    // Refers into got, which therefore has to outlive every check made through r.
    const Json& r = got.back();
    EXPECT_EQ(r["port"], "starttls");
    EXPECT_TRUE(r["tls"].get<bool>());
    EXPECT_EQ(r["ehlo"], "[127.0.0.1]");
    EXPECT_EQ(r["auth"]["mechanism"], "PLAIN");
    EXPECT_EQ(r["auth"]["login"], "cabinet@zuvi.test");
    EXPECT_EQ(r["auth"]["password"], "abcdefghijklmnop");
    EXPECT_EQ(r["mail_from"], "cabinet@zuvi.test");
    EXPECT_EQ(r["rcpt_tos"], Json::array({"jeanne@exemple.fr"}));

    EXPECT_EQ(r["from_name"], "Cabinet Élodie Durand");
    EXPECT_EQ(r["from_address"], "cabinet@zuvi.test");
    EXPECT_EQ(r["to"], "Jeanne Dupont <jeanne@exemple.fr>");
    EXPECT_EQ(r["subject"], "Votre facture n° 2026-000001 – été");
    ASSERT_TRUE(r["date_epoch"].is_number());
    EXPECT_GE(r["date_epoch"].get<std::int64_t>(), before);
    EXPECT_LE(r["date_epoch"].get<std::int64_t>(), after);
    const std::string id = r["message_id"];
    EXPECT_EQ(id.front(), '<');
    // "@zuvi.test>" is 11 characters long. Only the ends of the identifier are checked, since no
    // stamp is passed here and the middle is not known in advance.
    EXPECT_EQ(id.substr(id.size() - 11), "@zuvi.test>");
    for (const auto& h : r["headers"]) {
        const std::string name = h[0];
        EXPECT_TRUE(name != "Reply-To" && name != "Cc" && name != "Bcc") << name;
    }

    EXPECT_EQ(r["parts"], Json::array({"multipart/mixed", "text/plain", "application/pdf"}));
    // The body matches without an added line end, because in a multipart message the break before
    // the delimiter is not content. The single-part test that follows differs on this point.
    EXPECT_EQ(lf_only(r["body"]), body);
    ASSERT_EQ(r["attachments"].size(), 1u);
    const Json& a = r["attachments"][0];
    EXPECT_EQ(a["filename"], "Facture-2026-000001.pdf");
    EXPECT_EQ(a["type"], "application/pdf");
    EXPECT_EQ(a["disposition"], "attachment");
    // Equal digests show that all 10263 bytes arrived unchanged, including the NUL bytes and the
    // dot lines.
    EXPECT_EQ(a["sha256"], testkit::sha256_hex(pdf_bytes()));
    EXPECT_LE(r["longest_line"].get<int>(), 78);
    EXPECT_FALSE(r["bare_lf"].get<bool>());
}

// Covers the other connection mode and the smallest message: no display name, no attachment, and
// hence a single text part in place of the multipart frame.
TEST(SmtpSend, ImplicitTlsWithoutDisplayNameOrAttachment) {
    auto& srv = servers();
    const std::size_t earlier = srv.received().size();
    auto cfg = account("ssl", "ssl");
    cfg.from_name.clear();
    // The spaces and accents must reach the login unchanged. Spaces in grouped application
    // passwords are removed when the settings are saved, not when a mail is sent.
    cfg.password = "un mot de passe à moi";
    auto sent = smtp::send(cfg, mail::OutgoingMail{"jeanne@exemple.fr", "Rappel", "À demain 9 h 30.", {}});
    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto got = srv.received();
    ASSERT_EQ(got.size(), earlier + 1);
    const Json& r = got.back();
    EXPECT_EQ(r["port"], "ssl");
    EXPECT_EQ(r["from"], "cabinet@zuvi.test");
    EXPECT_EQ(r["auth"]["password"], "un mot de passe à moi");
    EXPECT_EQ(r["content_type"], "text/plain");
    EXPECT_EQ(r["parts"], Json::array({"text/plain"}));
    // The line end that closes the data stays with the only part.
    EXPECT_EQ(lf_only(r["body"]), "À demain 9 h 30.\n");
    EXPECT_TRUE(r["attachments"].empty());
}

// Checks both the reason shown to the user and that no mail was taken. The count is compared once
// after the loop, so it covers every case of the table.
TEST(SmtpSend, EachFailingServerGivesItsReasonAndReceivesNothing) {
    auto& srv = servers();
    const std::size_t earlier = srv.received().size();
    struct Case {
        std::string kind, security, expected;
    };
    // The pair "starttls" with "ssl" uses a server that works in the previous tests but with the
    // wrong mode: the client begins TLS at once where plain text is expected, and the reason
    // points to port and encryption.
    const std::vector<Case> cases = {
        // STARTTLS is required: a server that does not offer it gets nothing in clear.
        {"plain", "starttls", kUnreachable},
        {"wrongname", "starttls", kTls},
        {"wrongname_ssl", "ssl", kTls},
        {"starttls", "ssl", kTls},
        {"badlogin", "starttls", "identifiants refusés (pour Gmail, utilisez un mot de passe d'application)"},
        {"badrcpt", "starttls", "adresse refusée par le serveur"},
        {"refused", "starttls", "refusé par le serveur"},
        {"nomech", "starttls", kUnreachable},
        // No AUTH announced at all: the mail does not leave without the login.
        {"ssl_noauth", "ssl", kUnreachable},
        {"closed", "starttls", kUnreachable},
    };
    for (const auto& c : cases) {
        auto sent = smtp::send(account(c.kind, c.security),
                               mail::OutgoingMail{"jeanne@exemple.fr", "Objet", "Texte", {}});
        // Stops at the first unexpected success, because sent would then hold no error to compare.
        ASSERT_FALSE(sent.ok()) << c.kind;
        EXPECT_EQ(sent.error(), c.expected) << c.kind << " / " << c.security;
    }
    EXPECT_EQ(srv.received().size(), earlier);
}

// The last pair uses a working server: the client waits for a greeting in clear while the server
// waits for the TLS handshake, so neither speaks and only the time limit ends the exchange.
TEST(SmtpSend, AServerThatNeverAnswersTimesOut) {
    // The bound is shortened here; the program's own is kTimeoutSeconds.
    const std::vector<std::pair<std::string, std::string>> silent = {{"silent", "starttls"}, {"silent", "ssl"},
                                                                     {"ssl", "starttls"}};
    for (const auto& [kind, security] : silent) {
        // The final argument is the limit in seconds. Each pair has to run into it, so the loop
        // takes some six seconds in all.
        auto sent = smtp::send(account(kind, security), mail::OutgoingMail{"jeanne@exemple.fr", "Objet", "Texte", {}},
                               2);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error(), "le serveur n'a pas répondu à temps") << kind << " / " << security;
    }
    // Fixes the program's own limit, which the shortened calls above leave untested.
    EXPECT_EQ(smtp::kTimeoutSeconds, 25);
}

// The reason returned is the proof: a connection to this server would give the time-out message,
// so a message about the mail or the host means the check came first.
TEST(SmtpSend, ABadMailOpensNoConnection) {
    // Aimed at the silent server: any connection would end in a time-out.
    auto sent = smtp::send(account("silent"), mail::OutgoingMail{"   ", "Objet", "Texte", {}}, 2);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "le patient n'a pas d'adresse e-mail");
    auto missing = smtp::send(account("silent"),
                              mail::OutgoingMail{"jeanne@exemple.fr", "Objet", "Texte", "/nonexistent/Facture.pdf"}, 2);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "pièce jointe illisible");
    auto cfg = account("silent");
    // Here the mail is valid and the host is at fault. The space makes the name invalid, and it
    // must be reported as such rather than as an unreachable server.
    cfg.host = "bad host";
    auto bad_host = smtp::send(cfg, mail::OutgoingMail{"jeanne@exemple.fr", "Objet", "Texte", {}}, 2);
    ASSERT_FALSE(bad_host.ok());
    EXPECT_EQ(bad_host.error(), "nom de serveur invalide");
}
