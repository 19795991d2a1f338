#pragma once
// Each practitioner's billing profile: what the page prints on invoices and
// fee documents, and the act and amount proposed for a new invoice. Runs
// under the session lock its caller holds; no journal row is written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace zuvi {

// Sixteen optional texts; their order is that of the JSON form.
struct BillingProfile {
    std::optional<std::string> practitioner_name;
    std::optional<std::string> practitioner_first_name;
    std::optional<std::string> job_title;
    std::optional<std::string> title;
    std::optional<std::string> practice_name;
    std::optional<std::string> address_line;
    std::optional<std::string> postal_code;
    std::optional<std::string> city;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> siret;
    std::optional<std::string> adeli;  // read back as stored, never written
    std::optional<std::string> rpps;
    std::optional<std::string> mentions;
    std::optional<std::string> default_act_label;
    std::optional<std::string> default_amount;  // normalised money text "60.00"
};

// The form as sent: the same sixteen fields, untrimmed and unchecked.
struct BillingProfileInput : BillingProfile {};

namespace billing {

inline constexpr const char* kDefaultJobTitle = "Ostéopathe D.O.";

// Strict reader of the form (object or array in field order): a key outside
// the sixteen or a value that is neither a text nor null refuses it.
std::optional<BillingProfileInput> profile_input_from_json(const Json& value);
Json profile_to_json(const BillingProfile& p);

// The fifteen written columns in statement order (adeli is never written),
// texts or null; or the first failing field's Invalid.
[[nodiscard]] DomainResult<std::vector<Json>> validate_profile(BillingProfileInput input);

// The acting practitioner's profile; all fields absent when it has no row.
[[nodiscard]] DomainResult<BillingProfile> get_profile(const Db& db);
// A named practitioner's; NotFound for an id that is not canonical.
[[nodiscard]] DomainResult<BillingProfile> get_profile_for(const Db& db, std::string_view practitioner_id);
// Replaces the acting practitioner's profile by the form (an absent job
// title keeps the stored one) and returns it as stored.
[[nodiscard]] DomainResult<BillingProfile> save_profile(const Db& db, BillingProfileInput input);

}  // namespace billing
}  // namespace zuvi
