#pragma once
// A fee statement: its stored record, the one computation of its amounts
// and the obstacles that keep a draft from validation. Needs the session lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi::fees {

inline constexpr const char* kStatementQuery =
    "SELECT s.*, p.display_name AS practitioner_name FROM fee_statements s LEFT JOIN practitioners p ON p.id = "
    "s.practitioner_id";

struct FeeStatement {
    std::string id;
    std::optional<std::string> relation_id;
    std::string practitioner_id;
    std::string practitioner_name;
    std::string kind;
    std::string collects;
    std::string period_start;
    std::string period_end;
    std::string status;  // "brouillon", "validee", "annulee"
    std::int64_t base_cents = 0;
    std::int64_t invoices_count = 0;
    std::int64_t percent_bp = 0;
    std::int64_t fixed_cents = 0;
    std::int64_t per_consult_cents = 0;
    std::string amount_mode;
    std::string vat_qualification;
    std::string vat_treatment;
    std::int64_t vat_rate_bp = 0;
    std::int64_t ht_cents = 0;
    std::int64_t vat_cents = 0;
    std::int64_t ttc_cents = 0;
    std::int64_t remainder_cents = 0;
    std::optional<std::string> mention;
    std::optional<std::string> doc_number;
    std::optional<std::string> issue_date;
    std::vector<std::string> blockers;
    // "monthly" or "quarterly": the one it was cut under, which its fixed
    // sum is judged by; not sent to the page.
    std::string periodicity;
};

struct FeeTerms {
    std::int64_t percent_bp = 0;
    std::int64_t fixed_cents = 0;
    bool ttc = false;  // the agreed amounts include VAT
};

struct FeeAmounts {
    std::string vat_treatment;  // "none", "taxable", "franchise", "exempt"
    std::int64_t ht_cents = 0;
    std::int64_t vat_cents = 0;
    std::int64_t ttc_cents = 0;
    std::int64_t remainder_cents = 0;
    std::optional<std::string> mention;
    std::int64_t base_cents = 0;
    std::int64_t invoices_count = 0;
    std::int64_t vat_rate_bp = 0;
};

// What the page's computation needs to know of a relation or a statement.
struct ComputeRequest {
    std::string kind;
    std::string collects;
    std::string practitioner_id;
    std::string period_start;
    std::string period_end;
    FeeTerms terms;
    std::int64_t per_consult_cents = 0;
    std::string vat_qualification;
};

Json to_json(const FeeStatement& s);

// The base from the period's issued invoices, then the VAT decision and the
// amounts by direction; reads the VAT settings afresh; writes nothing.
[[nodiscard]] DomainResult<FeeAmounts> compute_amounts(const Db& db, const ComputeRequest& req);
// The amounts of a base already read, under a franchise answer and a rate;
// overflow() when one of them leaves 64 bits.
[[nodiscard]] DomainResult<FeeAmounts> amounts_of(const ComputeRequest& req, std::int64_t base_cents, std::int64_t invoices_count,
                      std::string_view franchise, std::int64_t vat_rate_bp);

// The issued invoices a base counts, read once for many periods: (issue
// date, amount) by date, for the practitioner's own invoices or, for a
// rétrocession, the titulaire's invoices of his acts.
struct BaseInvoices {
    std::vector<std::pair<std::string, std::int64_t>> by_date;
    // (sum, count) of the invoices dated `first` to `last`, both included;
    // overflow() when the sum leaves 64 bits.
    [[nodiscard]] DomainResult<std::pair<std::int64_t, std::int64_t>> between(const std::string& first,
                                                                              const std::string& last) const;
};
[[nodiscard]] DomainResult<BaseInvoices> base_invoices(const Db& db, std::string_view collects,
                                                       std::string_view practitioner_id, std::string_view first,
                                                       std::string_view last);

[[nodiscard]] DomainResult<std::vector<std::string>> statement_blockers(const Db& db, const Row& row);
FeeStatement statement_from_row(const Row& row, std::vector<std::string> blockers);
[[nodiscard]] DomainResult<std::vector<FeeStatement>> statements_from_rows(const Db& db, const std::vector<Row>& rows);
[[nodiscard]] DomainResult<FeeStatement> get_statement(const Db& db, std::string_view id);

}  // namespace zuvi::fees
