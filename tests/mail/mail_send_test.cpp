// The sending entries against several practitioners and a store that moves
// under them, through the real dispatcher with the host's reporting
// platform: a colleague's appointment or consultation seen through rights
// is refused before anything is handed over; a hidden patient leaves the
// invoice mail without address while a database failure is reported as
// one; the store locked during a hand-over, which holds no lock.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>
#include <string>

#include "billing_host.hpp"
#include "bridge.hpp"
#include "host.hpp"
#include "practice.hpp"
#include "vault/store.hpp"

using namespace zuvi;

namespace {

const std::string kPdf = "%PDF-1.4\n%%EOF\n";

// The host's platform, reporting into a string; `on_open` runs when an
// address is opened (the user acting meanwhile).
class Reporting final : public platform::Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path& f) override { return inner_.open_path(f); }
    Result<void, std::string> reveal_path(const std::filesystem::path& f) override { return inner_.reveal_path(f); }
    Result<void, std::string> open_url(const std::string& url) override {
        if (on_open) on_open();
        return inner_.open_url(url);
    }
    void emit(const std::string& e, const Json& p) override { inner_.emit(e, p); }

    std::string lines() const { return out_.str(); }
    std::function<void()> on_open;

private:
    std::ostringstream out_;
    host::LineWriter writer_{out_};
    host::ReportingPlatform inner_{writer_};
};

struct Office : testkit::Practice {
    Reporting platform;
    std::unique_ptr<bridge::Dispatcher> dispatcher;

    Office() : Practice("2026-03-10") {
        dispatcher = std::make_unique<bridge::Dispatcher>(st, platform);
        ok("mail_settings_set", {{"input", {{"mode", "mailto"}, {"subject", "{prenom_patient} / {nom_patient}"}, {"body", "b"}}}});
    }
    ~Office() { dispatcher.reset(); }

    bridge::Reply call(const std::string& name, Json args = Json::object()) {
        std::promise<bridge::Reply> p;
        auto f = p.get_future();
        dispatcher->dispatch(name, std::move(args), [&p](bridge::Reply r) { p.set_value(std::move(r)); });
        return f.get();
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto r = call(name, args);
        EXPECT_EQ(r.kind, bridge::Reply::Kind::Ok) << name << " " << args.dump() << " -> " << r.value.dump() << r.text;
        return r.value;
    }
    std::string refusal(const std::string& name, Json args) {
        auto r = call(name, std::move(args));
        if (r.kind != bridge::Reply::Kind::Error) return "not an error reply: " + r.value.dump() + r.text;
        return r.value["code"].get<std::string>() + ": " + r.value["message"].get<std::string>();
    }
    std::string invoice(const std::string& patient_id) {
        return ok("invoice_create", {{"input", testkit::BillingHost::invoice_form(patient_id)}})["id"];
    }
    std::string patient(const std::string& first, const std::string& email) {
        return ok("patient_create", {{"input", {{"first_name", first}, {"last_name", "Martin"}, {"email", email}}}})["id"];
    }
};

}  // namespace

