// Page forms sent as raw request lines through the real host: a member the
// record does not declare, a member named twice (whatever its name, even
// one that starts with a NUL) and an array of the wrong length are refused
// by every strict reader alike.
#include <gtest/gtest.h>

#include <string>

#include "billing_host.hpp"

using namespace zuvi;
using testkit::BillingHost;
using testkit::code_of;
using testkit::message_of;

namespace {

const std::string kInvalidForm = "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.";

// The reply to one request line whose `args` text is sent exactly as written.
Json call_raw(testkit::HostProcess& h, long id, const std::string& cmd, const std::string& args) {
    h.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    while (true) {
        Json r = h.read_line();
        if (r.is_null() || (r.contains("id") && r["id"] == id)) return r;
    }
}

std::string outcome(const Json& reply) {
    if (code_of(reply) == "ok") return "ok";
    return code_of(reply) + ": " + message_of(reply);
}

}  // namespace

TEST(StrictForms, ForgedMarksRepeatedMembersAndShortArraysAreRefused) {
    BillingHost b("2026-03-10T10:15:00");
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    const std::string invoice = R"("patient_id":")" + anne +
                                R"(","service_date":"2026-03-09","act_label":"Consultation","payment_method":"cheque")";
    const std::string values6 = R"([")" + anne + R"(",null,"2026-03-09","Consultation","60","cheque")";

    struct Case {
        const char* what;
        std::string cmd, args, expected;
    };
    const Case cases[] = {
        // A member named like the parser's old in-band mark is an ordinary,
        // undeclared member.
        {"patient, forged mark", "patient_create",
         R"({"input":{"first_name":"A","last_name":"B","\u0000duplicate":true,"\u0000id":"x"}})", kInvalidForm},
        {"patient, forged mark alone", "patient_create",
         R"({"input":{"first_name":"A","last_name":"B","\u0000duplicate":true}})", kInvalidForm},
        {"invoice, forged mark", "invoice_create",
         R"({"input":{)" + invoice + R"(,"amount":"60","\u0000duplicate":1,"\u0000x":2}})", kInvalidForm},
        {"profile, forged mark", "billing_profile_set",
         R"({"input":{"practitioner_name":"Durand","\u0000duplicate":true,"\u0000siret":"1"}})", kInvalidForm},
        // A member named twice is refused, not read with its last value.
        {"patient, repeated", "patient_create", R"({"input":{"first_name":"A","last_name":"B","last_name":"C"}})",
         kInvalidForm},
        {"consultation, repeated", "consultation_create",
         R"({"patientId":")" + anne + R"(","input":{"consultation_date":"2026-03-09","reason":"a","reason":"b"}})",
         kInvalidForm},
        {"invoice, repeated", "invoice_create", R"({"input":{)" + invoice + R"(,"amount":"60","amount":"70"}})",
         kInvalidForm},
        {"profile, repeated", "billing_profile_set",
         R"({"input":{"practitioner_name":"Durand","practitioner_name":"Martin"}})", kInvalidForm},
        {"layout, repeated", "invoice_layout_set",
         R"({"layout":{"show_payment_method":true,"show_payment_method":false}})",
         "plain: invalid args `layout` for command `invoice_layout_set`: duplicate field in struct InvoiceLayout"},
        // An array form holds exactly its fields.
        {"invoice, 6 values", "invoice_create", R"({"input":)" + values6 + "]}", kInvalidForm},
        {"invoice, 7 values", "invoice_create", R"({"input":)" + values6 + ",null]}", kInvalidForm},
        {"profile, 15 values", "billing_profile_set",
         R"({"input":["Durand",null,null,null,null,null,null,null,null,null,null,null,null,null,null]})",
         kInvalidForm},
        // What stays accepted.
        {"invoice, 8 values", "invoice_create", R"({"input":)" + values6 + ",null,null]}", "ok"},
        {"profile, 16 values", "billing_profile_set",
         R"({"input":["Durand",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]})", "ok"},
        {"layout, an undeclared member", "invoice_layout_set",
         R"({"layout":{"show_payment_method":true,"couleur":"bleu"}})", "ok"},
    };
    long id = 1000;
    for (const auto& c : cases) EXPECT_EQ(outcome(call_raw(b.h, ++id, c.cmd, c.args)), c.expected) << c.what;

    // Nothing refused was written: one invoice, one patient, no consultation.
    EXPECT_EQ(b.h.call("invoice_list")["ok"].size(), 1u);
    EXPECT_EQ(b.h.call("patient_list")["ok"].size(), 1u);
    EXPECT_EQ(b.h.call("consultation_list", {{"patientId", anne}})["ok"].size(), 0u);
    EXPECT_EQ(b.h.call("billing_profile_get")["ok"]["practitioner_name"], "Durand");
}
