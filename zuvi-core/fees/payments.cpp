/*
 * Records, removes and reads the sums practitioners pay on their redevances, kept in fee_payments.
 * record_payment is the only path that adds a row: it checks the input, lets check_totals bound
 * the totals, and has payment_treatment settle the part before VAT and the treatment word, which
 * are stored with the row. Later readers such as received_as_receipts use those stored values
 * instead of deriving them again. Payments are tied to a period by practitioner and start day, not
 * by a statement's id, so a sum can be entered before any statement exists.
 */
#include "fees/payments.hpp"

#include <algorithm>

#include "accounting/accounting.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "fees/relations.hpp"
#include "fees/rules.hpp"

namespace zuvi::fees {

using records::text_of;

Json to_json(const FeePayment& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["paid_date"] = p.paid_date;
    j["amount_cents"] = p.amount_cents;
    return j;
}

// Looks first for a statement with exactly this start day that is not cancelled, and takes its
// treatment and rate as they stand. Without one, it derives them from the practitioner's relation
// and the current settings.
DomainResult<std::pair<std::int64_t, std::string>> payment_treatment(const Db& db, const VatSettings& settings,
                                                                     std::string_view practitioner_id,
                                                                     std::string_view period_start,
                                                                     std::int64_t amount_cents) {
    // Stays "none" when there is no relation, when the relation's qualification matches no case
    // below, or when the statement holds another word.
    std::string treatment = "none";
    std::int64_t rate = 0;
    auto rows = db::query(db,
                          "SELECT vat_treatment, vat_rate_bp FROM fee_statements WHERE practitioner_id = ?1 AND "
                          "period_start = ?2 AND status <> 'annulee'",
                          {Json(std::string(practitioner_id)), Json(std::string(period_start))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (!rows->empty()) {
        const std::string t = text_of(rows->front(), "vat_treatment");
        if (t == "taxable" || t == "franchise" || t == "exempt") treatment = t;
        // The statement's own rate is used, so a rate changed in the settings since then does not
        // alter how its payments are split.
        rate = int_of(rows->front(), "vat_rate_bp");
    } else {
        auto relation = relation_for_practitioner(db, practitioner_id);
        if (!relation) return err(std::move(relation).error());
        const auto& r = relation.value();
        rate = settings.vat_rate_bp;
        // The order matters: a confirmed franchise ("oui") wins over everything else, and a
        // collaboration is taxable whatever its qualification. Any other franchise setting falls
        // through to the relation's kind and qualification.
        if (!r)
            treatment = "none";
        else if (settings.franchise == "oui")
            treatment = "franchise";
        else if (r->kind == "collaboration" || r->vat_qualification == "non_occasionnel")
            treatment = "taxable";
        else if (r->vat_qualification == "occasionnel")
            treatment = "exempt";
    }
    // Only a taxable sum is treated as including VAT; for the other treatments the whole amount is
    // the part before VAT and the rate plays no role.
    const auto ht = narrow(treatment == "taxable" ? before_vat(amount_cents, rate) : amount_cents);
    if (!ht) return err(overflow());
    return std::pair<std::int64_t, std::string>(*ht, treatment);
}

namespace {

// Every total a sum received joins: its year's sums (the year's summary,
// the franchise, the receipts ledger) and its period's (the forecast).
// With the entry bound this holds by far; it also stops a store whose
// sums were entered before the bound from growing past it.
Result<void, DomainError> check_totals(const Db& db, std::string_view practitioner_id, std::string_view period_start,
                                       std::int64_t amount_cents, std::string_view paid_date) {
    // The year comes from the paid date, which the caller must have parsed already.
    const auto [first, last] = year_bounds(accounting::split_date(paid_date).year);
    auto year = wide_sums(db, "SELECT amount_cents FROM fee_payments WHERE paid_date >= ?1 AND paid_date <= ?2",
                          {Json(first), Json(last)}, 1);
    if (!year) return err(std::move(year).error());
    // This total is limited to one practitioner's period but spans all paid dates, whereas the
    // year's total spans all practitioners. Either one can refuse the entry.
    auto period = wide_sums(db, "SELECT amount_cents FROM fee_payments WHERE practitioner_id = ?1 AND period_start = ?2",
                            {Json(std::string(practitioner_id)), Json(std::string(period_start))}, 1);
    if (!period) return err(std::move(period).error());
    if (!narrow(year->front() + amount_cents) || !narrow(period->front() + amount_cents))
        return err(data::field_error("Montant", "le total des sommes perçues dépasserait la limite"));
    return {};
}

}  // namespace

// All checks and reads come before the single INSERT, so a refusal at any step leaves the table as
// it was.
DomainResult<FeePayment> record_payment(const Db& db, std::string_view practitioner_id, std::string_view period_start,
                                        std::int64_t amount_cents, std::string_view paid_date) {
    ZUVI_TRY(require_titulaire(db));
    if (amount_cents < 1)
        return err(DomainError::invalid("Champ « Montant » : le montant perçu doit être positif."));
    if (amount_cents > kMaxReceivedCents) return err(data::field_error("Montant", "montant hors limites"));
    // Dates are compared as text in the queries and split by check_totals, so both must be valid
    // before going further.
    if (!data::parse_date(paid_date) || !data::parse_date(period_start)) return err(DomainError::invalid(kBadDate));
    // Any relation of the practitioner is enough, running or ended. The period start is not
    // compared with the relation's dates or with a statement.
    auto has = db::query(db, "SELECT 1 AS x FROM fee_relations WHERE practitioner_id = ?1 LIMIT 1",
                         {Json(std::string(practitioner_id))});
    if (!has) return err(domain::from_db_error(has.error()));
    if (has->empty()) return err(DomainError::not_found());
    ZUVI_TRY(check_totals(db, practitioner_id, period_start, amount_cents, paid_date));
    FeePayment p{ids::new_id(), std::string(paid_date), amount_cents};
    auto settings = vat_settings(db);
    if (!settings) return err(std::move(settings).error());
    // The result is saved in ht_cents and treatment, so the yearly sums can be filtered in SQL
    // without looking at statements or relations.
    auto t = payment_treatment(db, settings.value(), practitioner_id, period_start, amount_cents);
    if (!t) return err(std::move(t).error());
    auto ins = db::execute(db,
                           "INSERT INTO fee_payments (id, practitioner_id, period_start, amount_cents, ht_cents, "
                           "treatment, paid_date) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           {Json(p.id), Json(std::string(practitioner_id)), Json(std::string(period_start)),
                            Json(amount_cents), Json(t->first), Json(t->second), Json(p.paid_date)});
    if (!ins) return err(domain::from_db_error(ins.error()));
    return p;
}

// An id that matches no row still ends in success, since the number of rows deleted is not looked
// at. Totals are summed from the rows at each read, so nothing else needs adjusting.
Result<void, DomainError> delete_payment(const Db& db, std::string_view id) {
    ZUVI_TRY(require_titulaire(db));
    auto del = db::execute(db, "DELETE FROM fee_payments WHERE id = ?1", {Json(std::string(id))});
    if (!del) return err(domain::from_db_error(del.error()));
    return {};
}

// A period without payments gives an empty list, not an error. Sums paid on the same day follow
// their creation order.
DomainResult<std::vector<FeePayment>> list_payments(const Db& db, std::string_view practitioner_id,
                                                    std::string_view period_start) {
    auto rows = db::query(db,
                          "SELECT id, paid_date, amount_cents FROM fee_payments WHERE practitioner_id = ?1 AND "
                          "period_start = ?2 ORDER BY paid_date, created_at",
                          {Json(std::string(practitioner_id)), Json(std::string(period_start))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<FeePayment> out;
    out.reserve(rows->size());
    for (const Row& row : rows.value())
        out.push_back({text_of(row, "id"), text_of(row, "paid_date"), int_of(row, "amount_cents")});
    return out;
}

DomainResult<PaymentsByPeriod> payments_by_period(const Db& db) {
    auto rows = db::query(db,
                          "SELECT id, paid_date, amount_cents, practitioner_id, period_start FROM fee_payments "
                          "ORDER BY paid_date, created_at",
                          {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    PaymentsByPeriod out;
    // Rows arrive sorted by date over the whole table, so appending keeps each period's list
    // sorted. A key is created by its first payment: a period without any has no entry, and
    // readers must use find and handle its absence.
    for (const Row& row : rows.value())
        out[{text_of(row, "practitioner_id"), text_of(row, "period_start")}].push_back(
            {text_of(row, "id"), text_of(row, "paid_date"), int_of(row, "amount_cents")});
    return out;
}

// Builds the list in two blocks, statements then payments, each in date order but not merged: a
// caller that wants a single date order must sort the result.
DomainResult<std::vector<FeeReceipt>> received_as_receipts(const Db& db, std::int32_t year,
                                                           std::string_view practitioner_id) {
    const auto [first, last] = year_bounds(year);
    const Json who = Json(std::string(practitioner_id));
    std::vector<FeeReceipt> out;

    // The issue date places a statement in the year, whatever period it covers. The LEFT JOIN
    // keeps a statement even when its practitioner's row is gone.
    auto statements = db::query(
        db,
        "SELECT s.*, p.display_name AS practitioner_name FROM fee_statements s LEFT JOIN practitioners p "
        "ON p.id = s.practitioner_id WHERE s.status = 'validee' AND s.issue_date >= ?1 AND s.issue_date <= ?2 "
        "AND s.collects = 'titulaire' AND s.practitioner_id = ?3 ORDER BY s.issue_date, s.doc_number",
        {Json(first), Json(last), who});
    if (!statements) return err(domain::from_db_error(statements.error()));
    // The full amount including VAT goes in as one figure with VAT at 0, unlike the payments
    // below, which are split.
    for (const Row& row : statements.value())
        out.push_back(FeeReceipt{text_of(row, "doc_number"), text_of(row, "issue_date"), "Rétrocession reçue",
                                 text_of(row, "practitioner_name"), int_of(row, "ttc_cents"), 0});

    // Only the titulaire receives the others' payments.
    if (practitioner_id != db::TITULAIRE_ID) return out;
    // There is no filter on the practitioner here: the titulaire's ledger takes the payments of
    // them all.
    auto payments = db::query(db,
                              "SELECT fp.practitioner_id, fp.period_start, fp.ht_cents, fp.amount_cents, "
                              "fp.paid_date, p.display_name FROM fee_payments fp JOIN practitioners p ON p.id = "
                              "fp.practitioner_id WHERE fp.paid_date >= ?1 AND fp.paid_date <= ?2 "
                              "ORDER BY fp.paid_date, fp.created_at",
                              {Json(first), Json(last)});
    if (!payments) return err(domain::from_db_error(payments.error()));
    for (const Row& row : payments.value()) {
        const std::string name = text_of(row, "display_name");
        const std::int64_t ht = int_of(row, "ht_cents");
        // VAT is what remains of the payment once the stored part before VAT is removed: 12000
        // received with 10000 before VAT gives 2000, and an exempt sum, where both are equal,
        // gives 0. The subtraction is done in 128 bits so it cannot overflow, and a negative
        // result is raised to 0.
        const auto vat = narrow(std::max<__int128>(static_cast<__int128>(int_of(row, "amount_cents")) - ht, 0));
        if (!vat) return err(overflow());
        // The reference keeps the year and month of the period start: 2024-05-01 gives "Perçu
        // 2024-05". Two payments on the same period therefore share a reference.
        out.push_back(FeeReceipt{"Perçu " + text_of(row, "period_start").substr(0, 7), text_of(row, "paid_date"),
                                 "Redevance perçue (HT), " + name, name, ht, *vat});
    }
    return out;
}

}  // namespace zuvi::fees
