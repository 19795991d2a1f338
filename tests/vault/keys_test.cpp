// Key derivation, wrapping, the recovery key and the code policy.
#include "vault/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zuvi;
using namespace zuvi::keys;

namespace {

// Spaces and line breaks are dropped so that vectors can be written in groups as published. Bad
// digits are recorded as a failure and give an empty vector, so the optional is never read while
// empty.
std::vector<std::uint8_t> hex(std::string_view s) {
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != '\n') digits.push_back(c);
    auto v = from_hex(digits);
    EXPECT_TRUE(v.has_value()) << s;
    return v.value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> repeat(std::uint8_t b, std::size_t n) { return std::vector<std::uint8_t>(n, b); }

Salt counting_salt() {
    Salt s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
    return s;
}

// The bytes run from 0x00 upwards, so each position has its own value and a swapped or dropped
// byte shows in the formatted key.
RecoverySecret counting_secret() {
    RecoverySecret s;
    for (std::size_t i = 0; i < s.size(); ++i) s.data()[i] = static_cast<std::uint8_t>(i);
    return s;
}

Key key_of(std::uint8_t fill) {
    Key k;
    std::fill(k.data(), k.data() + k.size(), fill);
    return k;
}

std::string hex_of(const Key& k) { return to_hex(k.span()); }

// In the order memory in KiB, passes, lanes. These cheap settings serve the tests that compare
// derived keys with one another; the tests against known answers state their own.
constexpr KdfParams kSmall{64, 1, 1};

}  // namespace

// ---- Argon2id ---------------------------------------------------------------

TEST(Argon2id, Rfc9106VectorWithSecretAndAssociatedData) {
    // RFC 9106, section 5.3: Argon2id v0x13, m = 32 KiB, t = 3, p = 4.
    const auto pwd = repeat(0x01, 32);
    const auto salt = repeat(0x02, 16);
    // The four inputs have different fill bytes, and the secret and associated data different
    // lengths, so passing two of them in the wrong order cannot give the expected tag.
    const auto secret = repeat(0x03, 8);
    const auto ad = repeat(0x04, 12);
    // The size of the buffer is itself an input: Argon2 hashes the tag length, so another size
    // would give other bytes and not just a shorter result.
    std::vector<std::uint8_t> out(32);
    // 32 KiB is the least Argon2 allows for 4 lanes, at 8 KiB a lane.
    ASSERT_TRUE(argon2id_raw(pwd, salt, secret, ad, KdfParams{32, 3, 4}, out));
    EXPECT_EQ(out,
              hex("0d 64 0d f5 8d 78 76 6c 08 c0 37 a3 4a 8b 53 c9 d0 1e f0 45 2d 75 b6 5e b5 25 20 e9 6b 01 e6 59"));
}

