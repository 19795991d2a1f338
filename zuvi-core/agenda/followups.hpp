#pragma once
// The two questions behind the mails to patients: which of the acting
// practitioner's appointments are due for a reminder, and which of its
// consultations have a follow-up to make or made lately; and the marks
// that record what was done. Only the acting practitioner's own rows.
// Today's date comes from the caller; no journal rows. Every function
// runs under the session lock its caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"

namespace zuvi {

struct ReminderDue {
    std::string id;
    std::string patient_id;
    std::string patient_name;
    std::optional<std::string> email;
    std::string date;
    std::string start_time;
    std::optional<std::string> type_name;
    std::int64_t days_until = 0;
};

struct FollowUpDue {
    std::string consultation_id;
    std::string patient_id;
    std::string patient_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    bool done = false;
    std::optional<std::string> done_at;
    std::string consultation_date;
    std::string follow_up_date;
    std::optional<std::string> reason;
    std::int64_t days_until = 0;
};

namespace agenda {

// An open follow-up is listed from 30 days before its date until 60 days
// after it; a done one until 60 days after the day of its mark.
inline constexpr std::int64_t kFollowUpPastDays = 60;
inline constexpr std::int64_t kFollowUpAheadDays = 30;
inline constexpr std::int64_t kFollowUpDoneDays = 60;

// Rows of the two queries, by column alias. Never fails: a text that is
// not text reads empty, an optional one (or an empty e-mail, phone or
// reason) absent, a day count that is not an integer 0.
ReminderDue map_reminder_row(const Row& row);
FollowUpDue map_followup_row(const Row& row);
Json reminder_to_json(const ReminderDue& r);
Json followup_to_json(const FollowUpDue& f);

// Planned, unreminded appointments linked to a patient, dated from `today`
// to `today` + `delay_days` (1 to 14), by date and start time.
[[nodiscard]] DomainResult<std::vector<ReminderDue>> reminders_due(const Db& db, std::string_view today,
                                                                   std::uint64_t delay_days);
// Stamps the reminder of one of the acting practitioner's own appointments.
[[nodiscard]] Result<void, DomainError> mark_reminder_sent(const Db& db, std::string_view id);
// By follow-up date, then last name.
[[nodiscard]] DomainResult<std::vector<FollowUpDue>> followups_due(const Db& db, std::string_view today);
// Marks (a consultation with a follow-up date) or unmarks the follow-up of
// one of the acting practitioner's own consultations.
[[nodiscard]] Result<void, DomainError> set_followup_done(const Db& db, std::string_view consultation_id, bool done);

}  // namespace agenda
}  // namespace zuvi
