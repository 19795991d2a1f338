#include "fees/fees.hpp"

#include <optional>
#include <string>

#include "practitioners/practitioners.hpp"
#include "db/records.hpp"

namespace zuvi::fees {

using records::text_of;

namespace {

// What a relation takes from its practitioner's profile.
struct Terms {
    std::string kind;
    std::string start_date;
    std::optional<std::string> end_date;
};

// The terms, or nothing when the profile cannot carry a relation.
std::optional<Terms> terms_from_profile(const Db& db, std::string_view practitioner_id,
                                        const std::string& relation_start) {
    auto p = practitioners::get(db, practitioner_id);
    if (!p) return std::nullopt;
    Terms t;
    if (p->role == "remplacant")
        t.kind = "remplacement";
    else if (p->role == "collaborateur")
        t.kind = "collaboration";
    else
        return std::nullopt;
    t.start_date = p->start_date ? *p->start_date : relation_start;
    t.end_date = p->end_date;
    if (t.end_date && *t.end_date < t.start_date) return std::nullopt;
    return t;
}

}  // namespace

Result<void, DomainError> sync_relation_with_practitioner(const Db& db, std::string_view practitioner_id) {
    auto rows = db::query(db, "SELECT * FROM fee_relations WHERE practitioner_id = ?1 ORDER BY start_date DESC LIMIT 1",
                          {Json(std::string(practitioner_id))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return {};
    const Row& relation = rows->front();

    auto terms = terms_from_profile(db, practitioner_id, text_of(relation, "start_date"));
    if (!terms) return {};

    std::string collects = text_of(relation, "collects");
    std::string vat = text_of(relation, "vat_qualification");
    if (terms->kind == "collaboration") {
        collects = "praticien";
        vat = "a_verifier";
    }
    auto upd = db::execute(db,
                           "UPDATE fee_relations SET kind = ?2, collects = ?3, start_date = ?4, end_date = ?5, "
                           "vat_qualification = ?6 WHERE id = ?1",
                           {Json(text_of(relation, "id")), Json(terms->kind), Json(collects), Json(terms->start_date),
                            terms->end_date ? Json(*terms->end_date) : Json(nullptr), Json(vat)});
    if (!upd) return err(domain::from_db_error(upd.error()));
    return {};
}

}  // namespace zuvi::fees
