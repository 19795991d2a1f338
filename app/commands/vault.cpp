// Commands of the vault: the code policy, the store's creation, unlocking,
// code change and locking. Their workers take no session lock themselves:
// the core entries take the slot locks they need.
#include "bridge.hpp"
#include "commands.hpp"
#include "vault/keys.hpp"
#include "vault/lockout.hpp"
#include "vault/store.hpp"

namespace zuvi::bridge {

namespace {
Outcome done(Result<void, core::CoreError> r) {
    if (!r.ok()) return err(std::move(r.error()));
    return Json(nullptr);
}
std::uint64_t now(const Context& ctx) { return core::epoch_now(ctx.state.clock); }
}  // namespace

void register_vault(Registry& r) {
    // Answered inside the dispatch call: no state, no lock, no file.
    r.add("code_strength", [](Context&, const Args& a) -> Outcome {
        if (auto w = keys::check_code_strength(a.text("code")))
            return err(core::CoreError::weak_code(keys::weakness_message(*w)));
        return Json(nullptr);
    });
    r.add("vault_status", [](Context& ctx, const Args&) -> Outcome {
        return core::to_json(core::vault_status(ctx.state, now(ctx)));
    });
    r.add("vault_create", [](Context& ctx, const Args& a) -> Outcome {
        auto recovery = core::create_vault(ctx.state, a.text("code"));
        if (!recovery.ok()) return err(std::move(recovery.error()));
        return Json(std::move(recovery.value()));
    });
    r.add("vault_confirm_create", [](Context& ctx, const Args&) { return done(core::confirm_create(ctx.state)); });
    r.add("vault_unlock",
          [](Context& ctx, const Args& a) { return done(core::unlock(ctx.state, a.text("code"), now(ctx))); });
    r.add("vault_unlock_recovery", [](Context& ctx, const Args& a) {
        return done(core::unlock_recovery(ctx.state, a.text("recovery"), a.text("newCode"), now(ctx)));
    });
    r.add("vault_change_code", [](Context& ctx, const Args& a) {
        return done(core::change_code(ctx.state, a.text("oldCode"), a.text("newCode"), now(ctx)));
    });
    r.add("vault_lock", [](Context& ctx, const Args&) -> Outcome {
        core::lock(ctx.state);
        return Json(nullptr);
    });
}

}  // namespace zuvi::bridge
