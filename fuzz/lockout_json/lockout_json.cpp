// lockout.json: an accepted state writes back to the same state, and the
// wait it gives never exceeds the delay of its count.
#include "vault/lockout.hpp"
#include "../support.hpp"

using namespace zuvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = core::parse_lockout(fuzz::text_of(data, size));
    if (!state) return 0;
    auto again = core::parse_lockout(core::serialize_lockout(*state));
    fuzz::must(again && again->failures == state->failures &&
                   again->last_failure_epoch == state->last_failure_epoch,
               "the written form reads back to the same state");
    for (std::uint64_t now : {std::uint64_t{0}, state->last_failure_epoch, ~std::uint64_t{0}})
        fuzz::must(core::lockout_wait(*state, now) <= core::lockout_delay(state->failures), "wait within the delay");
    return 0;
}
