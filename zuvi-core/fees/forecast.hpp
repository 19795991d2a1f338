#pragma once
// What the titulaire can still expect: an estimate of each running
// redevance period up to today, and every stored redevance statement not yet
// paid in full. Writes nothing; needs the session lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"
#include "fees/payments.hpp"

namespace zuvi::fees {

struct FeeComputation {
    std::string practitioner_id;
    std::string practitioner_name;
    std::string kind;
    std::string period_start;
    std::string period_end;
    std::int64_t base_cents = 0;
    std::int64_t invoices_count = 0;
    std::int64_t percent_bp = 0;
    std::int64_t fixed_cents = 0;
    std::int64_t per_consult_cents = 0;
    std::string amount_mode;
    std::string vat_treatment;
    std::int64_t vat_rate_bp = 0;
    std::int64_t ht_cents = 0;
    std::int64_t vat_cents = 0;
    std::int64_t ttc_cents = 0;
    std::optional<std::string> mention;
    bool vat_unconfirmed = false;
    std::int64_t paid_cents = 0;
    std::vector<FeePayment> payments;
    bool estimate = false;
    std::optional<std::string> doc_number;
};

Json to_json(const FeeComputation& c);

// Lines by practitioner name, then period start, byte by byte; estimates
// before statement lines on equal keys.
[[nodiscard]] DomainResult<std::vector<FeeComputation>> forecast(const Db& db, std::string_view today);

}  // namespace zuvi::fees
