/*
 * Works out what a practitioner or the titulaire owes for a period and reads stored fee statements
 * back. compute_amounts takes the base and the VAT settings from the database and hands them to
 * amounts_of, which holds all the arithmetic and touches no database. base_invoices and between
 * give the same base for callers with many periods to price. Stored rows go through
 * statement_blockers first, then statement_from_row, so a FeeStatement carries the obstacles
 * judged under today's settings beside figures copied as they were saved. Database and overflow
 * failures are returned, never turned into a zero figure.
 */
#include "fees/statements.hpp"

#include <algorithm>

#include "db/ids.hpp"
#include "db/records.hpp"
#include "fees/rules.hpp"
#include "fees/vat.hpp"

namespace zuvi::fees {

using records::opt_text_of;
using records::opt_json;
using records::text_of;

namespace {


constexpr const char* kFranchiseMention = "TVA non applicable, art. 293 B du CGI";
constexpr const char* kExemptMention =
    "Redevance exonérée de TVA : remplacement occasionnel (tolérance administrative, BOFiP)";

}  // namespace

// validate compares figures by these key names, so a key renamed here must be renamed in
// kShownFigures too.
Json to_json(const FeeStatement& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["relation_id"] = opt_json(s.relation_id);
    j["practitioner_id"] = s.practitioner_id;
    j["practitioner_name"] = s.practitioner_name;
    j["kind"] = s.kind;
    j["collects"] = s.collects;
    j["period_start"] = s.period_start;
    j["period_end"] = s.period_end;
    j["status"] = s.status;
    j["base_cents"] = s.base_cents;
    j["invoices_count"] = s.invoices_count;
    j["percent_bp"] = s.percent_bp;
    j["fixed_cents"] = s.fixed_cents;
    j["per_consult_cents"] = s.per_consult_cents;
    j["amount_mode"] = s.amount_mode;
    j["vat_qualification"] = s.vat_qualification;
    j["vat_treatment"] = s.vat_treatment;
    j["vat_rate_bp"] = s.vat_rate_bp;
    j["ht_cents"] = s.ht_cents;
    j["vat_cents"] = s.vat_cents;
    j["ttc_cents"] = s.ttc_cents;
    j["remainder_cents"] = s.remainder_cents;
    j["mention"] = opt_json(s.mention);
    j["doc_number"] = opt_json(s.doc_number);
    j["issue_date"] = opt_json(s.issue_date);
    j["blockers"] = s.blockers;
    return j;
}

// Decides the VAT treatment, then the amount owed, then splits it by direction. When the
// practitioner collects, VAT bears on the fee; when the titulaire collects, it bears on what he
// keeps, so ht + vat does not add up to ttc there.
DomainResult<FeeAmounts> amounts_of(const ComputeRequest& req, std::int64_t base_cents, std::int64_t invoices_count,
                                    std::string_view franchise, std::int64_t vat_rate_bp) {
    FeeAmounts a;
    a.base_cents = base_cents;
    a.invoices_count = invoices_count;
    // A "oui" wins over the kind and the qualification. "a_confirmer" goes on as "non" would, so
    // such a draft can show taxable figures while statement_blockers holds it back.
    if (franchise == "oui") {
        a.vat_treatment = "franchise";
        a.mention = kFranchiseMention;
    } else if (req.kind == "collaboration" || req.vat_qualification == "non_occasionnel") {
        a.vat_treatment = "taxable";
        // Only this branch sets a rate; the others leave it at 0.
        a.vat_rate_bp = usable_rate(vat_rate_bp);
    } else if (req.vat_qualification == "occasionnel") {
        a.vat_treatment = "exempt";
        a.mention = kExemptMention;
    } else {
        // A replacement not yet qualified gets neither VAT nor a mention; statement_blockers asks
        // for the qualification.
        a.vat_treatment = "none";
    }
    const std::int64_t rate = a.vat_rate_bp;
    const bool taxable = a.vat_treatment == "taxable";

    // Worked out in 128 bits; a figure that does not fit back is an error.
    const __int128 raw = static_cast<__int128>(req.per_consult_cents) * invoices_count + req.terms.fixed_cents +
                         percent_of(std::max<std::int64_t>(base_cents, 0), req.terms.percent_bp);
    // A negative base earns no percentage and a negative total is raised to 0. With base 100000,
    // 3000 bp, 5000 fixed and 200 for each of 10 invoices, the amount is 2000 + 5000 + 30000 =
    // 37000.
    const auto amount = narrow(std::max<__int128>(raw, 0));
    if (!amount) return err(overflow());

    const bool retro = req.collects == "titulaire";
    // These starting values stand for every untaxed treatment and for a rétrocession, whose ht and
    // ttc both stay the agreed amount.
    __int128 ht = *amount;
    __int128 vat = 0;
    __int128 ttc = *amount;
    if (!retro && taxable && !req.terms.ttc) {
        // VAT comes on top: 30000 at 2000 bp gives 6000 of VAT and a ttc of 36000.
        vat = percent_of(*amount, rate);
        ttc = ht + vat;
    } else if (!retro && taxable) {
        // VAT is already inside. Taking it as the difference keeps ht + vat equal to ttc despite
        // rounding: 100 at 2000 bp gives 83 and 17.
        ht = before_vat(*amount, rate);
        vat = ttc - ht;
    }
    // Must follow the split, since ttc may have grown by the VAT, and precede the rétrocession
    // step, which taxes this remainder. It may be negative: a fee of 50000 on a base of 30000
    // leaves -20000.
    const auto remainder = narrow(static_cast<__int128>(base_cents) - ttc);
    if (!remainder) return err(overflow());
    if (retro && taxable) {
        // Rétrocession: the VAT is the one on the part the titulaire keeps.
        const std::int64_t kept = *remainder;
        // Nothing kept means no VAT, hence both floors at 0. With 30000 kept at 2000 bp, VAT is
        // 6000 on top, or 5000 when the terms include it.
        vat = !req.terms.ttc ? percent_of(std::max<std::int64_t>(kept, 0), rate)
                             : std::max<__int128>(kept - before_vat(kept, rate), 0);
    }
    const auto ht64 = narrow(ht), vat64 = narrow(vat), ttc64 = narrow(ttc);
    if (!ht64 || !vat64 || !ttc64) return err(overflow());
    a.ht_cents = *ht64;
    a.vat_cents = *vat64;
    a.ttc_cents = *ttc64;
    a.remainder_cents = *remainder;
    return a;
}

DomainResult<FeeAmounts> compute_amounts(const Db& db, const ComputeRequest& req) {
    auto settings = vat_settings(db);
    if (!settings) return err(std::move(settings).error());
    // For a rétrocession the base is the titulaire's invoices for acts this practitioner
    // performed; otherwise it is the practitioner's own. Both bounds are included, and COALESCE
    // makes a period without invoices sum to 0 rather than null. In SQLite the unary plus leaves
    // the value alone but keeps that term from using an index.
    DbResult<std::vector<Row>> rows = req.collects == "titulaire"
        ? db::query(db,
                    "SELECT COALESCE(SUM(amount_cents), 0) AS s, count(*) AS n FROM invoices WHERE +practitioner_id = "
                    "?1 AND performed_by_id = ?2 AND status = 'issued' AND issue_date >= ?3 AND issue_date <= ?4",
                    {Json(db::TITULAIRE_ID), Json(req.practitioner_id), Json(req.period_start), Json(req.period_end)})
        : db::query(db,
                    "SELECT COALESCE(SUM(amount_cents), 0) AS s, count(*) AS n FROM invoices WHERE +practitioner_id = "
                    "?1 AND status = 'issued' AND issue_date >= ?2 AND issue_date <= ?3",
                    {Json(req.practitioner_id), Json(req.period_start), Json(req.period_end)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    const Row empty;
    const Row& r = rows->empty() ? empty : rows->front();
    return amounts_of(req, int_of(r, "s"), int_of(r, "n"), settings->franchise, settings->vat_rate_bp);
}

DomainResult<std::pair<std::int64_t, std::int64_t>> BaseInvoices::between(const std::string& first,
                                                                           const std::string& last) const {
    // The binary search relies on by_date being in ascending date order, which the ORDER BY of
    // base_invoices provides. Dates in AAAA-MM-JJ form sort as text in calendar order.
    auto from = std::lower_bound(by_date.begin(), by_date.end(), first,
                                 [](const auto& row, const std::string& d) { return row.first < d; });
    __int128 sum = 0;
    std::int64_t count = 0;
    // When `first` is later than `last` the loop stops at once and the answer is (0, 0).
    for (auto it = from; it != by_date.end() && it->first <= last; ++it) {
        sum += it->second;
        ++count;
    }
    // As the aggregate query of compute_amounts answers.
    const auto held = narrow(sum);
    if (!held) return err(overflow());
    return std::pair<std::int64_t, std::int64_t>(*held, count);
}

// `first` and `last` must span every period later asked of between, because invoices outside them
// are not loaded and would simply be missing from its sums.
DomainResult<BaseInvoices> base_invoices(const Db& db, std::string_view collects, std::string_view practitioner_id,
                                         std::string_view first, std::string_view last) {
    BaseInvoices out;
    const bool retro = collects == "titulaire";
    const std::string who(practitioner_id);
    auto r = db::query_each(
        db,
        retro ? "SELECT issue_date, amount_cents FROM invoices WHERE practitioner_id = ?1 AND performed_by_id = ?2 AND "
                "status = 'issued' AND issue_date >= ?3 AND issue_date <= ?4 ORDER BY issue_date"
              : "SELECT issue_date, amount_cents FROM invoices WHERE practitioner_id = ?1 AND status = 'issued' AND "
                "issue_date >= ?2 AND issue_date <= ?3 ORDER BY issue_date",
        retro ? std::vector<Json>{Json(db::TITULAIRE_ID), Json(who), Json(std::string(first)), Json(std::string(last))}
              : std::vector<Json>{Json(who), Json(std::string(first)), Json(std::string(last))},
        [&](db::RowCells cells) {
            if (cells.size() < 2 || cells[0].kind != db::Cell::Kind::Text) return;
            // An amount that is not an integer adds 0 to the sum, yet its invoice still counts,
            // which matters to the per-consultation part.
            out.by_date.emplace_back(std::string(cells[0].text),
                                     cells[1].kind == db::Cell::Kind::Integer ? cells[1].integer : 0);
        });
    if (!r) return err(domain::from_db_error(r.error()));
    return out;
}

// An empty list means nothing here stands against validation. The order matters: validate reports
// only the first entry.
DomainResult<std::vector<std::string>> statement_blockers(const Db& db, const Row& row) {
    std::vector<std::string> out;
    // Leaves before the settings are read, so a validated or cancelled document never depends on
    // them.
    if (text_of(row, "status") != "brouillon") return out;
    auto settings = vat_settings(db);
    if (!settings) return err(std::move(settings).error());
    if (settings->franchise == "a_confirmer")
        out.emplace_back(
            "Indiquez si la TVA s'applique à vos redevances taxables (oui ou non) dans la fiscalité des redevances.");
    // Under a "oui" the qualification changes nothing in amounts_of, so it is not demanded. With
    // "a_confirmer" a draft can carry both messages.
    if (text_of(row, "kind") == "remplacement" && text_of(row, "vat_qualification") == "a_verifier" &&
        settings->franchise != "oui")
        out.emplace_back(
            "Qualifiez ce remplacement (occasionnel ou non) avant de valider : aucune exonération ni TVA n'est "
            "appliquée par défaut.");
    return out;
}

FeeStatement statement_from_row(const Row& row, std::vector<std::string> blockers) {
    FeeStatement s;
    s.id = text_of(row, "id");
    s.relation_id = opt_text_of(row, "relation_id");
    s.practitioner_id = text_of(row, "practitioner_id");
    // The LEFT JOIN of kStatementQuery keeps a statement whose practitioner row is gone, with a
    // null name.
    s.practitioner_name = opt_text_of(row, "practitioner_name").value_or("(profil supprimé)");
    s.kind = text_of(row, "kind");
    s.collects = text_of(row, "collects");
    s.period_start = text_of(row, "period_start");
    s.period_end = text_of(row, "period_end");
    s.status = text_of(row, "status");
    s.base_cents = int_of(row, "base_cents");
    s.invoices_count = int_of(row, "invoices_count");
    s.percent_bp = int_of(row, "percent_bp");
    s.fixed_cents = int_of(row, "fixed_cents");
    s.per_consult_cents = int_of(row, "per_consult_cents");
    s.amount_mode = text_of(row, "amount_mode");
    s.vat_qualification = text_of(row, "vat_qualification");
    s.vat_treatment = text_of(row, "vat_treatment");
    s.vat_rate_bp = int_of(row, "vat_rate_bp");
    s.ht_cents = int_of(row, "ht_cents");
    s.vat_cents = int_of(row, "vat_cents");
    s.ttc_cents = int_of(row, "ttc_cents");
    s.remainder_cents = int_of(row, "remainder_cents");
    s.mention = opt_text_of(row, "mention");
    s.doc_number = opt_text_of(row, "doc_number");
    s.issue_date = opt_text_of(row, "issue_date");
    s.blockers = std::move(blockers);
    s.periodicity = text_of(row, "periodicity");
    return s;
}

// One failure gives up the whole list, so a caller never takes a partial one for complete.
DomainResult<std::vector<FeeStatement>> statements_from_rows(const Db& db, const std::vector<Row>& rows) {
    std::vector<FeeStatement> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        auto b = statement_blockers(db, row);
        if (!b) return err(std::move(b).error());
        out.push_back(statement_from_row(row, std::move(b.value())));
    }
    return out;
}

DomainResult<FeeStatement> get_statement(const Db& db, std::string_view id) {
    // A malformed id gets the same answer as an unknown one, without a query.
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto rows = db::query(db, std::string(kStatementQuery) + " WHERE s.id = ?1", {Json(std::string(id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    auto b = statement_blockers(db, rows->front());
    if (!b) return err(std::move(b).error());
    return statement_from_row(rows->front(), std::move(b.value()));
}

}  // namespace zuvi::fees
