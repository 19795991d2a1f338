/*
 * Builds the invoice list as one CSV string, header first and then one line for each row the query
 * yields. Rights and period are checked before the database is read, and a failure at any point
 * returns an error instead of a partial file.
 */
#include "accounting/invoices_export.hpp"

#include "accounting/entries.hpp"
#include "accounting/exports.hpp"

namespace zuvi::accounting {

DomainResult<std::string> export_invoices(const Db& db, std::string_view first, std::string_view last,
                                          bool with_names) {
    if (auto allowed = require_rights(db); !allowed) return err(std::move(allowed).error());
    auto period = check_period(first, last);
    if (!period) return err(std::move(period).error());

    std::string out(kCsvBom);
    // Both headers must match the field lists in the callback below, column for column.
    out += with_names ? "Numéro;Date d'émission;Date des soins;Patient;Acte;Montant (€);Règlement;Statut\r\n"
                      : "Numéro;Date d'émission;Date des soins;Acte;Montant (€);Règlement;Statut\r\n";
    // A year holds thousands of invoices: only the columns written, each
    // line encoded straight from the statement's cells.
    auto whole = db::query_while(
        db,
        "SELECT invoice_number, issue_date, service_date, patient_name, act_label, amount_cents, payment_method, "
        "status FROM invoices WHERE practitioner_id = ?1 AND issue_date >= ?2 AND issue_date <= ?3 "
        "ORDER BY issue_date, year, seq",
        {Json(db::acting_practitioner(db)), Json(period->first), Json(period->second)}, [&](db::RowCells c) {
            // Returning false ends the query early and leaves *whole false, which becomes the
            // "facture illisible" error below. One unreadable row thus fails the whole export
            // rather than dropping out of it unnoticed.
            if (c.size() != 8 || c[5].kind != db::Cell::Kind::Integer) return false;
            const std::string issued = date_text(c[1].text);
            const std::string cared = date_text(c[2].text);
            const std::string amount = amount_text(c[5].integer);
            const std::string_view paid = payment_label(c[6].text);
            // Any status other than "cancelled" is shown as issued.
            const std::string_view status = c[7].text == "cancelled" ? "Annulée" : "Émise";
            if (with_names)
                append_csv_line(out, {c[0].text, issued, cared, c[3].text, c[4].text, amount, paid, status});
            else
                append_csv_line(out, {c[0].text, issued, cared, c[4].text, amount, paid, status});
            return true;
        });
    if (!whole) return err(domain::from_db_error(whole.error()));
    if (!*whole) return err(DomainError::database("facture illisible"));
    return out;
}

}  // namespace zuvi::accounting
