#include "mail/outlook.hpp"

#include <cstdint>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace zuvi::mail {

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

const std::string& outlook_script() {
    // The body goes in after Display(), once Outlook has put the user's
    // signature in place, so the signature stays under the text. When the
    // HTML body cannot be read or written the plain text is used instead.
    static const std::string script = R"PS($ErrorActionPreference = 'Stop'
$raw = [Console]::In.ReadToEnd().Trim()
$m = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String($raw)) | ConvertFrom-Json
$outlook = New-Object -ComObject Outlook.Application
$item = $outlook.CreateItem(0)
if ($m.to -ne '') { $item.To = $m.to }
$item.Subject = $m.subject
if ($m.attachment -ne '') { [void]$item.Attachments.Add($m.attachment) }
$item.Display()
try {
  $html = $item.HTMLBody
  $text = [System.Net.WebUtility]::HtmlEncode($m.body) -replace "`r?`n", '<br>'
  $div = '<div style="font-family:Calibri,Arial,sans-serif;font-size:11pt">' + $text + '</div><br>'
  $tag = [regex]::Match($html, '(?i)<body[^>]*>')
  if ($tag.Success) { $html = $html.Insert($tag.Index + $tag.Length, $div) } else { $html = $div + $html }
  $item.HTMLBody = $html
} catch {
  $item.Body = $m.body
}
try { $item.GetInspector.Activate() } catch { }
)PS";
    return script;
}

std::string encoded_command(const std::string& script) {
    std::string utf16;
    for (char32_t c : text::to_u32(script)) {
        auto unit = [&](std::uint32_t u) {
            utf16 += static_cast<char>(u & 0xFF);
            utf16 += static_cast<char>(u >> 8);
        };
        if (c >= 0x10000) {
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<std::uint32_t>(c));
        }
    }
    return base64::encode(bytes_of(utf16));
}

std::vector<std::string> outlook_arguments() {
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
            encoded_command(outlook_script())};
}

std::string outlook_payload(const OutgoingMail& mail) {
    Json j = Json::object();
    j["attachment"] = mail.attachment ? mail.attachment->string() : std::string();
    j["body"] = mail.body;
    j["subject"] = mail.subject;
    j["to"] = mail.to;
    // Bytes of a path that are not UTF-8 become U+FFFD.
    return base64::encode(bytes_of(j.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

}  // namespace zuvi::mail
