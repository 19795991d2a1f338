/*
 * Writes PDFs and images for other programs into single-use folders and removes them again. Both
 * writers check their input first, then go through write_new_file(), which makes a randomly named
 * folder and puts one file in it, so a refused input leaves nothing on disk. The path they return
 * is what remove_written() needs later, since it finds the folder from that path alone.
 */
#include "mail/outbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include <openssl/rand.h>

#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace zuvi::mail {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// True for an empty view, so the callers check the length themselves.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

bool is_pdf(std::span<const std::uint8_t> b) { return starts_with(b, {'%', 'P', 'D', 'F', '-'}); }

// A fresh sub-folder of the outbox. mkdir without reuse: a name that exists
// already is a failure, never a shared folder.
DomainResult<fs::path> new_outbox_folder(const fs::path& data_dir) {
    const DomainError unavailable = DomainError::database("dossier d'envoi indisponible");
    std::array<std::uint8_t, 16> random{};
    // RAND_bytes returns 1 on success. Stopping on anything else keeps the zero-filled array from
    // becoming a folder name.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return err(unavailable);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (std::uint8_t b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0x0F];
    }
    const fs::path outbox = data_dir / "envoi";
    std::error_code ec;
    // The outbox must exist first, because the mkdir below creates one level only.
    if (!fsutil::create_private_dirs(outbox, ec)) return err(unavailable);
    const fs::path folder = outbox / name;
    if (::mkdir(folder.c_str(), 0700) != 0) return err(unavailable);
    return folder;
}

DomainResult<fs::path> write_new_file(const fs::path& data_dir, const std::string& file_name,
                                      std::span<const std::uint8_t> bytes, const char* failure) {
    auto folder = new_outbox_folder(data_dir);
    if (!folder) return err(std::move(folder).error());
    const fs::path file = folder.value() / file_name;
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A true result here means that the write failed.
    if (fsio::current().write_file_synced(file, data)) return err(DomainError::database(failure));
    return file;
}

// What an accented letter of French becomes in a file name, or 0.
char unaccented(char32_t c) {
    // Capitals lose their case along with the accent: "École" gives "ecole".
    switch (c) {
        case U'À': case U'Â': case U'Ä': case U'à': case U'â': case U'ä': return 'a';
        case U'Ç': case U'ç': return 'c';
        case U'È': case U'É': case U'Ê': case U'Ë': case U'è': case U'é': case U'ê': case U'ë': return 'e';
        case U'Î': case U'Ï': case U'î': case U'ï': return 'i';
        case U'Ô': case U'Ö': case U'ô': case U'ö': return 'o';
        case U'Ù': case U'Û': case U'Ü': case U'ù': case U'û': case U'ü': return 'u';
        default: return 0;
    }
}

}  // namespace

bool is_invoice_number(std::string_view n) {
    // Eleven is the length of the shorter form, as in "2024-000123"; testing it first keeps substr
    // and n[4] within the text.
    if (n.size() < 11 || !all_of(n.substr(0, 4), is_digit) || n[4] != '-') return false;
    const std::string_view tail = n.substr(5);
    if (tail.size() == 6) return all_of(tail, is_digit);
    // For "2024-AB-000123" the tail is "AB-000123" and the dash sits at 2. Without a dash, npos is
    // above 4 and is refused too.
    const std::size_t dash = tail.find('-');
    if (dash < 2 || dash > 4) return false;
    const std::string_view seq = tail.substr(dash + 1);
    return all_of(tail.substr(0, dash), is_capital) && seq.size() == 6 && all_of(seq, is_digit);
}

std::string file_stem(std::string_view title) {
    std::string stem;
    // Each character adds at most one ASCII byte, so the size is also the character count.
    // Characters without a branch below vanish and leave no separator: "Résumé - été 2024" gives
    // "Resume-ete-2024", and "a/b" gives "ab".
    for (char32_t c : text::to_u32(title)) {
        if (stem.size() >= 60) break;
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
            stem += static_cast<char>(c);
        } else if (const char plain = unaccented(c)) {
            stem += plain;
        } else if ((c == U' ' || c == U'-' || c == U'_') && !stem.empty() && stem.back() != '-') {
            stem += '-';
        }
    }
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    while (!stem.empty() && stem.front() == '-') stem.erase(stem.begin());
    return stem.empty() ? "document" : stem;
}

DomainResult<fs::path> write_invoice_pdf(const fs::path& data_dir, std::string_view number,
                                         std::span<const std::uint8_t> bytes) {
    // The number becomes part of the file name, so its form is checked first; only digits,
    // capitals and dashes get through.
    if (!is_invoice_number(number)) return err(DomainError::not_found());
    if (bytes.size() > kInvoicePdfMaxBytes) return err(DomainError::invalid("Le PDF est trop volumineux."));
    if (!is_pdf(bytes)) return err(DomainError::invalid("Le fichier n'est pas un PDF."));
    return write_new_file(data_dir, "Facture-" + std::string(number) + ".pdf", bytes, "écriture du PDF impossible");
}

void remove_written(const fs::path& data_dir, const fs::path& file) noexcept {
    const fs::path outbox = data_dir / "envoi";
    const fs::path folder = file.parent_path();
    // Guards the recursive removal: only a direct child of this outbox with a 32-character name
    // (16 bytes, two hex digits each) is deleted. The paths are compared as text, so `data_dir`
    // must be spelled as it was for the writer.
    if (folder.parent_path() != outbox || folder.filename().string().size() != 32) return;
    fsutil::remove_tree_quietly(folder);
    ::rmdir(outbox.c_str());  // only when empty
}

DomainResult<fs::path> write_document_file(const fs::path& data_dir, std::string_view title,
                                           std::span<const std::uint8_t> bytes) {
    // The extension follows the content, never the title: a PNG titled "scan.pdf" is written as
    // "scanpdf.png".
    const char* extension = nullptr;
    if (is_pdf(bytes))
        extension = "pdf";
    else if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}))
        extension = "png";
    else if (starts_with(bytes, {0xFF, 0xD8, 0xFF}))
        extension = "jpg";
    else
        return err(DomainError::invalid("Ce document n'est ni un PDF ni une image."));
    return write_new_file(data_dir, file_stem(title) + "." + extension, bytes, "écriture du document impossible");
}

}  // namespace zuvi::mail
