// Patient documents through the real host: adding, listing, reading,
// renaming and deleting, the content checks in their order (Base64, size,
// type), the 8 MiB bound, the upload form, and the opening, which writes a
// private file into the outbox and reports the platform effect.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "books_host.hpp"
#include "outbox_files.hpp"

using namespace zuvi;
namespace fs = std::filesystem;
using testkit::b64;
using testkit::BooksHost;
using testkit::code_of;
using testkit::effects;
using testkit::is_random_folder;
using testkit::mode_of;
using testkit::outbox;

namespace {

const std::string kPdf = "%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n";
// Kept apart from the image below so that a test can send the signature alone or cut it to seven
// bytes.
const std::string kPngSignature("\x89PNG\r\n\x1A\n", 8);
// Zero bytes follow the signature, so this is no real picture. It is still accepted as image/png,
// which shows that the type rests on the first bytes alone.
const std::string kPng = kPngSignature + std::string(24, '\0');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
// Well formed and in lower case, so "not found" comes from the lookup and not from the shape of
// the id.
const std::string kUnknown = "99999999-9999-4999-8999-999999999999";

// Each test gets its own host with one patient, Anne. The base is built before the constructor
// body runs, so the host is ready when the patient is created.
struct Docs : BooksHost {
    std::string anne;
    Docs() { anne = patient({{"first_name", "Anne"}, {"last_name", "Martin"}}); }
    // Sends the input untouched, so that malformed forms and broken Base64 can be tried. An empty
    // patient id stands for Anne and therefore cannot itself be sent from here.
    Json add_form(const Json& input, const std::string& patient_id = {}) {
        return h.call("document_add", {{"patientId", patient_id.empty() ? anne : patient_id}, {"input", input}});
    }
    // Encodes the raw bytes itself; a test that needs faulty Base64 goes through add_form.
    Json add(const std::string& title, const std::string& bytes) {
        return add_form(Json{{"title", title}, {"data_base64", b64(bytes)}});
    }
    Json list() { return h.call("document_list", {{"patientId", anne}}); }
    // The journal's document rows, "action label", oldest first.
    std::vector<std::string> journal() {
        std::vector<std::string> out;
        // Held in a local because a loop directly over a member of the temporary answer would,
        // before C++23, read an object already destroyed. Rows arrive newest first, and inserting
        // each one at the front turns them round.
        const Json journal = h.call("practitioner_journal")["ok"];
        for (const auto& e : journal)
            if (e["entity"] == "document")
                out.insert(out.begin(), e["action"].get<std::string>() + " " + e["label"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST(DocumentsFlow, AddListReadRenameAndDelete) {
    Docs d;
    auto& h = d.h;
    EXPECT_EQ(d.list()["ok"], Json::array());

    Json pdf = d.add("  Radio du genou  ", kPdf);
    // Stops the test on a refusal, since the reference taken next points into this answer and is
    // used down to the end.
    ASSERT_EQ(code_of(pdf), "ok") << pdf.dump();
    const Json& info = pdf["ok"];
    EXPECT_EQ(BooksHost::member_names(info),
              (std::vector<std::string>{"id", "patient_id", "title", "mime", "size_bytes", "created_at"}));
    EXPECT_EQ(info["patient_id"], d.anne);
    EXPECT_EQ(info["title"], "Radio du genou");
    EXPECT_EQ(info["mime"], "application/pdf");
    EXPECT_EQ(info["size_bytes"], kPdf.size());
    ASSERT_TRUE(info["created_at"].is_string());
    EXPECT_EQ(info["created_at"].get<std::string>().size(), 19u);

    // The type comes from the content, whatever the title says.
    Json photo = d.add("scan.pdf", kJpeg);
    ASSERT_EQ(code_of(photo), "ok") << photo.dump();
    EXPECT_EQ(photo["ok"]["mime"], "image/jpeg");
    ASSERT_EQ(d.add("Posture", kPng)["ok"]["mime"], "image/png");

    // Newest first, the same second by id; the content is never listed.
    Json listed = d.list()["ok"];
    // Has to stop the test on a wrong count, because later loops read both lists by index.
    ASSERT_EQ(listed.size(), 3u);
    // Documents added in quick succession often share the same second, so no fixed order can be
    // expected. Each neighbouring pair must be newer first or, when the times are equal, lower id
    // first.
    for (std::size_t i = 1; i < listed.size(); ++i) {
        const auto& a = listed[i - 1];
        const auto& b = listed[i];
        EXPECT_TRUE(a["created_at"] > b["created_at"] || (a["created_at"] == b["created_at"] && a["id"] < b["id"]));
    }
    // Six is the number of members checked on the added document, so a seventh, such as the
    // content, would show here.
    for (const auto& row : listed) EXPECT_EQ(row.size(), 6u);

    Json got = h.call("document_get", {{"id", info["id"]}});
    ASSERT_EQ(code_of(got), "ok") << got.dump();
    EXPECT_EQ(got["ok"]["info"], info);
    EXPECT_EQ(got["ok"]["data_base64"], b64(kPdf));

    // Renaming changes the title only: same place in the list, no journal row.
    Json renamed = h.call("document_rename", {{"id", info["id"]}, {"title", " Radio genou droit\u00A0"}});
    ASSERT_EQ(code_of(renamed), "ok") << renamed.dump();
    // A copy with only the title replaced: equality then proves that the id, type, size and
    // creation time did not move.
    Json expected = info;
    expected["title"] = "Radio genou droit";
    EXPECT_EQ(renamed["ok"], expected);
    Json relisted = d.list()["ok"];
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(relisted[i]["id"], listed[i]["id"]);
    EXPECT_EQ(BooksHost::outcome(h.call("document_rename", {{"id", info["id"]}, {"title", "Radio\tgenou"}})),
              "invalid: Champ « Titre » : caractère non autorisé.");
    EXPECT_EQ(BooksHost::outcome(h.call("document_rename", {{"id", info["id"]}, {"title", "   "}})),
              "invalid: Champ « Titre » : obligatoire.");

    Json deleted = h.call("document_delete", {{"id", photo["ok"]["id"]}});
    // The test for "ok" comes first because reading a missing member of a non-const Json creates
    // it as null, and a refusal would then pass for a success.
    ASSERT_TRUE(deleted.contains("ok") && deleted["ok"].is_null()) << deleted.dump();
    EXPECT_EQ(d.list()["ok"].size(), 2u);
    EXPECT_EQ(BooksHost::outcome(h.call("document_delete", {{"id", photo["ok"]["id"]}})), "not_found: Introuvable.");
    EXPECT_EQ(code_of(h.call("document_get", {{"id", photo["ok"]["id"]}})), "not_found");

    // The journal has the additions and the deletion, by kind: never a
    // title, which may carry clinical content.
    EXPECT_EQ(d.journal(), (std::vector<std::string>{"ajouté PDF", "ajouté image", "ajouté image", "supprimé image"}));

    // Ids that are not the lower-case form, and unknown ones, are not found.
    const std::string upper = BooksHost::upper_case(info["id"]);
    const std::string short_id = info["id"].get<std::string>().substr(1);
    // Two of these ids derive from a document that is still stored, so an id must match exactly,
    // letter case and length included, for all four commands.
    for (const std::string& id : {upper, short_id, kUnknown}) {
        EXPECT_EQ(code_of(h.call("document_get", {{"id", id}})), "not_found") << id;
        EXPECT_EQ(code_of(h.call("document_open", {{"id", id}})), "not_found") << id;
        EXPECT_EQ(code_of(h.call("document_rename", {{"id", id}, {"title", "x"}})), "not_found") << id;
        EXPECT_EQ(code_of(h.call("document_delete", {{"id", id}})), "not_found") << id;
    }
    EXPECT_EQ(code_of(h.call("document_list", {{"patientId", kUnknown}})), "not_found");
    EXPECT_EQ(code_of(d.add_form(Json{{"title", "x"}, {"data_base64", b64(kPdf)}}, kUnknown)), "not_found");

    // Deleting the patient file takes its documents with it.
    ASSERT_EQ(code_of(h.call("patient_delete", {{"id", d.anne}})), "ok");
    EXPECT_EQ(code_of(h.call("document_get", {{"id", info["id"]}})), "not_found");
}

TEST(DocumentsFlow, TitleAndContentAreCheckedInOrderAndRefusalsWriteNothing) {
    Docs d;
    const std::string illegible = "invalid: Fichier illisible.";
    const std::string wrong_type = "invalid: Champ « Fichier » : seuls les PDF, PNG et JPEG sont acceptés.";
    const std::string pdf64 = b64(kPdf);
    struct Case {
        const char* what;
        std::string title;
        std::string data_base64;
        std::string expected;
    };
    // 120 characters but 240 bytes in UTF-8: the title passes only if the limit counts characters.
    const std::string accented120 = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "é";
        return s;
    }();
    // Replaces a character instead of inserting one, so the length stays a multiple of four and
    // only the blank itself can be the reason for the refusal.
    std::string spaced = pdf64;
    spaced[4] = ' ';
    // The bytes start like a PDF, so a decoder that tolerated missing padding would let the file
    // through as valid.
    std::string unpadded = b64("%PDF-1.");  // "JVBERi0xLg==" sent without its "=="
    unpadded.resize(unpadded.size() - 2);
    // The two high bytes are there to bring a "/" into the encoding, which the loop turns into the
    // "_" of the URL-safe alphabet.
    std::string url_safe = b64("%PDF-\xfb\xff");  // "JVBERi37/w=="
    for (char& ch : url_safe)
        if (ch == '/') ch = '_';
    // The order of the checks shows in the messages: an empty title wins over the unreadable
    // "@@@@", and content that does not decode is illegible before its type is considered. The
    // type needs a whole signature: "%PDF" without its hyphen, FF D8 without the third byte and
    // seven bytes of PNG are all refused.
    const Case cases[] = {
        {"a title of blanks", " \u00A0 ", pdf64, "invalid: Champ « Titre » : obligatoire."},
        {"121 characters", std::string(121, 'a'), pdf64, "invalid: Champ « Titre » : 120 caractères au plus."},
        {"120 accented letters", accented120, pdf64, "ok"},
        {"a tab in the title", "Radio\tgenou", pdf64, "invalid: Champ « Titre » : caractère non autorisé."},
        {"the title before the content", "", "@@@@", "invalid: Champ « Titre » : obligatoire."},
        {"empty content", "Vide", "", "invalid: Champ « Fichier » : le fichier est vide."},
        {"a line break", "Radio", pdf64.substr(0, 4) + "\n" + pdf64.substr(4), illegible},
        {"a space", "Radio", spaced, illegible},
        {"padding stripped", "Radio", unpadded, illegible},
        {"URL-safe alphabet", "Radio", url_safe, illegible},
        {"padding inside", "Radio", "JV==BERi", illegible},
        {"%PDF and another byte", "Radio", b64("%PDF+1.7"), wrong_type},
        {"the four bytes %PDF", "Radio", b64("%PDF"), wrong_type},
        {"FF D8 alone", "Photo", b64("\xFF\xD8"), wrong_type},
        {"FF D8 FF alone", "Photo", b64("\xFF\xD8\xFF"), "ok"},
        {"seven bytes of the PNG signature", "Photo", b64(kPngSignature.substr(0, 7)), wrong_type},
        {"the whole PNG signature", "Photo", b64(kPngSignature), "ok"},
        {"a GIF", "Photo", b64("GIF89a"), wrong_type},
    };
    std::size_t stored = 0;
    for (const auto& c : cases) {
        Json r = d.add_form(Json{{"title", c.title}, {"data_base64", c.data_base64}});
        EXPECT_EQ(BooksHost::outcome(r), c.expected) << c.what;
        if (code_of(r) == "ok") ++stored;
    }
    // Three rows are accepted: the 120 accented letters, FF D8 FF and the whole PNG signature. Any
    // other count would mean that a refusal had left a document behind.
    EXPECT_EQ(d.list()["ok"].size(), stored);
}

TEST(DocumentsFlow, EightMebibytesPassAndOneByteMoreIsIllegible) {
    Docs d;
    // The bound is 8 × 1024 × 1024 = 8,388,608 bytes. The five bytes of "%PDF-" are taken off the
    // filler so that the total falls exactly on it.
    const std::string whole = "%PDF-" + std::string(8'388'608 - 5, 'x');
    Json r = d.add("Grand", whole);
    ASSERT_EQ(code_of(r), "ok") << BooksHost::outcome(r);
    EXPECT_EQ(r["ok"]["size_bytes"], 8'388'608);
    // Content that is too large gets the same message as content that does not decode, not one
    // about its size.
    EXPECT_EQ(BooksHost::outcome(d.add("Trop grand", whole + "x")), "invalid: Fichier illisible.");
    EXPECT_EQ(d.list()["ok"].size(), 1u);
}

TEST(DocumentsFlow, TheUploadFormIsReadStrictly) {
    Docs d;
    auto& h = d.h;
    const std::string form = "invalid: Formulaire invalide : champ manquant, inconnu ou de mauvais type.";
    const std::string pdf64 = b64(kPdf);
    // Both shapes are accepted: an object with its two members in any order, or an array of
    // exactly title then content. Declaring a "mime" makes the form invalid, so a caller cannot
    // impose the type.
    const std::pair<Json, std::string> cases[] = {
        {nullptr, form},
        {"Radio", form},
        {Json::object({{"title", "Radio"}, {"data_base64", pdf64}, {"mime", "application/pdf"}}), form},
        {Json::object({{"title", 3}, {"data_base64", pdf64}}), form},
        {Json::object({{"title", nullptr}, {"data_base64", pdf64}}), form},
        {Json::object({{"title", "Radio"}}), form},
        {Json::array({"Radio"}), form},
        {Json::array({"Radio", pdf64, "x"}), form},
        {Json::array({"Radio", pdf64}), "ok"},
        {Json::object({{"data_base64", pdf64}, {"title", "Radio"}}), "ok"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(BooksHost::outcome(d.add_form(input)), expected) << input.dump();

    // A member named twice in the line itself.
    h.send_line(R"({"id":900,"cmd":"document_add","args":{"patientId":")" + d.anne +
                R"(","input":{"title":"a","title":"b","data_base64":")" + pdf64 + R"("}}})");
    // The line above is written as text because a Json object keeps a single value per key and
    // could not carry "title" twice. Its answer therefore has to be read by hand.
    Json line;
    // Passes over lines without an id, which answer no command. A null line also ends the loop, so
    // it cannot go on for ever once there is nothing left to read.
    do line = h.read_line();
    while (!line.is_null() && !line.contains("id"));
    EXPECT_EQ(BooksHost::outcome(line), form);

    // Arguments the bridge refuses before any work.
    EXPECT_EQ(code_of(h.call("document_add", {{"patientId", d.anne}})), "plain");
    // No document has the id "x", yet the answer is not "not_found": the missing title is noticed
    // before any lookup.
    EXPECT_EQ(code_of(h.call("document_rename", {{"id", "x"}})), "plain");
    EXPECT_EQ(code_of(h.call("document_open", {{"id", 3}})), "plain");
    EXPECT_EQ(code_of(h.call("document_list")), "plain");

    // Locked: "locked" before the form is looked at.
    h.call("vault_lock");
    // The same null input gets the form message while the store is open, so the lock is what
    // decides here.
    EXPECT_EQ(code_of(d.add_form(nullptr)), "locked");
    EXPECT_EQ(code_of(d.list()), "locked");
}

TEST(DocumentsFlow, OpeningWritesAPrivateCopyAndReportsTheEffect) {
    Docs d;
    auto& h = d.h;
    // The file name expected below comes from this title: accents are dropped, each run of blanks
    // and punctuation becomes one hyphen, none is left at the end, and the extension follows the
    // type of the content.
    const std::string id = d.add("Compte rendu : IRM lombaire (été)", kPdf)["ok"]["id"];
    const std::string photo = d.add("Photo", kJpeg)["ok"]["id"];
    h.other.clear();

    Json opened = h.call("document_open", {{"id", id}});
    ASSERT_TRUE(opened.contains("ok") && opened["ok"].is_null()) << opened.dump();
    auto files = outbox(d.dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_random_folder(files[0].parent_path().string())) << files[0];
    EXPECT_EQ(files[0].filename(), "Compte-rendu-IRM-lombaire-ete.pdf");
    // The outbox paths are relative to "envoi", so the full path is put together here for reading
    // the file and its mode.
    const fs::path file = d.dir.path() / "envoi" / files[0];
    EXPECT_EQ(testkit::read_file(file), kPdf);
    // Only the owner may read or write the copy, and only the owner may enter its folder.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    // Each call to effects takes the reports gathered so far: one here, then two after the next
    // two openings, not three.
    auto launched = effects(h);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0]["effect"], "open_path");
    EXPECT_EQ(launched[0]["args"], Json::array({file.string()}));

