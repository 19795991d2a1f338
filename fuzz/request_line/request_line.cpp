// One request line of the host as the bridge reads it: the JSON object,
// the command's name, then its declared arguments and the strict record
// readers behind them. Nothing is run.
#include <string>

#include "base/json.hpp"
#include "bridge.hpp"
#include "../support.hpp"

using namespace zuvi;

namespace {
const bridge::Registry& registry() {
    static const bridge::Registry r = [] {
        bridge::Registry made;
        bridge::register_all(made);
        return made;
    }();
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto req = jsonio::parse(fuzz::text_of(data, size));
    if (!req || !req->is_object()) return 0;
    // The mark of a repeated member lives beside the members: written out
    // and read again, the request is the same value, with nothing repeated.
    auto again = jsonio::parse(req->dump());
    fuzz::must(again && *again == *req && !jsonio::has_duplicate(*again), "a repeated member leaves no member behind");
    const auto name = req->find("cmd");
    if (name == req->end() || !name->is_string()) return 0;
    const std::string cmd = name->get<std::string>();
    const bridge::CommandSpec* spec = bridge::find_command(cmd);
    if (!spec) return 0;
    const bridge::Command* command = registry().find(spec->name);
    if (!command) return 0;
    const Json args = req->value("args", Json::object());
    auto read = bridge::read_args(*spec, *command, args);
    if (read.ok()) {
        fuzz::must(read.value().slots.size() == spec->args.size(), "one slot per declared argument");
    } else {
        fuzz::must(read.error().rfind("invalid args `", 0) == 0, "refusal in the invalid-args form");
    }
    return 0;
}
