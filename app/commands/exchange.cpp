// Commands of the exchange files. Only the export answers so far; the import
// stays on the catalogue's "not yet available" reply.
#include "bridge.hpp"
#include "commands.hpp"
#include "exchange/export.hpp"

namespace zuvi::bridge {

void register_exchange(Registry& r) {
    r.add("exchange_export", [](Context& ctx, const Args& a) -> Outcome {
        auto path = core::exchange_export(ctx.state, a.text("passphrase"));
        if (!path) return err(std::move(path).error());
        (void)ctx.platform.reveal_path(path.value());  // a failed launch is not the command's failure
        return Json(path.value().filename().string());
    });
}

}  // namespace zuvi::bridge
