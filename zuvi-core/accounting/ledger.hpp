#pragma once
// The money one practitioner received in a calendar year, from the issued
// invoices, the fee relations and the outside receipts, in one list by date.
// Reads only and checks no rights: its callers do.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.hpp"

namespace zuvi::accounting {

struct Receipt {
    std::string reference;
    std::string date;
    std::string label;
    std::string payment_method;
    std::string counterpart;
    std::int64_t amount_cents = 0;
    std::int64_t vat_cents = 0;  // only fee payments carry VAT beside the amount
};

// By date, then reference (bytes); ties keep invoices, fee lines, outside
// receipts in that order.
[[nodiscard]] DomainResult<std::vector<Receipt>> list_receipts(const Db& db, std::int32_t year);

}  // namespace zuvi::accounting
