/*
 * Writes PDFs and previews to disk for an open session. Both functions take the session lock,
 * answer Locked without a session, have the mail module write the bytes while the guard is alive,
 * and turn domain errors into CoreError.
 */
#include "billing/handoff.hpp"

#include <string>

#include "billing/invoices.hpp"
#include "db/db.hpp"
#include "mail/outbox.hpp"
#include "vault/store.hpp"

namespace zuvi::core {

Result<std::filesystem::path, CoreError> invoice_pdf_show(CoreState& st, std::string_view invoice_id,
                                                          std::span<const std::uint8_t> pdf) {
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    // The lookup precedes the write, so an unknown id leaves no file, and the file is named from
    // the stored number.
    auto inv = billing::get_invoice(*s->db, invoice_id);
    if (!inv) return err(from_domain_error(std::move(inv).error()));
    // Written under the lock: a lock that clears `envoi` meanwhile must not
    // leave the clear file behind it.
    auto path = mail::write_invoice_pdf(st.data_dir, inv->invoice_number, pdf);
    if (!path) return err(from_domain_error(std::move(path).error()));
    return std::move(path.value());
}

Result<std::filesystem::path, CoreError> billing_preview_open(CoreState& st, std::span<const std::uint8_t> bytes) {
    auto guard = lock_session(st);
    // The session is only a gate here: a preview reads nothing from the database.
    if (!guard.session()) return err(CoreError::locked());
    auto path = mail::write_document_file(st.data_dir, "Apercu-facture", bytes);
    if (!path) return err(from_domain_error(std::move(path).error()));
    return std::move(path.value());
}

}  // namespace zuvi::core
