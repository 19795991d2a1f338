/*
 * Reads, checks and stores the settings of the reminder and follow-up mails, each value under its
 * own key. The JSON readers check only shape and types; the save functions check the days and the
 * texts, then write, then return what the matching get function reads back. The stored delay is
 * checked again on reading, so a value out of range in the store does not reach the callers.
 */
#include "mail/reminder_settings.hpp"

#include <limits>

#include "db/data.hpp"
#include "mail/defaults.hpp"
#include "mail/forms.hpp"
#include "mail/settings.hpp"

namespace zuvi::mail {

namespace {

constexpr std::int64_t kDaysMin = 1;
constexpr std::int64_t kDaysMax = 14;
constexpr std::size_t kSubjectMax = 200;
constexpr std::size_t kBodyMax = 5000;

// A signed decimal without spaces: an optional sign, then digits, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Refuses an empty text and a sign on its own; "+07" is read as 7.
    if (s.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the minimum too.
    std::int64_t v = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Tested before the multiplication, since signed overflow is undefined. After
        // 922337203685477580 a final 8 reaches the minimum exactly, while a 9 moves the bound to
        // -922337203685477579 and is refused.
        if (v < (kMin + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so it is valid only with a minus
        // sign.
        if (v == kMin) return std::nullopt;
        v = -v;
    }
    return v;
}

}  // namespace

std::int64_t reminder_days_from_stored(const std::optional<std::string>& stored) {
    if (!stored) return kReminderDaysDefault;
    const auto v = parse_i64(*stored);
    // A value out of range falls back to the default, not to the nearest limit: "15" gives 2, not
    // 14.
    if (!v || *v < kDaysMin || *v > kDaysMax) return kReminderDaysDefault;
    return *v;
}

DomainResult<ReminderSettings> get_reminder_settings(const Db& db) {
    ReminderSettings s;
    auto enabled = read_setting(db, "reminder.enabled");
    if (!enabled) return err(std::move(enabled).error());
    // Only the exact text "0" turns reminders off.
    s.enabled = enabled.value() != "0";
    auto days = read_setting(db, "reminder.days");
    if (!days) return err(std::move(days).error());
    s.days = reminder_days_from_stored(days.value());
    auto subject = read_template_setting(db, "reminder.subject", reminder_subject_default());
    if (!subject) return err(std::move(subject).error());
    s.subject = std::move(subject.value());
    auto body = read_template_setting(db, "reminder.body", reminder_body_default());
    if (!body) return err(std::move(body).error());
    s.body = std::move(body.value());
    return s;
}

DomainResult<ReminderSettings> save_reminder_settings(const Db& db, const ReminderSettingsInput& input) {
    // The three checks come before the first write, so a refused form leaves the stored settings
    // as they were. The first failing check gives the error: days, then subject, then body.
    if (input.days < kDaysMin || input.days > kDaysMax)
        return err(data::field_error("Délai de rappel", "entre 1 et 14 jours"));
    auto subject = required_field("Objet du rappel", input.subject, kSubjectMax, false);
    if (!subject) return err(std::move(subject).error());
    auto body = required_field("Texte du rappel", input.body, kBodyMax, true);
    if (!body) return err(std::move(body).error());

    ZUVI_TRY(write_setting(db, "reminder.enabled", input.enabled ? "1" : "0"));
    ZUVI_TRY(write_setting(db, "reminder.days", std::to_string(input.days)));
    ZUVI_TRY(write_setting(db, "reminder.subject", subject.value()));
    ZUVI_TRY(write_setting(db, "reminder.body", body.value()));
    return get_reminder_settings(db);
}

DomainResult<FollowUpMailSettings> get_followup_mail(const Db& db) {
    auto subject = read_template_setting(db, "followup.subject", followup_subject_default());
    if (!subject) return err(std::move(subject).error());
    auto body = read_template_setting(db, "followup.body", followup_body_default());
    if (!body) return err(std::move(body).error());
    return FollowUpMailSettings{std::move(subject.value()), std::move(body.value())};
}

DomainResult<FollowUpMailSettings> save_followup_mail(const Db& db, const FollowUpMailSettings& input) {
    // Both texts must pass before either is written.
    auto subject = required_field("Objet du message de suivi", input.subject, kSubjectMax, false);
    if (!subject) return err(std::move(subject).error());
    auto body = required_field("Texte du message de suivi", input.body, kBodyMax, true);
    if (!body) return err(std::move(body).error());
    ZUVI_TRY(write_setting(db, "followup.subject", subject.value()));
    ZUVI_TRY(write_setting(db, "followup.body", body.value()));
    return get_followup_mail(db);
}

// The keys are the four fields that reminder_input_from_json() expects, so a reply can come back
// unchanged as a form.
Json to_json(const ReminderSettings& s) {
    Json j = Json::object();
    j["enabled"] = s.enabled;
    j["days"] = s.days;
    j["subject"] = s.subject;
    j["body"] = s.body;
    return j;
}

Json to_json(const FollowUpMailSettings& s) {
    Json j = Json::object();
    j["subject"] = s.subject;
    j["body"] = s.body;
    return j;
}

std::optional<ReminderSettingsInput> reminder_input_from_json(const Json& value) {
    // The order here fixes the indexes used below and the order of values in the array form:
    // [true, 3, "S", "B"] gives 3 days.
    static constexpr FormField kFields[] = {{"enabled", FieldType::Boolean},
                                            {"days", FieldType::Integer},
                                            {"subject", FieldType::Text},
                                            {"body", FieldType::Text}};
    auto v = read_form(value, kFields);
    // Past this point the types are known to fit the get calls. The reason for a refusal is
    // dropped, and the range of the days is left to save_reminder_settings().
    if (!v) return std::nullopt;
    return ReminderSettingsInput{(*v)[0].get<bool>(), (*v)[1].get<std::int64_t>(), (*v)[2].get<std::string>(),
                                 (*v)[3].get<std::string>()};
}

Result<FollowUpMailSettings, std::string> followup_mail_from_json(const Json& value) {
    static constexpr FormField kFields[] = {{"subject", FieldType::Text}, {"body", FieldType::Text}};
    // An object with extra members passes; an array still needs exactly two values.
    auto v = read_form(value, kFields, true);
    if (!v) return err(std::move(v).error());
    return FollowUpMailSettings{(*v)[0].get<std::string>(), (*v)[1].get<std::string>()};
}

}  // namespace zuvi::mail