TEST(Argon2id, ReferenceImplementationVector) {
    // The reference implementation's own test: "password" / "somesalt", t = 2, m = 2^16 KiB, p = 1.
    const std::string pwd = "password";
    const std::string salt = "somesalt";
    std::vector<std::uint8_t> out(32);
    // The two empty spans stand for no secret and no associated data. The 8-byte salt is the
    // shortest Argon2 accepts.
    ASSERT_TRUE(argon2id_raw({reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size()},
                             {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, {}, {},
                             KdfParams{65536, 2, 1}, out));
    EXPECT_EQ(to_hex(out), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

// Expected keys computed independently with Debian's python3-argon2:
//   hash_secret_raw(nfc(code).encode(), bytes(range(16)), time_cost=t, memory_cost=m,
//                   parallelism=p, hash_len=32, type=Type.ID, version=19)
TEST(DeriveKey, KnownAnswers) {
    // The accented letters are written as single code points, so the text is already in NFC and
    // equals what nfc(code) gives in the independent computation.
    const std::string code = "Caf\u00e9-Lumi\u00e8re 42";
    struct Case {
        KdfParams params;
        const char* expected;
    } cases[] = {
        {{64, 2, 1}, "c13b7e434bf80c86bfb9dd2fd9b4906803f7cfa43be2c867cdfd5e9279fc2f31"},
        {{32, 1, 4}, "9efa6b2593cd9ba020c4dbc57f0a49217d12c22a6ff4cb4efdeacdb9b405bc2d"},
    };
    for (const auto& c : cases) {
        const auto k = derive_key(code, counting_salt(), c.params);
        // An assertion and not an expectation, because the next line reads the optional.
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(hex_of(*k), c.expected) << c.params.m_kib << "/" << c.params.t << "/" << c.params.p;
    }
}

TEST(DeriveKey, DefaultParametersKnownAnswer) {
    const KdfParams defaults;  // 65536 KiB, 4 passes, 1 lane
    // The numbers are checked before the key so that a changed default is named here instead of
    // showing only as a wrong key. Keys derived with other parameters would not match, even for
    // the same code.
    ASSERT_EQ(defaults.m_kib, 65536u);
    ASSERT_EQ(defaults.t, 4u);
    ASSERT_EQ(defaults.p, 1u);
    const auto k = derive_key("Caf\u00e9-Lumi\u00e8re 42", counting_salt(), defaults);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(hex_of(*k), "6a36c689a9d48a68929ce0634c59e2dcabfbea69e01f2a6722756e065e91856f");
}

TEST(DeriveKey, NormalisesToNfcAndNothingElse) {
    // The first two spell the same text: é as one code point, or e followed by the combining
    // accent U+0301. The last two differ by a trailing space and by case, which must still count,
    // so the code is neither trimmed nor folded.
    const auto precomposed = derive_key("Caf\u00e9-Lumi\u00e8re 42", counting_salt(), kSmall);
    const auto decomposed = derive_key("Cafe\u0301-Lumie\u0300re 42", counting_salt(), kSmall);
    const auto trailing_space = derive_key("Caf\u00e9-Lumi\u00e8re 42 ", counting_salt(), kSmall);
    const auto upper_case = derive_key("CAF\u00c9-LUMI\u00c8RE 42", counting_salt(), kSmall);
    ASSERT_TRUE(precomposed && decomposed && trailing_space && upper_case);
    EXPECT_EQ(hex_of(*precomposed), hex_of(*decomposed));
    EXPECT_NE(hex_of(*precomposed), hex_of(*trailing_space));
    EXPECT_NE(hex_of(*precomposed), hex_of(*upper_case));
}

TEST(DeriveKey, NormalisationThatGrowsOrShrinksTheText) {
    // Each code and its NFC form, written out, derive the same key.
    const std::pair<const char*, const char*> pairs[] = {
        {"\u0958\u0958\u0958-code", "\u0915\u093c\u0915\u093c\u0915\u093c-code"},  // composition exclusions grow
        {"\u212b\u212b-Angstrom", "\u00c5\u00c5-Angstrom"},
        {"\u1100\u1161\u11a8-hangul", "\uac01-hangul"},
        {"\U0001d15e-musique", "\U0001d157\U0001d165-musique"},
        {"o\u0308\u0304-long", "\u022b-long"},
    };
    // Length in UTF-8 changes both ways. Three U+0958 take 9 bytes and become 18, and U+1D15E goes
    // from 4 to 8, while the three Hangul parts go from 9 bytes to 3. A buffer sized from the
    // input alone would be too small for the first kind.
    for (const auto& [input, nfc] : pairs) {
        const auto a = derive_key(input, counting_salt(), kSmall);
        // The second text is already normalised, so this also shows that normalising it again
        // changes nothing.
        const auto b = derive_key(nfc, counting_salt(), kSmall);
        ASSERT_TRUE(a && b) << nfc;
        EXPECT_EQ(hex_of(*a), hex_of(*b)) << nfc;
    }
}

TEST(DeriveKey, SameInputsSameKeyOtherSaltOtherKey) {
    Salt other = counting_salt();
    // A single bit of the last salt byte, 0x0f to 0x0e, is enough for another key, which also
    // shows that the salt is read to its end.
    other[15] ^= 1;
    const auto a = derive_key("Bleu-Cobalt-42", counting_salt(), kSmall);
    const auto b = derive_key("Bleu-Cobalt-42", counting_salt(), kSmall);
    const auto c = derive_key("Bleu-Cobalt-42", other, kSmall);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(hex_of(*a), hex_of(*b));
    EXPECT_NE(hex_of(*a), hex_of(*c));
}

// The table tries both sides of each limit: at least 8 KiB per lane, so 32 passes and 31 fails
// with 4 lanes; 1 to 10 passes; at most 1048576 KiB, which is 1 GiB. {40, 1, 5} has its 8 KiB per
// lane and is still refused, so five lanes are too many in themselves.
TEST(DeriveKey, ParameterBounds) {
    struct Case {
        KdfParams p;
        bool accepted;
    } cases[] = {
        {{8, 1, 1}, true},     {{7, 1, 1}, false},      {{8, 0, 1}, false},       {{8, 10, 1}, true},
        {{8, 11, 1}, false},   {{8, 1, 0}, false},      {{40, 1, 5}, false},      {{32, 1, 4}, true},
        {{31, 1, 4}, false},   {{1048576, 4, 1}, true}, {{1048577, 4, 1}, false}, {{0xffffffffu, 1, 1}, false},
        {{65536, 4, 1}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kdf_params_in_bounds(c.p), c.accepted) << c.p.m_kib << "/" << c.p.t << "/" << c.p.p;
        // Refused parameters fail at once, before any work.
        if (!c.accepted) {
            // Without the early refusal, the largest cases would ask for more than 1 GiB of
            // memory.
            EXPECT_FALSE(derive_key("Bleu-Cobalt-42", counting_salt(), c.p).has_value());
        }
    }
    // The cheap accepted ones really derive.
    EXPECT_TRUE(derive_key("Bleu-Cobalt-42", counting_salt(), {8, 1, 1}).has_value());
    // Four lanes at the exact minimum of 32 KiB: the bounds accept it, and Argon2 must too.
    EXPECT_TRUE(derive_key("Bleu-Cobalt-42", counting_salt(), {32, 1, 4}).has_value());
}

// ---- AES-256-GCM ------------------------------------------------------------

TEST(Aes256Gcm, PublishedGcmVectors) {
    // McGrew & Viega, "The Galois/Counter Mode of Operation", test cases 13 to 16 (256-bit keys, 96-bit IV).
    struct Case {
        const char* name;
        const char* key;
        const char* iv;
        const char* aad;
        const char* pt;
        const char* ct;
        // The vectors give ciphertext and tag apart, while the sealed buffer holds them joined,
        // ciphertext first.
        const char* tag;
    } cases[] = {
        {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = hex(c.key);
        const auto iv = hex(c.iv);
        const auto aad = hex(c.aad);
        const auto pt = hex(c.pt);
        // The caller provides the room: the plaintext's length plus the tag. In case 13 the
        // plaintext is empty and the result is the 16-byte tag alone.
        std::vector<std::uint8_t> sealed(pt.size() + kTagSize);
        // A span of fixed size does not check the vector behind it, so the table must give 64 hex
        // digits for the key and 24 for the IV.
        const std::span<const std::uint8_t, 32> k(key.data(), 32);
        const std::span<const std::uint8_t, 12> n(iv.data(), 12);
        aes256gcm_seal(k, n, pt, sealed, aad);
        EXPECT_EQ(to_hex(sealed), std::string(c.ct) + c.tag);

        std::vector<std::uint8_t> opened(pt.size());
        ASSERT_TRUE(aes256gcm_open(k, n, sealed, opened, aad));
        EXPECT_EQ(opened, pt);

        // One flipped bit in the tag's last byte: in case 13, 8b becomes 0b.
        sealed.back() ^= 0x80;
        // The buffer still holds the plaintext just opened, which in case 14 is all zeros. Filling
        // it with 0xaa makes sure that the zeros expected below were written by the refused open
        // and were not there already.
        if (!opened.empty()) std::fill(opened.begin(), opened.end(), 0xaa);
        EXPECT_FALSE(aes256gcm_open(k, n, sealed, opened, aad));
        // A refused open leaves no plaintext behind.
        EXPECT_EQ(opened, std::vector<std::uint8_t>(pt.size(), 0));
    }
}

// ---- HKDF-SHA256 ------------------------------------------------------------

TEST(HkdfSha256, Rfc5869Vectors) {
    // 42 bytes is the published output length. It exceeds the 32 bytes of one SHA-256 result, so
    // the expansion has to run a second round and cut it short.
    std::vector<std::uint8_t> out(42);
    // Test case 1.
    hkdf_sha256(repeat(0x0b, 22), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), out);
    EXPECT_EQ(to_hex(out), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: no salt and no info, as the recovery wrap key is made.
    hkdf_sha256(repeat(0x0b, 22), {}, {}, out);
    EXPECT_EQ(to_hex(out), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// ---- wrapping -----------------------------------------------------------------

TEST(WrapKey, RoundTripAndFreshNonces) {
    const Key key = key_of(0x5a);
    const Key kek = key_of(0x17);
    const Wrap a = wrap_key(key, kek);
    const Wrap b = wrap_key(key, kek);
    // The same key under the same wrapping key must still give two different wraps, as each takes
    // a new nonce. Repeating a nonce under one key would break GCM's protection.
    EXPECT_NE(a, b);
    for (const Wrap& w : {a, b}) {
        auto back = unwrap_key(w, kek);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(hex_of(*back), hex_of(key));
    }
}

TEST(WrapKey, MalformedAndWrongKey) {
    const Key key = key_of(0x5a);
    const Key kek = key_of(0x17);
    const Wrap w = wrap_key(key, kek);
    // Copied into a vector so that its length can be changed below.
    std::vector<std::uint8_t> bytes(w.begin(), w.end());

    std::vector<std::uint8_t> short_wrap(bytes.begin(), bytes.end() - 1);
    std::vector<std::uint8_t> long_wrap = bytes;
    long_wrap.push_back(0);
    // Length is judged before any decryption: one byte short, one byte long and empty are all
    // Malformed, never WrongKey.
    EXPECT_EQ(unwrap_key(short_wrap, kek).error(), UnwrapError::Malformed);
    EXPECT_EQ(unwrap_key(long_wrap, kek).error(), UnwrapError::Malformed);
    EXPECT_EQ(unwrap_key(std::vector<std::uint8_t>{}, kek).error(), UnwrapError::Malformed);

    // The length is right here, so only the authentication fails. GCM cannot tell a wrong key from
    // altered bytes, which is why the loop below expects the same error.
    EXPECT_EQ(unwrap_key(bytes, key_of(0x18)).error(), UnwrapError::WrongKey);

    // One bit changed anywhere: nonce, ciphertext or tag.
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        // A new copy on each turn, so that exactly one bit differs from the good wrap.
        auto altered = bytes;
        // Bit 13, for example, is in byte 1 with the mask 1 << 5, or 0x20.
        altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        auto r = unwrap_key(altered, kek);
        ASSERT_FALSE(r.ok()) << "bit " << bit;
        EXPECT_EQ(r.error(), UnwrapError::WrongKey) << "bit " << bit;
    }
}

// ---- recovery key -----------------------------------------------------------

TEST(RecoveryKey, FormatIsTenGroupsOfFourUpperCaseDigits) {
    // The secret's 20 bytes give 40 digits, ten groups of four. Bytes such as 0x0A show both the
    // leading zero and the upper case.
    EXPECT_EQ(format_recovery_key(counting_secret()), "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-1213");

    RecoverySecret random;
    random_bytes(random.span());
    const std::string text = format_recovery_key(random);
    // 40 digits and the 9 hyphens between ten groups.
    ASSERT_EQ(text.size(), 49u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Hyphens stand at 4, 9 and so on up to 44. The last index, 48, leaves 3 when divided by
        // 5, so the text ends on a digit.
        if (i % 5 == 4)
            EXPECT_EQ(text[i], '-') << text;
        else
            EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F')) << text;
    }
    auto back = parse_recovery_key(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(to_hex(back->span()), to_hex(random.span()));
}

TEST(RecoveryKey, TolerantReading) {
    const std::string expected = to_hex(counting_secret().span());
    // Each entry must read as the same 20 bytes. Separators may be missing, doubled or replaced by
    // white space, and look-alike letters count as digits: lOiL reads as 1011.
    const char* accepted[] = {
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-1213",
        "0001-0203-0405-0607-0809-0a0b-0c0d-0e0f-1011-1213",   // lower case
        "000102030405060708090A0B0C0D0E0F10111213",            // no hyphens
        "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213",   // spaces
        "0001-0203-0405-0607-0809\n0A0B-0C0D-0E0F-1011-1213",  // line break
        "  0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-1213\t",
        "OOO1-O2O3-O4O5-O6O7-O8O9-OAOB-OCOD-OEOF-1O11-1213",            // O for zero
        "ooo1-o2o3-o4o5-o6o7-o8o9-oaob-ocod-oeof-lOiL-1213",            // o, l, i too
        "0001\u00a00203\u20030405-0607-0809-0A0B-0C0D-0E0F-1011-1213",  // Unicode spaces
        "0001--0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-1213",
    };
    for (const char* t : accepted) {
        auto s = parse_recovery_key(t);
        ASSERT_TRUE(s.has_value()) << t;
        EXPECT_EQ(to_hex(s->span()), expected) << t;
    }
    const char* refused[] = {
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-121",     // one digit missing
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-12130",   // one digit too many
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-121300",  // one byte too many
        "0001_0203_0405_0607_0809_0A0B_0C0D_0E0F_1011_1213",    // underscore separator
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-12G3",    // letter outside A-F
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-12Z3",
        "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-12\uff113",  // full-width digit
        "",
    };
    for (const char* t : refused) EXPECT_FALSE(parse_recovery_key(t).has_value()) << t;
}

TEST(RecoveryKey, WrapKeyIsFixedForTheSecret) {
    // HKDF-SHA256, no salt, info = the label; computed independently with python3-cryptography.
    EXPECT_EQ(kRecoveryLabel.size(), 24u);
    // A fixed answer guards the label and the derivation together: if either changed, keys already
    // wrapped under a recovery key could no longer be unwrapped.
    EXPECT_EQ(hex_of(recovery_wrap_key(counting_secret())),
              "054227532002d06bd47c1645ae3142429f6003540247364eefead27a6370b791");
    RecoverySecret other = counting_secret();
    // Only the first byte changes, from 0x00 to 0xff.
    other.data()[0] = 0xff;
    EXPECT_NE(hex_of(recovery_wrap_key(other)), hex_of(recovery_wrap_key(counting_secret())));
}

// ---- key buffers --------------------------------------------------------------

TEST(SecretBytes, MovingOrHandingOverWipesTheSource) {
    Key a = key_of(0x42);
    Key b = std::move(a);
    // Reading a moved-from key is sound here because the move leaves it full of zeros: 32 bytes,
    // so 64 digits. A move that merely copied would leave a second copy of the key in memory.
    EXPECT_EQ(hex_of(a), std::string(64, '0'));  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(hex_of(b), "4242424242424242424242424242424242424242424242424242424242424242");

    Key c;
    // Assignment is separate code from the move constructor above, so its wiping is tested on its
    // own.
    c = std::move(b);
    EXPECT_EQ(hex_of(b), std::string(64, '0'));  // NOLINT(bugprone-use-after-move)

    std::array<std::uint8_t, 32> session{};
    // The key goes into a plain array, which does not wipe itself; from here on only the source is
    // known to be cleared.
    c.move_into(session);
    EXPECT_EQ(hex_of(c), std::string(64, '0'));
    // The first and the last byte together show that the copy covers the whole array.
    EXPECT_EQ(session[0], 0x42);
    EXPECT_EQ(session[31], 0x42);

    // At 37 characters the text is too long for the usual small-string buffer, so its content is
    // on the heap.
    std::string text = "un code secret assez long pour le tas";
    wipe(text);
    EXPECT_TRUE(text.empty());
}

// ---- code policy --------------------------------------------------------------

TEST(CodePolicy, Rules) {
    using W = CodeWeakness;
    struct Case {
        const char* code;
        // No value means that the code is accepted.
        std::optional<W> expected;
    } cases[] = {
        {"abcdef7", W::TooShort},
        {"\u00e9\u00e8\u00ea\u00eb\u00e0\u00e9\u00e8\u00ea", std::nullopt},  // 8 accented letters, 5 distinct
        {"aaaaaaaa", W::TooRepetitive},
        {"abababab", W::TooRepetitive},
        {"abcdabcdabcdabcdabcd", W::TooRepetitive},
        {"abcdeaaa", std::nullopt},
        {"PassWord", W::TooCommon},
        {"MOTDEPASSE123", W::TooCommon},
        {"AzertyUiop", W::TooCommon},
        {"password!", std::nullopt},
        {"motdepasse1234", std::nullopt},
        {"12345678", W::TooCommon},
        {"00000000", W::TooRepetitive},
        {" abc    ", W::TooRepetitive},  // the space is one of only 4 characters
        {" abcde  ", std::nullopt},
        {"abc", W::TooShort},
    };
    // Length counts characters, not bytes: the eight accented letters take 16 bytes. Fewer than
    // five distinct characters is too repetitive, so abcd repeated fails and abcdeaaa passes.
    // Common codes are matched whole and without regard to case: PassWord is refused, password! is
    // not. Length comes first, as abc has only three distinct characters and is still reported as
    // too short.
    for (const auto& c : cases) EXPECT_EQ(check_code_strength(c.code), c.expected) << c.code;
    // The 8 in this message must agree with the limit tested above, where seven characters are
    // refused and eight can pass.
    EXPECT_EQ(weakness_message(W::TooShort), "Le code doit comporter au moins 8 caractères.");
}
