/*
 * Builds the command table once, on first use, from the rows of catalogue.inc, and finds a command
 * in it by exact name, testing the length before the characters.
 */
#include <algorithm>
#include <vector>

#include "bridge.hpp"

namespace zuvi::bridge {

namespace {
struct RawCommand {
    std::string_view name;
    std::string_view area;
    Shape shape;
    bool page;
    // Start in kArgTable: first 5 with count 2 covers entries 5 and 6.
    std::size_t first;
    std::size_t count;
};

#include "catalogue.inc"

// The shortest and longest command names.
constexpr std::size_t kMinName = 8;
constexpr std::size_t kMaxName = 28;

std::vector<CommandSpec> build() {
    std::vector<CommandSpec> out;
    out.reserve(std::size(kCommandTable));
    for (const auto& c : kCommandTable)
        out.push_back(CommandSpec{c.name, c.area, c.shape, c.page,
                                  std::span<const ArgSpec>(kArgTable + c.first, c.count)});
    return out;
}
}  // namespace

std::span<const CommandSpec> catalogue() {
    static const std::vector<CommandSpec> table = build();
    return table;
}

// The pointer leads into the static table, so it stays valid and its distance from the start is
// the command's index.
const CommandSpec* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    for (const auto& c : catalogue())
        if (c.name.size() == name.size() && c.name == name) return &c;
    return nullptr;
}

}  // namespace zuvi::bridge
