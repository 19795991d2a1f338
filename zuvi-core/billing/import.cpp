/*
 * Checks one invoice from an exchange file and inserts it under the number it came with. The
 * number is parsed first, because its year is then compared with the issue date; the remaining
 * fields, the patient and the duplicate search follow, and the insert comes last. A refusal at any
 * step therefore leaves the table untouched.
 */
#include "billing/import.hpp"

#include <algorithm>

#include "billing/invoices.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "patients/patients.hpp"

namespace zuvi::billing {

namespace {

using OptText = std::optional<std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks nothing itself: callers pass digits only, six at most, so the sum cannot overflow.
std::int64_t number_of(std::string_view digits) {
    std::int64_t n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

DomainResult<bool> import_invoice(const Db& db, ImportedInvoice in, std::string_view today) {
    constexpr const char* kNumber = "Numéro de facture";
    const std::string& number = in.invoice_number;
    // Only the titulaire's form: imported invoices join the titulaire's series.
    const bool form = number.size() == 11 && number[4] == '-' &&
                      std::all_of(number.begin(), number.begin() + 4, is_digit) &&
                      std::all_of(number.begin() + 5, number.end(), is_digit);
    if (!form) return err(data::field_error(kNumber, "forme AAAA-NNNNNN attendue"));
    const std::int64_t year = number_of(std::string_view(number).substr(0, 4));
    const std::int64_t seq = number_of(std::string_view(number).substr(5));
    // Places start at 1, so "2024-000000" is refused although its form is right.
    if (seq == 0 || year < 2000 || year > 2100) return err(data::field_error(kNumber, "année ou ordre hors limites"));

    auto issued = data::require_date("Date d'émission", OptText{in.issue_date}, today, false);
    if (!issued) return err(std::move(issued).error());
    // Compares the first four characters of the checked date with the number's year: 2023-000004
    // issued on 2024-01-02 is refused.
    if (number_of(std::string_view(issued.value()).substr(0, 4)) != year)
        return err(data::field_error("Date d'émission", "elle ne correspond pas à l'année du numéro"));
    auto cared = data::require_date("Date des soins", OptText{in.service_date}, today, false);
    if (!cared) return err(std::move(cared).error());
    auto act = data::require_text("Acte", OptText{in.act_label}, 200);
    if (!act) return err(std::move(act).error());
    auto name = data::require_text("Nom du patient", OptText{in.patient_name}, 240);
    if (!name) return err(std::move(name).error());
    auto address = data::optional_text("Adresse du patient", in.patient_address, 400, false);
    if (!address) return err(std::move(address).error());
    auto notes = data::optional_text("Notes", in.notes, 1000, true);
    if (!notes) return err(std::move(notes).error());
    // The amount is already in cents, so the upper bound is 100 000.00; zero is accepted.
    if (in.amount_cents < 0 || in.amount_cents > 10'000'000) return err(data::field_error("Montant", "hors limites"));
    // An unknown payment method does not refuse the invoice, it is stored as "autre".
    const bool known_method = std::find(kPaymentMethods.begin(), kPaymentMethods.end(), in.payment_method) !=
                              kPaymentMethods.end();
    const std::string method = known_method ? in.payment_method : "autre";
    // Only checks that the patient can be read; the name and address stored stay those of the
    // file.
    if (in.patient_id) {
        auto patient = patients::get(db, *in.patient_id);
        if (!patient) return err(std::move(patient).error());
    }

    // Either match makes it a duplicate: the number, whichever practitioner holds it, or the
    // titulaire's place for that year, even under another number.
    auto known = db::query(db,
                           "SELECT 1 FROM invoices WHERE invoice_number = ?1 OR (year = ?2 AND seq = ?3 AND "
                           "practitioner_id = ?4)",
                           {Json(number), Json(year), Json(seq), Json(db::TITULAIRE_ID)});
    if (!known) return err(domain::from_db_error(known.error()));
    if (!known->empty()) return false;

    // practitioner_id is not among the columns, so the row takes the table's default for it. The
    // file gives no cancellation date: a cancelled invoice gets its issue date as cancelled_at.
    auto written = db::execute(
        db,
        "INSERT INTO invoices (id, year, seq, invoice_number, patient_id, patient_name, patient_address, issue_date, "
        "service_date, act_label, amount_cents, payment_method, notes, status, cancelled_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        {Json(ids::new_id()), Json(year), Json(seq), Json(number), records::opt_json(in.patient_id), Json(name.value()),
         records::opt_json(address.value()), Json(issued.value()), Json(cared.value()), Json(act.value()),
         Json(in.amount_cents), Json(method), records::opt_json(notes.value()),
         Json(in.cancelled ? "cancelled" : "issued"),
         in.cancelled ? Json(issued.value()) : Json(nullptr)});
    if (!written) return err(domain::from_db_error(written.error()));
    return true;
}

}  // namespace zuvi::billing
