/*
 * Reads invoices out of the store as records or directly as JSON text, and sets their cancellation
 * and e-mail marks. One table, kFields, drives the selected columns, the decoding of cells and the
 * JSON keys, so all three keep the same order. Lists take their clauses from newest_query or
 * period_query, then go through read_invoices into records or through write_cells into text. Both
 * paths must accept the same rows and give the same JSON, so a change to the rules of one belongs
 * in the other too.
 */
#include "billing/invoices.hpp"

#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"

#include <iterator>

#include <fmt/format.h>

namespace zuvi::billing {

namespace {

// One field of the record: a required text, an optional text or a whole number.
struct Field {
    // Exactly one of the three member pointers is set in each entry; it decides which kind of cell
    // is accepted and whether NULL is.
    std::string_view name;
    std::string Invoice::*text = nullptr;
    std::optional<std::string> Invoice::*opt = nullptr;
    std::int64_t Invoice::*number = nullptr;
};

// In record order, which is the order of the selected columns.
const std::array<Field, 20> kFields = {{
    {"id", &Invoice::id},
    {"practitioner_id", &Invoice::practitioner_id},
    {"performed_by_id", nullptr, &Invoice::performed_by_id},
    {"year", nullptr, nullptr, &Invoice::year},
    {"seq", nullptr, nullptr, &Invoice::seq},
    {"invoice_number", &Invoice::invoice_number},
    {"patient_id", nullptr, &Invoice::patient_id},
    {"patient_name", &Invoice::patient_name},
    {"patient_address", nullptr, &Invoice::patient_address},
    {"consultation_id", nullptr, &Invoice::consultation_id},
    {"issue_date", &Invoice::issue_date},
    {"service_date", &Invoice::service_date},
    {"act_label", &Invoice::act_label},
    {"amount_cents", nullptr, nullptr, &Invoice::amount_cents},
    {"payment_method", &Invoice::payment_method},
    {"notes", nullptr, &Invoice::notes},
    {"status", &Invoice::status},
    {"cancelled_at", nullptr, &Invoice::cancelled_at},
    {"emailed_at", nullptr, &Invoice::emailed_at},
    {"created_at", &Invoice::created_at},
}};

// The record's columns by name: a column a later migration adds is not read.
const std::string& selected_columns() {
    // Built once, on the first call, as "id, practitioner_id, performed_by_id, ..."; later calls
    // share the same string.
    static const std::string cols = [] {
        std::string out;
        for (const auto& f : kFields) {
            if (!out.empty()) out += ", ";
            out += f.name;
        }
        return out;
    }();
    return cols;
}

bool decode_cells(db::RowCells cells, Invoice& inv) {
    // Cells are matched to fields by position alone, so the counts must agree before any cell is
    // read.
    if (cells.size() != kFields.size()) return false;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        const db::Cell& c = cells[i];
        if (f.number) {
            // A NULL in a number column is refused too, rather than read as 0.
            if (c.kind != db::Cell::Kind::Integer) return false;
            inv.*f.number = c.integer;
        } else if (c.kind == db::Cell::Kind::Text) {
            // A text cell fits a required or an optional text. NULL fits only an optional one,
            // which then stays empty because the caller passes a fresh Invoice.
            if (f.text)
                (inv.*f.text).assign(c.text);
            else
                (inv.*f.opt).emplace(c.text);
        } else if (!(f.opt && c.kind == db::Cell::Kind::Null)) {
            return false;
        }
    }
    return true;
}

// Runs "SELECT <the record's columns> FROM invoices <rest>"; the first row
// that does not decode fails the whole read.
DomainResult<std::vector<Invoice>> read_invoices(const Db& db, std::string_view rest, const std::vector<Json>& params) {
    std::vector<Invoice> out;
    auto whole = db::query_while(db, "SELECT " + selected_columns() + " FROM invoices " + std::string(rest), params,
                                 [&](db::RowCells cells) {
                                     // A new record per row, so no optional value of the previous
                                     // row can show through a NULL.
                                     Invoice inv;
                                     if (!decode_cells(cells, inv)) return false;
                                     out.push_back(std::move(inv));
                                     return true;
                                 });
    // There are two layers of result: the outer one carries a database error, the inner bool is
    // false when the callback refused a row. In both cases the rows gathered so far are dropped.
    if (!whole) return err(domain::from_db_error(whole.error()));
    if (!*whole) return err(DomainError::database("facture illisible"));
    return out;
}

}  // namespace

