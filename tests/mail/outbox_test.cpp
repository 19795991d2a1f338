// The outbox writers: file names, the two numbering forms, content
// recognition and private modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "mail/outbox.hpp"
#include "testkit.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

namespace {

// The tests call the outbox functions directly, without a host, on temporary folders. Naming rules
// are checked through tables of inputs and results, and the writers through the returned path or
// error and then the file on disk. Contents are passed as a view that does not own its bytes, so
// the string behind it must outlive the call; a temporary does, as it lives to the end of the full
// expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps only the permission bits. If stat fails, the zeroed struct gives 0, which matches neither
// mode expected below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

}  // namespace

TEST(Outbox, NamesAndForms) {
    // Apostrophes vanish without a separator, and a run of spaces and dashes becomes one hyphen.
    // Stems are cut at 60 characters; with 59 letters and a space, the cut would end on a hyphen,
    // which is dropped. A title with nothing usable left becomes "document".
    const std::pair<std::string, std::string> stems[] = {
        {"Compte-rendu d'IRM – épaule", "Compte-rendu-dIRM-epaule"},
        {"Apercu-facture", "Apercu-facture"},
        {"  __Ça va__  ", "ca-va"},
        {std::string(70, 'x'), std::string(60, 'x')},
        {std::string(59, 'x') + " suite", std::string(59, 'x')},
        {"", "document"},
        {"'’…", "document"},
    };
    for (const auto& [title, stem] : stems) EXPECT_EQ(mail::file_stem(title), stem) << title;

    // Four year digits, an optional group of capitals, then six digits. Groups of two and four
    // letters pass; one or five are refused.
    for (const char* n : {"2024-000123", "2024-AB-000007", "2024-ABCD-000007"})
        EXPECT_TRUE(mail::is_invoice_number(n)) << n;
    for (const char* n : {"2024-123", "2024-A-000007", "2024-ABCDE-000007", "2024-ab-000007", "2024-000123 ",
                          "24-000123", "2024-AB-00007"})
        EXPECT_FALSE(mail::is_invoice_number(n)) << n;
}

TEST(Outbox, WritersCheckThenWritePrivately) {
    testkit::TempDir dir;
    // Gives the file name on success and the error text otherwise, so both outcomes compare as
    // strings.
    auto kind_of = [&](const std::string& content) -> std::string {
        auto r = mail::write_document_file(dir.path(), "Apercu-facture", bytes_of(content));
        return r.ok() ? r->filename().string() : r.error().text;
    };
    EXPECT_EQ(kind_of("%PDF-1.7"), "Apercu-facture.pdf");
    EXPECT_EQ(kind_of("\x89PNG\r\n\x1A\n"), "Apercu-facture.png");
    EXPECT_EQ(kind_of("\xFF\xD8\xFF"), "Apercu-facture.jpg");
    // The signature needs its dash: four bytes are not enough.
    EXPECT_EQ(kind_of("%PDF"), "Ce document n'est ni un PDF ni une image.");
    EXPECT_EQ(kind_of(""), "Ce document n'est ni un PDF ni une image.");

    // The number is looked at before the size, the size before the content.
    const std::string big(5'000'001, '%');
    // This input breaks all three rules at once, so the error returned shows which check runs
    // first.
    auto bad_number = mail::write_invoice_pdf(dir.path(), "2024-123", bytes_of(big));
    EXPECT_EQ(bad_number.error().kind, DomainError::Kind::NotFound);
    EXPECT_EQ(mail::write_invoice_pdf(dir.path(), "2024-000123", bytes_of(big)).error().text,
              "Le PDF est trop volumineux.");
    EXPECT_EQ(mail::write_invoice_pdf(dir.path(), "2024-000123", bytes_of("PDF-1")).error().text,
              "Le fichier n'est pas un PDF.");
    // Five bytes of signature and 4,999,995 of filler make exactly 5,000,000, the largest size
    // accepted.
    const std::string pdf = "%PDF-" + std::string(5'000'000 - 5, 'x');
    auto written = mail::write_invoice_pdf(dir.path(), "2024-AB-000007", bytes_of(pdf));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->filename(), "Facture-2024-AB-000007.pdf");
    // The PDF sits in a folder of its own below the outbox, not directly in it.
    EXPECT_EQ(written->parent_path().parent_path(), dir.path() / "envoi");
    EXPECT_EQ(fs::file_size(*written), pdf.size());
    EXPECT_EQ(mode_of(*written), 0600u);
    EXPECT_EQ(mode_of(written->parent_path()), 0700u);

    // An outbox that cannot be created is said so, and nothing is written.
    testkit::TempDir other;
    testkit::write_file(other.path() / "envoi", "a file where the folder should be");
    auto blocked = mail::write_invoice_pdf(other.path(), "2024-000123", bytes_of("%PDF-1"));
    EXPECT_EQ(blocked.error().text, "dossier d'envoi indisponible");
}
