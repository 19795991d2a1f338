#pragma once
// The settings of the mails sent outside invoicing: whether appointment
// reminders are on, how many days ahead they fall due, the reminder's
// subject and body, and the follow-up mail's subject and body. Global to
// the practice; any open session reads and saves them.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::mail {

struct ReminderSettings {
    bool enabled = true;
    std::int64_t days = 2;  // always 1 to 14
    std::string subject;
    std::string body;
};

struct ReminderSettingsInput {
    bool enabled = true;
    std::int64_t days = 0;
    std::string subject;
    std::string body;
};

// Input and reply of the follow-up mail commands alike.
struct FollowUpMailSettings {
    std::string subject;
    std::string body;
};

inline constexpr std::int64_t kReminderDaysDefault = 2;

// A stored delay: a signed decimal of 64 bits from 1 to 14, else 2.
std::int64_t reminder_days_from_stored(const std::optional<std::string>& stored);

[[nodiscard]] DomainResult<ReminderSettings> get_reminder_settings(const Db& db);
[[nodiscard]] DomainResult<ReminderSettings> save_reminder_settings(const Db& db, const ReminderSettingsInput& input);
[[nodiscard]] DomainResult<FollowUpMailSettings> get_followup_mail(const Db& db);
[[nodiscard]] DomainResult<FollowUpMailSettings> save_followup_mail(const Db& db, const FollowUpMailSettings& input);

Json to_json(const ReminderSettings& s);
Json to_json(const FollowUpMailSettings& s);
// The reminder form, strictly; nothing when refused.
std::optional<ReminderSettingsInput> reminder_input_from_json(const Json& value);
// The follow-up form as the command channel reads it: members that are not
// fields are ignored; the error is the reader's reason.
[[nodiscard]] Result<FollowUpMailSettings, std::string> followup_mail_from_json(const Json& value);

}  // namespace zuvi::mail