Json invoice_to_json(Invoice inv) {
    // Lists of a thousand invoices go through here: the members are appended
    // in record order without the ordered map's search for each key, and the
    // texts are moved, not copied.
    Json j(Json::value_t::object);
    // Reaches the container beneath the ordered map. Appending there makes no check for duplicate
    // keys, so the names in kFields must stay distinct.
    auto& members = static_cast<Json::object_t::Container&>(j.get_ref<Json::object_t&>());
    members.reserve(kFields.size());
    for (const Field& f : kFields) {
        // Starts as null, which is what an empty optional leaves in place.
        Json value;
        if (f.number)
            value = inv.*f.number;
        else if (f.text)
            value = std::move(inv.*f.text);
        else if (auto& opt = inv.*f.opt)
            value = std::move(*opt);
        members.emplace_back(std::string(f.name), std::move(value));
    }
    return j;
}

DomainResult<Invoice> get_invoice(const Db& db, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto found = read_invoices(db, "WHERE id = ?1 AND practitioner_id = ?2",
                               {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!found) return err(std::move(found).error());
    if (found->empty()) return err(DomainError::not_found());
    return std::move(found->front());
}

namespace {

// What a list reads: the clauses after "FROM invoices" and their parameters.
struct ListQuery {
    std::string rest;
    std::vector<Json> params;
};

// Builds the clauses for the 1000 newest invoices, of one patient or of the whole practice of the
// acting practitioner. Without a patient the query names its index with INDEXED BY, and SQLite
// then fails the statement rather than choose another plan: dropping or renaming
// idx_invoices_issue breaks this list.
DomainResult<ListQuery> newest_query(const Db& db, const std::optional<std::string>& patient_id) {
    const Json me(db::acting_practitioner(db));
    if (patient_id) {
        if (!ids::is_well_formed(*patient_id)) return err(DomainError::not_found());
        return ListQuery{"WHERE patient_id = ?1 AND practitioner_id = ?2 ORDER BY issue_date DESC, seq DESC LIMIT 1000",
                         {Json(*patient_id), me}};
    }
    // Walks the issue-date index from the newest row and stops at the
    // 1000th of the practitioner's: sorting the whole series would cost
    // with its length.
    return ListQuery{"INDEXED BY idx_invoices_issue WHERE practitioner_id = ?1 "
                     "ORDER BY issue_date DESC, year DESC, seq DESC LIMIT 1000",
                     {me}};
}

// Builds the clauses for a period whose bounds are both included: from 2024-03-01 to 2024-03-31
// takes in both days. With only a first day, ?3 is "9", and "2024-12-31" still sorts before it
// because "2" is less than "9".
DomainResult<ListQuery> period_query(const Db& db, const std::optional<std::string>& patient_id,
                                     const std::optional<std::string>& from, const std::optional<std::string>& to) {
    auto first = data::optional_date("Du", from, "", true);
    if (!first) return err(std::move(first).error());
    auto last = data::optional_date("Au", to, "", true);
    if (!last) return err(std::move(last).error());
    // Dates compare as texts: "" is before every date, "9" after them all.
    ListQuery q{"WHERE practitioner_id = ?1 AND issue_date >= ?2 AND issue_date <= ?3 ",
                {Json(db::acting_practitioner(db)), Json(first->value_or("")), Json(last->value_or("9"))}};
    if (patient_id) {
        if (!ids::is_well_formed(*patient_id)) return err(DomainError::not_found());
        // The clause and its parameter are added together, as ?4 must be the fourth entry of
        // params.
        q.rest += "AND patient_id = ?4 ";
        q.params.emplace_back(*patient_id);
    }
    q.rest += "ORDER BY issue_date DESC, year DESC, seq DESC";
    return q;
}

// The member names as written before each value: ,"name":
const std::array<std::string, kFields.size()> kWrittenKeys = [] {
    // Gives {"id": for the first field and ,"practitioner_id": for the second, so write_cells adds
    // only the values and the closing brace. kFields is defined above in the same file and is
    // therefore initialised before this array.
    std::array<std::string, kFields.size()> keys;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        keys[i] = i == 0 ? "{" : ",";
        jsonio::append_string(keys[i], kFields[i].name);
        keys[i] += ':';
    }
    return keys;
}();

// One row as invoice_to_json would write it; false when the row does not
// fit the record (decode_cells' rules).
bool write_cells(db::RowCells cells, std::string& out) {
    if (cells.size() != kFields.size()) return false;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        const db::Cell& c = cells[i];
        // The key goes out before its cell is checked, so a refused row leaves half an object in
        // out; the caller must then discard the whole text.
        out += kWrittenKeys[i];
        if (f.number) {
            if (c.kind != db::Cell::Kind::Integer) return false;
            fmt::format_to(std::back_inserter(out), "{}", c.integer);
        } else if (c.kind == db::Cell::Kind::Text) {
            // Text needs no test of f.text or f.opt, since both kinds are written as the same JSON
            // string.
            jsonio::append_string(out, c.text);
        } else if (f.opt && c.kind == db::Cell::Kind::Null) {
            out += "null";
        } else {
            return false;
        }
    }
    out += '}';
    return true;
}

}  // namespace

