/*
 * Hands an outgoing mail to whatever will send it and reports failures as French text. Web and
 * mailto addresses go through one helper, which shows the attachment before opening them; SMTP
 * goes straight to the mail code. The Outlook script runs as a child process under a time limit.
 */
#include "platform/mail_transport.hpp"

#include <thread>

#include "mail/handoff.hpp"
#include "platform/process.hpp"

namespace zuvi::platform {

Result<void, std::string> run_outlook_script(const std::filesystem::path& powershell, const mail::OutgoingMail& mail,
                                             std::chrono::milliseconds limit) {
    auto ended = run(ProgramCall{powershell, mail::outlook_arguments(), mail::outlook_payload(mail)}, limit);
    if (!ended) return err(std::move(ended).error());
    // Only a plain exit with code 0 is a success: code 1 gives "code de sortie 1", and death by
    // signal 9 gives "arrêté par le signal 9".
    switch (ended->kind) {
        case Ended::Kind::Exited:
            if (ended->code == 0) return {};
            return err("code de sortie " + std::to_string(ended->code));
        case Ended::Kind::Signalled: return err("arrêté par le signal " + std::to_string(ended->code));
        case Ended::Kind::TimedOut: return err(std::string("pas de réponse dans le délai"));
    }
    // Reached only if `kind` holds a value outside the cases above.
    return err(std::string("issue inconnue"));
}

Result<void, std::string> DesktopMailTransport::open_in_outlook(const mail::OutgoingMail&) {
    return err(std::string("Outlook n'existe pas sous Linux"));
}

Result<void, std::string> DesktopMailTransport::open_mailto(const mail::OutgoingMail& mail) {
    return open_url(mail, mail::mailto_url(mail));
}

Result<void, std::string> DesktopMailTransport::open_gmail(const mail::OutgoingMail& mail) {
    return open_url(mail, mail::gmail_url(mail));
}

Result<void, std::string> DesktopMailTransport::send_smtp(const mail::OutgoingMail& mail, const SmtpConfig& config) {
    return mail::send_smtp(mail, config);
}

Result<void, std::string> DesktopMailTransport::open_url(const mail::OutgoingMail& mail, const std::string& url) {
    if (mail.attachment) {
        (void)platform_.reveal_path(*mail.attachment);  // the address opens all the same
        // Blocks the calling thread, and only when there is an attachment, so that the address
        // opens after the file manager was asked to show the file.
        std::this_thread::sleep_for(kRevealPause);
    }
    return platform_.open_url(url);
}

}  // namespace zuvi::platform
