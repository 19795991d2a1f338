// Commands of the exchange files: the day's sealed export and the merge of
// a file the page sends whole as Base64.
#include "base/base64.hpp"
#include "bridge.hpp"
#include "commands.hpp"
#include "exchange/envelope.hpp"
#include "exchange/export.hpp"
#include "exchange/import.hpp"

namespace zuvi::bridge {

void register_exchange(Registry& r) {
    r.add("exchange_export", [](Context& ctx, const Args& a) -> Outcome {
        auto path = core::exchange_export(ctx.state, a.text("passphrase"));
        if (!path) return err(std::move(path).error());
        (void)ctx.platform.reveal_path(path.value());  // a failed launch is not the command's failure
        return Json(path.value().filename().string());
    });
    r.add("exchange_import", [](Context& ctx, const Args& a) -> Outcome {
        // Decoded before anything else: an unreadable text is refused to anyone.
        auto bytes = base64::decode(a.text("contentBase64"), exchange::kMaxFileSize);
        if (!bytes) return err(core::CoreError::invalid("Fichier illisible."));
        const std::vector<std::uint8_t>& b = bytes.value();
        auto report = core::exchange_import(
            ctx.state, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), a.text("passphrase"));
        if (!report) return err(std::move(report).error());
        return exchange::report_to_json(report.value());
    });
}

}  // namespace zuvi::bridge
