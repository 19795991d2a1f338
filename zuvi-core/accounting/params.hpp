#pragma once
// Per-practitioner accounting settings and the practitioner's accounting
// parameters. Every setting is a row of `settings` keyed by its name, a full
// stop and the acting practitioner's id, so practitioners never share one.
// Runs under the session lock its caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

[[nodiscard]] DomainResult<std::optional<std::string>> read_setting(const Db& db, std::string_view name);
[[nodiscard]] Result<void, DomainError> write_setting(const Db& db, std::string_view name, std::string_view value);
// The stored text as a signed 64-bit integer; anything else, or no row,
// gives `fallback`.
[[nodiscard]] DomainResult<std::int64_t> read_int_setting(const Db& db, std::string_view name, std::int64_t fallback);

// "reel" goes only with "classique"; "micro_bnc" with either social regime.
bool regimes_compatible(std::string_view fiscal, std::string_view social);
// "23,2 %" to 2320 basis points; 0 to 100 with at most two decimals.
[[nodiscard]] DomainResult<std::int64_t> parse_percent(std::string_view label, std::string_view text);

struct AccountingParams {
    std::string regime;
    std::string fiscal_regime;
    std::string social_regime;
    std::int64_t abattement_bp = 3400;
    std::int64_t cotisations_bp = 2320;
    std::int64_t cfp_bp = 20;
    std::int64_t plafond_cents = 8360000;
    std::int64_t min_abattement_cents = 30500;
    std::int64_t immo_threshold_cents = 50000;
    std::string micro_period = "quarterly";
};

// The parameters form, untrimmed; the last three may be missing (empty).
struct ParamsInput {
    std::string regime;
    std::string abattement;
    std::string cotisations;
    std::string cfp;
    std::string plafond;
    std::string micro_period;
    std::string fiscal_regime;
    std::string social_regime;
};

std::optional<ParamsInput> params_input_from_json(const Json& value);
Json to_json(const AccountingParams& p);

// Rights first; a stored value that cannot be used reads as its default.
[[nodiscard]] DomainResult<AccountingParams> load_params(const Db& db);
// Every check before the first write; the writes in one transaction; the
// answer is what a later load will read.
[[nodiscard]] DomainResult<AccountingParams> save_params(const Db& db, ParamsInput input);

}  // namespace zuvi::accounting
