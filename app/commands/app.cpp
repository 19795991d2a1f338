// Command of the application shell: app_info.
#include "bridge.hpp"
#include "commands.hpp"
#include "db/db.hpp"

namespace zuvi::bridge {

void register_app(Registry& r) {
    r.add("app_info", [](Context& ctx, const Args&) -> Outcome {
        return with_session(ctx.state, [](Session& s) -> Outcome {
            auto v = db::schema_version(*s.db);
            // A database error is turned first into a domain error and then into the coded one.
            if (!v.ok()) return err(from_domain(domain::from_db_error(v.error())));
            Json info = Json::object();
            info["version"] = ZUVI_VERSION;
            // Read from the open database, unlike the version above it, which is a constant of the
            // program.
            info["schemaVersion"] = v.value();
            return info;
        });
    });
}

}  // namespace zuvi::bridge
