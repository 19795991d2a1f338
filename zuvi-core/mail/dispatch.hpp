#pragma once
// The one road out for every patient mail: the mail mode picks the channel
// (Outlook, the default mail program, the Gmail compose page, or SMTP) and
// the French text the user reads when none took the mail.
#include <optional>
#include <string>
#include <string_view>

#include "mail/outgoing.hpp"
#include "mail/settings.hpp"
#include "mail/smtp.hpp"

namespace zuvi::mail {

// The channel that took a mail; only Smtp means it left the computer.
enum class MailChannel { Outlook, Mailto, Gmail, Smtp };

std::string_view channel_word(MailChannel c);

struct MailError {
    enum class Kind { OutlookUnavailable, DefaultClientUnavailable, NoMailProgram, GmailUnavailable, SmtpNotConfigured,
                      SendFailed };
    Kind kind = Kind::SendFailed;
    std::string reason;  // SendFailed: the SMTP sending's reason
};

// The text shown to the user.
std::string message(const MailError& e);

// The four channel operations. A failure carries a short reason; only the
// SMTP one is ever shown. Implementations keep no state.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    [[nodiscard]] virtual Result<void, std::string> open_in_outlook(const OutgoingMail& mail) = 0;
    [[nodiscard]] virtual Result<void, std::string> open_mailto(const OutgoingMail& mail) = 0;
    [[nodiscard]] virtual Result<void, std::string> open_gmail(const OutgoingMail& mail) = 0;
    [[nodiscard]] virtual Result<void, std::string> send_smtp(const OutgoingMail& mail, const SmtpConfig& config) = 0;
};

// Automatic mode tries Outlook, then the mail program, never the webmail or
// SMTP; the other modes try their one channel. Smtp without an account
// fails without any attempt. Writes nothing and retries nothing.
[[nodiscard]] Result<MailChannel, MailError> dispatch(MailMode mode, const OutgoingMail& mail,
                                                      MailTransport& transport,
                                                      const std::optional<SmtpConfig>& smtp);

// The SMTP channel of the program's transport: smtp::send, its reason unchanged.
[[nodiscard]] Result<void, std::string> send_smtp(const OutgoingMail& mail, const SmtpConfig& config);

}  // namespace zuvi::mail
