#pragma once
// A host with a new store, the titulaire's billing profile named, and
// patient files made through the commands: the starting point of the
// invoicing flows.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "replies.hpp"
#include "testkit.hpp"

namespace zuvi::testkit {

// File contents as the page sends them.
inline std::string b64(const std::string& bytes) {
    return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

struct BillingHost {
    static constexpr const char* kOpening = "Bleu-Cobalt-42";
    static constexpr const char* kTitulaireId = "00000000-0000-4000-a000-000000000001";

    TempDir dir;
    HostProcess h;

    explicit BillingHost(const std::string& clock, bool with_profile = true) : h(dir.path(), clock) {
        EXPECT_TRUE(h.call("vault_create", {{"code", kOpening}})["ok"].is_string());
        EXPECT_EQ(code_of(h.call("vault_confirm_create")), "ok");
        if (with_profile) name_profile("Durand");
    }

    void name_profile(const std::string& name) {
        Json r = h.call("billing_profile_set", {{"input", {{"practitioner_name", name}}}});
        EXPECT_EQ(code_of(r), "ok") << r.dump();
    }

    std::string patient(const Json& input) {
        Json r = h.call("patient_create", {{"input", input}});
        EXPECT_EQ(code_of(r), "ok") << r.dump();
        return r.contains("ok") ? r["ok"]["id"].get<std::string>() : std::string();
    }

    // A valid form for the patient; `changes` replaces members.
    static Json invoice_form(const std::string& patient_id, const Json& changes = Json::object()) {
        Json in = {{"patient_id", patient_id}, {"service_date", "2026-03-09"}, {"act_label", "Consultation"},
                   {"amount", "60"},           {"payment_method", "cheque"}};
        for (const auto& [k, v] : changes.items()) in[k] = v;
        return in;
    }

    Json issue(const std::string& patient_id, const Json& changes = Json::object()) {
        return h.call("invoice_create", {{"input", invoice_form(patient_id, changes)}});
    }

    // The number of a successful issue, or the failure's message.
    std::string number_of_issue(const std::string& patient_id, const Json& changes = Json::object()) {
        Json r = issue(patient_id, changes);
        if (code_of(r) != "ok") return code_of(r) + ": " + message_of(r);
        return r["ok"]["invoice_number"];
    }
};

}  // namespace zuvi::testkit