DomainResult<std::vector<Invoice>> list_invoices(const Db& db, const std::optional<std::string>& patient_id) {
    auto q = newest_query(db, patient_id);
    if (!q) return err(std::move(q).error());
    return read_invoices(db, q->rest, q->params);
}

DomainResult<std::vector<Invoice>> list_all_invoices(const Db& db) {
    // Invoices of the same day follow their year and place in the series, which keeps the order
    // stable between calls.
    return read_invoices(db, "WHERE practitioner_id = ?1 ORDER BY issue_date, year, seq",
                         {Json(db::acting_practitioner(db))});
}

DomainResult<std::string> write_invoice_list(const Db& db, const std::optional<std::string>& patient_id,
                                             const std::optional<std::string>& from,
                                             const std::optional<std::string>& to) {
    // A single bound is enough to choose the period query, which has no row limit; with neither,
    // the limit of 1000 applies.
    auto q = from || to ? period_query(db, patient_id, from, to) : newest_query(db, patient_id);
    if (!q) return err(std::move(q).error());
    std::string out = "[";
    auto whole = db::query_while(db, "SELECT " + selected_columns() + " FROM invoices " + q->rest, q->params,
                                 [&](db::RowCells cells) {
                                     // More than the opening bracket in out means a row came
                                     // before this one and needs a comma; without rows the result
                                     // is "[]".
                                     if (out.size() > 1) out += ',';
                                     return write_cells(cells, out);
                                 });
    if (!whole) return err(domain::from_db_error(whole.error()));
    if (!*whole) return err(DomainError::database("facture illisible"));
    out += ']';
    return out;
}

DomainResult<Invoice> cancel_invoice(const Db& db, std::string_view id) {
    // This read also settles ownership: another practitioner's invoice ends here as NotFound,
    // which is why the UPDATE below filters on id and status only.
    auto inv = get_invoice(db, id);
    if (!inv) return inv;
    if (inv->status == "cancelled") return err(DomainError::invalid("Cette facture est déjà annulée."));
    // The status filter keeps a second cancellation from moving cancelled_at.
    auto done = db::execute(db,
                            "UPDATE invoices SET status = 'cancelled', cancelled_at = clock_now() "
                            "WHERE id = ?1 AND status = 'issued'",
                            {Json(std::string(id))});
    if (!done) return err(domain::from_db_error(done.error()));
    // Logged only once the update has succeeded, with the number the invoice keeps.
    activity::log(db, "annulée", "facture", id, inv->invoice_number);
    // Read again because the database's clock_now() set cancelled_at, which inv does not hold.
    return get_invoice(db, id);
}

// Needs no read beforehand: the practitioner filter is in the UPDATE, so an unknown, malformed or
// foreign id changes no row and the count of 0 becomes NotFound. A further call replaces the
// earlier stamp.
Result<void, DomainError> mark_emailed(const Db& db, std::string_view id) {
    auto changed = db::execute(db, "UPDATE invoices SET emailed_at = clock_now() WHERE id = ?1 AND practitioner_id = ?2",
                               {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!changed) return err(domain::from_db_error(changed.error()));
    if (changed.value() == 0) return err(DomainError::not_found());
    return {};
}

}  // namespace zuvi::billing
