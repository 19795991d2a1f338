#pragma once
// What the Outlook hand-off hands to Windows PowerShell: a fixed script that
// opens the mail in Outlook for the user to check and send (never sending it
// itself), the script's encoded form for the command line, and the mail as
// Base64 JSON on the script's standard input.
#include <chrono>
#include <string>
#include <vector>

#include "mail/outgoing.hpp"

namespace zuvi::mail {

// The script waits this long at most before its process is ended.
inline constexpr std::chrono::milliseconds kOutlookTimeLimit{30'000};

// The script, ASCII only.
const std::string& outlook_script();
// The script as PowerShell's -EncodedCommand takes it: UTF-16 code units,
// low byte first, in Base64.
std::string encoded_command(const std::string& script);
// "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
// "-EncodedCommand" and the encoded script.
std::vector<std::string> outlook_arguments();
// The compact JSON {"attachment","body","subject","to"} of the mail (an
// absent attachment as ""), in Base64: the whole standard input.
std::string outlook_payload(const OutgoingMail& mail);

}  // namespace zuvi::mail
