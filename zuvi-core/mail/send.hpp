#pragma once
// The five sending entries: the invoice mail with its PDF, the test mail,
// the follow-up mail, the appointment reminder and a free message. Each
// takes the session lock only for short steps (composing, reading the
// settings, reading the SMTP account, recording), hands the mail over with
// the lock released, and records what went out in a last step.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "base/json.hpp"
#include "db/db.hpp"
#include "mail/dispatch.hpp"
#include "mail/settings.hpp"

namespace zuvi::mail {

// The subject and body the user typed in place of the composed ones.
struct MailEdit {
    std::string subject;
    std::string body;
};

inline constexpr std::size_t kMessageSubjectMax = 200;
inline constexpr std::size_t kMessageBodyMax = 20000;

// The subject ("Objet", one line) and body ("Message", tab and line ends
// allowed) trimmed and checked, the subject on one line.
[[nodiscard]] DomainResult<MailEdit> check_message(const MailEdit& edit);
// check_message, then the texts put into `message`; recipient and
// attachment unchanged.
[[nodiscard]] Result<void, DomainError> validate_message(const MailEdit& edit, OutgoingMail& message);

struct MailSendResult {
    MailChannel used = MailChannel::Mailto;
    std::vector<std::string> warnings;
};

Json to_json(const MailSendResult& r);

inline constexpr std::string_view kTestSubject = "Essai d'envoi depuis Talvero Zuvi";
inline constexpr std::string_view kTestBody =
    "Ce message d'essai confirme que l'envoi depuis Talvero Zuvi fonctionne.\n"
    "Vous pouvez l'ignorer (ou le fermer sans l'envoyer).";

}  // namespace zuvi::mail

namespace zuvi::core {

// `pdf` is the invoice's PDF already decoded. The edit's checks run before
// the first locked step. After an Outlook or SMTP hand-over the PDF's
// sub-folder of the outbox is removed.
[[nodiscard]] Result<mail::MailSendResult, CoreError> mail_send(CoreState& st, std::string_view invoice_id,
                                                                std::span<const std::uint8_t> pdf,
                                                                const std::optional<mail::MailEdit>& edit,
                                                                mail::MailTransport& transport);
[[nodiscard]] Result<mail::MailChannel, CoreError> mail_test(CoreState& st, mail::MailTransport& transport);
// Refuses, before anything is handed over, a consultation whose follow-up
// could not be marked afterwards (another practitioner's, or one without a
// follow-up date).
[[nodiscard]] Result<mail::MailChannel, CoreError> followup_send(CoreState& st, std::string_view consultation_id,
                                                                 mail::MailTransport& transport);
// Refuses while reminders are off, and, before anything is handed over, an
// appointment of another practitioner's agenda.
[[nodiscard]] Result<mail::MailChannel, CoreError> reminder_send(CoreState& st, std::string_view appointment_id,
                                                                 mail::MailTransport& transport);
[[nodiscard]] Result<mail::MailChannel, CoreError> patient_message_send(CoreState& st, std::string_view patient_id,
                                                                        const mail::MailEdit& message,
                                                                        mail::MailTransport& transport);

// Copies read in one locked step each, outliving the lock.
[[nodiscard]] Result<mail::MailSettings, CoreError> mail_settings_snapshot(CoreState& st);
[[nodiscard]] Result<std::optional<SmtpConfig>, CoreError> smtp_snapshot(CoreState& st);

}  // namespace zuvi::core
