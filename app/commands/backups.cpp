// Commands of the backups: make one now, status, list, restore, open the folder.
#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "bridge.hpp"
#include "commands.hpp"
#include "vault/lockout.hpp"

namespace zuvi::bridge {

void register_backups(Registry& r) {
    // core::create_backup takes the session lock itself and answers Locked.
    r.add("backup_now", [](Context& ctx, const Args&) -> Outcome {
        auto made = core::backup_now(ctx.state);
        if (!made.ok()) return err(std::move(made.error()));
        return backup::entry_json(made.value());
    });
    // Both wait for the copies still being checked, so they tell what those
    // became (a backup, or a copy set apart and the damage it showed).
    r.add("backup_status", [](Context& ctx, const Args&) -> Outcome {
        backup::await_checks(ctx.state.data_dir);
        const auto all = core::backup_list(ctx.state);
        Json j = Json::object();
        j["last"] = all.empty() ? Json(nullptr) : backup::entry_json(all.front());
        const auto error = core::backup_status(ctx.state);
        j["error"] = error ? Json(*error) : Json(nullptr);
        j["damaged"] = nullptr;
        if (const auto damage = core::backup_damage(ctx.state)) {
            Json sound = nullptr;
            for (const auto& e : all)
                if (e.name == damage->sound) sound = backup::entry_json(e);
            j["damaged"] = Json{{"message", damage->message}, {"sound", sound}};
        }
        return j;
    });
    r.add("backup_list", [](Context& ctx, const Args&) -> Outcome {
        backup::await_checks(ctx.state.data_dir);
        Json out = Json::array();
        for (const auto& e : core::backup_list(ctx.state)) out.push_back(backup::entry_json(e));
        return out;
    });
    // No session lock here: the restore works on a locked store and closes
    // an open one itself.
    r.add("backup_restore", [](Context& ctx, const Args& a) -> Outcome {
        auto restored = core::backup_restore(ctx.state, a.text("name"), a.text("code"),
                                             core::epoch_now(ctx.state.clock));
        if (!restored.ok()) return err(std::move(restored.error()));
        return Json(nullptr);
    });
    // Runs on the task, without the pool or the session lock.
    r.add("backup_open_folder", [](Context& ctx, const Args&) -> Outcome {
        auto opened = ctx.platform.open_path(core::backups_folder(ctx.state));
        if (!opened.ok()) return err(core::CoreError::internal(std::move(opened.error())));
        return Json(nullptr);
    });
}

}  // namespace zuvi::bridge
