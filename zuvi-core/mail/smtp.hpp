#pragma once
// The practice's one sender account for direct sending (six global rows of
// the settings table) and the sending of one mail through it.
//
// The password is write-only from the page's side: it goes into the
// encrypted store and out only as SmtpConfig, for a send. It is never
// returned by a command, logged or written anywhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "db/db.hpp"
#include "mail/outgoing.hpp"

namespace zuvi::smtp {

// Shown when nothing is stored, and given as the example of a server name.
inline constexpr const char* kDefaultHost = "smtp.gmail.com";
inline constexpr std::uint16_t kDefaultPort = 587;
// Each network wait of a send: connecting, every read, every write.
inline constexpr long kTimeoutSeconds = 25;

// What the page reads: the account after the read defaults, and whether a
// password is stored (never the password).
struct SmtpSettings {
    std::string host;
    std::uint16_t port = kDefaultPort;
    std::string security;  // "starttls" or "ssl"
    std::string username;
    std::string from_name;
    bool password_set = false;
};

// The form of smtp_settings_set, fields in declared order.
struct SmtpInput {
    std::string host;
    std::string port;  // as typed
    std::string security;
    std::string username;
    std::optional<std::string> password;  // none keeps the stored one
    bool clear_password = false;
    std::string from_name;
};

// A complete account, copied out of the session for one send.
struct SmtpConfig {
    std::string host;  // non-empty
    std::uint16_t port = kDefaultPort;
    std::string security;  // "ssl" means implicit TLS; anything else STARTTLS
    std::string username;  // non-empty; login and sender address
    std::string password;  // non-empty
    std::string from_name;
};

// ---- settings -----------------------------------------------------------------

// The text stored under `key`; none without a row or for a value that is not text.
[[nodiscard]] DomainResult<std::optional<std::string>> read_setting(const Db& db, std::string_view key);
// Stores `value` under `key`, replacing any earlier value and stamping updated_at.
[[nodiscard]] Result<void, DomainError> write_setting(const Db& db, std::string_view key, std::string_view value);

// The six keys read in order with their defaults (host kDefaultHost, port
// 587, "starttls"); the first failing read ends it. The password is dropped
// as soon as it is known whether one is stored.
[[nodiscard]] DomainResult<SmtpSettings> get_settings(const Db& db);

// Checks every field (server, port, encryption, address, display name,
// password) before anything is written, then writes the five account keys
// one statement each and the password by its rules: cleared when asked, or
// when the account changed without a new one; kept when none is given;
// replaced otherwise. Returns get_settings read afresh. A failed write
// leaves the keys written before it.
[[nodiscard]] DomainResult<SmtpSettings> save_settings(const Db& db, const SmtpInput& input);

// The account for a send when server, address and password are all
// non-empty; none otherwise.
[[nodiscard]] DomainResult<std::optional<SmtpConfig>> load_config(const Db& db);

// The password as it is stored: trimmed; none when blank; Invalid for more
// than 200 bytes or a control character; the spaces of an application
// password shown in groups ("abcd efgh ijkl mnop") removed, any other
// password kept as typed.
[[nodiscard]] DomainResult<std::optional<std::string>> normalise_password(std::string_view typed);

// The reply of both commands: host, port (number), security, username,
// from_name, password_set, in that order.
Json to_json(const SmtpSettings& s);
// An object with exactly the declared members (password and clear_password
// may be left out), or an array of the seven values in order; none for any
// other shape, a wrong type, a repeated or unknown member.
std::optional<SmtpInput> input_from_json(const Json& v);

// ---- sending --------------------------------------------------------------------

// The message as it travels after DATA, with its envelope.
struct Message {
    std::string bytes;           // CR LF line ends, no line over 998 bytes
    std::string envelope_from;   // the sender's address
    std::string envelope_to;     // the recipient's address
};

// What varies from one build to the next; fixed by the tests.
struct MessageStamp {
    std::int64_t epoch_seconds = 0;  // the Date header, in local time
    std::string unique;              // hexadecimal; boundary and Message-ID
};

// Puts the mail together: From (display name as encoded words when not
// plain ASCII), To, Subject on one line, Date, Message-ID, MIME-Version;
// the body as UTF-8 quoted-printable; with an attachment, multipart/mixed
// with the text first and the file as application/pdf in Base64 lines of
// 76. Fails, before any network activity, with one of "adresse
// d'expéditeur invalide", "le patient n'a pas d'adresse e-mail", "adresse
// du destinataire invalide", "pièce jointe illisible", "message invalide".
[[nodiscard]] Result<Message, std::string> build_message(const SmtpConfig& config, const mail::OutgoingMail& mail);
[[nodiscard]] Result<Message, std::string> build_message(const SmtpConfig& config, const mail::OutgoingMail& mail,
                                                         const MessageStamp& stamp);

// Sends one mail over one new connection (implicit TLS for "ssl", else
// STARTTLS that must succeed), verified certificate and host name, TLS 1.2
// or newer, login by PLAIN or LOGIN, every network wait bounded by
// kTimeoutSeconds. Runs without any lock; keeps nothing. Failure: the
// texts of build_message, "nom de serveur invalide", or one French reason
// naming the likely cause (login refused, address refused, refused, no
// answer in time, encrypted connection impossible, server unreachable).
[[nodiscard]] Result<void, std::string> send(const SmtpConfig& config, const mail::OutgoingMail& mail);
// The same with another bound on each network wait (tests of the time-out).
[[nodiscard]] Result<void, std::string> send(const SmtpConfig& config, const mail::OutgoingMail& mail,
                                             long timeout_seconds);

// ---- message parts, for the tests of their shape ----------------------------------

// A header value as RFC 2047 encoded words ("=?UTF-8?B?...?=") when it is
// not printable ASCII (or could be mistaken for encoded words), else
// unchanged; folded so no line passes 78 characters where a space allows.
// `used` is the length of "Name: " already on the first line.
std::string header_text(std::string_view value, std::size_t used);
// A display name as a phrase: quoted string when printable ASCII, encoded
// words otherwise.
std::string display_name(std::string_view name, std::size_t used);
// UTF-8 text as quoted-printable with CR LF hard line breaks (LF or CR LF
// in the text) and soft breaks keeping every line at 76 characters at most.
std::string quoted_printable(std::string_view text);
// Base64 in lines of 76 characters, each ended by CR LF.
std::string base64_lines(std::string_view bytes);

}  // namespace zuvi::smtp

namespace zuvi {
using smtp::SmtpConfig;
}
