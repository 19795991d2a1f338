/*
 * Walks UTF-8 text code point by code point and runs ICU's case mapping, normalisation and folding
 * over it. Counting, cutting, trimming and the conversion to UTF-32 share one decoder, next, which
 * moves the caller's index past each code point, so they agree on where a character ends even in
 * ill-formed input. The mapping functions convert the whole text to ICU's UTF-16 string and back
 * instead. No function keeps state between calls.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zuvi::text {

namespace {
// Decodes one code point at i; invalid sequences give U+FFFD and advance one byte.
char32_t next(std::string_view s, std::size_t& i) {
    // The caller must pass i below s.size(), as the loops here check before each call.
    UChar32 c = 0;
    int32_t idx = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    if (c < 0) {
        // idx may have run over several bytes of a broken sequence, so it is dropped and i moves
        // by one: E2 82 41 decodes as U+FFFD, U+FFFD, "A".
        i += 1;
        return 0xFFFD;
    }
    i = static_cast<std::size_t>(idx);
    return static_cast<char32_t>(c);
}
}  // namespace

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        next(s, i);
        ++n;
    }
    return n;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and push_back
    // never reallocates.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        uint8_t buf[4];
        int32_t len = 0;
        UBool error = false;
        // Surrogates and values above U+10FFFF have no UTF-8 form and set error: 0xD800 comes out
        // as U+FFFD.
        U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
        if (error) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c = 0;
        int32_t idx = static_cast<int32_t>(i);
        // Decodes without next, whose U+FFFD for a bad byte could not be told from a U+FFFD
        // properly encoded in the text.
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
        if (c < 0) return false;
        i = static_cast<std::size_t>(idx);
    }
    return true;
}

std::string to_lower(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result independent of the machine's language; Turkish rules would
    // turn "I" into a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string nfc(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // Without the normaliser n must not be used; the text goes back unchanged.
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString r = n->normalize(u, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    r.toUTF8String(out);
    return out;
}

std::string fold(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // Most texts are NFC already; the quick check spares the copy.
    const auto composed = [&] {
        // isNormalized can itself fail, hence the second test. Both runs share status, so after a
        // failure the text is still folded, only not composed.
        if (U_FAILURE(status) || n->isNormalized(u, status) || U_FAILURE(status)) return;
        icu::UnicodeString r = n->normalize(u, status);
        if (U_SUCCESS(status)) u = std::move(r);
    };
    composed();
    u.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can take a character apart: U+0390 folds to U+03B9 U+0308 U+0301, which this second
    // pass composes again.
    composed();
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Decoding moves j, so i still points at the first character to keep when the loop breaks.
        std::size_t j = i;
        if (!is_white_space(next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string trim(std::string_view s) {
    s = trim_start(s);
    // A last byte below 0x80 is a code point of its own, ill-formed text
    // before it or not: when it is no white space nothing is cut, and a
    // long note is not walked through.
    if (!s.empty()) {
        const auto last = static_cast<unsigned char>(s.back());
        if (last < 0x80 && !is_white_space(last)) return std::string(s);
    }
    // Walk forward, remembering the end of the last non-white code point.
    std::size_t end = 0;
    // For "a b " end becomes 1 after "a" and 3 after "b", and the last space leaves it there. An
    // all-white text is already empty here and gives "".
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = next(s, i);
        if (!is_white_space(c)) end = i;
    }
    return std::string(s.substr(0, end));
}

std::string_view first_code_points(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max && i < s.size(); ++n) next(s, i);
    return s.substr(0, i);
}

std::string to_upper(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string ending_sentence(std::string_view message) {
    std::string out(message);
    const bool ended = message.ends_with('.') || message.ends_with('!') || message.ends_with('?') ||
                       message.ends_with("\u2026");
    // An empty message ends no sentence either and becomes ".".
    if (!ended) out += '.';
    return out;
}

}  // namespace zuvi::text
