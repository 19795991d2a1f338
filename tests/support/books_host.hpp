#pragma once
// A host with a new store where the titulaire adds practitioners with their
// rights on the other practitioners' contacts and templates, then opens the
// store as one of them: the starting point of the address-book and
// template flows.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "billing_host.hpp"

namespace zuvi::testkit {

struct BooksHost : BillingHost {
    BooksHost() : BillingHost("2026-03-10T10:15:00", /*with_profile=*/false) {}

    // A confirmed collaborator opened by `pin`; returns its id.
    std::string practitioner(const std::string& initials, const std::string& contacts_scope,
                             const std::string& templates_scope, const std::string& pin) {
        const Json form = {{"display_name", "Praticien " + initials},
                           {"role", "collaborateur"},
                           {"initials", initials},
                           {"patients_scope", "own"},
                           {"agenda_scope", "none"},
                           {"compta_scope", "own"},
                           {"contacts_scope", contacts_scope},
                           {"templates_scope", templates_scope}};
        Json made = h.call("practitioner_create", {{"input", form}, {"pin", pin}});
        EXPECT_EQ(code_of(made), "ok") << made.dump();
        if (code_of(made) != "ok") return {};
        const std::string id = made["ok"]["id"];
        EXPECT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", id}})), "ok");
        return id;
    }

    // Locks and opens the store again with a code (the opening code for the titulaire).
    void open_as(const std::string& code) {
        h.call("vault_lock");
        Json r = h.call("vault_unlock", {{"code", code}});
        ASSERT_EQ(code_of(r), "ok") << r.dump();
    }

    // "ok", or the code and message of a refusal.
    static std::string outcome(const Json& r) { return code_of(r) == "ok" ? "ok" : code_of(r) + ": " + message_of(r); }

    // The value of a call that must succeed; null after a failure, which is reported.
    Json ok_value(const std::string& cmd, const Json& args = Json::object()) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << ": " << r.dump();
        return code_of(r) == "ok" ? r["ok"] : Json();
    }

    // The member names of an object, in their order.
    static std::vector<std::string> member_names(const Json& object) {
        std::vector<std::string> out;
        for (const auto& [k, v] : object.items()) out.push_back(k);
        return out;
    }

    static std::string upper_case(std::string id) {
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return id;
    }

    // What every book command shares, on the record `id` of `noun`
    // ("contact", "template"): an update reads its form before looking for
    // the record; an id not in the lower-case 36-character form is not found;
    // a deletion answers null, then not_found; a locked store answers
    // "locked" before the form.
    void check_ids_deletion_and_lock(const std::string& noun, const std::string& id, const Json& valid_form) {
        const std::string unknown = "99999999-9999-4999-8999-999999999999";
        EXPECT_EQ(outcome(h.call(noun + "_update", {{"id", unknown}, {"input", nullptr}})),
                  "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.");
        EXPECT_EQ(code_of(h.call(noun + "_update", {{"id", unknown}, {"input", valid_form}})), "not_found");
        for (const std::string& bad : {upper_case(id), id.substr(1), unknown})
            EXPECT_EQ(outcome(h.call(noun + "_get", {{"id", bad}})), "not_found: Introuvable.") << bad;
        Json gone = h.call(noun + "_delete", {{"id", id}});
        EXPECT_TRUE(gone.contains("ok") && gone["ok"].is_null()) << gone.dump();
        EXPECT_EQ(code_of(h.call(noun + "_delete", {{"id", id}})), "not_found");
        h.call("vault_lock");
        EXPECT_EQ(code_of(h.call(noun + "_create", {{"input", nullptr}})), "locked");
        EXPECT_EQ(code_of(h.call(noun + "_list")), "locked");
    }
};

}  // namespace zuvi::testkit