    // Each opening writes a copy of its own; the stored document stays.
    ASSERT_EQ(code_of(h.call("document_open", {{"id", id}})), "ok");
    ASSERT_EQ(code_of(h.call("document_open", {{"id", photo}})), "ok");
    // Two of the three copies share a name, so the set of names holds two entries while the set of
    // folders holds three: each opening has a folder of its own.
    std::set<std::string> names;
    std::set<fs::path> folders;
    for (const auto& f : outbox(d.dir.path())) {
        names.insert(f.filename().string());
        folders.insert(f.parent_path());
        EXPECT_EQ(mode_of(d.dir.path() / "envoi" / f), 0600u);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Compte-rendu-IRM-lombaire-ete.pdf", "Photo.jpg"}));
    EXPECT_EQ(folders.size(), 3u);
    EXPECT_EQ(effects(h).size(), 2u);
    EXPECT_EQ(h.call("document_get", {{"id", id}})["ok"]["data_base64"], b64(kPdf));

    // Locking empties the outbox; a locked store opens nothing.
    h.call("vault_lock");
    EXPECT_FALSE(fs::exists(d.dir.path() / "envoi"));
    // Drops whatever was reported up to now, so that the last check sees only what the refused
    // opening might have caused.
    effects(h);
    EXPECT_EQ(code_of(h.call("document_open", {{"id", id}})), "locked");
    // The refused opening must not bring the folder back, even empty.
    EXPECT_FALSE(fs::exists(d.dir.path() / "envoi"));
    EXPECT_TRUE(effects(h).empty());
}
