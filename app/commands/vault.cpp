// Commands of the vault: the code policy for now.
#include "bridge.hpp"
#include "commands.hpp"
#include "keys.hpp"

namespace zuvi::bridge {

void register_vault(Registry& r) {
    // Answered inside the dispatch call: no state, no lock, no file.
    r.add("code_strength", [](Context&, const Args& a) -> Outcome {
        if (auto w = keys::check_code_strength(a.text("code")))
            return err(core::CoreError::weak_code(keys::weakness_message(*w)));
        return Json(nullptr);
    });
}

}  // namespace zuvi::bridge
