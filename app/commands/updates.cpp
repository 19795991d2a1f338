// Commands of the updates: the version check, the download page and the
// installation of a signed package after a backup.
#include <unistd.h>

#include <optional>

#include "backups/backup.hpp"
#include "bridge.hpp"
#include "commands.hpp"
#include "updates/check.hpp"
#include "updates/install.hpp"

namespace zuvi::bridge {

namespace {

Json progress(const char* phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    Json j = Json::object();
    j["phase"] = phase;
    j["downloaded"] = downloaded;
    j["total"] = total ? Json(*total) : Json(nullptr);
    return j;
}

core::CoreError failed(const update::InstallFailure& f) { return core::CoreError::update(update::install_message(f)); }

}  // namespace

void register_updates(Registry& r) {
    // A failure is never a store error: "internal" with the check's own text.
    r.add("update_check", [](Context&, const Args&) -> Outcome {
        auto c = update::check(ZUVI_VERSION);
        if (!c.ok()) return err(core::CoreError::internal(update::error_message(c.error())));
        return update::check_json(c.value());
    });
    // Whatever the launcher says, the page gets null.
    r.add("update_open_page", [](Context& ctx, const Args&) -> Outcome {
        const std::string page = update::download_page();
        if (!page.empty()) (void)ctx.platform.open_url(page);
        return Json(nullptr);
    });
    r.add("update_install", [](Context& ctx, const Args&) -> Outcome {
        ctx.platform.emit("update-progress", progress("check", 0, std::nullopt));
        const update::Config cfg = update::config();
        auto found = update::find_release(cfg, ZUVI_VERSION);
        if (!found.ok()) return err(failed(found.error()));
        if (!found.value())
            return err(core::CoreError::update("Aucune mise à jour n'est disponible pour le moment."));
        const update::Release release = std::move(*found.value());
        // Nothing is backed up or downloaded for a folder we could not replace.
        const auto folder = update::application_folder();
        if (auto w = update::check_folder_writable(folder); !w.ok()) return err(failed(w.error()));

        ctx.platform.emit("update-progress", progress("backup", 0, std::nullopt));
        if (auto saved = core::backup_now(ctx.state); !saved.ok())
            return err(core::CoreError::update("La sauvegarde d'avant mise à jour a échoué, la mise à jour est annulée : " +
                                               core::error_message(saved.error())));

        std::uint64_t downloaded = 0;
        auto package = update::fetch_package(cfg, release, ctx.state.data_dir,
                                             [&](std::uint64_t len, std::optional<std::uint64_t> total) {
                                                 downloaded += len;
                                                 ctx.platform.emit("update-progress",
                                                                   progress("download", downloaded, total));
                                             });
        if (!package.ok()) return err(failed(package.error()));
        const auto& p = package.value();
        auto started = ctx.platform.start_update(update::helper_program(),
                                                 {p.file.string(), p.sha256, std::to_string(::getpid())});
        if (!started.ok()) {
            std::error_code ec;
            std::filesystem::remove_all(p.folder, ec);
            return err(failed({update::InstallFailure::Kind::Other, std::move(started.error())}));
        }
        // A program that is ending says nothing more to the page.
        if (started.value()) return Json(nullptr);
        ctx.platform.emit("update-progress", progress("install", 0, std::nullopt));
        return Json(nullptr);
    });
}

}  // namespace zuvi::bridge
