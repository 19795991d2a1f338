// The exchange file: its exact text, its encryption and every refusal of the
// reader in its order.
#include "exchange/envelope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "vault/keys.hpp"

using namespace zuvi;
using namespace zuvi::exchange;

namespace {

// Checks the exchange file in both directions. What write produces is cut up by position and
// decrypted with the key functions alone, so writer and reader cannot agree on a shared mistake.
// What read accepts is tried with files built by seal from a chosen plaintext, then altered one
// detail at a time; expect_refused compares the kind and exact text of each refusal. The tests
// share only this passphrase and the helpers, and each builds its own files.
constexpr std::string_view kPass = "lune verte sur le toit";

// One name has a precomposed accent, the other a decomposed one, and a first name is empty, so the
// round trip covers texts that a careless step could alter.
Payload sample() {
    Payload p;
    p.source = "talvero-zuvi";
    p.exported_at = "2026-03-04";
    p.billing_profile = Json{{"practitioner_name", "Anne Lef\xc3\xa8vre"}};
    p.patients = {Json{{"ref", "p1"}, {"last_name", "Ze\xcc\x81lie"}, {"first_name", ""}}};
    p.consultations = {Json{{"patient_ref", "p1"}, {"consultation_date", "2026-01-02"}, {"status", "final"}}};
    return p;
}

// Copies nothing: the span is valid only as long as the text behind s.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Seals any plaintext the way the file format says, with cheap derivation
// parameters (the reader takes them from the file), so the reader can be fed
// contents the writer never produces.
std::string seal(std::string_view plaintext, std::string_view passphrase) {
    keys::Salt salt{};
    keys::random_bytes(salt);
    std::array<std::uint8_t, 12> nonce{};
    keys::random_bytes(nonce);
    // The same three numbers are written out again in the associated data and in the JSON below.
    // All three places must agree, or the reader derives another key or checks other data and
    // refuses the file.
    const KdfParams params{64, 1, 1};
    const std::string salt_text = base64::encode(salt);
    auto key = keys::derive_key(passphrase, salt, params);
    EXPECT_TRUE(key.has_value());
    const std::string aad = "talvero-echange|1|argon2id|64|1|1|" + salt_text;
    // AES-GCM adds a 16-byte tag to the text, so even an empty plaintext gives 16 bytes.
    std::vector<std::uint8_t> sealed(plaintext.size() + 16);
    keys::aes256gcm_seal(key->span(), nonce, bytes_of(plaintext), sealed, bytes_of(aad));
    // The opening brace must stay the first byte: several cases put a member in front of the
    // others by replacing it and adding file.substr(1).
    return "{\"format\":\"talvero-echange\",\"version\":1,\"kdf\":{\"alg\":\"argon2id\",\"m\":64,\"t\":1,\"p\":1,"
           "\"salt\":\"" + salt_text + "\"},\"nonce\":\"" + base64::encode(nonce) + "\",\"data\":\"" +
           base64::encode(sealed) + "\"}";
}

// ASSERT_FALSE leaves only this helper, so a caller's loop goes on with its next case, and error()
// is not read on a success.
void expect_refused(const DomainResult<Payload>& r, std::string_view text, const std::string& what) {
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid) << what;
    EXPECT_EQ(r.error().text, text) << what;
}

}  // namespace

