#pragma once
// One composed mail, as the composing functions and the send entries build it
// and every channel reads it.
#include <filesystem>
#include <optional>
#include <string>

namespace zuvi::mail {

struct OutgoingMail {
    std::string to;       // recipient address text; may be empty
    std::string subject;  // one line
    std::string body;     // plain text, lines separated by LF or CR LF
    std::optional<std::filesystem::path> attachment;  // a file in the outbox
};

}  // namespace zuvi::mail
