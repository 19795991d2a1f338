/*
 * Gathers the redevance lines still open on a given day, each with the payments already received.
 * forecast loads the VAT settings and the payment book once, turns each running relation into at
 * most one estimate through estimate_of, then turns stored statements into lines through line_of.
 * Both kinds get their payments from attach_payments, which looks them up by practitioner and
 * period start, so those two fields must be set first. Only statement lines are dropped once paid;
 * an estimate stays whatever was received on it. An error on one line ends the whole call.
 */
#include "fees/forecast.hpp"

#include <algorithm>

#include "db/data.hpp"
#include "db/records.hpp"
#include "fees/periods.hpp"
#include "fees/relations.hpp"
#include "fees/rules.hpp"
#include "fees/statements.hpp"
#include "fees/vat.hpp"

namespace zuvi::fees {

using records::text_of;

Json to_json(const FeeComputation& c) {
    Json j = Json::object();
    j["practitioner_id"] = c.practitioner_id;
    j["practitioner_name"] = c.practitioner_name;
    j["kind"] = c.kind;
    j["period_start"] = c.period_start;
    j["period_end"] = c.period_end;
    j["base_cents"] = c.base_cents;
    j["invoices_count"] = c.invoices_count;
    j["percent_bp"] = c.percent_bp;
    j["fixed_cents"] = c.fixed_cents;
    j["per_consult_cents"] = c.per_consult_cents;
    j["amount_mode"] = c.amount_mode;
    j["vat_treatment"] = c.vat_treatment;
    j["vat_rate_bp"] = c.vat_rate_bp;
    j["ht_cents"] = c.ht_cents;
    j["vat_cents"] = c.vat_cents;
    j["ttc_cents"] = c.ttc_cents;
    // Absent optionals go out as null, so the key is present on every line.
    j["mention"] = c.mention ? Json(*c.mention) : Json(nullptr);
    j["vat_unconfirmed"] = c.vat_unconfirmed;
    j["paid_cents"] = c.paid_cents;
    Json payments = Json::array();
    for (const FeePayment& p : c.payments) payments.push_back(to_json(p));
    j["payments"] = std::move(payments);
    j["estimate"] = c.estimate;
    j["doc_number"] = c.doc_number ? Json(*c.doc_number) : Json(nullptr);
    return j;
}

namespace {

// The payments of the line's period and their sum.
[[nodiscard]] Result<void, DomainError> attach_payments(const PaymentsByPeriod& book, FeeComputation& line) {
    // The key matches the start day exactly as text: a payment entered under another day of the
    // same month is not found here.
    auto it = book.find({line.practitioner_id, line.period_start});
    line.payments = it == book.end() ? std::vector<FeePayment>() : it->second;
    line.paid_cents = 0;
    for (const FeePayment& p : line.payments) {
        // The sum goes through add, whose failure is passed on, so a total out of range ends the
        // forecast instead of wrapping.
        auto paid = add(line.paid_cents, p.amount_cents);
        if (!paid) return err(std::move(paid).error());
        line.paid_cents = paid.value();
    }
    return {};
}

// The estimate of the running period, from its first day no statement
// covers, so that what is recorded on it keys the draft those days get.
DomainResult<std::optional<FeeComputation>> estimate_of(const Db& db, const FeeRelation& r, std::string_view today,
                                                        const VatSettings& settings, const PaymentsByPeriod& book) {
    // The month or quarter holding today, cut to the relation's own dates: monthly, with today
    // 2024-05-20 and a start on 2024-05-10, it is 2024-05-10 to 2024-05-31.
    const Span bounds = effective_bounds(r, period_bounds(today, r.periodicity));
    // The spans are read whatever the status, so the days of a cancelled statement count as
    // covered too, as they do when drafts are generated.
    auto spans = statement_spans(db, r.practitioner_id);
    if (!spans) return err(std::move(spans).error());
    const auto runs = uncovered_runs(bounds, spans.value());
    // Runs come in date order. With May covered up to the 10th and today the 20th, the run is the
    // 11th to the 31st; with May fully covered there is none, and the relation gets no estimate.
    auto run = std::find_if(runs.begin(), runs.end(), [&](const Span& s) { return s.first <= today; });
    if (run == runs.end()) return std::optional<FeeComputation>();

    // The run may end before today: if a statement covers May 11 to 31 and today is the 20th, the
    // run is May 1 to 10 and the amounts stop on the 10th. ISO dates sort as text, so min picks
    // the earlier day.
    const std::string until = std::min(std::string(today), run->last);
    auto charged = fixed_sums(db, r.practitioner_id);
    if (!charged) return err(std::move(charged).error());
    // The fixed sum becomes 0 here when a statement that is not cancelled already carries one for
    // the same month or quarter; otherwise it would be counted twice.
    const ComputeRequest req = request_for(r, Span{run->first, until}, charged.value());
    auto a = compute_amounts(db, req);
    if (!a) return err(std::move(a).error());
    auto name = db::query(db, "SELECT display_name FROM practitioners WHERE id = ?1", {Json(r.practitioner_id)});
    if (!name) return err(domain::from_db_error(name.error()));

    FeeComputation c;
    c.practitioner_id = r.practitioner_id;
    c.practitioner_name = name->empty() ? std::string() : text_of(name->front(), "display_name");
    c.kind = r.kind;
    c.period_start = run->first;
    // The line shows the run's full length, while its amounts only reach `until`.
    c.period_end = run->last;
    c.base_cents = a->base_cents;
    c.invoices_count = a->invoices_count;
    c.percent_bp = r.percent_bp;
    // Taken from the request and not from the relation, since it may have been set to 0 above.
    c.fixed_cents = req.terms.fixed_cents;
    c.per_consult_cents = r.per_consult_cents;
    c.amount_mode = r.amount_mode;
    c.vat_treatment = a->vat_treatment;
    c.vat_rate_bp = a->vat_rate_bp;
    c.ht_cents = a->ht_cents;
    c.vat_cents = a->vat_cents;
    c.ttc_cents = a->ttc_cents;
    c.mention = a->mention;
    c.vat_unconfirmed = settings.franchise == "a_confirmer" && r.kind != "collaboration";
    c.estimate = true;
    ZUVI_TRY(attach_payments(book, c));
    return std::optional<FeeComputation>(std::move(c));
}

// Copies the figures stored on the statement without recomputing them. `estimate` and
// `vat_unconfirmed` keep their false defaults, and the payments are left to attach_payments.
FeeComputation line_of(const FeeStatement& s) {
    FeeComputation c;
    c.practitioner_id = s.practitioner_id;
    c.practitioner_name = s.practitioner_name;
    c.kind = s.kind;
    c.period_start = s.period_start;
    c.period_end = s.period_end;
    c.base_cents = s.base_cents;
    c.invoices_count = s.invoices_count;
    c.percent_bp = s.percent_bp;
    c.fixed_cents = s.fixed_cents;
    c.per_consult_cents = s.per_consult_cents;
    c.amount_mode = s.amount_mode;
    c.vat_treatment = s.vat_treatment;
    c.vat_rate_bp = s.vat_rate_bp;
    c.ht_cents = s.ht_cents;
    c.vat_cents = s.vat_cents;
    c.ttc_cents = s.ttc_cents;
    c.mention = s.mention;
    c.doc_number = s.doc_number;
    return c;
}

}  // namespace

DomainResult<std::vector<FeeComputation>> forecast(const Db& db, std::string_view today) {
    ZUVI_TRY(require_titulaire(db));
    if (!data::parse_date(today)) return err(DomainError::invalid(kBadDate));
    auto settings = vat_settings(db);
    if (!settings) return err(std::move(settings).error());

    // Every sum received in one read rather than one per line.
    auto book = payments_by_period(db);
    if (!book) return err(std::move(book).error());
    std::vector<FeeComputation> lines;
    auto relations = db::query(db, "SELECT * FROM fee_relations", {});
    if (!relations) return err(domain::from_db_error(relations.error()));
    for (const Row& row : relations.value()) {
        const FeeRelation r = relation_from_row(row);
        // Both ends are inclusive: a relation that starts or ends today still gets an estimate.
        // Where the titulaire collects, no redevance is awaited from the practitioner.
        if (r.collects == "titulaire" || r.start_date > today || (r.end_date && *r.end_date < today)) continue;
        if (!data::parse_date(r.start_date)) continue;  // cannot come from the relation forms
        auto line = estimate_of(db, r, today, settings.value(), book.value());
        if (!line) return err(std::move(line).error());
        if (line.value()) lines.push_back(std::move(*line.value()));
    }

    // Drafts are listed along with validated statements; only cancelled ones are left out.
    auto rows = db::query(db, std::string(kStatementQuery) + " WHERE s.collects = 'praticien' AND s.status <> 'annulee'",
                          {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    for (const Row& row : rows.value()) {
        FeeComputation c = line_of(statement_from_row(row, {}));
        ZUVI_TRY(attach_payments(book.value(), c));
        // An overpaid statement is dropped as well, and so is one whose total is 0 with nothing
        // received, since 0 >= 0.
        if (c.paid_cents >= c.ttc_cents) continue;
        lines.push_back(std::move(c));
    }

    // Estimates were pushed first, and a stable sort keeps them ahead of statements with the same
    // name and start; std::sort would not promise that.
    std::stable_sort(lines.begin(), lines.end(), [](const FeeComputation& a, const FeeComputation& b) {
        if (a.practitioner_name != b.practitioner_name) return a.practitioner_name < b.practitioner_name;
        return a.period_start < b.period_start;
    });
    return lines;
}

}  // namespace zuvi::fees
