// Commands of the practitioners: the state of the acting practitioner.
#include "bridge.hpp"
#include "commands.hpp"
#include "store.hpp"

namespace zuvi::bridge {

void register_practitioners(Registry& r) {
    r.add("practitioner_state", [](Context& ctx, const Args&) -> Outcome {
        auto s = core::practitioner_state(ctx.state);
        if (!s.ok()) return err(std::move(s.error()));
        return core::to_json(s.value());
    });
}

}  // namespace zuvi::bridge
