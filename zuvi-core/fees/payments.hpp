#pragma once
// Sums the titulaire received on the redevances, their VAT treatment fixed
// at entry, and the fee lines of the receipts ledger. Needs the session lock.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"
#include "fees/vat.hpp"

namespace zuvi::fees {

// The largest sum received taken in one entry (1 000 000,00 €), the bound of
// the relations' fixed sums: far above any period's redevance, and far
// below what a year's total of such entries needs to leave 64 bits.
inline constexpr std::int64_t kMaxReceivedCents = 100'000'000;

struct FeePayment {
    std::string id;
    std::string paid_date;
    std::int64_t amount_cents = 0;
};

// One fee line of a practitioner's receipts: a rétrocession paid back to
// him, or, for the titulaire, a sum another practitioner paid.
struct FeeReceipt {
    std::string reference;
    std::string date;
    std::string label;
    std::string practitioner_name;
    std::int64_t amount_cents = 0;  // before VAT for a sum received
    std::int64_t vat_cents = 0;
};

Json to_json(const FeePayment& p);

// Refuses an amount above kMaxReceivedCents, and one that would carry the
// total of its paid date's year or of its period past 64 bits.
[[nodiscard]] DomainResult<FeePayment> record_payment(const Db& db, std::string_view practitioner_id,
                                                      std::string_view period_start, std::int64_t amount_cents,
                                                      std::string_view paid_date);
[[nodiscard]] Result<void, DomainError> delete_payment(const Db& db, std::string_view id);
// (part before VAT, treatment word) of a sum, from the period's statement
// or, without one, from the latest relation and the settings.
[[nodiscard]] DomainResult<std::pair<std::int64_t, std::string>> payment_treatment(
    const Db& db, const VatSettings& settings, std::string_view practitioner_id, std::string_view period_start,
    std::int64_t amount_cents);
// No rights check: callers check them.
[[nodiscard]] DomainResult<std::vector<FeePayment>> list_payments(const Db& db, std::string_view practitioner_id,
                                                                  std::string_view period_start);
// Every sum received, by practitioner and period start, each list in the
// order of list_payments: one read for a forecast.
using PaymentsByPeriod = std::map<std::pair<std::string, std::string>, std::vector<FeePayment>>;
[[nodiscard]] DomainResult<PaymentsByPeriod> payments_by_period(const Db& db);
// The year's fee lines of `practitioner_id`: the validated statements where
// the titulaire collected, then (titulaire only) the sums received. Reads
// only; no rights check, the caller passes whose receipts these are.
[[nodiscard]] DomainResult<std::vector<FeeReceipt>> received_as_receipts(const Db& db, std::int32_t year,
                                                                         std::string_view practitioner_id);

}  // namespace zuvi::fees
