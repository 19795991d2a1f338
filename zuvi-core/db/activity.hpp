#pragma once
// The activity journal: who did what, one row per change. Never clinical
// content: callers pass a name, a number or a date as the label.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/db.hpp"

namespace zuvi::activity {

inline constexpr std::size_t kLabelMaxChars = 200;
inline constexpr std::int64_t kKeptRows = 5000;

// Appends one row for the Db's acting practitioner (label cut to its first
// 200 code points), then keeps only the newest 5000 rows. Never fails its
// caller: database errors are dropped. Call under the session lock, after
// the change itself is made.
void log(const db::Db& db, std::string_view action, std::string_view entity,
         std::optional<std::string_view> entity_id, std::optional<std::string_view> label);

// For a run of writes in one transaction (a batch of the exchange import):
// log leaves the pruning to the end of this scope, which prunes once, so the
// journal keeps the same newest rows for one statement instead of one per
// row. End it before the commit. Lives on the stack, under the session lock.
class DeferredPruning {
public:
    explicit DeferredPruning(const db::Db& db);
    ~DeferredPruning();
    DeferredPruning(const DeferredPruning&) = delete;
    DeferredPruning& operator=(const DeferredPruning&) = delete;

private:
    const db::Db& db_;
    bool former_;
};

}  // namespace zuvi::activity
