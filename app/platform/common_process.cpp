/*
 * Starts other programs without a shell, either waiting for their end under a time limit or
 * leaving them to run. Both ways share one spawning step, which gives the child its own session,
 * silent output and none of our other descriptors. The waiting way feeds the optional input first,
 * closes the pipe, then polls for the end and kills the child's whole group when time runs out.
 * Every child started is waited for, so none stays behind as a zombie while we run.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fsutil.hpp"

extern char** environ;

namespace zuvi::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string why(int error) { return fsutil::error_text(error); }

struct Started {
    pid_t pid = -1;
    // The caller owns this descriptor and must close it, or the child never sees the end of its
    // input.
    int input = -1;  // write end of the child's standard input, or -1
};

// posix_spawn reports a failed exec itself, and runs nothing of ours in the
// child between the fork and the exec.
Result<Started, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   bool with_input) {
    // posix_spawn does no PATH search, and a relative path would depend on the current directory.
    if (!program.is_absolute()) return err(std::string("chemin de programme relatif"));
    int pipe_fds[2] = {-1, -1};
    if (with_input && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return err(why(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks the close-on-exec flag, so descriptor 0 survives the exec while
    // both original pipe ends do not.
    if (with_input)
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The data folder's instance lock and the store must not live on in a
    // program that outlasts us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session makes the child the leader of a group whose id is its own pid; kill_group
    // relies on that.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The child would otherwise inherit the signals blocked in the calling thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals we may ignore would stay ignored across the exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    // Taken only once `owned` is complete: adding a string could move the others and leave these
    // pointers dangling.
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With our copy of the read end closed, the child's is the last one, so a write after the
    // child has gone fails with EPIPE instead of filling the pipe.
    if (with_input) ::close(pipe_fds[0]);
    // posix_spawn returns the error number itself and need not set errno.
    if (rc != 0) {
        if (with_input) ::close(pipe_fds[1]);
        return err(why(rc));
    }
    return Started{pid, with_input ? pipe_fds[1] : -1};
}

// A signal handled meanwhile only interrupts the wait, so it is taken up again.
void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// The negative pid addresses the whole group, so helpers the child started in it die too. The wait
// cannot last, since SIGKILL cannot be caught.
Ended kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    reap(pid, &status);
    return Ended{Ended::Kind::TimedOut, SIGKILL};
}

// Writes `data` whole before `deadline`; false when the pipe broke or the
// time ran out. A reader that went away must not end us with SIGPIPE: the
// signal is held back for this thread and taken off again.
bool write_all(int fd, const std::string& data, Clock::time_point deadline) {
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool ok = true;
    std::size_t done = 0;
    // The descriptor no longer blocks, so a write may take only part: if the pipe accepts 65536 of
    // 100000 bytes, the next round offers the remaining 34464.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The pipe is full: wait for room, but no longer than the time left. A poll that times out
        // comes back here once more, finds nothing left and fails.
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLOUT, 0};
            if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) >= 0) continue;
            if (left > 0 && errno == EINTR) continue;
        }
        ok = false;
        break;
    }
    // A SIGPIPE still pending would be delivered as soon as the old mask is back, so it is
    // consumed first. The zero timeout returns at once when there is none, as after a timeout.
    if (!ok) {
        const timespec zero{};
        ::sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// Exit code 3 gives Exited with 3; death by SIGTERM gives Signalled with 15.
Ended ended_of(int status) {
    if (WIFEXITED(status)) return Ended{Ended::Kind::Exited, WEXITSTATUS(status)};
    return Ended{Ended::Kind::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

Result<Ended, std::string> run(const ProgramCall& call, std::chrono::milliseconds limit) {
    const auto started_at = Clock::now();
    auto s = start(call.program, call.args, call.input.has_value());
    if (!s) return err(std::move(s).error());
    const pid_t pid = s->pid;
    if (call.input) {
        const bool written = write_all(s->input, *call.input, started_at + limit);
        ::close(s->input);
        if (!written) {
            if (Clock::now() - started_at > limit) return kill_group(pid);
            kill_group(pid);
            return err(std::string("entrée non transmise"));
        }
    }
    // Waiting for the end has the full limit to itself: with a limit of 10 s, 4 s spent writing
    // the input still leave 10 s here.
    const auto noted = Clock::now();
    while (true) {
        int status = 0;
        // WNOHANG gives 0 while the child runs, so the loop can check the clock between two
        // sleeps.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return ended_of(status);
        if (r < 0 && errno != EINTR) return err(why(errno));  // no longer ours to kill
        if (Clock::now() - noted > limit) return kill_group(pid);
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Success means only that the program started; its exit code is dropped. The detached thread
// exists to collect the child when it ends.
Result<void, std::string> launch(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto s = start(program, args, false);
    if (!s) return err(std::move(s).error());
    std::thread([pid = s->pid] {
        int status = 0;
        reap(pid, &status);
    }).detach();
    return {};
}

}  // namespace zuvi::platform
