#pragma once
// Per-practitioner settings of the invoicing (stored under the name, ".",
// and the practitioner's id), the invoice layout and the accepted payment
// methods. Each acts for the Db's acting practitioner only, under the
// session lock its caller holds; nothing here writes the journal.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

struct InvoiceLayout {
    bool show_payment_method = true;
    std::optional<std::string> format;  // "classique" or "elegant"; absent in a form keeps the stored one
};

namespace billing {

[[nodiscard]] DomainResult<std::optional<std::string>> get_setting(const Db& db, std::string_view name);
[[nodiscard]] Result<void, DomainError> set_setting(const Db& db, std::string_view name, std::string_view value);
// The stored key of a setting for the acting practitioner.
std::string setting_key(const Db& db, std::string_view name);

// Reader of the layout form: an object (undeclared members ignored, a
// repeated one refused) or an array of one or two values;
// `show_payment_method` a required boolean, `format` a text or null. The
// error is the reason for the argument refusal.
[[nodiscard]] Result<InvoiceLayout, std::string> layout_from_json(const Json& value);
Json layout_to_json(const InvoiceLayout& layout);

// Defaults: payment method printed, format "classique".
[[nodiscard]] DomainResult<InvoiceLayout> get_layout(const Db& db);
[[nodiscard]] DomainResult<InvoiceLayout> set_layout(const Db& db, const InvoiceLayout& layout);

// Reader of the `methods` argument: an array of texts.
[[nodiscard]] Result<std::vector<std::string>, std::string> methods_from_json(const Json& value);
// In the order of the payment method list; never empty (all five by default).
[[nodiscard]] DomainResult<std::vector<std::string>> get_accepted_payments(const Db& db);
[[nodiscard]] DomainResult<std::vector<std::string>> set_accepted_payments(const Db& db,
                                                                           const std::vector<std::string>& methods);

}  // namespace billing
}  // namespace zuvi
