#include "base/after_reply.hpp"

#include <utility>

namespace zuvi::core {

namespace {
thread_local AfterReply* t_scope = nullptr;
}

AfterReply::AfterReply() noexcept : outer_(t_scope) { t_scope = this; }

AfterReply::~AfterReply() {
    t_scope = outer_;
    // A job that leaves another one hands it to the outer scope, or runs it.
    for (auto& job : jobs_) {
        try {
            job();
        } catch (...) {
        }
    }
}

void after_reply(std::function<void()> job) {
    if (t_scope) {
        t_scope->jobs_.push_back(std::move(job));
        return;
    }
    job();
}

}  // namespace zuvi::core
