#pragma once
// Reading the host's reply lines: "ok", the error code, "plain" for the
// bridge's plain-text refusals, and the message.
#include <string>

#include "base/json.hpp"

namespace zuvi::testkit {

inline std::string code_of(const Json& reply) {
    if (!reply.contains("err")) return "ok";
    return reply["err"].is_object() ? reply["err"].value("code", "") : "plain";
}

inline std::string message_of(const Json& reply) {
    if (!reply.contains("err")) return {};
    return reply["err"].is_object() ? reply["err"].value("message", "") : reply["err"].get<std::string>();
}

}  // namespace zuvi::testkit
