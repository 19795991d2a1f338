/*
 * Tries the channel that the mail mode selects and returns the one that took the mail, or a
 * MailError that message() turns into French text. Only automatic mode has a second channel to
 * fall back on. Failed hand-offs keep just their kind, while a failed SMTP sending also carries
 * its reason through to the user.
 */
#include "mail/dispatch.hpp"

#include <array>

#include "base/text.hpp"

namespace zuvi::mail {

namespace {
// Indexed by the numeric value of MailChannel, so the order must follow its enumerators: Gmail is
// 2 and gives "gmail". A channel added or moved there needs the same change here.
constexpr std::array<std::string_view, 4> kChannelWords = {"outlook", "mailto", "gmail", "smtp"};
}  // namespace

std::string_view channel_word(MailChannel c) { return kChannelWords[static_cast<std::size_t>(c)]; }

std::string message(const MailError& e) {
    switch (e.kind) {
        case MailError::Kind::OutlookUnavailable:
            return "Outlook classique n'a pas répondu : il n'est peut-être pas encore configuré (terminez son "
                   "assistant de bienvenue), ou seul le « nouvel Outlook » est disponible, qui ne peut pas être "
                   "piloté. Choisissez « Messagerie par défaut » dans les réglages.";
        case MailError::Kind::DefaultClientUnavailable:
            return "Le client de messagerie par défaut n'a pas pu être ouvert.";
        case MailError::Kind::NoMailProgram:
            return "Ni Outlook ni le client de messagerie par défaut n'ont pu être ouverts.";
        case MailError::Kind::GmailUnavailable: return "Gmail n'a pas pu être ouvert dans le navigateur.";
        case MailError::Kind::SmtpNotConfigured:
            return "L'envoi direct n'est pas configuré : renseignez le serveur, l'adresse et le mot de passe dans les "
                   "réglages.";
        // The one text that shows `reason`; the other kinds have a fixed sentence.
        case MailError::Kind::SendFailed: return "L'e-mail n'a pas été envoyé : " + text::ending_sentence(e.reason);
    }
    return {};
}

Result<MailChannel, MailError> dispatch(MailMode mode, const OutgoingMail& mail, MailTransport& transport,
                                        const std::optional<SmtpConfig>& smtp) {
    using K = MailError::Kind;
    // The reasons of the hand-off operations are never shown: the user reads
    // the fixed text of the channel.
    auto handed = [](Result<void, std::string> r) { return r.ok(); };
    switch (mode) {
        case MailMode::Auto:
            // The return on success keeps the mail program from being opened as well: it is tried
            // only once Outlook has failed.
            if (handed(transport.open_in_outlook(mail))) return MailChannel::Outlook;
            if (handed(transport.open_mailto(mail))) return MailChannel::Mailto;
            return err(MailError{K::NoMailProgram, {}});
        case MailMode::Outlook:
            if (handed(transport.open_in_outlook(mail))) return MailChannel::Outlook;
            return err(MailError{K::OutlookUnavailable, {}});
        case MailMode::Mailto:
            if (handed(transport.open_mailto(mail))) return MailChannel::Mailto;
            return err(MailError{K::DefaultClientUnavailable, {}});
        case MailMode::Gmail:
            if (handed(transport.open_gmail(mail))) return MailChannel::Gmail;
            return err(MailError{K::GmailUnavailable, {}});
        case MailMode::Smtp: {
            // Tested before the transport is called, since `*smtp` below needs a value.
            if (!smtp) return err(MailError{K::SmtpNotConfigured, {}});
            auto sent = transport.send_smtp(mail, *smtp);
            // A failed sending ends here, with no other channel tried.
            if (!sent) return err(MailError{K::SendFailed, std::move(sent).error()});
            return MailChannel::Smtp;
        }
    }
    // Reached only by a mode value that no case matches; it is answered as an error, never as a
    // sent mail.
    return err(MailError{K::NoMailProgram, {}});
}

// Passes straight through; note that smtp::send takes the configuration first.
Result<void, std::string> send_smtp(const OutgoingMail& mail, const SmtpConfig& config) {
    return smtp::send(config, mail);
}

}  // namespace zuvi::mail
