// Patient documents in process, on a real encrypted store behind the real
// dispatcher: the patient file's rules for practitioners who opened the
// store with their own codes (hidden files, files the titulaire may only
// read, others' files for "read" and "write"), and the opening, which
// writes its clear copy while it still holds the session.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/fsio.hpp"
#include "billing_host.hpp"
#include "desk.hpp"
#include "db/access.hpp"
#include "documents/documents.hpp"

using namespace zuvi;
namespace fs = std::filesystem;
using testkit::Desk;

namespace {

const std::string kPdf = "%PDF-1.7\n%%EOF\n";

std::string outcome(const bridge::Reply& r) {
    const std::string code = Desk::code_of(r);
    return code == "ok" ? code : code + ": " + Desk::message_of(r);
}

std::string new_patient(Desk& d, const std::string& last) {
    auto r = d.call("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", last}}}});
    EXPECT_EQ(Desk::code_of(r), "ok") << r.value.dump();
    return r.kind == bridge::Reply::Kind::Ok ? r.value["id"].get<std::string>() : std::string();
}

bridge::Reply add(Desk& d, const std::string& patient) {
    return d.call("document_add",
                  {{"patientId", patient}, {"input", {{"title", "Radio"}, {"data_base64", testkit::b64(kPdf)}}}});
}

std::string new_document(Desk& d, const std::string& patient) {
    auto r = add(d, patient);
    EXPECT_EQ(Desk::code_of(r), "ok") << r.value.dump();
    return r.kind == bridge::Reply::Kind::Ok ? r.value["id"].get<std::string>() : std::string();
}

// Passes everything to the real file system and notes, for each file
// written, whether another thread found the session lock taken meanwhile.
class WatchingFileSystem final : public fsio::FileSystem {
public:
    explicit WatchingFileSystem(CoreState& st) : st_(st) {}
    std::vector<bool> session_held_during_writes;

    Result<std::string, std::error_code> read_file(const fs::path& p) override { return fsio::real().read_file(p); }
    std::error_code write_file_synced(const fs::path& p, std::string_view data) override {
        bool held = false;
        std::thread([&] {
            held = !st_.session_mutex.try_lock();
            if (!held) st_.session_mutex.unlock();
        }).join();
        session_held_during_writes.push_back(held);
        return fsio::real().write_file_synced(p, data);
    }
    std::error_code rename_over(const fs::path& from, const fs::path& to) override {
        return fsio::real().rename_over(from, to);
    }
    std::error_code copy_over(const fs::path& from, const fs::path& to) override {
        return fsio::real().copy_over(from, to);
    }
    std::error_code remove_file(const fs::path& p) override { return fsio::real().remove_file(p); }
    std::error_code sync_dir(const fs::path& dir) override { return fsio::real().sync_dir(dir); }

private:
    CoreState& st_;
};

}  // namespace

TEST(DocumentRights, ThePatientFilesRulesApplyToItsDocuments) {
    Desk d("2026-03-10");
    const std::string kept = testkit::Practice::kOpening;
    d.add("RO", "own", "Vert-Sapin-123", "readonly");
    d.add("RS", "own", "Bleu-Nuit-555", "restricted");
    d.add("RE", "read", "Jaune-Paille-777", "full");
    d.add("WR", "write", "Rouge-Brique-111", "full");
    const std::string titulaires = new_patient(d, "Titulaire");
    const std::string titulaires_doc = new_document(d, titulaires);

    d.open_as("Vert-Sapin-123");
    const std::string readonly_patient = new_patient(d, "Lecture");
    const std::string readonly_doc = new_document(d, readonly_patient);
    // "own": the titulaire's file is hidden, its documents too.
    EXPECT_EQ(outcome(d.call("document_list", {{"patientId", titulaires}})), "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("document_get", {{"id", titulaires_doc}})), "not_found: Introuvable.");

    d.open_as("Bleu-Nuit-555");
    const std::string hidden_patient = new_patient(d, "Cache");
    const std::string hidden_doc = new_document(d, hidden_patient);

    // The titulaire: hidden files are not found; read-only ones are read and
    // opened, never changed.
    d.open_as(kept);
    const std::string by_owner = "invalid: " + std::string(zuvi::access::kReadOnlyByOwnerChoice);
    EXPECT_EQ(outcome(d.call("document_list", {{"patientId", hidden_patient}})), "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("document_get", {{"id", hidden_doc}})), "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("document_open", {{"id", hidden_doc}})), "not_found: Introuvable.");
    EXPECT_EQ(outcome(d.call("document_delete", {{"id", hidden_doc}})), "not_found: Introuvable.");
    EXPECT_EQ(d.call("document_list", {{"patientId", readonly_patient}}).value.size(), 1u);
    EXPECT_EQ(outcome(d.call("document_get", {{"id", readonly_doc}})), "ok");
    EXPECT_EQ(outcome(d.call("document_open", {{"id", readonly_doc}})), "ok");
    EXPECT_EQ(outcome(add(d, readonly_patient)), by_owner);
    EXPECT_EQ(outcome(d.call("document_rename", {{"id", readonly_doc}, {"title", "Autre"}})), by_owner);
    EXPECT_EQ(outcome(d.call("document_delete", {{"id", readonly_doc}})), by_owner);

    // "read" sees another's file but does not change it; "write" does.
    d.open_as("Jaune-Paille-777");
    const std::string others = "invalid: " + std::string(zuvi::access::kReadOnlyOthersFile);
    EXPECT_EQ(d.call("document_list", {{"patientId", titulaires}}).value.size(), 1u);
    EXPECT_EQ(outcome(add(d, titulaires)), others);
    EXPECT_EQ(outcome(d.call("document_rename", {{"id", titulaires_doc}, {"title", "Autre"}})), others);
    EXPECT_EQ(outcome(d.call("document_delete", {{"id", titulaires_doc}})), others);

    d.open_as("Rouge-Brique-111");
    EXPECT_EQ(outcome(add(d, titulaires)), "ok");
    EXPECT_EQ(outcome(d.call("document_rename", {{"id", titulaires_doc}, {"title", "Autre"}})), "ok");
    EXPECT_EQ(outcome(d.call("document_delete", {{"id", titulaires_doc}})), "ok");

    // Nothing the refusals touched changed.
    auto rows = d.rows("SELECT title FROM documents WHERE id = ?1", {Json(readonly_doc)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["title"], "Radio");
}

TEST(DocumentRights, TheClearCopyIsWrittenUnderTheSessionLock) {
    Desk d("2026-03-10");
    const std::string doc = new_document(d, new_patient(d, "Martin"));
    {
        WatchingFileSystem watching(*d.st);
        fsio::ScopedFileSystem use(watching);
        auto path = core::document_open(*d.st, doc);
        ASSERT_TRUE(path.ok()) << core::error_message(path.error());
        EXPECT_EQ(testkit::read_file(path.value()), kPdf);
        // A lock waits for the write: it never finds the outbox before the file lands.
        EXPECT_EQ(watching.session_held_during_writes, std::vector<bool>{true});
    }
    core::lock(*d.st);
    EXPECT_FALSE(fs::exists(d.dir.path() / "envoi"));

    // A write that fails is the opening's failure.
    d.open_as(testkit::Practice::kOpening);
    fsio::FaultyFileSystem faulty;
    faulty.fail(fsio::FaultyFileSystem::Op::Write, "", ENOSPC);
    fsio::ScopedFileSystem use(faulty);
    EXPECT_EQ(outcome(d.call("document_open", {{"id", doc}})), "internal: écriture du document impossible");
}
