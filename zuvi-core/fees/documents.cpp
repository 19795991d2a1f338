/*
 * Reads fee statements for the screen, for one printable document and for a yearly CSV. The three
 * readers each require the titulaire before touching any statement, and pass the first error they
 * meet up to the caller. export_csv takes its rows from list_statements, so both share one
 * definition of a year and one order. fees_export wraps it for the application: it takes the
 * session lock, builds the text, writes the file and converts errors to CoreError.
 */
#include "fees/documents.hpp"

#include <fmt/format.h>

#include "accounting/exports.hpp"
#include "fees/rules.hpp"
#include "vault/store.hpp"

namespace zuvi::fees {

Json to_json(const FeeDocumentData& d) {
    Json j = Json::object();
    j["statement"] = to_json(d.statement);
    j["titulaire"] = billing::profile_to_json(d.titulaire);
    j["practitioner"] = billing::profile_to_json(d.practitioner);
    return j;
}

DomainResult<std::vector<FeeStatement>> list_statements(const Db& db, std::optional<std::int32_t> year) {
    ZUVI_TRY(require_titulaire(db));
    std::string sql = kStatementQuery;
    std::vector<Json> params;
    if (year) {
        const auto [first, last] = year_bounds(*year);
        // Both bounds are inclusive and only the start counts, so a period running from December
        // into January belongs to the year it starts in. Appending WHERE here relies on
        // kStatementQuery having none at its outer level and defining the aliases s and p.
        sql += " WHERE s.period_start >= ?1 AND s.period_start <= ?2";
        params = {Json(first), Json(last)};
    }
    sql += " ORDER BY s.period_start DESC, p.display_name";
    auto rows = db::query(db, sql, params);
    if (!rows) return err(domain::from_db_error(rows.error()));
    return statements_from_rows(db, rows.value());
}

DomainResult<FeeDocumentData> document_data(const Db& db, std::string_view id) {
    ZUVI_TRY(require_titulaire(db));
    auto s = get_statement(db, id);
    if (!s) return err(std::move(s).error());
    auto titulaire = billing::get_profile_for(db, db::TITULAIRE_ID);
    if (!titulaire) return err(std::move(titulaire).error());
    // The second profile is found through the statement's own practitioner id, so the statement
    // has to be read first.
    auto practitioner = billing::get_profile_for(db, s->practitioner_id);
    if (!practitioner) return err(std::move(practitioner).error());
    return FeeDocumentData{std::move(s.value()), std::move(titulaire.value()), std::move(practitioner.value())};
}

namespace {

// A cell quoted as is, its quotes doubled.
std::string as_cell(std::string_view text) {
    // The text a"b becomes "a""b"; semicolons and line breaks need no escape, since they stay
    // inside the quotes.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string regime(std::string_view treatment) {
    if (treatment == "exempt") return "Exonérée (remplacement occasionnel)";
    if (treatment == "franchise") return "Franchise en base (art. 293 B)";
    if (treatment == "taxable") return "Taxable";
    // Any other value, an empty one included, ends up here, so a new treatment needs its own line
    // above.
    return "Non qualifiée";
}

}  // namespace

std::string export_file_name(std::int32_t year) { return fmt::format("Talvero-redevances-{}.csv", year); }

DomainResult<std::string> export_csv(const Db& db, std::int32_t year) {
    ZUVI_TRY(require_titulaire(db));
    // The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs
    // recognise the accented text. The thirteen titles must stay in step with the cells array
    // below.
    std::string out =
        "\xEF\xBB\xBF"
        "Numéro;Date;Praticien;Type;Base (honoraires encaissés);Pourcentage;Somme fixe;Redevance HT;TVA;Total TTC;"
        "Reste au praticien ou part conservée;Régime de TVA;Statut\n";
    // The year selects by period start, while the Date column shows the issue date, so a row can
    // carry a date from a later year.
    auto list = list_statements(db, year);
    if (!list) return err(std::move(list).error());
    for (const FeeStatement& s : list.value()) {
        // Drafts are skipped here; past this point, every status other than "annulee" is written
        // as "Validé".
        if (s.status == "brouillon") continue;
        // The name is typed by a user: guarded against formulas like the
        // accounting exports; amounts keep their sign ("-0,50").
        const std::string cells[] = {
            as_cell(s.doc_number.value_or("")),
            as_cell(s.issue_date.value_or("")),
            accounting::csv_cell(s.practitioner_name),
            as_cell(s.collects == "titulaire" ? "Rétrocession" : "Redevance"),
            as_cell(accounting::amount_text(s.base_cents)),
            as_cell(accounting::amount_text(s.percent_bp)),
            as_cell(accounting::amount_text(s.fixed_cents)),
            as_cell(accounting::amount_text(s.ht_cents)),
            as_cell(accounting::amount_text(s.vat_cents)),
            as_cell(accounting::amount_text(s.ttc_cents)),
            as_cell(accounting::amount_text(s.remainder_cents)),
            as_cell(regime(s.vat_treatment)),
            as_cell(s.status == "annulee" ? "Annulé" : "Validé"),
        };
        for (std::size_t i = 0; i < std::size(cells); ++i) {
            // The separator is a semicolon because the amounts use a decimal comma.
            if (i) out += ';';
            out += cells[i];
        }
        out += '\n';
    }
    return out;
}

}  // namespace zuvi::fees

namespace zuvi::core {

Result<std::filesystem::path, CoreError> fees_export(CoreState& st, std::int32_t year) {
    if (year < 2000 || year > 2100) return err(CoreError::invalid("Champ « Année » : hors limites."));
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    auto text = fees::export_csv(*s->db, year);
    if (!text) return err(from_domain_error(std::move(text).error()));
    // The text is complete before anything is written, so a failed read leaves no file from this
    // call.
    auto path = accounting::write_export(st.data_dir, fees::export_file_name(year), text.value());
    if (!path) return err(CoreError::internal(std::move(path).error().text));
    return std::move(path.value());
}

}  // namespace zuvi::core
