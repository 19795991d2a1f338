#pragma once
// The practice's invoice mail settings: how a mail is handed over (the mail
// mode), the subject and body of the invoice mail, and the advice mail that
// replaces the body when the consultation carries advice. Rows of the
// settings table, global to the practice; an absent key reads as its
// default. Also the three settings-table operations the mail module shares.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "db/db.hpp"
#include "mail/defaults.hpp"

namespace zuvi::mail {

enum class MailMode { Auto, Outlook, Mailto, Gmail, Smtp };

std::string_view mode_word(MailMode m);
// Only the exact words "outlook", "mailto", "gmail" and "smtp" name a
// channel; any other text is automatic.
MailMode mode_from_stored(std::string_view stored);

struct MailSettings {
    MailMode mode = MailMode::Auto;
    std::string subject;
    std::string body;
};

struct AdviceMailSettings {
    bool enabled = false;
    std::string body;
};

struct MailSettingsInput {
    std::string mode;
    std::string subject;
    std::string body;
};

struct AdviceMailSettingsInput {
    bool enabled = false;
    std::string body;
};

// The text stored under `key`; none without a row.
[[nodiscard]] DomainResult<std::optional<std::string>> read_setting(const Db& db, std::string_view key);
[[nodiscard]] Result<void, DomainError> write_setting(const Db& db, std::string_view key, std::string_view value);
// The stored text, or the current default when none is stored or the stored
// text is one of the older defaults. The row is never rewritten.
[[nodiscard]] DomainResult<std::string> read_template_setting(const Db& db, std::string_view key,
                                                              const TemplateDefault& defaults);

// A required text field of the mail forms: trimmed, at most `max_chars`,
// control characters refused (tab, line feed and carriage return allowed
// when `multi_line`); blank gives "Champ « label » : obligatoire.".
[[nodiscard]] DomainResult<std::string> required_field(std::string_view label, std::string_view value,
                                                       std::size_t max_chars, bool multi_line);

[[nodiscard]] DomainResult<MailSettings> get_settings(const Db& db);
// Checks mode, subject and body, writes the three keys one statement each,
// and returns the settings read back.
[[nodiscard]] DomainResult<MailSettings> save_settings(const Db& db, const MailSettingsInput& input);
[[nodiscard]] DomainResult<AdviceMailSettings> get_advice(const Db& db);
[[nodiscard]] DomainResult<AdviceMailSettings> save_advice(const Db& db, const AdviceMailSettingsInput& input);

Json to_json(const MailSettings& s);
Json to_json(const AdviceMailSettings& s);
// Strict readers of the two forms; nothing when refused.
std::optional<MailSettingsInput> mail_settings_input_from_json(const Json& value);
std::optional<AdviceMailSettingsInput> advice_input_from_json(const Json& value);

}  // namespace zuvi::mail