TEST(ExchangeWrite, ExactTextAndIndependentDecryption) {
    const Payload p = sample();
    const std::string file = write(p, kPass).value();

    // Fixes the layout and the writer's derivation parameters byte for byte; a change to either
    // must be made here too.
    const std::string head =
        "{\n  \"format\": \"talvero-echange\",\n  \"version\": 1,\n  \"kdf\": {\n    \"alg\": \"argon2id\",\n"
        "    \"m\": 65536,\n    \"t\": 3,\n    \"p\": 1,\n    \"salt\": \"";
    ASSERT_EQ(file.substr(0, head.size()), head);
    // Sixteen bytes of salt make 24 Base64 characters ending in "==", and the twelve bytes of the
    // nonce make 16 without padding. The offsets below rest on these lengths.
    const std::string salt = file.substr(head.size(), 24);
    ASSERT_EQ(salt.substr(22), "==");
    const std::string mid1 = "\"\n  },\n  \"nonce\": \"";
    ASSERT_EQ(file.substr(head.size() + 24, mid1.size()), mid1);
    const std::size_t nonce_at = head.size() + 24 + mid1.size();
    const std::string nonce = file.substr(nonce_at, 16);
    const std::string mid2 = "\",\n  \"data\": \"";
    ASSERT_EQ(file.substr(nonce_at + 16, mid2.size()), mid2);
    const std::size_t data_at = nonce_at + 16 + mid2.size();
    // The file ends at the brace, without a line feed; the three bytes checked here are the ones
    // cut off the data.
    ASSERT_EQ(file.substr(file.size() - 3), "\"\n}");
    const std::string data = file.substr(data_at, file.size() - 3 - data_at);

    // Decrypt from the layout alone, with the associated data spelled out.
    auto salt_bytes = base64::decode(salt, 16).value();
    auto nonce_bytes = base64::decode(nonce, 12).value();
    auto sealed = base64::decode(data, kMaxFileSize).value();
    // The span takes 16 bytes from the pointer without checking the vector's size; the 24
    // characters and "==" seen above are what guarantee them.
    auto key = keys::derive_key(kPass, std::span<const std::uint8_t, 16>(salt_bytes.data(), 16), KdfParams{65536, 3, 1});
    ASSERT_TRUE(key.has_value());
    const std::string aad = "talvero-echange|1|argon2id|65536|3|1|" + salt;
    // The text written by hand is compared with the library's own function, so a change in the
    // order of the fields shows here.
    EXPECT_EQ(associated_data("talvero-echange", 1, Kdf{"argon2id", 65536, 3, 1, salt}), aad);
    // The last 16 bytes of the sealed data are the tag, so the text is that much shorter.
    std::string plain(sealed.size() - 16, '\0');
    ASSERT_TRUE(keys::aes256gcm_open(key->span(), std::span<const std::uint8_t, 12>(nonce_bytes.data(), 12), sealed,
                                     std::span(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size()),
                                     bytes_of(aad)));
    EXPECT_EQ(plain, serialise(p).value());

    // Comparing the serialised texts shows a member lost or altered by the reader.
    EXPECT_EQ(serialise(read(file, kPass).value()).value(), plain);
    Json with_t4 = Json::parse(file);
    // Another t gives another key and other associated data, so the reader cannot tell it from a
    // wrong passphrase.
    with_t4["kdf"]["t"] = 4;
    expect_refused(read(with_t4.dump(2), kPass), kWrongPassphrase, "t set to 4");
    // The passphrase is not trimmed; decomposed accents open a file written
    // with precomposed ones.
    expect_refused(read(file, std::string(kPass) + " "), kWrongPassphrase, "trailing space");
    const std::string accented = write(p, "\xc3\xa9t\xc3\xa9 au bord du lac").value();
    EXPECT_TRUE(read(accented, "e\xcc\x81te\xcc\x81 au bord du lac").ok());
}

// Payload and passphrase are the same both times, so only fresh random values can make the files
// differ. AES-GCM must not use a nonce twice under one key.
TEST(ExchangeWrite, FreshSaltNonceAndDataEveryTime) {
    const std::string a = write(sample(), kPass).value();
    const std::string b = write(sample(), kPass).value();
    auto ja = Json::parse(a), jb = Json::parse(b);
    EXPECT_NE(ja["kdf"]["salt"], jb["kdf"]["salt"]);
    EXPECT_NE(ja["nonce"], jb["nonce"]);
    EXPECT_NE(ja["data"], jb["data"]);
}

TEST(ExchangeWrite, WeakPassphraseRefusedWithItsReason) {
    // Seven characters, one under the minimum. The message puts the name of the field before the
    // rule that was broken.
    auto r = write(sample(), "abc1234");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid);
    EXPECT_EQ(r.error().text, "Phrase secrète : Le code doit comporter au moins 8 caractères.");
}

