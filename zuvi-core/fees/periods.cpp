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
using records::opt_text_of;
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

namespace {

bool shares(const Span& a, const Span& b) { return a.first <= b.last && a.last >= b.first; }

// Whether a statement of `statements` carrying a fixed sum pays for a day of
// `period`.
bool paid_for(const Span& period, const std::vector<Charge>& statements) {
    return std::any_of(statements.begin(), statements.end(),
                       [&](const Charge& c) { return c.carries && shares(c.period, period); });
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

void settle_fixed_sums(std::vector<Charge>& statements) {
    std::vector<Span> kept;
    std::vector<Charge*> drafts;
    for (Charge& c : statements) {
        if (!c.settled)
            drafts.push_back(&c);
        else if (c.carries)
            kept.push_back(c.period);
    }
    // The first days are unique per practitioner: the order is total.
    std::sort(drafts.begin(), drafts.end(), [](const Charge* a, const Charge* b) {
        if (a->carries != b->carries) return a->carries;
        return a->first_day < b->first_day;
    });
    for (Charge* c : drafts) {
        c->carries = std::none_of(kept.begin(), kept.end(), [&](const Span& p) { return shares(p, c->period); });
        if (c->carries) kept.push_back(c->period);
    }
}

DomainResult<std::vector<Charge>> fixed_sums(const Db& db, std::string_view practitioner_id) {
    auto rows = db::query(db,
                          "SELECT id, relation_id, period_start, periodicity, status, fixed_cents FROM fee_statements "
                          "WHERE practitioner_id = ?1 AND status <> 'annulee'",
                          {Json(std::string(practitioner_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<Charge> out;
    out.reserve(rows->size());
    for (const Row& row : rows.value()) {
        const std::string first = text_of(row, "period_start");
        // Nothing recomputes a draft whose relation was deleted.
        const bool settled = text_of(row, "status") != "brouillon" || !opt_text_of(row, "relation_id");
        out.push_back({text_of(row, "id"), period_bounds(first, text_of(row, "periodicity")), first, settled,
                       int_of(row, "fixed_cents") > 0});
    }
    settle_fixed_sums(out);
    return out;
}

ComputeRequest request_for(const FeeRelation& r, const Span& days, const std::vector<Charge>& settled) {
    return request_of(r, days, !paid_for(period_bounds(days.first, r.periodicity), settled));
}

ComputeRequest request_for(const FeeRelation& r, const FeeStatement& draft, const std::vector<Charge>& settled) {
    const Span days{draft.period_start, draft.period_end};
    auto it = std::find_if(settled.begin(), settled.end(), [&](const Charge& c) { return c.id == draft.id; });
    const bool fixed = it != settled.end() ? it->carries
                                           : !paid_for(period_bounds(days.first, draft.periodicity), settled);
    return request_of(r, days, fixed);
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
// settings now give on its own base: the VAT choice or rate, the relation's
// terms or its fixed sum (`sums`, settled for the practitioner) changed since
// it was computed. Reads no invoice.
DomainResult<bool> is_stale(const FeeStatement& s, const FeeRelation& r, const std::vector<Charge>& sums,
                            const VatSettings& settings) {
    const ComputeRequest req = request_for(r, s, sums);
    auto a = amounts_of(req, s.base_cents, s.invoices_count, settings.franchise, settings.vat_rate_bp);
    if (!a) return err(std::move(a).error());
    return s.kind != r.kind || s.collects != r.collects || s.percent_bp != r.percent_bp ||
           s.fixed_cents != req.terms.fixed_cents || s.per_consult_cents != r.per_consult_cents ||
           s.amount_mode != r.amount_mode || s.vat_qualification != r.vat_qualification ||
           s.vat_treatment != a->vat_treatment || s.vat_rate_bp != a->vat_rate_bp || s.ht_cents != a->ht_cents ||
           s.vat_cents != a->vat_cents || s.ttc_cents != a->ttc_cents || s.remainder_cents != a->remainder_cents ||
           s.mention != a->mention;
}

// Rewrites draft `s` from relation `r`'s current terms, with the fixed sum
// `sums` gives it, on its period's invoices as they are now.
Result<void, DomainError> rewrite_draft(const Db& db, const FeeStatement& s, const FeeRelation& r,
                                        const std::vector<Charge>& sums) {
    const ComputeRequest req = request_for(r, s, sums);
    auto a = compute_amounts(db, req);
    if (!a) return err(std::move(a).error());
    auto upd = db::execute(
        db,
        "UPDATE fee_statements SET kind = ?2, collects = ?3, base_cents = ?4, invoices_count = ?5, percent_bp = ?6, "
        "fixed_cents = ?7, per_consult_cents = ?17, amount_mode = ?8, vat_qualification = ?9, vat_treatment = ?10, "
        "vat_rate_bp = ?11, ht_cents = ?12, vat_cents = ?13, ttc_cents = ?14, remainder_cents = ?15, mention = ?16 "
        "WHERE id = ?1 AND status = 'brouillon'",
        {Json(s.id), Json(r.kind), Json(r.collects), Json(a->base_cents), Json(a->invoices_count), Json(r.percent_bp),
         Json(req.terms.fixed_cents), Json(r.amount_mode), Json(r.vat_qualification), Json(a->vat_treatment),
         Json(a->vat_rate_bp), Json(a->ht_cents), Json(a->vat_cents), Json(a->ttc_cents), Json(a->remainder_cents),
         opt_json(a->mention), Json(r.per_consult_cents)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    return {};
}

// The relation's drafts that the settings, its terms or the fixed sums
// settled anew have left behind are recomputed, so that a list read after a
// generation shows the figures a validation would number. The sums are
// settled once, from every statement as it stands, before any is rewritten:
// what a draft carries never waits for a later generation to see what the
// others now carry. A change of the period's invoices is left to the
// validation, which recomputes and refuses figures the page did not show.
// Answers the sums settled, which the drafts now carry.
DomainResult<std::vector<Charge>> refresh_drafts(const Db& db, const FeeRelation& r, const VatSettings& settings) {
    auto sums = fixed_sums(db, r.practitioner_id);
    if (!sums) return err(std::move(sums).error());
    auto rows = db::query(db, "SELECT * FROM fee_statements WHERE relation_id = ?1 AND status = 'brouillon'",
                          {Json(r.id)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    for (const Row& row : rows.value()) {
        const FeeStatement s = statement_from_row(row, {});
        auto stale = is_stale(s, r, sums.value(), settings);
        if (!stale) return err(std::move(stale).error());
        if (stale.value()) ZUVI_TRY(rewrite_draft(db, s, r, sums.value()));
    }
    return sums;
}

// The drafts of one relation's ended periods, after its drafts already made
// are brought up to date.
// The invoices are read once per relation and the settings once per call:
// the lock keeps both as they are for the whole generation.
DomainResult<std::int64_t> generate_for(const Db& db, const FeeRelation& r, std::string_view today,
                                        const VatSettings& settings) {
    auto sums = refresh_drafts(db, r, settings);
    if (!sums) return err(std::move(sums).error());
    std::vector<Charge>& charged = sums.value();
    if (!data::parse_date(r.start_date)) return std::int64_t{0};  // cannot come from the relation forms
    auto spans = statement_spans(db, r.practitioner_id);
    if (!spans) return err(std::move(spans).error());
    std::vector<Span>& covered = spans.value();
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
            charged.push_back(
                {{}, period_bounds(run.first, r.periodicity), run.first, false, req.terms.fixed_cents > 0});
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
    auto sums = fixed_sums(db, s->practitioner_id);
    if (!sums) return err(std::move(sums).error());
    ZUVI_TRY(rewrite_draft(db, s.value(), r.value(), sums.value()));
    return get_statement(db, s->id);
}

}  // namespace zuvi::fees
