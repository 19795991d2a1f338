#pragma once
// Files prepared for another program, in the outbox "envoi" of the data
// folder. Each file gets a sub-folder of its own named by 16 random bytes in
// hexadecimal, so two writers never share a file. Folders are created 0700
// and files 0600: they hold patients' invoices.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "db/db.hpp"

namespace zuvi::mail {

inline constexpr std::size_t kInvoicePdfMaxBytes = 5'000'000;

// Checks and writes an invoice PDF as "Facture-{number}.pdf"; returns its
// path. NotFound for a number of neither numbering form ("AAAA-NNNNNN",
// "AAAA-XX-NNNNNN" with 2 to 4 capitals), then Invalid for more than
// 5 000 000 bytes or content that does not begin with "%PDF-"; Database
// when the folder or the file cannot be written.
[[nodiscard]] DomainResult<std::filesystem::path> write_invoice_pdf(const std::filesystem::path& data_dir,
                                                                    std::string_view number,
                                                                    std::span<const std::uint8_t> bytes);

// Writes a PDF, PNG or JPEG (recognised by its first bytes) under a file
// name made from `title`; returns its path. Invalid for any other content;
// Database when the folder or the file cannot be written.
[[nodiscard]] DomainResult<std::filesystem::path> write_document_file(const std::filesystem::path& data_dir,
                                                                      std::string_view title,
                                                                      std::span<const std::uint8_t> bytes);

// Removes the sub-folder of the outbox that holds `file` (a path a writer
// returned), then the outbox itself when nothing else is left in it. Other
// writers' files stay. Never fails; a path outside the outbox is left alone.
void remove_written(const std::filesystem::path& data_dir, const std::filesystem::path& file) noexcept;

// The file stem of a title: ASCII letters and digits, French accented
// letters without their accents, single "-" for spaces, "-" and "_"; at most
// 60 characters; "document" when nothing is left.
std::string file_stem(std::string_view title);

// Whether a number has one of the two forms of the invoice numbering.
bool is_invoice_number(std::string_view number);

}  // namespace zuvi::mail
