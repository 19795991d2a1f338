#pragma once
// The titulaire's administration of the profiles: list, create with a first
// (provisional) code, change, activate or deactivate, confirm the rights,
// and read the journal.
//
// Every entry takes and releases the session lock itself (never call one
// while holding it): the titulaire gate takes it once, then the work takes
// it again and answers Locked when the store was locked in between.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "practitioners/journal.hpp"
#include "practitioners/practitioners.hpp"
#include "base/result.hpp"

namespace zuvi::core {

// Gate, code policy, refusal of a code that opens the opening-code wrap or
// a practitioner's slot (not counted: the titulaire's own operation), then
// the profile (with its billing-profile row and journal row "créé"),
// its slot in vault.json and the provisional-code mark. The key copy is
// wiped on every path. A failure after the profile was written leaves it in
// place without a slot (has_pin false), as the titulaire then resets it.
[[nodiscard]] Result<Practitioner, CoreError> create_practitioner(CoreState& st, PractitionerInput form,
                                                                  std::string_view code);

// Gate, then the profile operation under the session lock.
[[nodiscard]] Result<std::vector<Practitioner>, CoreError> list_practitioners(CoreState& st);
[[nodiscard]] Result<Practitioner, CoreError> update_practitioner(CoreState& st, std::string_view id,
                                                                  PractitionerInput form);
[[nodiscard]] Result<Practitioner, CoreError> set_practitioner_active(CoreState& st, std::string_view id,
                                                                      bool active);
[[nodiscard]] Result<Practitioner, CoreError> confirm_practitioner_rights(CoreState& st, std::string_view id);

// The journal under the session lock; journal::list itself refuses anyone
// but the titulaire. `limit` absent means 200.
[[nodiscard]] Result<std::vector<JournalEntry>, CoreError> read_journal(
    CoreState& st, const std::optional<std::string>& practitioner_id, std::optional<std::int64_t> limit);

}  // namespace zuvi::core
