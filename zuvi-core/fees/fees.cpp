/*
 * Keeps a practitioner's latest fee relation in line with their profile, and turns fee records
 * into receipt lines for one year. The sync reads the relation, derives its terms from the profile
 * and writes them back in one update; a profile that gives no usable terms leaves the relation
 * untouched. The receipts come from validated statements collected by the titulaire and, for the
 * titulaire alone, from recorded payments.
 */
#include "fees/fees.hpp"

#include <optional>
#include <string>

#include "practitioners/practitioners.hpp"
#include "db/records.hpp"

#include <algorithm>

namespace zuvi::fees {

using records::text_of;

namespace {

// What a relation takes from its practitioner's profile.
struct Terms {
    std::string kind;
    std::string start_date;
    std::optional<std::string> end_date;
};

// Integer column, 0 when absent or of another type.
std::int64_t cents_of(const Row& row, const char* col) {
    auto it = row.find(col);
    return it != row.end() && it->second.is_number_integer() ? it->second.get<std::int64_t>() : 0;
}

// The terms, or nothing when the profile cannot carry a relation.
std::optional<Terms> terms_from_profile(const Db& db, std::string_view practitioner_id,
                                        const std::string& relation_start) {
    auto p = practitioners::get(db, practitioner_id);
    if (!p) return std::nullopt;
    Terms t;
    if (p->role == "remplacant")
        t.kind = "remplacement";
    else if (p->role == "collaborateur")
        t.kind = "collaboration";
    else
        return std::nullopt;
    // The profile's start date wins and the relation's own is only the fallback. The end date has
    // no fallback: a profile without one clears the relation's end.
    t.start_date = p->start_date ? *p->start_date : relation_start;
    t.end_date = p->end_date;
    // Dates written year first compare correctly as text: an end of "2024-02-01" against a start
    // of "2024-03-01" gives no terms. An end equal to the start is accepted.
    if (t.end_date && *t.end_date < t.start_date) return std::nullopt;
    return t;
}

}  // namespace

Result<void, DomainError> sync_relation_with_practitioner(const Db& db, std::string_view practitioner_id) {
    // Only the relation with the latest start is synced; earlier ones keep their terms.
    auto rows = db::query(db, "SELECT * FROM fee_relations WHERE practitioner_id = ?1 ORDER BY start_date DESC LIMIT 1",
                          {Json(std::string(practitioner_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    // Having no relation is a success, and none is created here.
    if (rows->empty()) return {};
    const Row& relation = rows->front();

    auto terms = terms_from_profile(db, practitioner_id, text_of(relation, "start_date"));
    if (!terms) return {};

    std::string collects = text_of(relation, "collects");
    std::string vat = text_of(relation, "vat_qualification");
    // A collaboration forces both values, overwriting whatever was stored. A remplacement keeps
    // the relation's own collects and VAT qualification.
    if (terms->kind == "collaboration") {
        collects = "praticien";
        vat = "a_verifier";
    }
    auto upd = db::execute(db,
                           "UPDATE fee_relations SET kind = ?2, collects = ?3, start_date = ?4, end_date = ?5, "
                           "vat_qualification = ?6 WHERE id = ?1",
                           {Json(text_of(relation, "id")), Json(terms->kind), Json(collects), Json(terms->start_date),
                            terms->end_date ? Json(*terms->end_date) : Json(nullptr), Json(vat)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    return {};
}

DomainResult<std::vector<FeeReceipt>> received_as_receipts(const Db& db, std::int32_t year,
                                                           std::string_view practitioner_id) {
    // Both bounds are inclusive and compared as text, so the stored dates must use this same
    // year-month-day form.
    const Json first(std::to_string(year) + "-01-01");
    const Json last(std::to_string(year) + "-12-31");
    const Json who = Json(std::string(practitioner_id));
    std::vector<FeeReceipt> out;

    // Drafts and cancelled statements are left out by the status test, and the year is that of the
    // issue date. The left join keeps a statement even when no practitioner row matches it.
    auto statements = db::query(
        db,
        "SELECT s.*, p.display_name AS practitioner_name FROM fee_statements s LEFT JOIN practitioners p "
        "ON p.id = s.practitioner_id WHERE s.status = 'validee' AND s.issue_date >= ?1 AND s.issue_date <= ?2 "
        "AND s.collects = 'titulaire' AND s.practitioner_id = ?3 ORDER BY s.issue_date, s.doc_number",
        {first, last, who});
    if (!statements) return err(domain::from_db_error(statements.error()));
    for (const Row& row : statements.value())
        out.push_back(FeeReceipt{text_of(row, "doc_number"), text_of(row, "issue_date"), "Rétrocession reçue",
                                 text_of(row, "practitioner_name"), cents_of(row, "ttc_cents"), 0});

    // Only the titulaire receives the others' payments.
    if (practitioner_id != db::TITULAIRE_ID) return out;
    // No practitioner filter here: payments from all practitioners count, by the date they were
    // paid rather than the period they cover.
    auto payments = db::query(db,
                              "SELECT fp.practitioner_id, fp.period_start, fp.ht_cents, fp.amount_cents, "
                              "fp.paid_date, p.display_name FROM fee_payments fp JOIN practitioners p ON p.id = "
                              "fp.practitioner_id WHERE fp.paid_date >= ?1 AND fp.paid_date <= ?2 "
                              "ORDER BY fp.paid_date, fp.created_at",
                              {first, last});
    if (!payments) return err(domain::from_db_error(payments.error()));
    for (const Row& row : payments.value()) {
        const std::string name = text_of(row, "display_name");
        const std::int64_t ht = cents_of(row, "ht_cents");
        // A period starting "2024-03-01" is labelled "Perçu 2024-03". The amount is split in two:
        // 12000 paid with 10000 before tax gives 10000 and 2000. If less than the pre-tax amount
        // was paid, the second part is 0, never negative.
        out.push_back(FeeReceipt{"Perçu " + text_of(row, "period_start").substr(0, 7), text_of(row, "paid_date"),
                                 "Redevance perçue (HT), " + name, name, ht,
                                 std::max<std::int64_t>(cents_of(row, "amount_cents") - ht, 0)});
    }
    // For the titulaire, statement lines come first and payment lines after, each group in its own
    // date order; the two are not merged by date.
    return out;
}

}  // namespace zuvi::fees
