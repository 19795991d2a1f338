#pragma once
// Work a command leaves for after its reply (the check of a backup whose
// outcome the reply does not wait for). The bridge opens a scope around each
// command on the thread that runs it and closes it once the reply is sent;
// the scope's jobs then run on that thread, before it scrubs its stack. A
// job left while no scope is open runs at once, before its caller goes on.
#include <functional>
#include <vector>

namespace zuvi::core {

class AfterReply {
public:
    AfterReply() noexcept;
    // Runs the jobs left in this scope, in order; an exception a job throws
    // is dropped, the others still run.
    ~AfterReply();
    AfterReply(const AfterReply&) = delete;
    AfterReply& operator=(const AfterReply&) = delete;

private:
    friend void after_reply(std::function<void()> job);
    AfterReply* outer_;
    std::vector<std::function<void()>> jobs_;
};

// Leaves `job` to the innermost open scope of this thread, or runs it now.
void after_reply(std::function<void()> job);

}  // namespace zuvi::core
