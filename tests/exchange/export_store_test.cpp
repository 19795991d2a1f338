// Exporting from a real store: what the file holds, read back with the
// file reader, and who may export.
#include "exchange/envelope.hpp"
#include "exchange/export.hpp"

#include <gtest/gtest.h>

#include <string>

#include "documents/contacts.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "desk.hpp"
#include "practice.hpp"

using namespace zuvi;
using namespace zuvi::exchange;
namespace fs = std::filesystem;

namespace {

// Used both to seal the file and to open it again, so the two sides of each test must share it.
constexpr std::string_view kPass = "lune verte sur le toit";

}  // namespace

TEST(ExportStore, FileHoldsTheRecordsAndReadsBack) {
    testkit::Practice practice("2026-03-04");
    practice.on_db([&](const Db& db) {
        PatientInput a;
        a.first_name = "Zélie";
        a.last_name = "Lefe\xcc\x81vre";  // decomposed accent
        a.city = "Lyon";
        // The patient created first is the one that sorts last by name, which lets the refs below
        // tell list order from creation order.
        auto pa = patients::create(db, a, practice.today);
        ASSERT_TRUE(pa.ok()) << pa.error().text;
        PatientInput b;
        b.first_name = "Paul";
        b.last_name = "Durand";
        auto pb = patients::create(db, b, practice.today);
        ASSERT_TRUE(pb.ok()) << pb.error().text;
        ConsultationInput clinical;
        clinical.consultation_date = "2026-03-01";
        clinical.reason = "Lombalgie";
        ASSERT_TRUE(consultations::create(db, pa->id, clinical, practice.today).ok());
        // A copy of the clinical note with another mode and reason, for the same patient and day.
        // Only the mode can explain why one is exported and the other is not.
        ConsultationInput structured = clinical;
        structured.note_mode = "structured";
        structured.reason = "Cervicalgie";
        ASSERT_TRUE(consultations::create(db, pa->id, structured, practice.today).ok());
        ContactInput c;
        c.name = "Martin";
        c.address_line = "3 place X";
        c.city = "Lyon";
        ASSERT_TRUE(contacts::create(db, c).ok());
    });

    // The export works on the open store and returns the full path of the file it wrote, with the
    // practice's own day in the name.
    auto path = core::exchange_export(*practice.st, kPass);
    ASSERT_TRUE(path.ok()) << core::error_message(path.error());
    EXPECT_EQ(path.value(), practice.dir.path() / "echange" / "Talvero-echange-2026-03-04.talvero");
    // Reading back takes the bytes on disk and the passphrase alone, with no help from the store
    // that produced them.
    auto payload = read(testkit::read_file(path.value()), kPass);
    ASSERT_TRUE(payload.ok()) << payload.error().text;
    const Payload& p = payload.value();
    EXPECT_EQ(p.source, "talvero-zuvi");
    EXPECT_EQ(p.exported_at, "2026-03-04");
    ASSERT_EQ(p.patients.size(), 2u);
    // The store's list order: Durand before Lefèvre.
    EXPECT_EQ(p.patients[0]["last_name"], "Durand");
    EXPECT_EQ(p.patients[0]["ref"], "p1");
    // The accent is still decomposed after storing, sealing and reading: no step rewrites the name
    // in composed form.
    EXPECT_EQ(p.patients[1]["last_name"], "Lefe\xcc\x81vre");
    EXPECT_EQ(p.patients[1]["city"], "Lyon");
    ASSERT_EQ(p.consultations.size(), 1u);  // the questionnaire note stays home
    // Refs are given out in list order, so the patient created first is p2, and the note has to
    // follow that number.
    EXPECT_EQ(p.consultations[0]["patient_ref"], "p2");
    EXPECT_EQ(p.consultations[0]["reason"], "Lombalgie");
    ASSERT_EQ(p.contacts.size(), 1u);
    // With no postal code, the street and the city are joined by the comma alone.
    EXPECT_EQ(p.contacts[0]["address"], "3 place X, Lyon");
}

TEST(ExportStore, RefusalsWriteNothing) {
    testkit::Practice practice("2026-03-04");
    const fs::path folder = practice.dir.path() / "echange";

    // Seven characters, one short of the minimum of eight. The refusal comes before the folder is
    // created, not just before the file is written.
    auto weak = core::exchange_export(*practice.st, "abc1234");
    ASSERT_FALSE(weak.ok());
    EXPECT_EQ(core::error_message(weak.error()), "Phrase secrète : Le code doit comporter au moins 8 caractères.");
    EXPECT_FALSE(fs::exists(folder));

    practice.add("CB", "own", "Vert-Sapin-77");
    // The same store is now open under a second practitioner. The passphrase is a good one this
    // time, so the refusal can only come from who is asking.
    practice.open_as("Vert-Sapin-77");
    auto other = core::exchange_export(*practice.st, kPass);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().kind, core::CoreError::Kind::Invalid);
    EXPECT_EQ(other.error().text, "Réservé au titulaire du cabinet.");
    EXPECT_FALSE(fs::exists(folder));

    // Locking comes last because the two cases above need an open store. The error has a kind of
    // its own, so a caller can tell a locked store from a refused request.
    core::lock(*practice.st);
    auto locked = core::exchange_export(*practice.st, kPass);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().kind, core::CoreError::Kind::Locked);
}

TEST(ExportCommand, RepliesWithTheBareFileName) {
    testkit::Desk desk("2026-03-04");
    auto weak = desk.call("exchange_export", Json{{"passphrase", "abc1234"}});
    EXPECT_EQ(testkit::Desk::code_of(weak), "invalid");
    EXPECT_EQ(testkit::Desk::message_of(weak), "Phrase secrète : Le code doit comporter au moins 8 caractères.");

    auto made = desk.call("exchange_export", Json{{"passphrase", std::string(kPass)}});
    ASSERT_EQ(testkit::Desk::code_of(made), "ok") << testkit::Desk::message_of(made);
    // The core call returns a full path, but the command replies with the name only, so the test
    // has to rebuild the path from the desk's folder before it can read the file.
    EXPECT_EQ(made.value, "Talvero-echange-2026-03-04.talvero");
    const auto file = testkit::read_file(desk.dir.path() / "echange" / "Talvero-echange-2026-03-04.talvero");
    EXPECT_TRUE(read(file, kPass).ok());
}
