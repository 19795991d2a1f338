// From stored records to payload elements: what each writer keeps or leaves
// out, the references and the order of consultations.
#include "exchange/export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zuvi;
using namespace zuvi::exchange;

namespace {

// Fills in only the id and the last name. The id serves to link notes and invoices to a ref, and a
// test that needs another field sets it on the result.
Patient patient(std::string id, std::string last) {
    Patient p;
    p.id = std::move(id);
    p.last_name = std::move(last);
    return p;
}

// The status starts as "draft", so an element that says "final" got it from the writer and not
// from the record. Mode "clinical" is the one that gets exported; a test that wants a note dropped
// changes it to "structured".
Consultation consultation(std::string patient_id, std::string date, std::string reason) {
    Consultation c;
    c.patient_id = std::move(patient_id);
    c.consultation_date = std::move(date);
    c.reason = std::move(reason);
    c.status = "draft";
    c.note_mode = "clinical";
    return c;
}

}  // namespace

TEST(PatientElement, NullFieldsLeftOutEmptyTextsKept) {
    Patient p = patient("id-1", "Ze\xcc\x81lie");
    p.first_name = "";
    p.weight_kg = "70";
    p.phone = "";
    p.created_at = "2026-01-01T00:00:00Z";
    const Json e = patient_element(p, "p3");
    EXPECT_EQ(e.dump(), Json::parse(R"({"ref":"p3","first_name":"","last_name":"Ze\u0301lie","phone":"",)"
                                    R"("weight_kg":"70"})").dump());
    // The birth date was not set and leaves no member, while the phone set to "" keeps one. The id
    // stays out because the ref takes its place.
    EXPECT_FALSE(e.contains("date_of_birth"));
    EXPECT_FALSE(e.contains("id"));
}

TEST(ConsultationElement, BlankTextsLeftOutStatusAlwaysFinal) {
    Consultation c = consultation("x", "2026-02-03", "   ");
    // The test for blankness does not trim what it keeps: this text goes out with its outer
    // spaces, whereas the reason made of three spaces and the empty advice both disappear.
    c.anamnesis_text = " douleur ";
    c.advice_given = "";
    c.reason_category = "dos";
    const Json e = consultation_element(c, "p1");
    EXPECT_EQ(e.dump(), R"({"patient_ref":"p1","consultation_date":"2026-02-03","anamnesis_text":" douleur ","status":"final"})");
}

TEST(ContactElement, ComposedAddress) {
    struct Case {
        std::optional<std::string> line, postal, city;
        const char* address;
    };
    // The street is joined to "postal city" by a comma, and the postal code to the city by a
    // space, each separator appearing only between two parts that hold text. So an empty street
    // with 69003 gives "69003" with no leading comma, and three blank parts give "". A line break
    // inside the street is kept.
    const Case cases[] = {
        {"12 rue des Lilas", "69003", "Lyon", "12 rue des Lilas, 69003 Lyon"},
        {std::nullopt, std::nullopt, "Lyon", "Lyon"},
        {"", "69003", std::nullopt, "69003"},
        {" ", " ", " ", ""},
        {"Bât. B\n3 place X", std::nullopt, "Lyon", "Bât. B\n3 place X, Lyon"},
    };
    for (const Case& k : cases) {
        Contact c;
        c.name = "Martin";
        c.address_line = k.line;
        c.postal_code = k.postal;
        c.city = k.city;
        EXPECT_EQ(contact_address(c), k.address);
        const Json e = contact_element(c);
        // When nothing is left to compose, the member is absent rather than empty. Wrapping the
        // pointer in std::string makes this a comparison of texts.
        EXPECT_EQ(e.contains("address"), std::string(k.address) != "");
        EXPECT_EQ(e["last_name"], "Martin");
    }
}

