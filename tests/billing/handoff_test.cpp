// The PDFs the page draws, handed over through the real host: the invoice
// PDF under its number in a fresh private folder of "envoi", shown selected
// (reported as an effect line), the preview opened, and the refusals in
// their order: decoding, the store, the invoice, the content.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "billing_host.hpp"
#include "outbox_files.hpp"

using namespace zuvi;
namespace fs = std::filesystem;
using testkit::b64;
using testkit::BillingHost;
using testkit::code_of;
using testkit::effects;
using testkit::is_random_folder;
using testkit::message_of;
using testkit::mode_of;
using testkit::outbox;

namespace {

// The PDF test looks at the opening bytes: "%PDF-" followed by filler passes further down, while
// "%PDF" without the dash is refused. A body without real pages is therefore enough here.
const std::string kPdf = "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
// The zero bytes are added by count, because a literal read as a C string would end at the first
// of them. This decodes well but is not a PDF, so it reaches the content check.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(16, '\0');

}  // namespace

TEST(Handoff, TheInvoicePdfIsWrittenPrivatelyAndShownSelected) {
    BillingHost b("2026-03-10T10:15:00");
    auto& h = b.h;
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    const std::string id = b.issue(anne)["ok"]["id"];

    Json shown = h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}});
    ASSERT_EQ(code_of(shown), "ok") << shown.dump();
    EXPECT_EQ(shown["ok"], "Facture-2026-000001.pdf");
    auto files = outbox(b.dir.path());
    // Asserted rather than expected, since files[0] is read next and an empty outbox would make
    // that undefined.
    ASSERT_EQ(files.size(), 1u);
    // The outbox paths are relative to "envoi", folder then file, so the parent path is the random
    // folder and must be joined to the data directory before use.
    const fs::path folder = b.dir.path() / "envoi" / files[0].parent_path();
    EXPECT_TRUE(is_random_folder(files[0].parent_path().string())) << files[0];
    EXPECT_EQ(files[0].filename(), "Facture-2026-000001.pdf");
    EXPECT_EQ(testkit::read_file(folder / "Facture-2026-000001.pdf"), kPdf);
    EXPECT_EQ(mode_of(folder / "Facture-2026-000001.pdf"), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(b.dir.path() / "envoi"), 0700u);
    auto launched = effects(h);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0]["effect"], "reveal_path");
    // The argument is the full path of the file, not of its folder, so that the file itself can be
    // selected.
    EXPECT_EQ(launched[0]["args"], Json::array({(folder / "Facture-2026-000001.pdf").string()}));

    // A second hand-off of the same invoice goes to a folder of its own; a
    // cancelled invoice is handed over as well.
    ASSERT_EQ(code_of(h.call("invoice_cancel", {{"id", id}})), "ok");
    ASSERT_EQ(code_of(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}})), "ok");
    files = outbox(b.dir.path());
    ASSERT_EQ(files.size(), 2u);
    // Both files take their name from the same invoice number, so a shared folder would let the
    // second overwrite the first. They are compared with each other because random folder names
    // give no fixed order.
    EXPECT_NE(files[0].parent_path(), files[1].parent_path());

    // Refusals, in their order, and none of them writes or launches anything.
    h.other.clear();
    const std::string png = b64(kPng);
    // Each row isolates one step. Characters after the padding and a line break inside the base64
    // both fail decoding. An empty string decodes to nothing and fails as content. The image sent
    // with an unknown invoice gives not_found, which shows that the invoice is looked up before
    // the content is judged.
    const std::pair<Json, std::string> cases[] = {
        {{{"invoiceId", id}, {"pdfBase64", "JVBERi0=x"}}, "invalid: Fichier illisible."},
        {{{"invoiceId", id}, {"pdfBase64", "JVBE\nRi0="}}, "invalid: Fichier illisible."},
        {{{"invoiceId", id}, {"pdfBase64", png}}, "invalid: Le fichier n'est pas un PDF."},
        {{{"invoiceId", id}, {"pdfBase64", b64("%PDF")}}, "invalid: Le fichier n'est pas un PDF."},
        {{{"invoiceId", id}, {"pdfBase64", ""}}, "invalid: Le fichier n'est pas un PDF."},
        {{{"invoiceId", "99999999-9999-4999-8999-999999999999"}, {"pdfBase64", png}}, "not_found: Introuvable."},
        {{{"invoiceId", "x"}, {"pdfBase64", b64(kPdf)}}, "not_found: Introuvable."},
    };
    for (const auto& [args, expected] : cases) {
        Json r = h.call("invoice_pdf_show", args);
        EXPECT_EQ(code_of(r) + ": " + message_of(r), expected) << args.dump().substr(0, 120);
    }
    // Two files remain from the accepted calls, so the seven refusals left not even an
    // empty-looking document behind.
    EXPECT_EQ(outbox(b.dir.path()).size(), 2u);
    EXPECT_TRUE(effects(h).empty());

    // Exactly 5 000 000 bytes pass; one more is unreadable for the decoder.
    const std::string big = "%PDF-" + std::string(5'000'000 - 5, 'x');
    // The prefix takes 5 bytes and the filler 4,999,995, which lands exactly on the limit.
    EXPECT_EQ(code_of(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(big)}})), "ok");
    EXPECT_EQ(message_of(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(big + "x")}})),
              "Fichier illisible.");

    // Locking removes the outbox; then decoding still comes before the store.
    h.call("vault_lock");
    EXPECT_FALSE(fs::exists(b.dir.path() / "envoi"));
    // "@" is outside the base64 alphabet, so this fails before the closed store is noticed. The
    // next call decodes well and gets as far as "locked".
    EXPECT_EQ(message_of(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", "@@@@"}})), "Fichier illisible.");
    EXPECT_EQ(code_of(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}})), "locked");
}