TEST(ExchangeRead, RefusalsInTheirOrder) {
    const std::string file = seal(serialise(sample()).value(), kPass);
    using Edit = std::function<void(Json&)>;
    // Parses a new copy each time, so no edit reaches another case. The same edit gives the same
    // text, which the rows calling it twice need: one call finds the position, the other supplies
    // the string changed there. Faults a Json value cannot hold, such as a leading zero, have to
    // be put into the text this way.
    auto edited = [&](const Edit& edit) {
        Json j = Json::parse(file);
        edit(j);
        return j.dump();
    };
    auto flip_data = [](Json& j) {
        auto sealed = base64::decode(j["data"].get<std::string>(), kMaxFileSize).value();
        // Any byte would do, since the tag covers all the encrypted data; index 3 exists because
        // the tag alone has 16.
        sealed[3] ^= 0x01;
        j["data"] = base64::encode(sealed);
    };
    // Fifteen bytes make valid Base64 without padding, so only the length of the salt is wrong.
    const std::string salt15 = base64::encode(std::vector<std::uint8_t>(15, 7));
    struct Case {
        const char* what;
        std::string bytes;
        std::string_view expected;  // empty: read normally
    };
    // The message depends on the kind of fault. Bad JSON, a missing member or a wrong type is not
    // an exchange file; a whole version number other than 1, even 0, counts as newer; well-typed
    // values that cannot be used or do not decrypt read as a wrong passphrase. So m at 4294967296,
    // which is 2^32 and does not fit 32 bits, is refused as a format, but 2000000 as a passphrase.
    // Unknown members are ignored and the file still opens.
    const std::vector<Case> cases = {
        {"t changed", edited([](Json& j) { j["kdf"]["t"] = 2; }), kWrongPassphrase},
        {"flipped data byte", edited(flip_data), kWrongPassphrase},
        {"other nonce", edited([](Json& j) { j["nonce"] = "AAAAAAAAAAAAAAAA"; }), kWrongPassphrase},
        {"version 2", edited([](Json& j) { j["version"] = 2; }), kNewerVersion},
        {"version 0", edited([](Json& j) { j["version"] = 0; }), kNewerVersion},
        {"version as text", edited([](Json& j) { j["version"] = "1"; }), kNotExchange},
        {"version with fraction", edited([](Json& j) { j["version"] = 1.0; }), kNotExchange},
        {"negative m", edited([](Json& j) { j["kdf"]["m"] = -64; }), kNotExchange},
        {"m beyond 32 bits", edited([](Json& j) { j["kdf"]["m"] = 4294967296ull; }), kNotExchange},
        {"capital format", edited([](Json& j) { j["format"] = "Talvero-echange"; }), kNotExchange},
        {"other alg", edited([](Json& j) { j["kdf"]["alg"] = "argon2i"; }), kNotExchange},
        {"no nonce", edited([](Json& j) { j.erase("nonce"); }), kNotExchange},
        {"kdf not an object", edited([](Json& j) { j["kdf"] = "argon2id"; }), kNotExchange},
        {"extra members", edited([](Json& j) { j["x"] = 1; j["kdf"]["y"] = {1}; }), ""},
        {"m of 2,000,000", edited([](Json& j) { j["kdf"]["m"] = 2000000; }), kWrongPassphrase},
        {"p of 8", edited([](Json& j) { j["kdf"]["p"] = 8; }), kWrongPassphrase},
        {"salt of 15 bytes", edited([&](Json& j) { j["kdf"]["salt"] = salt15; }), kWrongPassphrase},
        {"nonce not Base64", edited([](Json& j) { j["nonce"] = "AAAA!AAAAAAAAAAA"; }), kWrongPassphrase},
        {"over-long salt text", edited([](Json& j) { j["kdf"]["salt"] = std::string(4000, 'A'); }),
         kWrongPassphrase},
        {"version twice", "{\"version\":1," + file.substr(1), kNotExchange},
        {"salt twice in kdf",
         edited([](Json&) {}).replace(edited([](Json&) {}).find("\"salt\""), 0, "\"salt\":\"x\","), kNotExchange},
        {"truncated", file.substr(0, file.size() / 2), kNotExchange},
        {"text after the brace", file + " x", kNotExchange},
        {"white space after the brace", file + " \t\r\n", ""},
        // The envelope's own JSON reading: strict, any layout, escapes decoded.
        {"members reordered, escaped texts",
         R"({"data":")" + Json::parse(file)["data"].get<std::string>() + R"(","nonce":")" +
             Json::parse(file)["nonce"].get<std::string>() + R"(","x":[{"y":[null,true,-1.5e3]}],)" +
             R"("kdf":{"salt":")" + Json::parse(file)["kdf"]["salt"].get<std::string>() +
             R"(","p":1,"t":1,"m":64,"alg":"argon\u0032id"},"version":1,"format":"talvero\u002dechange"})",
         ""},
        {"trailing comma", file.substr(0, file.rfind('}')) + ",}", kNotExchange},
        {"leading zero", edited([](Json&) {}).replace(edited([](Json&) {}).find("\"version\":1"), 11, "\"version\":01"),
         kNotExchange},
        {"raw line feed in a text", edited([](Json& j) { j["x"] = "a"; }).replace(
                                        edited([](Json& j) { j["x"] = "a"; }).find("\"a\""), 3, "\"a\nb\""),
         kNotExchange},
        {"lone surrogate escape", "{\"x\":\"\\ud800\"," + file.substr(1), kNotExchange},
        {"invalid UTF-8 in an unknown member", "{\"x\":\"\xff\"," + file.substr(1), kNotExchange},
        {"nested too deep", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "," + file.substr(1),
         kNotExchange},
        {"nested within the limit", "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "," + file.substr(1),
         ""},
        {"empty", "", kNotExchange},
    };
    for (const Case& c : cases) {
        auto r = read(c.bytes, kPass);
        if (c.expected.empty())
            EXPECT_TRUE(r.ok()) << c.what;
        else
            expect_refused(r, c.expected, c.what);
    }
}

TEST(ExchangeRead, SizeCheckedBeforeParsing) {
    std::string file = seal(serialise(sample()).value(), kPass);
    // Spaces after the brace are accepted, so padding brings a valid file to exactly the limit and
    // it still opens. The byte added next is the only difference.
    file.resize(kMaxFileSize, ' ');
    EXPECT_TRUE(read(file, kPass).ok());
    file.push_back(' ');
    expect_refused(read(file, kPass), kTooLarge, "one byte over");
}

TEST(ExchangeRead, UnreadableContent) {
    // These are sealed with the right passphrase and decrypt normally, so the refusal can only
    // come from the plaintext: a repeated member, a patient that is not an object, a text that is
    // not JSON, an array at the top.
    const char* contents[] = {
        R"({"patients":[],"patients":[]})",
        R"({"patients":["p1"]})",
        "not json",
        "[]",
    };
    for (const char* c : contents)
        expect_refused(read(seal(c, kPass), kPass), kUnreadableContent, c);
    // An empty object is enough: no member of the content is required.
    EXPECT_TRUE(read(seal("{}", kPass), kPass).ok());
}
