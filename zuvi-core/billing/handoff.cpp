#include "billing/handoff.hpp"

#include <string>

#include "billing/invoices.hpp"
#include "db/db.hpp"
#include "mail/outbox.hpp"
#include "vault/store.hpp"

namespace zuvi::core {

Result<std::filesystem::path, CoreError> invoice_pdf_show(CoreState& st, std::string_view invoice_id,
                                                          std::span<const std::uint8_t> pdf) {
    std::string number;
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        auto inv = billing::get_invoice(*s->db, invoice_id);
        if (!inv) return err(from_domain_error(std::move(inv).error()));
        number = std::move(inv->invoice_number);
    }
    // The write runs without the lock: other commands may use the store.
    auto path = mail::write_invoice_pdf(st.data_dir, number, pdf);
    if (!path) return err(from_domain_error(std::move(path).error()));
    return std::move(path.value());
}

Result<std::filesystem::path, CoreError> billing_preview_open(CoreState& st, std::span<const std::uint8_t> bytes) {
    auto guard = lock_session(st);
    if (!guard.session()) return err(CoreError::locked());
    auto path = mail::write_document_file(st.data_dir, "Apercu-facture", bytes);
    if (!path) return err(from_domain_error(std::move(path).error()));
    return std::move(path.value());
}

}  // namespace zuvi::core
