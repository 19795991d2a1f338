#include "accounting/invoices_export.hpp"

#include "accounting/entries.hpp"
#include "accounting/exports.hpp"
#include "billing/invoices.hpp"

namespace zuvi::accounting {

DomainResult<std::string> export_invoices(const Db& db, std::string_view first, std::string_view last,
                                          bool with_names) {
    if (auto allowed = require_rights(db); !allowed) return err(std::move(allowed).error());
    auto period = check_period(first, last);
    if (!period) return err(std::move(period).error());
    auto invoices = billing::list_invoices_between(db, period->first, period->second);
    if (!invoices) return err(std::move(invoices).error());

    std::string out(kCsvBom);
    out += with_names ? "Numéro;Date d'émission;Date des soins;Patient;Acte;Montant (€);Règlement;Statut\r\n"
                      : "Numéro;Date d'émission;Date des soins;Acte;Montant (€);Règlement;Statut\r\n";
    for (const Invoice& inv : invoices.value()) {
        const std::string issued = date_text(inv.issue_date);
        const std::string cared = date_text(inv.service_date);
        const std::string amount = amount_text(inv.amount_cents);
        const std::string_view paid = payment_label(inv.payment_method);
        const std::string_view status = inv.status == "cancelled" ? "Annulée" : "Émise";
        if (with_names)
            append_csv_line(out, {inv.invoice_number, issued, cared, inv.patient_name, inv.act_label, amount, paid,
                                  status});
        else
            append_csv_line(out, {inv.invoice_number, issued, cared, inv.act_label, amount, paid, status});
    }
    return out;
}

}  // namespace zuvi::accounting
