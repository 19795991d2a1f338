// The addresses that hand a mail to the mail program or the webmail: the
// exact encoded bytes, line ends, the 1800-character limit and the
// shortening of the body, and the Outlook script's command line and input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "mail/handoff.hpp"
#include "mail/outlook.hpp"

using namespace zuvi;
using mail::OutgoingMail;

namespace {

const std::string kMark = "%0D%0A%5Bmessage%20abr%C3%A9g%C3%A9%5D";

// The body that an address carries, still encoded.
std::string body_of(const std::string& address) { return address.substr(address.find("&body=") + 6); }

std::string decoded(const std::string& b64) {
    auto bytes = base64::decode(b64, 1 << 20);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

TEST(MailAddress, EncodesEachFieldByteForByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"Facture n\u00B0 12", "Facture%20n%C2%B0%2012"},
        {"anne.martin@exemple.fr", "anne.martin%40exemple.fr"},
        {"a\r\nb", "a%0D%0Ab"},
        {"a\nb", "a%0D%0Ab"},
        {"a\rb", "a%0Db"},
        {"a\r\r\nb", "a%0D%0D%0Ab"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"+&=?#/%", "%2B%26%3D%3F%23%2F%25"},
        {"é", "%C3%A9"},
        {"\U0001F4C5", "%F0%9F%93%85"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mail::url_encode(in), out) << in;

    const OutgoingMail m{"anne@exemple.fr", "Facture n\u00B0 12", "Bonjour,\nMerci.", std::nullopt};
    EXPECT_EQ(mail::mailto_url(m),
              "mailto:anne%40exemple.fr?subject=Facture%20n%C2%B0%2012&body=Bonjour%2C%0D%0AMerci.");
    EXPECT_EQ(mail::gmail_url(m),
              "https://mail.google.com/mail/?view=cm&fs=1&to=anne%40exemple.fr&su=Facture%20n%C2%B0%2012"
              "&body=Bonjour%2C%0D%0AMerci.");
    const OutgoingMail empty{"", "", "", std::nullopt};
    EXPECT_EQ(mail::mailto_url(empty), "mailto:?subject=&body=");
}

TEST(MailAddress, ShortensTheBodyToTheLimit) {
    // "mailto:?subject=" + S + "&body=" is 22 + |S| characters.
    auto sized = [](std::size_t subject_len, const std::string& body) {
        return OutgoingMail{"", std::string(subject_len, 's'), body, std::nullopt};
    };
    // Exactly 1800 characters: unchanged; 1801: shortened.
    EXPECT_EQ(mail::mailto_url(sized(1800 - 22 - 100, std::string(100, 'b'))).size(), 1800u);
    EXPECT_EQ(body_of(mail::mailto_url(sized(1800 - 22 - 100, std::string(100, 'b')))), std::string(100, 'b'));
    const std::string shortened = mail::mailto_url(sized(1801 - 22 - 100, std::string(100, 'b')));
    EXPECT_LE(shortened.size(), 1800u);
    EXPECT_TRUE(shortened.ends_with("b" + kMark));

    // 100 characters tried at 89, 80, 71 and 63, each with the mark, until
    // the address fits. Each "é" takes six characters encoded, so the
    // subject's length decides where it stops; characters are counted and
    // kept, never bytes.
    auto e = [](std::size_t n, const char* each) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += each;
        return s;
    };
    const std::size_t room = 1800 - 22 - kMark.size();
    const std::pair<std::size_t, std::size_t> stops[] = {{89, 89}, {80, 80}, {71, 71}, {63, 63}, {70, 63}, {88, 80}};
    for (const auto& [fits, kept] : stops) {
        const std::string url = mail::mailto_url(sized(room - 6 * fits, e(100, "é")));
        EXPECT_EQ(body_of(url), e(kept, "%C3%A9") + kMark) << fits;
    }

    // Recipient and subject alone too long: down to the mark alone, still
    // too long. An empty body: the whole address, unmarked.
    const std::string alone = mail::mailto_url(sized(2000, "corps"));
    EXPECT_EQ(body_of(alone), kMark);
    EXPECT_GT(alone.size(), 1800u);
    EXPECT_EQ(body_of(mail::mailto_url(sized(2000, ""))), "");

    // The webmail address is shortened by the same rule, with its own head.
    const std::string head = "https://mail.google.com/mail/?view=cm&fs=1&to=&su=&body=";
    const std::string web = mail::gmail_url(OutgoingMail{"", "", std::string(2000, 'w'), std::nullopt});
    EXPECT_LE(web.size(), 1800u);
    EXPECT_EQ(web.substr(0, head.size()), head);
    EXPECT_TRUE(web.ends_with(kMark));
}

TEST(OutlookHandoff, ScriptArgumentsAndInput) {
    const std::string& script = mail::outlook_script();
    for (char c : script) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
    EXPECT_NE(script.find("$ErrorActionPreference = 'Stop'"), std::string::npos);
    EXPECT_NE(script.find("Outlook.Application"), std::string::npos);
    EXPECT_NE(script.find(".Display()"), std::string::npos);
    EXPECT_EQ(script.find(".Send()"), std::string::npos);  // the user sends, never the script

    const std::vector<std::string> args = mail::outlook_arguments();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                        "-EncodedCommand"}));
    // UTF-16 code units, low byte first.
    std::string utf16;
    for (char c : script) utf16 += std::string{c, '\0'};
    EXPECT_EQ(decoded(args[5]), utf16);
    EXPECT_EQ(decoded(mail::encoded_command("a\u00E9\U0001F4C5")), std::string("a\0\xE9\0\x3D\xD8\xC5\xDC", 8));

    // The input: compact JSON sorted by name, the path intact, only the
    // quotation mark, reverse solidus and controls escaped.
    const OutgoingMail m{"", "Objet \"1\"", "L1\r\nL2\t\\ é \x7F", std::filesystem::path("/tmp/un dossier/Facturé.pdf")};
    EXPECT_EQ(decoded(mail::outlook_payload(m)),
              "{\"attachment\":\"/tmp/un dossier/Factur\u00E9.pdf\",\"body\":\"L1\\r\\nL2\\t\\\\ \u00E9 \x7F\","
              "\"subject\":\"Objet \\\"1\\\"\",\"to\":\"\"}");
    const OutgoingMail bare{"a@b.fr", "s", "b", std::nullopt};
    EXPECT_EQ(decoded(mail::outlook_payload(bare)), R"({"attachment":"","body":"b","subject":"s","to":"a@b.fr"})");
    EXPECT_EQ(mail::outlook_payload(bare).find('\n'), std::string::npos);
}