TEST(MailSend, AColleaguesRecordsSeenThroughRightsAreRefusedBeforeTheHandOver) {
    Office o;
    const std::string code = "Vert-Sapin-2048";
    o.add("CL", "own", code);
    o.open_as(code);
    const std::string anne = o.patient("Anne", "anne@exemple.fr");
    const std::string appointment = o.ok("appointment_create", {{"input",
                                                                 {{"who", "Anne Martin"},
                                                                  {"date", "2026-03-11"},
                                                                  {"start_time", "09:30"},
                                                                  {"duration_min", 45},
                                                                  {"patient_id", anne}}}})["id"];
    const std::string note = o.ok("consultation_create", {{"patientId", anne},
                                                          {"input", {{"consultation_date", "2026-03-01"},
                                                                     {"follow_up_date", "2026-03-08"}}}})["id"];

    // The titulaire sees both, but could not mark them afterwards.
    o.open_as(testkit::Practice::kOpening);
    EXPECT_EQ(o.ok("appointment_get", {{"id", appointment}})["id"], appointment);
    EXPECT_EQ(o.refusal("reminder_send", {{"appointmentId", appointment}}), "not_found: Introuvable.");
    EXPECT_EQ(o.refusal("followup_send", {{"consultationId", note}}), "not_found: Introuvable.");
    EXPECT_EQ(o.platform.lines(), "");

    // Their own practitioner sends them and marks them.
    o.open_as(code);
    EXPECT_EQ(o.ok("reminder_send", {{"appointmentId", appointment}}), "mailto");
    EXPECT_EQ(o.ok("followup_send", {{"consultationId", note}}), "mailto");
    EXPECT_EQ(o.rows("SELECT 1 FROM appointments WHERE reminder_sent_at IS NOT NULL").size(), 1u);
    EXPECT_EQ(o.rows("SELECT 1 FROM consultations WHERE follow_up_done_at IS NOT NULL").size(), 1u);
}

TEST(MailSend, AHiddenPatientIsNoErrorButADatabaseFailureIs) {
    Office o;
    const std::string code = "Vert-Sapin-2048";
    const std::string colleague = o.add("CL", "read", code);
    const std::string anne = o.patient("Anne", "anne@exemple.fr");
    o.open_as(code);
    o.ok("billing_profile_set", {{"input", {{"practitioner_name", "Colin"}}}});
    const std::string invoice = o.invoice(anne);
    EXPECT_EQ(o.ok("mail_preview", {{"invoiceId", invoice}})["to"], "anne@exemple.fr");

    // Its rights narrowed: the patient file is hidden, the mail still composes
    // from the name on the invoice, without address.
    o.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "UPDATE practitioners SET patients_scope = 'own' WHERE id = ?1", {Json(colleague)}).ok());
    });
    Json hidden = o.ok("mail_preview", {{"invoiceId", invoice}});
    EXPECT_EQ(hidden["to"], "");
    EXPECT_EQ(hidden["subject"], "Anne / Martin");

    // A store that cannot be read is not a patient without address.
    o.on_db([&](db::Db& db) {
        EXPECT_TRUE(db::execute(db, "ALTER TABLE patients RENAME TO patients_away", {}).ok());
    });
    auto failed = o.call("mail_preview", {{"invoiceId", invoice}});
    ASSERT_EQ(failed.kind, bridge::Reply::Kind::Error) << failed.value.dump();
    EXPECT_EQ(failed.value["code"], "internal");
    auto send = o.call("mail_send", {{"invoiceId", invoice}, {"pdfBase64", testkit::b64(kPdf)}});
    EXPECT_EQ(send.value["code"], "internal");
    EXPECT_EQ(o.platform.lines(), "");
}

TEST(MailSend, NoLockIsHeldDuringTheHandOver) {
    Office o;
    const std::string anne = o.patient("Anne", "anne@exemple.fr");
    o.ok("billing_profile_set", {{"input", {{"practitioner_name", "Durand"}}}});
    const std::string invoice = o.invoice(anne);
    // The store is locked while the mail program opens (it would wait for
    // ever if the send held the session lock): the mail has gone, the
    // recording step answers "locked" and nothing is marked.
    o.platform.on_open = [&] { core::lock(*o.st); };
    EXPECT_EQ(o.refusal("mail_send", {{"invoiceId", invoice}, {"pdfBase64", testkit::b64(kPdf)}}),
              "locked: Talvero Zuvi est verrouillé.");
    EXPECT_NE(o.platform.lines().find("\"effect\":\"open_url\""), std::string::npos);
    o.platform.on_open = nullptr;
    o.open_as(testkit::Practice::kOpening);
    EXPECT_EQ(o.rows("SELECT 1 FROM invoices WHERE emailed_at IS NOT NULL").size(), 0u);
}
