#pragma once
// Hands the PDFs the page draws to the outbox "envoi": an invoice's PDF
// under its number, and the preview. The caller then has the file opened or
// shown through the platform layer; nothing is recorded in the database.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/core.hpp"

namespace zuvi::core {

// Reads the acting practitioner's invoice (NotFound for another's) and
// writes "Facture-{number}.pdf", both under the session lock it takes
// itself, so the file cannot land after a lock removed the outbox. Locked
// without an open store.
[[nodiscard]] Result<std::filesystem::path, CoreError> invoice_pdf_show(CoreState& st, std::string_view invoice_id,
                                                                        std::span<const std::uint8_t> pdf);

// Writes "Apercu-facture" with the extension of its content (PDF, PNG or
// JPEG). Only while a store is open: a locked store writes nothing. Takes
// the session lock itself and holds it across the write, so the file cannot
// land after the store was locked and its outbox removed.
[[nodiscard]] Result<std::filesystem::path, CoreError> billing_preview_open(CoreState& st,
                                                                            std::span<const std::uint8_t> bytes);

}  // namespace zuvi::core