TEST(ProfileObject, FullNameAndEmptyProfile) {
    struct Case {
        std::optional<std::string> first, last;
        std::optional<std::string> expected;  // practitioner_name; nothing: null profile
    };
    const Case cases[] = {
        {"Anne", "Lefèvre", "Anne Lefèvre"},
        {"Anne", std::nullopt, "Anne"},
        {std::nullopt, "Lefèvre", "Lefèvre"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        BillingProfile bp;
        bp.practitioner_first_name = k.first;
        bp.practitioner_name = k.last;
        bp.job_title = "Ostéopathe";
        auto o = profile_object(bp);
        // In the last case job_title is the only field set, and it has no member of its own in the
        // file, so it is not enough to make a profile.
        if (!k.expected) {
            EXPECT_FALSE(o.has_value());
            continue;
        }
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ((*o)["practitioner_name"], *k.expected);
        EXPECT_FALSE(o->contains("practitioner_first_name"));
        EXPECT_FALSE(o->contains("job_title"));
    }
    EXPECT_FALSE(profile_object(std::nullopt).has_value());
    BillingProfile only_city;
    // An empty text still counts as a field here: one city set to "" makes an object, unlike a
    // profile with nothing set.
    only_city.city = "";
    EXPECT_EQ(profile_object(only_city)->dump(), R"({"city":""})");
}

TEST(BuildPayload, ReferencesLinksAndOrder) {
    ExportRecords r;
    // Twelve patients take the refs past p9, so sorting refs as text, which puts p10 before p2,
    // would show up in the expected order below.
    for (int i = 1; i <= 12; ++i) r.patients.push_back(patient("id-" + std::to_string(i), "N" + std::to_string(i)));
    // Notes come in neither patient nor date order. "d" belongs to a patient outside the list, and
    // "e" is turned into a structured note just below, so both must drop out.
    r.consultations = {
        consultation("id-10", "2026-01-01", "a"), consultation("id-2", "2026-05-01", "b"),
        consultation("id-2", "2025-05-01", "c"),  consultation("gone", "2025-01-01", "d"),
        consultation("id-3", "2025-05-01", "e"),
    };
    r.consultations.back().note_mode = "structured";
    Invoice linked, unlinked, cancelled;
    linked.invoice_number = "2026-000001";
    linked.patient_id = "id-12";
    linked.status = "issued";
    unlinked.invoice_number = "2026-000002";
    unlinked.patient_id = "not-exported";
    unlinked.patient_name = "Durand Paul";
    unlinked.status = "issued";
    cancelled.invoice_number = "2026-000003";
    cancelled.status = "cancelled";
    cancelled.amount_cents = -1;
    r.invoices = {linked, unlinked, cancelled};

    const Payload p = build_payload(r, "2026-03-04");
    EXPECT_EQ(p.source, "talvero-zuvi");
    EXPECT_EQ(p.exported_at, "2026-03-04");
    EXPECT_FALSE(p.billing_profile.has_value());
    ASSERT_EQ(p.patients.size(), 12u);
    EXPECT_EQ(p.patients[0]["ref"], "p1");
    EXPECT_EQ(p.patients[11]["ref"], "p12");
    std::vector<std::string> order;
    for (const Json& c : p.consultations) order.push_back(c["patient_ref"].get<std::string>() + " " + c["reason"].get<std::string>());
    // Notes follow the order of the patients first and their dates next: p2 with 2025 then 2026,
    // and p10 last although its note was given first.
    EXPECT_EQ(order, (std::vector<std::string>{"p2 c", "p2 b", "p10 a"}));
    ASSERT_EQ(p.invoices.size(), 3u);
    EXPECT_EQ(p.invoices[0]["patient_ref"], "p12");
    // An invoice outlives a missing patient where a note does not: it loses the reference but
    // keeps the name written on it.
    EXPECT_FALSE(p.invoices[1].contains("patient_ref"));
    EXPECT_EQ(p.invoices[1]["patient_name"], "Durand Paul");
    EXPECT_EQ(p.invoices[2]["status"], "cancelled");
    EXPECT_EQ(p.invoices[2]["amount_cents"], -1);
    // The assembled payload reads back through the file format's rules.
    auto back = parse_payload(serialise(p).value());
    ASSERT_TRUE(back.ok());
    // Comparing the two serialised texts shows that reading the payload and writing it again loses
    // and reorders nothing.
    EXPECT_EQ(serialise(back.value()).value(), serialise(p).value());
}
