#include "billing/invoices.hpp"

#include <limits>

#include "db/activity.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"

namespace zuvi::billing {

namespace {

using TF = records::TextField<Invoice>;

// The text fields; `year`, `seq` and `amount_cents` are read apart.
const std::array<TF, 17> kTextFields = {{
    {"id", &Invoice::id, nullptr},
    {"practitioner_id", &Invoice::practitioner_id, nullptr},
    {"performed_by_id", nullptr, &Invoice::performed_by_id},
    {"invoice_number", &Invoice::invoice_number, nullptr},
    {"patient_id", nullptr, &Invoice::patient_id},
    {"patient_name", &Invoice::patient_name, nullptr},
    {"patient_address", nullptr, &Invoice::patient_address},
    {"consultation_id", nullptr, &Invoice::consultation_id},
    {"issue_date", &Invoice::issue_date, nullptr},
    {"service_date", &Invoice::service_date, nullptr},
    {"act_label", &Invoice::act_label, nullptr},
    {"payment_method", &Invoice::payment_method, nullptr},
    {"notes", nullptr, &Invoice::notes},
    {"status", &Invoice::status, nullptr},
    {"cancelled_at", nullptr, &Invoice::cancelled_at},
    {"emailed_at", nullptr, &Invoice::emailed_at},
    {"created_at", &Invoice::created_at, nullptr},
}};
constexpr std::array<std::size_t, 10> kRequiredText = {0, 1, 3, 5, 8, 9, 10, 11, 13, 16};

struct IntField {
    const char* name;
    std::int64_t Invoice::*member;
};
constexpr std::array<IntField, 3> kIntFields = {{
    {"year", &Invoice::year}, {"seq", &Invoice::seq}, {"amount_cents", &Invoice::amount_cents}}};

DomainError unreadable() { return DomainError::database("facture illisible"); }

bool fits_i64(const Json& v) {
    if (!v.is_number_integer()) return false;
    return !v.is_number_unsigned() ||
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

DomainResult<std::vector<Invoice>> read_list(const Db& db, const char* sql, const std::vector<Json>& params) {
    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    return records::decode_all<Invoice>(std::move(rows.value()), decode_invoice);
}

}  // namespace

DomainResult<Invoice> decode_invoice(Row row) {
    Invoice whole_numbers;
    for (const auto& f : kIntFields) {
        auto it = row.find(f.name);
        if (it == row.end() || !fits_i64(it->second)) return err(unreadable());
        whole_numbers.*f.member = it->second.get<std::int64_t>();
        row.erase(it);
    }
    auto inv = records::from_row(std::move(row), kTextFields, kRequiredText);
    if (!inv) return err(unreadable());
    for (const auto& f : kIntFields) (*inv).*f.member = whole_numbers.*f.member;
    return std::move(*inv);
}

Json invoice_to_json(const Invoice& inv) {
    using records::opt_json;
    Json j = Json::object();
    j["id"] = inv.id;
    j["practitioner_id"] = inv.practitioner_id;
    j["performed_by_id"] = opt_json(inv.performed_by_id);
    j["year"] = inv.year;
    j["seq"] = inv.seq;
    j["invoice_number"] = inv.invoice_number;
    j["patient_id"] = opt_json(inv.patient_id);
    j["patient_name"] = inv.patient_name;
    j["patient_address"] = opt_json(inv.patient_address);
    j["consultation_id"] = opt_json(inv.consultation_id);
    j["issue_date"] = inv.issue_date;
    j["service_date"] = inv.service_date;
    j["act_label"] = inv.act_label;
    j["amount_cents"] = inv.amount_cents;
    j["payment_method"] = inv.payment_method;
    j["notes"] = opt_json(inv.notes);
    j["status"] = inv.status;
    j["cancelled_at"] = opt_json(inv.cancelled_at);
    j["emailed_at"] = opt_json(inv.emailed_at);
    j["created_at"] = inv.created_at;
    return j;
}

DomainResult<Invoice> get_invoice(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, "SELECT * FROM invoices WHERE id = ?1 AND practitioner_id = ?2",
                          {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    return decode_invoice(std::move(rows->front()));
}

DomainResult<std::vector<Invoice>> list_invoices(const Db& db, const std::optional<std::string>& patient_id) {
    const Json me(db::acting_practitioner(db));
    if (patient_id) {
        if (!ids::is_well_formed(*patient_id)) return err(DomainError::not_found());
        return read_list(db,
                         "SELECT * FROM invoices WHERE patient_id = ?1 AND practitioner_id = ?2 "
                         "ORDER BY issue_date DESC, seq DESC LIMIT 1000",
                         {Json(*patient_id), me});
    }
    return read_list(db,
                     "SELECT * FROM invoices WHERE practitioner_id = ?1 "
                     "ORDER BY issue_date DESC, year DESC, seq DESC LIMIT 1000",
                     {me});
}

DomainResult<std::vector<Invoice>> list_all_invoices(const Db& db) {
    return read_list(db, "SELECT * FROM invoices WHERE practitioner_id = ?1 ORDER BY issue_date, year, seq",
                     {Json(db::acting_practitioner(db))});
}

DomainResult<Invoice> cancel_invoice(const Db& db, std::string_view id) {
    auto inv = get_invoice(db, id);
    if (!inv) return inv;
    if (inv->status == "cancelled") return err(DomainError::invalid("Cette facture est déjà annulée."));
    // The status filter keeps a second cancellation from moving cancelled_at.
    auto done = db::execute(db,
                            "UPDATE invoices SET status = 'cancelled', cancelled_at = datetime('now') "
                            "WHERE id = ?1 AND status = 'issued'",
                            {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    activity::log(db, "annulée", "facture", id, inv->invoice_number);
    return get_invoice(db, id);
}

Result<void, DomainError> mark_emailed(const Db& db, std::string_view id) {
    auto changed = db::execute(db, "UPDATE invoices SET emailed_at = datetime('now') WHERE id = ?1 AND practitioner_id = ?2",
                               {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!changed) return err(domain::from_db_error(changed.error()));
    if (changed.value() == 0) return err(DomainError::not_found());
    return {};
}

}  // namespace zuvi::billing
