#include "fees/periods.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "fees/rules.hpp"
#include "fees/vat.hpp"

namespace zuvi::fees {

using records::opt_json;
using records::text_of;

Span period_bounds(std::string_view date, std::string_view periodicity) {
    const auto [year, month, day] = accounting::split_date(date);
    (void)day;
    std::uint32_t first = month;
    std::uint32_t last = month;
    if (periodicity == "quarterly") {
        first = 3 * ((month - 1) / 3) + 1;
        last = first + 2;
    }
    std::uint32_t last_day = 31;
    if (last == 4 || last == 6 || last == 9 || last == 11)
        last_day = 30;
    else if (last == 2)
        last_day = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    return {fmt::format("{:04}-{:02}-01", year, first), fmt::format("{:04}-{:02}-{:02}", year, last, last_day)};
}

Span effective_bounds(const FeeRelation& r, const Span& period) {
    Span s = period;
    if (s.first < r.start_date) s.first = r.start_date;
    if (r.end_date && *r.end_date < s.last) s.last = *r.end_date;
    return s;
}

std::vector<Span> uncovered_runs(const Span& bounds, const std::vector<Span>& covered) {
    std::vector<Span> runs;
    std::string cursor = bounds.first;
    for (const Span& c : covered) {
        if (cursor > bounds.last) break;
        if (c.last < cursor || c.first > bounds.last) continue;
        if (c.first > cursor) runs.push_back({cursor, std::min(previous_day(c.first), bounds.last)});
        const std::string after = next_day(c.last);
        if (after > cursor) cursor = after;
    }
    if (cursor <= bounds.last) runs.push_back({cursor, bounds.last});
    return runs;
}

DomainResult<std::vector<Span>> statement_spans(const Db& db, std::string_view practitioner_id) {
    auto rows = db::query(db,
                          "SELECT period_start, period_end FROM fee_statements WHERE practitioner_id = ?1 ORDER BY "
                          "period_start",
                          {Json(std::string(practitioner_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<Span> out;
    out.reserve(rows->size());
    for (const Row& row : rows.value()) out.push_back({text_of(row, "period_start"), text_of(row, "period_end")});
    return out;
}

DomainResult<std::vector<Charge>> charges(const Db& db, std::string_view practitioner_id, std::string_view except_id) {
    auto rows = db::query(db,
                          "SELECT period_start, periodicity, status FROM fee_statements WHERE practitioner_id = ?1 "
                          "AND status <> 'annulee' AND fixed_cents > 0 AND id <> ?2",
                          {Json(std::string(practitioner_id)), Json(std::string(except_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<Charge> out;
    out.reserve(rows->size());
    for (const Row& row : rows.value()) {
        const std::string first = text_of(row, "period_start");
        const bool draft = text_of(row, "status") == "brouillon";
        out.push_back({period_bounds(first, text_of(row, "periodicity")), first, draft});
    }
    return out;
}

namespace {

// Whether the days starting on `first_day`, whose sum would pay for
// `period`, take the fixed sum; `holds` when they carry one now.
bool fixed_due(const Span& period, std::string_view first_day, bool holds, const std::vector<Charge>& charged) {
    return std::none_of(charged.begin(), charged.end(), [&](const Charge& c) {
        const bool shared = c.period.first <= period.last && c.period.last >= period.first;
        return shared && (!holds || !c.draft || c.first_day < first_day);
    });
}

ComputeRequest request_of(const FeeRelation& r, const Span& days, bool fixed) {
    return ComputeRequest{r.kind,
                          r.collects,
                          r.practitioner_id,
                          days.first,
                          days.last,
                          FeeTerms{r.percent_bp, fixed ? r.fixed_cents : 0, r.amount_mode == "ttc"},
                          r.per_consult_cents,
                          r.vat_qualification};
}

}  // namespace

ComputeRequest request_for(const FeeRelation& r, const Span& days, const std::vector<Charge>& charged) {
    return request_of(r, days, fixed_due(period_bounds(days.first, r.periodicity), days.first, false, charged));
}

ComputeRequest request_for(const FeeRelation& r, const FeeStatement& draft, const std::vector<Charge>& charged) {
    const Span days{draft.period_start, draft.period_end};
    return request_of(r, days,
                      fixed_due(period_bounds(days.first, draft.periodicity), days.first, draft.fixed_cents > 0,
                                charged));
}

namespace {


Result<void, DomainError> insert_draft(const Db& db, const FeeRelation& r, const ComputeRequest& req,
                                       const FeeAmounts& a) {
    auto ins = db::execute(
        db,
        "INSERT INTO fee_statements (id, relation_id, practitioner_id, kind, collects, period_start, period_end, "
        "base_cents, invoices_count, percent_bp, fixed_cents, per_consult_cents, amount_mode, vat_qualification, "
        "vat_treatment, vat_rate_bp, ht_cents, vat_cents, ttc_cents, remainder_cents, mention, periodicity) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)",
        {Json(ids::new_id()), Json(r.id), Json(r.practitioner_id), Json(r.kind), Json(r.collects),
         Json(req.period_start), Json(req.period_end), Json(a.base_cents), Json(a.invoices_count), Json(r.percent_bp),
         Json(req.terms.fixed_cents),
         Json(r.per_consult_cents), Json(r.amount_mode), Json(r.vat_qualification), Json(a.vat_treatment),
         Json(a.vat_rate_bp), Json(a.ht_cents), Json(a.vat_cents), Json(a.ttc_cents), Json(a.remainder_cents),
         opt_json(a.mention), Json(r.periodicity == "quarterly" ? "quarterly" : "monthly")});
    if (!ins) return err(domain::from_db_error(ins.error()));
    return {};
}

// Whether a draft holds other terms or amounts than its relation and the
// settings now give on its own base: the VAT choice or rate, or the
// relation's terms, changed since it was computed. `others` are the
// practitioner's other statements carrying a fixed sum. Reads no invoice.
DomainResult<bool> is_stale(const Row& row, const FeeRelation& r, const std::vector<Charge>& others,
                            const VatSettings& settings) {
    const FeeStatement s = statement_from_row(row, {});
    const ComputeRequest req = request_for(r, s, others);
    auto a = amounts_of(req, s.base_cents, s.invoices_count, settings.franchise, settings.vat_rate_bp);
    if (!a) return err(std::move(a).error());
    return s.kind != r.kind || s.collects != r.collects || s.percent_bp != r.percent_bp ||
           s.fixed_cents != req.terms.fixed_cents || s.per_consult_cents != r.per_consult_cents ||
           s.amount_mode != r.amount_mode || s.vat_qualification != r.vat_qualification ||
           s.vat_treatment != a->vat_treatment || s.vat_rate_bp != a->vat_rate_bp || s.ht_cents != a->ht_cents ||
           s.vat_cents != a->vat_cents || s.ttc_cents != a->ttc_cents || s.remainder_cents != a->remainder_cents ||
           s.mention != a->mention;
}

// The relation's drafts that the settings or its terms have left behind are
// recomputed, so that a list read after a generation shows the figures a
// validation would number. A change of the period's invoices is left to the
// validation, which recomputes and refuses figures the page did not show.
Result<void, DomainError> refresh_drafts(const Db& db, const FeeRelation& r, const VatSettings& settings) {
    auto rows = db::query(db,
                          "SELECT * FROM fee_statements WHERE relation_id = ?1 AND status = 'brouillon' ORDER BY "
                          "period_start",
                          {Json(r.id)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    for (const Row& row : rows.value()) {
        // Read for each draft: a fixed sum taken or given back by the one
        // before changes what this one carries.
        const std::string id = text_of(row, "id");
        auto others = charges(db, r.practitioner_id, id);
        if (!others) return err(std::move(others).error());
        auto stale = is_stale(row, r, others.value(), settings);
        if (!stale) return err(std::move(stale).error());
        if (!stale.value()) continue;
        auto done = recompute(db, id);
        if (!done) return err(std::move(done).error());
    }
    return {};
}

// The drafts of one relation's ended periods, after its drafts already made
// are brought up to date.
// The invoices are read once per relation and the settings once per call:
// the lock keeps both as they are for the whole generation.
DomainResult<std::int64_t> generate_for(const Db& db, const FeeRelation& r, std::string_view today,
                                        const VatSettings& settings) {
    ZUVI_TRY(refresh_drafts(db, r, settings));
    if (!data::parse_date(r.start_date)) return std::int64_t{0};  // cannot come from the relation forms
    auto spans = statement_spans(db, r.practitioner_id);
    if (!spans) return err(std::move(spans).error());
    std::vector<Span>& covered = spans.value();
    auto fixed = charges(db, r.practitioner_id);
    if (!fixed) return err(std::move(fixed).error());
    std::vector<Charge>& charged = fixed.value();
    std::int64_t made = 0;
    std::optional<BaseInvoices> invoices;
    std::string cursor = r.start_date;
    for (int i = 0; i < kMaxPeriods; ++i) {
        const Span period = period_bounds(cursor, r.periodicity);
        if (period.last >= today) break;
        const Span bounds = effective_bounds(r, period);
        if (r.end_date && bounds.first > *r.end_date) break;
        // Keyed on the days rather than the start day: a change of
        // periodicity or of the dates then neither overlaps nor loses days.
        for (const Span& run : uncovered_runs(bounds, covered)) {
            if (!invoices) {
                auto read = base_invoices(db, r.collects, r.practitioner_id, r.start_date, previous_day(today));
                if (!read) return err(std::move(read).error());
                invoices = std::move(read.value());
            }
            auto base = invoices->between(run.first, run.last);
            if (!base) return err(std::move(base).error());
            const ComputeRequest req = request_for(r, run, charged);
            auto a = amounts_of(req, base->first, base->second, settings.franchise, settings.vat_rate_bp);
            if (!a) return err(std::move(a).error());
            ZUVI_TRY(insert_draft(db, r, req, a.value()));
            if (req.terms.fixed_cents > 0) charged.push_back({period_bounds(run.first, r.periodicity), run.first});
            ++made;
            auto at = std::lower_bound(covered.begin(), covered.end(), run,
                                       [](const Span& a, const Span& b) { return a.first < b.first; });
            covered.insert(at, run);
        }
        cursor = next_day(period.last);
    }
    return made;
}

}  // namespace

DomainResult<std::int64_t> generate(const Db& db, std::string_view today) {
    ZUVI_TRY(require_titulaire(db));
    if (!data::parse_date(today)) return err(DomainError::invalid(kBadDate));
    auto rows = db::query(db, "SELECT * FROM fee_relations", {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    auto settings = vat_settings(db);
    if (!settings) return err(std::move(settings).error());
    std::int64_t made = 0;
    for (const Row& row : rows.value()) {
        // One commit per relation instead of one per draft; a failure keeps
        // the drafts of the relations before it, and a later call completes.
        const FeeRelation r = relation_from_row(row);
        auto n = domain::in_savepoint<std::int64_t>(db, [&] { return generate_for(db, r, today, settings.value()); });
        if (!n) return err(std::move(n).error());
        made += n.value();
    }
    return made;
}

DomainResult<FeeStatement> recompute(const Db& db, std::string_view id) {
    ZUVI_TRY(require_titulaire(db));
    auto s = get_statement(db, id);
    if (!s) return err(std::move(s).error());
    if (s->status != "brouillon") return err(DomainError::invalid("Seul un brouillon se recalcule."));
    if (!s->relation_id) return err(DomainError::invalid("La relation de ce document a été supprimée."));
    auto r = get_relation(db, *s->relation_id);
    if (!r) return err(std::move(r).error());
    auto charged = charges(db, s->practitioner_id, s->id);
    if (!charged) return err(std::move(charged).error());
    const ComputeRequest req = request_for(r.value(), s.value(), charged.value());
    auto a = compute_amounts(db, req);
    if (!a) return err(std::move(a).error());
    auto upd = db::execute(
        db,
        "UPDATE fee_statements SET kind = ?2, collects = ?3, base_cents = ?4, invoices_count = ?5, percent_bp = ?6, "
        "fixed_cents = ?7, per_consult_cents = ?17, amount_mode = ?8, vat_qualification = ?9, vat_treatment = ?10, "
        "vat_rate_bp = ?11, ht_cents = ?12, vat_cents = ?13, ttc_cents = ?14, remainder_cents = ?15, mention = ?16 "
        "WHERE id = ?1 AND status = 'brouillon'",
        {Json(s->id), Json(r->kind), Json(r->collects), Json(a->base_cents), Json(a->invoices_count),
         Json(r->percent_bp), Json(req.terms.fixed_cents), Json(r->amount_mode), Json(r->vat_qualification),
         Json(a->vat_treatment), Json(a->vat_rate_bp), Json(a->ht_cents), Json(a->vat_cents), Json(a->ttc_cents),
         Json(a->remainder_cents), opt_json(a->mention), Json(r->per_consult_cents)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    return get_statement(db, s->id);
}

}  // namespace zuvi::fees
