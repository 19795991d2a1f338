/*
 * Stores the fee agreements and keeps them consistent with the practitioners' profiles. Creating
 * and updating share one path: the role check, then check_relation, which takes kind and dates
 * from relation_terms and the money terms from the input, then the write and a fresh read of the
 * row. A change of profile goes through sync_relation_with_practitioner instead, which rewrites
 * just what the profile decides. Failures to read or write the store are passed on as database
 * errors, distinct from a relation that is not found.
 */
#include "fees/relations.hpp"

#include <array>

#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "fees/rules.hpp"
#include "practitioners/practitioners.hpp"

namespace zuvi::fees {

using records::opt_text_of;
using records::opt_json;
using records::text_of;

namespace {

constexpr const char* kEntity = "relation de redevance";

// Each row gives the name, whether the value is an integer, and whether an object must contain it.
// The order is also that of the array form, and read_relation_input picks values by index, so
// moving a row here means moving its index there.
constexpr std::array<FieldSpec, 8> kFields{{
    {"practitioner_id", false, true},
    {"collects", false, false},
    {"periodicity", false, false},
    {"percent_bp", true, true},
    {"fixed_cents", true, true},
    {"per_consult_cents", true, false},
    {"amount_mode", false, true},
    {"vat_qualification", false, false},
}};

// An omitted optional field arrives as null and becomes an empty text here, or zero below;
// check_relation then decides what an empty value means.
std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
std::int64_t int_or_zero(const Json& v) { return v.is_number_integer() ? v.get<std::int64_t>() : 0; }


// A choice checked against `allowed`; `fallback` for an empty or blank value.
DomainResult<std::string> choice(std::string_view label, const std::string& value,
                                 std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    auto r = data::check_choice(label, data::OptText{value}, allowed);
    if (!r) return err(std::move(r).error());
    return r.value().value_or(std::string(fallback));
}

// Binds `key` as the sole parameter and takes the first row, so a query that can match several has
// to order them itself. No row is reported as not found, which relation_for_practitioner relies
// on.
DomainResult<FeeRelation> one_relation(const Db& db, const char* sql, std::string_view key) {
    auto rows = db::query(db, sql, {Json(std::string(key))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return err(DomainError::not_found());
    return relation_from_row(rows->front());
}

}  // namespace

Result<RelationInput, std::string> read_relation_input(const Json& value) {
    // Seven is the shortest array accepted, so just the last field, vat_qualification, can be left
    // out of that form; the required fields all come before it.
    auto v = read_strict(value, kFields, 7, "RelationInput");
    if (!v) return err(std::move(v).error());
    const auto& f = v.value();
    return RelationInput{text_or_empty(f[0]), text_or_empty(f[1]), text_or_empty(f[2]), int_or_zero(f[3]),
                         int_or_zero(f[4]),   int_or_zero(f[5]),   text_or_empty(f[6]), text_or_empty(f[7])};
}

Json to_json(const FeeRelation& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["practitioner_id"] = r.practitioner_id;
    j["kind"] = r.kind;
    j["collects"] = r.collects;
    j["start_date"] = r.start_date;
    j["end_date"] = opt_json(r.end_date);
    j["periodicity"] = r.periodicity;
    j["percent_bp"] = r.percent_bp;
    j["fixed_cents"] = r.fixed_cents;
    j["per_consult_cents"] = r.per_consult_cents;
    j["amount_mode"] = r.amount_mode;
    j["vat_qualification"] = r.vat_qualification;
    return j;
}

FeeRelation relation_from_row(const Row& row) {
    // The values are positional and must follow the field order of FeeRelation: most neighbours
    // are texts or integers alike, so two swapped lines would still compile.
    return FeeRelation{text_of(row, "id"),
                       text_of(row, "practitioner_id"),
                       text_of(row, "kind"),
                       text_of(row, "collects"),
                       text_of(row, "start_date"),
                       opt_text_of(row, "end_date"),
                       text_of(row, "periodicity"),
                       int_of(row, "percent_bp"),
                       int_of(row, "fixed_cents"),
                       int_of(row, "per_consult_cents"),
                       text_of(row, "amount_mode"),
                       text_of(row, "vat_qualification")};
}

DomainResult<FeeRelation> get_relation(const Db& db, std::string_view id) {
    // A malformed id gets the same answer as an unknown one, without a query.
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    return one_relation(db, "SELECT * FROM fee_relations WHERE id = ?1", id);
}

// Dates are stored year first, so sorting them as text puts the newest start on top. Having no
// relation is a normal answer here, an empty optional; other errors still fail, so that
// create_relation does not take a failed read for an absence.
DomainResult<std::optional<FeeRelation>> relation_for_practitioner(const Db& db, std::string_view practitioner_id) {
    auto r = one_relation(db, "SELECT * FROM fee_relations WHERE practitioner_id = ?1 ORDER BY start_date DESC LIMIT 1",
                          practitioner_id);
    if (r) return std::optional<FeeRelation>(std::move(r.value()));
    if (r.error().kind == DomainError::Kind::NotFound) return std::optional<FeeRelation>();
    return err(std::move(r).error());
}

DomainResult<RelationTerms> relation_terms(const Db& db, std::string_view practitioner_id,
                                           const FeeRelation* existing) {
    auto p = practitioners::get(db, practitioner_id);
    if (!p) return err(std::move(p).error());
    RelationTerms t;
    // The role alone decides the kind. A role other than these two, such as the titulaire's,
    // cannot owe a fee and is refused.
    if (p->role == "remplacant")
        t.kind = "remplacement";
    else if (p->role == "collaborateur")
        t.kind = "collaboration";
    else
        return err(data::field_error("Praticien", "le titulaire n'a pas de redevance à verser"));
    // The profile's date wins over the one already stored. The stored one serves when the profile
    // has none, so a new relation cannot be made without a start date in the profile.
    if (p->start_date)
        t.start_date = *p->start_date;
    else if (existing)
        t.start_date = existing->start_date;
    else
        return err(DomainError::invalid("Renseignez d'abord la date de début dans le profil de ce praticien : la "
                                        "redevance court depuis cette date."));
    // Unlike the start, the end has no fallback: clearing it in the profile makes the relation
    // open-ended again.
    t.end_date = p->end_date;
    // Compared as text, which works for year-first dates. An end equal to the start is accepted
    // and gives a relation of one day.
    if (t.end_date && *t.end_date < t.start_date)
        return err(data::field_error("Fin", "la date de fin du profil précède son début"));
    return t;
}

DomainResult<ValidatedRelation> check_relation(const Db& db, const RelationInput& in, const FeeRelation* changed) {
    auto terms = relation_terms(db, in.practitioner_id, changed);
    if (!terms) return err(std::move(terms).error());
    const bool collaboration = terms->kind == "collaboration";

    ValidatedRelation v;
    v.practitioner_id = in.practitioner_id;
    v.kind = terms->kind;
    v.start_date = terms->start_date;
    v.end_date = terms->end_date;
    // A collaboration has no choice here: the input's value is ignored, not refused, as is its VAT
    // qualification further down. sync_relation_with_practitioner sets the same two values, so
    // both places must change together.
    if (collaboration) {
        v.collects = "praticien";
    } else {
        auto c = choice("Qui encaisse", in.collects, {"praticien", "titulaire"}, "praticien");
        if (!c) return err(std::move(c).error());
        v.collects = std::move(c.value());
    }
    // In hundredths of a percent: 2550 is 25.5 % and 10000 is 100 %.
    if (in.percent_bp < 0 || in.percent_bp > 10000) return err(data::field_error("Pourcentage", "entre 0 et 100 %"));
    if (in.fixed_cents < 0 || in.fixed_cents > 100000000)
        return err(data::field_error("Somme fixe", "montant hors limites"));
    if (in.per_consult_cents < 0 || in.per_consult_cents > 100000000)
        return err(data::field_error("Somme par consultation", "montant hors limites"));
    // Negative values were refused above, so this catches exactly the formula that would charge
    // nothing. One non-zero part is enough, and the three may be combined.
    if (in.percent_bp == 0 && in.fixed_cents == 0 && in.per_consult_cents == 0)
        return err(data::field_error(
            "Formule", "indiquez un pourcentage, une somme fixe, une somme par consultation, ou plusieurs"));
    v.percent_bp = in.percent_bp;
    v.fixed_cents = in.fixed_cents;
    v.per_consult_cents = in.per_consult_cents;

    // An omitted periodicity keeps the one of the relation being changed.
    const std::string periodicity = !in.periodicity.empty() ? in.periodicity
                                    : changed                ? changed->periodicity
                                                             : std::string("monthly");
    // On an update, an empty periodicity has already been replaced by the stored one, so a
    // quarterly relation stays quarterly. A value made of blanks is not empty, gets past that step
    // and ends as "monthly".
    auto p = choice("Périodicité", periodicity, {"monthly", "quarterly"}, "monthly");
    if (!p) return err(std::move(p).error());
    v.periodicity = std::move(p.value());
    // The stored mode is not consulted: an empty value in an update gives "ht" even if the
    // relation was "ttc". The same goes for `collects` and the VAT qualification of a replacement.
    auto mode = choice("HT ou TTC", in.amount_mode, {"ht", "ttc"}, "ht");
    if (!mode) return err(std::move(mode).error());
    v.amount_mode = std::move(mode.value());
    if (collaboration) {
        v.vat_qualification = "a_verifier";
    } else {
        auto q = choice("Qualification de TVA", in.vat_qualification, {"a_verifier", "occasionnel", "non_occasionnel"},
                        "a_verifier");
        if (!q) return err(std::move(q).error());
        v.vat_qualification = std::move(q.value());
    }
    return v;
}

DomainResult<std::vector<FeeRelation>> list_relations(const Db& db) {
    ZUVI_TRY(require_titulaire(db));
    auto rows = db::query(db, "SELECT * FROM fee_relations ORDER BY practitioner_id, start_date", {});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<FeeRelation> out;
    for (const Row& row : rows.value()) out.push_back(relation_from_row(row));
    return out;
}

DomainResult<FeeRelation> create_relation(const Db& db, const RelationInput& in) {
    ZUVI_TRY(require_titulaire(db));
    // One relation per practitioner is enforced here by reading before inserting, so both must
    // happen under the same session lock. A relation that has already ended blocks a new one too.
    auto existing = relation_for_practitioner(db, in.practitioner_id);
    if (!existing) return err(std::move(existing).error());
    if (existing.value())
        return err(data::field_error("Redevance", "ce praticien a déjà une redevance : modifiez-la"));
    auto v = check_relation(db, in, nullptr);
    if (!v) return err(std::move(v).error());
    const std::string id = ids::new_id();
    auto ins = db::execute(db,
                           "INSERT INTO fee_relations (id, practitioner_id, kind, collects, start_date, end_date, "
                           "periodicity, percent_bp, fixed_cents, per_consult_cents, amount_mode, vat_qualification) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                           {Json(id), Json(v->practitioner_id), Json(v->kind), Json(v->collects), Json(v->start_date),
                            opt_json(v->end_date), Json(v->periodicity), Json(v->percent_bp), Json(v->fixed_cents),
                            Json(v->per_consult_cents), Json(v->amount_mode), Json(v->vat_qualification)});
    if (!ins) return err(domain::from_db_error(ins.error()));
    activity::log(db, "créée", kEntity, id, v->kind);
    // Returns the row as stored, not the values sent.
    return get_relation(db, id);
}

DomainResult<FeeRelation> update_relation(const Db& db, std::string_view id, const RelationInput& in) {
    ZUVI_TRY(require_titulaire(db));
    auto current = get_relation(db, id);
    if (!current) return err(std::move(current).error());
    // Passing the current relation supplies the fallbacks for the start date and the periodicity.
    auto v = check_relation(db, in, &current.value());
    if (!v) return err(std::move(v).error());
    // The kind and dates in `v` were read from the profile of the practitioner named in the input.
    // Without this refusal, another person's dates would be written to this relation, since the
    // update leaves practitioner_id alone.
    if (v->practitioner_id != current->practitioner_id)
        return err(data::field_error("Praticien", "une relation ne change pas de praticien"));
    auto upd = db::execute(db,
                           "UPDATE fee_relations SET kind = ?2, collects = ?3, start_date = ?4, end_date = ?5, "
                           "periodicity = ?6, percent_bp = ?7, fixed_cents = ?8, per_consult_cents = ?9, "
                           "amount_mode = ?10, vat_qualification = ?11 WHERE id = ?1",
                           {Json(current->id), Json(v->kind), Json(v->collects), Json(v->start_date),
                            opt_json(v->end_date), Json(v->periodicity), Json(v->percent_bp), Json(v->fixed_cents),
                            Json(v->per_consult_cents), Json(v->amount_mode), Json(v->vat_qualification)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    activity::log(db, "modifiée", kEntity, current->id, v->kind);
    return get_relation(db, current->id);
}

Result<void, DomainError> delete_relation(const Db& db, std::string_view id) {
    ZUVI_TRY(require_titulaire(db));
    auto current = get_relation(db, id);
    if (!current) return err(std::move(current).error());
    // Just validated statements hold a relation in place; drafts and cancelled ones do not prevent
    // its deletion.
    auto used = db::query(db, "SELECT 1 AS x FROM fee_statements WHERE relation_id = ?1 AND status = 'validee' LIMIT 1",
                          {Json(current->id)});
    if (!used) return err(domain::from_db_error(used.error()));
    if (!used->empty())
        return err(DomainError::invalid(
            "Cette relation a servi à un document validé : donnez-lui plutôt une date de fin."));
    auto del = db::execute(db, "DELETE FROM fee_relations WHERE id = ?1", {Json(current->id)});
    if (!del) return err(domain::from_db_error(del.error()));
    activity::log(db, "supprimée", kEntity, current->id, std::nullopt);
    return {};
}

Result<void, DomainError> sync_relation_with_practitioner(const Db& db, std::string_view practitioner_id) {
    auto found = relation_for_practitioner(db, practitioner_id);
    if (!found) return err(std::move(found).error());
    if (!found.value()) return {};
    const FeeRelation& relation = *found.value();
    // The stored relation is passed so that a profile without a start date keeps the one already
    // known.
    auto terms = relation_terms(db, practitioner_id, &relation);
    if (!terms) return {};  // a profile that cannot carry a relation leaves it as it is

    std::string collects = relation.collects;
    std::string vat = relation.vat_qualification;
    // A replacement collected by the "titulaire" and marked "occasionnel" becomes "praticien" and
    // "a_verifier" when its practitioner turns collaborator. The former choices are overwritten,
    // so a return to replacement does not bring them back.
    if (terms->kind == "collaboration") {
        collects = "praticien";
        vat = "a_verifier";
    }
    // The formula, periodicity and amount mode are left out because the profile has no say in
    // them.
    auto upd = db::execute(db,
                           "UPDATE fee_relations SET kind = ?2, collects = ?3, start_date = ?4, end_date = ?5, "
                           "vat_qualification = ?6 WHERE id = ?1",
                           {Json(relation.id), Json(terms->kind), Json(collects), Json(terms->start_date),
                            opt_json(terms->end_date), Json(vat)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    return {};
}

}  // namespace zuvi::fees
