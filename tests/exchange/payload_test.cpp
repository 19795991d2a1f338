// The decrypted content of an exchange file: its compact form, its reading
// rules, the text-member rule and the consultation order.
#include "exchange/payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zuvi;
using namespace zuvi::exchange;

namespace {

// Puts the exchange content through both directions: payloads built in memory are written with
// serialise and compared as exact text, while raw texts go to parse_payload and are judged by
// their result or error. Parsed elements stay loose Json objects, so read_text is tested as the
// way to take a usable string out of one. The last tests fix the numbering of patient references
// and the order that sort_consultations gives a list in place.
Json obj(std::string_view text) { return Json::parse(text); }

}  // namespace

TEST(PayloadSerialise, CompactFixedOrderSortedMembersUtf8) {
    Payload p;
    p.source = "talvero-zuvi";
    p.exported_at = "2026-03-04";
    // The accents come in two forms, è as one code point and é as e followed by U+0301. The
    // expected bytes keep both, so serialise writes raw UTF-8 without normalising.
    p.patients = {obj(R"({"ref":"p1","last_name":"Lef\u00e8vre","first_name":"Ze\u0301lie","weight_kg":"70","city":"Lyon"})")};
    p.consultations = {obj(R"({"status":"final","patient_ref":"p1","consultation_date":"2026-01-02","reason":"Dos"})")};
    p.contacts = {obj(R"({"last_name":"Martin","address":"1 rue A\n69003 Lyon"})")};
    // Only the members inside elements are sorted. The top level keeps its own order, with
    // "source" ahead of "billing_profile", and still writes a missing profile as null and empty
    // lists as [].
    EXPECT_EQ(serialise(p).value(),
              "{\"source\":\"talvero-zuvi\",\"exported_at\":\"2026-03-04\",\"billing_profile\":null,"
              "\"patients\":[{\"city\":\"Lyon\",\"first_name\":\"Ze\xcc\x81lie\",\"last_name\":\"Lef\xc3\xa8vre\","
              "\"ref\":\"p1\",\"weight_kg\":\"70\"}],\"invoices\":[],\"templates\":[],"
              "\"consultations\":[{\"consultation_date\":\"2026-01-02\",\"patient_ref\":\"p1\",\"reason\":\"Dos\","
              "\"status\":\"final\"}],"
              "\"contacts\":[{\"address\":\"1 rue A\\n69003 Lyon\",\"last_name\":\"Martin\"}]}");

    p.billing_profile = obj(R"({"title":"","practitioner_name":"Anne"})");
    p.invoices = {obj(R"({"number":"2026-000001","amount_cents":6000})")};
    auto text = serialise(p).value();
    // An empty string is kept as a value: "title" is written as "" and not dropped.
    EXPECT_NE(text.find("\"billing_profile\":{\"practitioner_name\":\"Anne\",\"title\":\"\"}"), std::string::npos);
    EXPECT_NE(text.find("\"invoices\":[{\"amount_cents\":6000,\"number\":\"2026-000001\"}]"), std::string::npos);
    // What is written reads back to the same content (members then stand sorted).
    EXPECT_EQ(serialise(parse_payload(text).value()).value(), text);
}

TEST(PayloadSerialise, InvalidUtf8IsAnInternalError) {
    Payload p;
    // The byte 0xff occurs in no valid UTF-8 text. Building the Json value accepts it, so the
    // failure shows up only when serialise writes it out.
    p.patients = {Json{{"last_name", std::string("\xff")}}};
    auto r = serialise(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    EXPECT_EQ(r.error().text, "export illisible");
}

TEST(PayloadParse, ReadingRules) {
    struct Case {
        const char* text;
        bool readable;
    };
    // Unknown members are ignored and absent ones are allowed, but a known member must have its
    // type. Null is accepted for the profile and refused for "exported_at". A repeated top-level
    // member is refused even when both values are equal.
    const Case cases[] = {
        {"{}", true},
        {R"({"unknown":[1,2],"source":"x"})", true},
        {R"({"billing_profile":null})", true},
        {R"({"patients":[{}],"invoices":[],"templates":[],"consultations":[],"contacts":[]})", true},
        {R"({"patients":["p1"]})", false},
        {R"({"patients":{}})", false},
        {R"({"contacts":[{},1]})", false},
        {R"({"source":1})", false},
        {R"({"exported_at":null})", false},
        {R"({"billing_profile":[]})", false},
        {R"({"billing_profile":"x"})", false},
        {R"({"patients":[],"patients":[]})", false},
        {R"({"source":"a","source":"a"})", false},
        {"[]", false},
        {"{", false},
        {"{} x", false},
    };
    for (const Case& c : cases) {
        auto r = parse_payload(c.text);
        EXPECT_EQ(r.ok(), c.readable) << c.text;
        if (!r.ok()) {
            EXPECT_EQ(r.error().kind, DomainError::Kind::Invalid) << c.text;
            // The same text answers for broken syntax, wrong types and repeated members alike, so
            // it cannot tell which rule failed.
            EXPECT_EQ(r.error().text, "Le contenu de ce fichier est illisible.") << c.text;
        }
    }
}

TEST(PayloadParse, NestingBoundedAndElementNamesRepeatedKeepTheLast) {
    auto nested = [](int levels) {
        return R"({"patients":[{"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}]}";
    };
    EXPECT_TRUE(parse_payload(nested(120)).ok());  // 123 levels with the payload, its list and the element
    // Here the depth is 133, so the deepest accepted nesting lies somewhere from 123 to 132
    // levels.
    EXPECT_FALSE(parse_payload(nested(130)).ok());
    // Repetition is tolerated inside an element, unlike at the top level, and the last value wins.
    auto r = parse_payload(R"({"patients":[{"last_name":"A","last_name":"B"}]})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().patients[0]["last_name"], "B");
}

