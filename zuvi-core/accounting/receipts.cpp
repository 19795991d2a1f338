/*
 * Keeps the acting practitioner's receipts from elsewhere. A JSON form becomes plain texts,
 * creation checks them one after the other and writes a row, listing reads a year's rows back, and
 * records go out as JSON. The functions that touch the database ask for the rights first and
 * return at the first failure. Checks are strict on the way in but reading forgives, so one badly
 * stored column does not cost the user the whole list.
 */
#include "accounting/receipts.hpp"

#include <array>

#include "accounting/entries.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"

namespace zuvi::accounting {

namespace {

using XF = FormField<ExternalReceiptInput>;
// The keys are the names the form has to use in its JSON. The array size must equal the number of
// pairs, since a larger one would leave blank entries for read_form.
const std::array<XF, 5> kInputFields = {{
    {"receipt_date", &ExternalReceiptInput::receipt_date},
    {"source", &ExternalReceiptInput::source},
    {"label", &ExternalReceiptInput::label},
    {"amount", &ExternalReceiptInput::amount},
    {"payment_method", &ExternalReceiptInput::payment_method},
}};

// The trailing space lets a WHERE be appended directly; the columns are then read by name, so
// their order is free.
constexpr const char* kSelect = "SELECT id, receipt_date, source, label, amount_cents, payment_method FROM external_receipts ";

// The one lenient reader: the ledger shows what is stored.
ExternalReceipt lenient(const Row& row) {
    ExternalReceipt r;
    r.id = records::text_of(row, "id");
    r.receipt_date = records::text_of(row, "receipt_date");
    r.source = records::text_of(row, "source");
    r.label = records::text_of(row, "label");
    // A failed read sets 0 explicitly, so the row still appears but adds nothing to a sum.
    if (!read_integer(row, "amount_cents", r.amount_cents)) r.amount_cents = 0;
    r.payment_method = records::text_of(row, "payment_method");
    return r;
}

}  // namespace

std::optional<ExternalReceiptInput> external_receipt_input_from_json(const Json& value) {
    return read_form(value, kInputFields);
}

Json to_json(const ExternalReceipt& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["receipt_date"] = r.receipt_date;
    j["source"] = r.source;
    j["label"] = r.label;
    j["amount_cents"] = r.amount_cents;
    j["payment_method"] = r.payment_method;
    return j;
}

DomainResult<std::vector<ExternalReceipt>> list_external_receipts(const Db& db, std::int32_t year) {
    ZUVI_TRY(require_rights(db));
    // Both day bounds are included. Receipts of the same day are put in order by created_at,
    // newest first.
    auto rows = db::query(db,
                          std::string(kSelect) +
                              "WHERE practitioner_id = ?1 AND receipt_date >= ?2 AND receipt_date <= ?3 "
                              "ORDER BY receipt_date DESC, created_at DESC",
                          {Json(db::acting_practitioner(db)), Json(first_day(year)), Json(last_day(year))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<ExternalReceipt> out;
    out.reserve(rows->size());
    for (const Row& row : rows.value()) out.push_back(lenient(row));
    return out;
}

DomainResult<ExternalReceipt> create_external_receipt(const Db& db, ExternalReceiptInput in, std::string_view today) {
    ZUVI_TRY(require_rights(db));
    ExternalReceipt r;
    // Today's date goes in with false, where the recurring charges pass an empty date with true to
    // let future days in.
    auto date = data::require_date("Date", std::optional<std::string>(std::move(in.receipt_date)), today, false);
    if (!date) return err(std::move(date).error());
    r.receipt_date = std::move(date.value());
    auto source = data::require_text("Cabinet ou titulaire", std::optional<std::string>(std::move(in.source)), 120);
    if (!source) return err(std::move(source).error());
    r.source = std::move(source.value());
    auto label = data::require_text("Libellé", std::optional<std::string>(std::move(in.label)), 200);
    if (!label) return err(std::move(label).error());
    r.label = std::move(label.value());
    auto amount = data::parse_amount_cents("Montant", in.amount);
    if (!amount) return err(std::move(amount).error());
    // Zero gets its own refusal, as an amount that parses is not enough.
    if (amount.value() == 0) return err(data::field_error("Montant", "doit être supérieur à zéro"));
    r.amount_cents = amount.value();
    auto payment = required_choice("Mode de règlement", in.payment_method, kPaymentCodes, err_payment_required);
    if (!payment) return err(std::move(payment).error());
    r.payment_method = std::move(payment.value());

    // One statement: the answer is built from the values it wrote.
    r.id = ids::new_id();
    // The values follow the column list, ?1 to ?7. created_at, which the list sorts by, is not
    // written here.
    auto done = db::execute(db,
                            "INSERT INTO external_receipts (id, practitioner_id, receipt_date, source, label, "
                            "amount_cents, payment_method) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            {Json(r.id), Json(db::acting_practitioner(db)), Json(r.receipt_date), Json(r.source),
                             Json(r.label), Json(r.amount_cents), Json(r.payment_method)});
    if (!done) return err(domain::from_db_error(done.error()));
    return r;
}

Result<void, DomainError> delete_external_receipt(const Db& db, std::string_view id) {
    ZUVI_TRY(require_rights(db));
    return delete_own_row(db, "external_receipts", id);
}

}  // namespace zuvi::accounting
