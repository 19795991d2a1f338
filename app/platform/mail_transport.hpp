#pragma once
// The program's one mail transport on Linux: the mail program and the
// Gmail compose page are opened through the platform layer (xdg-open on the
// desktop, effect lines in the host), SMTP sends directly, and Outlook,
// which Linux does not have, always reports itself unavailable.
#include <chrono>
#include <filesystem>

#include "mail/dispatch.hpp"
#include "mail/outlook.hpp"
#include "platform/platform.hpp"

namespace zuvi::platform {

// The pause between showing the attachment and opening the address, so the
// file manager's window is up before the mail program's.
inline constexpr std::chrono::milliseconds kRevealPause{900};

// Starts Windows PowerShell (`powershell`, an absolute path) with the
// Outlook script's arguments and the mail on its input; succeeds only when
// it ends with exit code 0 within `limit`, else its process is killed.
[[nodiscard]] Result<void, std::string> run_outlook_script(
    const std::filesystem::path& powershell, const mail::OutgoingMail& mail,
    std::chrono::milliseconds limit = mail::kOutlookTimeLimit);

class DesktopMailTransport final : public mail::MailTransport {
public:
    explicit DesktopMailTransport(Platform& platform) : platform_(platform) {}
    Result<void, std::string> open_in_outlook(const mail::OutgoingMail& mail) override;
    Result<void, std::string> open_mailto(const mail::OutgoingMail& mail) override;
    Result<void, std::string> open_gmail(const mail::OutgoingMail& mail) override;
    Result<void, std::string> send_smtp(const mail::OutgoingMail& mail, const SmtpConfig& config) override;

private:
    // Shows the attachment (its failure ignored), pauses, opens the address.
    Result<void, std::string> open_url(const mail::OutgoingMail& mail, const std::string& url);

    Platform& platform_;
};

}  // namespace zuvi::platform
