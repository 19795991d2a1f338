#pragma once
// The addresses that hand a mail to the user's mail program (mailto:) or to
// the Gmail compose page, with recipient, subject and body filled in. An
// address stays within 1800 characters as far as shortening the body
// allows; a shortened body ends with a line "[message abrégé]".
#include <cstddef>
#include <string>
#include <string_view>

#include "mail/outgoing.hpp"

namespace zuvi::mail {

inline constexpr std::size_t kAddressMaxChars = 1800;
inline constexpr std::string_view kShortenedMark = "\n[message abrégé]";
inline constexpr std::string_view kWebmailCompose = "https://mail.google.com/mail/?view=cm&fs=1";

// Line ends become CR LF; every byte but ASCII letters, digits, "-", ".",
// "_" and "~" is written "%XX" (a space is %20).
std::string url_encode(std::string_view text);

std::string mailto_url(const OutgoingMail& mail);
std::string gmail_url(const OutgoingMail& mail);

}  // namespace zuvi::mail
