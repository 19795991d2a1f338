#pragma once
// Money a practitioner received outside the practice's invoices (a
// collaboration or a replacement elsewhere). Never changed in place: a wrong
// receipt is deleted and entered again. The receipts ledger of the summaries
// reads the table external_receipts directly. Same rights and owner rule as
// the expenses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::accounting {

struct ExternalReceipt {
    std::string id;
    std::string receipt_date;
    std::string source;
    std::string label;
    std::int64_t amount_cents = 0;
    std::string payment_method;
};

// The page's form, untrimmed; all five required.
struct ExternalReceiptInput {
    std::string receipt_date;
    std::string source;
    std::string label;
    std::string amount;
    std::string payment_method;
};

std::optional<ExternalReceiptInput> external_receipt_input_from_json(const Json& value);
Json to_json(const ExternalReceipt& r);

// The year's receipts, latest first; a mistyped column reads as empty or 0.
[[nodiscard]] DomainResult<std::vector<ExternalReceipt>> list_external_receipts(const Db& db, std::int32_t year);
[[nodiscard]] DomainResult<ExternalReceipt> create_external_receipt(const Db& db, ExternalReceiptInput input,
                                                                    std::string_view today);
[[nodiscard]] Result<void, DomainError> delete_external_receipt(const Db& db, std::string_view id);

}  // namespace zuvi::accounting