TEST(PayloadParse, DefaultsAndElementValues) {
    auto empty = parse_payload("{}").value();
    EXPECT_EQ(empty, Payload{});

    auto p = parse_payload(
                 R"({"source":"s","billing_profile":{"city":"Lyon"},)"
                 R"("patients":[{"ref":"p1","ref":"p2","weight_kg":70}]})")
                 .value();
    EXPECT_EQ(p.source, "s");
    // Stops the test here if the profile is absent, since the next line dereferences the optional.
    ASSERT_TRUE(p.billing_profile.has_value());
    EXPECT_EQ((*p.billing_profile)["city"], "Lyon");
    ASSERT_EQ(p.patients.size(), 1u);
    // Inside an element the later value replaces the earlier.
    EXPECT_EQ(read_text(p.patients[0], "ref"), "p2");
    // The number 70 parses without complaint but is not turned into text. Member types inside an
    // element matter only when read_text asks for them.
    EXPECT_EQ(read_text(p.patients[0], "weight_kg"), std::nullopt);
}

TEST(ReadText, OnlyNonBlankStringsCount) {
    const Json e = obj(R"({"a":"  x ","b":"","c":"   ","d":null,"e":3,"f":true,"g":[],"h":{},)"
                       R"("i":"\u00a0\u2003\t\n","j":"\u00a0y"})");
    struct Case {
        const char* member;
        std::optional<std::string> expected;
    };
    // A string that counts is returned untouched: "a" keeps its outer spaces and "j" its leading
    // no-break space. Blankness is only a test, not a trim.
    const Case cases[] = {
        {"a", "  x "}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt},
        {"e", std::nullopt}, {"f", std::nullopt}, {"g", std::nullopt}, {"h", std::nullopt},
        {"i", std::nullopt},  // Unicode white space only
        {"j", "\xc2\xa0y"},   {"missing", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text(e, c.member), c.expected) << c.member;
}

TEST(PatientRef, DecimalWithoutLeadingZeros) {
    // The argument is a position counted from zero, and the reference counts from one.
    EXPECT_EQ(patient_ref(0), "p1");
    EXPECT_EQ(patient_ref(9), "p10");
    EXPECT_EQ(patient_ref(11), "p12");
}

TEST(SortConsultations, ByRefLengthThenRefThenDateStable) {
    // "n" records each entry's starting position, so the result can be checked as a list of
    // numbers.
    std::vector<Json> list = {
        obj(R"({"patient_ref":"p10","consultation_date":"2025-01-01","n":1})"),
        obj(R"({"patient_ref":"p2","consultation_date":"2026-01-01","n":2})"),
        obj(R"({"patient_ref":"p2","consultation_date":"2025-06-01","n":3})"),
        obj(R"({"patient_ref":"p2","consultation_date":"2026-01-01","n":4})"),
        obj(R"({"patient_ref":"p1","consultation_date":"2027-01-01","n":5})"),
        obj(R"({"patient_ref":7,"consultation_date":"2024-01-01","n":6})"),
        obj(R"({"patient_ref":"p3","n":7})"),
    };
    sort_consultations(list);
    std::vector<int> order;
    for (const Json& c : list) order.push_back(c["n"].get<int>());
    // The reference 7 is not a string and sorts first. Then p1, p2 and p3 precede the longer p10,
    // which plain text order would put right after p1. Within p2 the 2025 date leads, and entries
    // 2 and 4, equal on both keys, keep their input order.
    EXPECT_EQ(order, (std::vector<int>{6, 5, 3, 2, 4, 7, 1}));
}
