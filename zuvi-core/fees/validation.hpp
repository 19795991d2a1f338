#pragma once
// A draft becomes a numbered document with the payer's expense; a draft or
// a document is cancelled, its number kept. Needs the session lock.
#include <array>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"
#include "fees/rules.hpp"
#include "fees/statements.hpp"

namespace zuvi::fees {

// The figures of a draft that the page shows and the document carries, as
// named in the statement's JSON.
inline constexpr std::array<FieldSpec, 13> kShownFigures{{
    {"collects", false, true},
    {"base_cents", true, true},
    {"invoices_count", true, true},
    {"percent_bp", true, true},
    {"fixed_cents", true, true},
    {"per_consult_cents", true, true},
    {"amount_mode", false, true},
    {"vat_treatment", false, true},
    {"vat_rate_bp", true, true},
    {"ht_cents", true, true},
    {"vat_cents", true, true},
    {"ttc_cents", true, true},
    {"remainder_cents", true, true},
}};

inline constexpr const char* kFiguresChanged =
    "Les montants de ce brouillon ont changé depuis leur affichage (fiscalité, redevance ou factures de la "
    "période) : vérifiez-les, puis validez de nouveau.";

// Every member of kShownFigures and no other, as an object; the reason of a
// refusal otherwise.
Result<Json, std::string> read_shown_figures(const Json& value);

// "RED" or "RET", the year of `issue_date` and a gapless six-digit (or
// longer) sequence per prefix and year. With `shown` (from
// read_shown_figures), a draft whose last recompute gives other figures is
// refused with kFiguresChanged, its new figures saved, nothing numbered.
[[nodiscard]] DomainResult<FeeStatement> validate(const Db& db, std::string_view id, std::string_view issue_date,
                                                  const Json* shown = nullptr);
[[nodiscard]] DomainResult<FeeStatement> cancel(const Db& db, std::string_view id);

}  // namespace zuvi::fees