// Locking and unlocking with the other code changes who is acting. The invoice id is kept across
// the switch, so the same id can be tried from both sides.
TEST(Handoff, APractitionersInvoiceIsNamedWithItsInitialsAndHiddenFromOthers) {
    BillingHost b("2026-03-10T10:15:00");
    auto& h = b.h;
    const Json form = {{"display_name", "Anne Bernard"}, {"role", "collaborateur"}, {"initials", "AB"},
                       {"patients_scope", "own"},        {"agenda_scope", "none"},  {"compta_scope", "own"}};
    Json ab = h.call("practitioner_create", {{"input", form}, {"pin", "Gris-Perle-351"}});
    ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", ab["ok"]["id"]}})), "ok");
    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", "Gris-Perle-351"}})), "ok");
    // This practitioner starts with a profile of its own, and issuing is refused while that
    // profile has no name.
    b.name_profile("Bernard");
    const std::string id = b.issue(b.patient({{"first_name", "Paul"}, {"last_name", "Morel"}}))["ok"]["id"];
    EXPECT_EQ(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}})["ok"],
              "Facture-2026-AB-000001.pdf");

    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", BillingHost::kOpening}})), "ok");
    // The reply is the same as for an id that does not exist, so it does not reveal that the
    // invoice is there.
    EXPECT_EQ(code_of(h.call("invoice_pdf_show", {{"invoiceId", id}, {"pdfBase64", b64(kPdf)}})), "not_found");
}

// The host starts without a billing name, which shows that a preview does not depend on the
// profile that issuing needs.
TEST(Handoff, ThePreviewOpensOnlyWhileAStoreIsOpen) {
    BillingHost b("2026-03-10T10:15:00", /*with_profile=*/false);
    auto& h = b.h;
    h.other.clear();

    Json opened = h.call("billing_preview_open", {{"pdfBase64", b64(kPdf)}});
    // The key is tested first because indexing a missing "ok" on a mutable Json would insert a
    // null, and an error reply would then pass for success.
    ASSERT_TRUE(opened.contains("ok") && opened["ok"].is_null()) << opened.dump();
    ASSERT_EQ(code_of(h.call("billing_preview_open", {{"pdfBase64", b64(kJpeg)}})), "ok");
    // A set of bare names, because the random folders make the listing order unpredictable. The
    // extension follows the content: the JPEG is sent as pdfBase64 too and still becomes .jpg.
    std::set<std::string> names;
    for (const auto& f : outbox(b.dir.path())) {
        names.insert(f.filename().string());
        EXPECT_EQ(mode_of(b.dir.path() / "envoi" / f), 0600u);
        EXPECT_EQ(mode_of(b.dir.path() / "envoi" / f.parent_path()), 0700u);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Apercu-facture.pdf", "Apercu-facture.jpg"}));
    auto launched = effects(h);
    ASSERT_EQ(launched.size(), 2u);
    for (const auto& e : launched) {
        EXPECT_EQ(e["effect"], "open_path");
        // Two steps up from the file must be "envoi", so each preview sits in a folder directly
        // below it.
        EXPECT_EQ(fs::path(e["args"][0].get<std::string>()).parent_path().parent_path(), b.dir.path() / "envoi");
    }

    // All three decode without error, the empty one to zero bytes, so it is the content check that
    // refuses them.
    for (const std::string& content : {std::string("plain text"), std::string(), std::string("%PDF")}) {
        Json r = h.call("billing_preview_open", {{"pdfBase64", b64(content)}});
        EXPECT_EQ(message_of(r), "Ce document n'est ni un PDF ni une image.") << content;
    }
    EXPECT_EQ(message_of(h.call("billing_preview_open", {{"pdfBase64", "abc"}})), "Fichier illisible.");

    // Locked: nothing is written and nothing is launched.
    h.call("vault_lock");
    // Cleared after the lock, so that the two previews launched earlier are not counted below.
    h.other.clear();
    EXPECT_EQ(code_of(h.call("billing_preview_open", {{"pdfBase64", b64(kPdf)}})), "locked");
    EXPECT_FALSE(fs::exists(b.dir.path() / "envoi"));
    EXPECT_TRUE(effects(h).empty());
}
