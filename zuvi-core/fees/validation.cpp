/*
 * Turns a draft into a numbered document and undoes that by cancelling. validate recomputes the
 * draft first, checks it against its blockers, the figures shown and the date, and only then picks
 * a number and writes. The expense it creates carries the statement's id, which is how cancel
 * finds it again. Both operations start with the titulaire gate, group their writes to the two
 * tables in a savepoint and answer with the statement read afresh.
 */
#include "fees/validation.hpp"

#include <fmt/format.h>

#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "fees/periods.hpp"
#include "fees/rules.hpp"

namespace zuvi::fees {

// read_strict answers by position; this puts the names back so that validate can look figures up
// by key.
Result<Json, std::string> read_shown_figures(const Json& value) {
    auto v = read_strict(value, kShownFigures, kShownFigures.size(), "ShownFigures");
    if (!v) return err(std::move(v).error());
    Json out = Json::object();
    for (std::size_t i = 0; i < kShownFigures.size(); ++i) out[std::string(kShownFigures[i].name)] = v.value()[i];
    return out;
}

DomainResult<FeeStatement> validate(const Db& db, std::string_view id, std::string_view issue_date,
                                    const Json* shown) {
    ZUVI_TRY(require_titulaire(db));
    auto fresh = recompute(db, id);
    if (!fresh) return err(std::move(fresh).error());
    const FeeStatement& s = fresh.value();
    // Only the first obstacle is told; another one shows at the next attempt.
    if (!s.blockers.empty()) return err(DomainError::invalid(s.blockers.front()));
    // The settings, the relation or the period's invoices may have changed
    // since the page drew the draft: never number figures it did not show.
    if (shown) {
        const Json now = to_json(s);
        for (const FieldSpec& f : kShownFigures) {
            const std::string key(f.name);
            if (now[key] != (*shown)[key]) return err(DomainError::invalid(kFiguresChanged));
        }
    }
    // The text comparison is sound only once parse_date has accepted the date, hence the order. A
    // period ending 2025-03-31 can be issued that same day, not on 2025-03-30.
    if (!data::parse_date(issue_date) || issue_date < s.period_end)
        return err(DomainError::invalid("Champ « Date » : la période n'est pas terminée."));

    const bool retro = s.collects == "titulaire";
    // Both prefixes must stay three letters long, because the query below cuts the number at a
    // fixed place.
    const std::string prefix = retro ? "RET" : "RED";
    const std::string year(issue_date.substr(0, 4));
    // "RED-2025-" takes nine characters, so the sequence starts at the tenth. The cast compares
    // numbers, not text, so 1000000 ranks above 999999. Cancelled documents keep their number and
    // still count, so it is not given twice: after RED-2025-000041 comes RED-2025-000042.
    auto next = db::query(db,
                          "SELECT COALESCE(MAX(CAST(substr(doc_number, 10) AS INTEGER)), 0) + 1 AS n FROM "
                          "fee_statements WHERE doc_number LIKE ?1",
                          {Json(prefix + "-" + year + "-%")});
    if (!next) return err(domain::from_db_error(next.error()));
    std::int64_t seq = next->empty() ? 1 : int_of(next->front(), "n");
    if (seq < 1) seq = 1;
    const std::string number = fmt::format("{}-{}-{:06}", prefix, year, seq);

    // The number, the expense and the journal row together: a failed expense
    // leaves the draft as it was, never a document without its expense.
    auto done = domain::in_savepoint<bool>(db, [&]() -> DomainResult<bool> {
        auto upd = db::execute(db,
                               "UPDATE fee_statements SET status = 'validee', doc_number = ?2, issue_date = ?3, "
                               "validated_at = clock_now() WHERE id = ?1 AND status = 'brouillon'",
                               {Json(s.id), Json(number), Json(std::string(issue_date))});
        if (!upd) return err(domain::from_db_error(upd.error()));
        // A statement of zero is still numbered but creates no expense.
        if (s.ttc_cents > 0) {
            const std::string label =
                retro ? fmt::format("Rétrocession d'honoraires, {} ({})", s.practitioner_name, number)
                      : fmt::format("Redevance {} ({})",
                                    s.kind == "collaboration" ? "de collaboration" : "de remplacement", number);
            // The expense belongs to whoever pays: the titulaire for a rétrocession, the
            // practitioner otherwise.
            auto ins = db::execute(
                db,
                "INSERT INTO expenses (id, expense_date, label, category, amount_cents, payment_method, kind, "
                "practitioner_id, statement_id) VALUES (?1, ?2, ?3, 'redevance', ?4, 'virement', 'charge', ?5, ?6)",
                {Json(ids::new_id()), Json(std::string(issue_date)), Json(label), Json(s.ttc_cents),
                 Json(retro ? std::string(db::TITULAIRE_ID) : s.practitioner_id), Json(s.id)});
            if (!ins) return err(domain::from_db_error(ins.error()));
        }
        activity::log(db, "validé", retro ? "relevé de rétrocession" : "facture de redevance", s.id, number);
        return true;
    });
    if (!done) return err(std::move(done).error());
    // `s` still holds the draft, so the row is read again for its number, date and new status.
    return get_statement(db, s.id);
}

// Takes a draft as well as a validated document. The row remains with its number; for a draft
// without an expense the delete matches nothing.
DomainResult<FeeStatement> cancel(const Db& db, std::string_view id) {
    ZUVI_TRY(require_titulaire(db));
    auto s = get_statement(db, id);
    if (!s) return err(std::move(s).error());
    if (s->status == "annulee") return err(DomainError::invalid("Ce document est déjà annulé."));
    // Both writes or neither: an expense never outlives its document's status.
    auto done = domain::in_savepoint<bool>(db, [&]() -> DomainResult<bool> {
        auto del = db::execute(db, "DELETE FROM expenses WHERE statement_id = ?1", {Json(s->id)});
        if (!del) return err(domain::from_db_error(del.error()));
        auto upd = db::execute(db, "UPDATE fee_statements SET status = 'annulee' WHERE id = ?1", {Json(s->id)});
        if (!upd) return err(domain::from_db_error(upd.error()));
        return true;
    });
    if (!done) return err(std::move(done).error());
    // Logged after the savepoint has succeeded, so a failed cancellation leaves no entry here. A
    // draft has no number to give.
    activity::log(db, "annulé", "document de redevance", s->id,
                  s->doc_number ? std::optional<std::string_view>(*s->doc_number) : std::nullopt);
    return get_statement(db, s->id);
}

}  // namespace zuvi::fees
