#include "bridge.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "base/after_reply.hpp"
#include "base/diag.hpp"
#include "platform/memory.hpp"

namespace zuvi::bridge {

// ---------------------------------------------------------------- arguments

const Args::Slot& Args::slot(std::string_view key) const {
    for (const auto& s : slots)
        if (s.key == key) return s;
    // Handlers read only what their declaration lists.
    std::fprintf(stderr, "argument %.*s is not declared\n", static_cast<int>(key.size()), key.data());
    std::abort();
}

const std::string& Args::text(std::string_view key) const { return slot(key).value.get_ref<const std::string&>(); }
std::int64_t Args::integer(std::string_view key) const { return slot(key).value.get<std::int64_t>(); }
std::int32_t Args::year(std::string_view key) const { return slot(key).value.get<std::int32_t>(); }
bool Args::boolean(std::string_view key) const { return slot(key).value.get<bool>(); }
std::optional<std::string> Args::optional_text(std::string_view key) const {
    const auto& v = slot(key).value;
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}
std::optional<std::int64_t> Args::optional_integer(std::string_view key) const {
    const auto& v = slot(key).value;
    if (v.is_null()) return std::nullopt;
    return v.get<std::int64_t>();
}
std::optional<bool> Args::optional_boolean(std::string_view key) const {
    const auto& v = slot(key).value;
    if (v.is_null()) return std::nullopt;
    return v.get<bool>();
}
const Json& Args::json(std::string_view key) const { return slot(key).value; }

namespace {

bool fits_i64(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return true;
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Why `v` is not of `kind`, or nothing when it is.
std::optional<std::string> kind_error(ArgKind kind, const Json& v) {
    auto wrong = [&](const char* expected) {
        return std::optional<std::string>(fmt::format("invalid type: {}, expected {}", jsonio::type_name(v), expected));
    };
    switch (kind) {
        case ArgKind::Text:
            if (!v.is_string()) return wrong("a string");
            return std::nullopt;
        case ArgKind::OptionalText:
            if (!v.is_null() && !v.is_string()) return wrong("a string");
            return std::nullopt;
        case ArgKind::Boolean:
            if (!v.is_boolean()) return wrong("a boolean");
            return std::nullopt;
        case ArgKind::OptionalBoolean:
            if (!v.is_null() && !v.is_boolean()) return wrong("a boolean");
            return std::nullopt;
        case ArgKind::Integer:
        case ArgKind::OptionalInteger:
            if (kind == ArgKind::OptionalInteger && v.is_null()) return std::nullopt;
            if (!v.is_number_integer()) return wrong("i64");
            if (!fits_i64(v)) return std::optional<std::string>(fmt::format("invalid value: integer `{}`, expected i64", v.dump()));
            return std::nullopt;
        case ArgKind::Year: {
            if (!v.is_number_integer()) return wrong("i32");
            if (!fits_i64(v)) return std::optional<std::string>(fmt::format("invalid value: integer `{}`, expected i32", v.dump()));
            const auto y = v.get<std::int64_t>();
            if (y < std::numeric_limits<std::int32_t>::min() || y > std::numeric_limits<std::int32_t>::max())
                return std::optional<std::string>(fmt::format("invalid value: integer `{}`, expected i32", v.dump()));
            return std::nullopt;
        }
        case ArgKind::Json:
        case ArgKind::OptionalJson:
        case ArgKind::RecordLate:
            return std::nullopt;
        case ArgKind::RecordOnReading:
            return std::nullopt;  // its reader decides which forms it takes
    }
    return std::nullopt;
}

bool optional_kind(ArgKind k) {
    return k == ArgKind::OptionalText || k == ArgKind::OptionalInteger || k == ArgKind::OptionalBoolean ||
           k == ArgKind::OptionalJson;
}

}  // namespace

Result<Args, std::string> read_args(const CommandSpec& spec, const Command& cmd, const Json& args) {
    Args out;
    out.slots.reserve(spec.args.size());
    auto fail = [&](std::string_view key, const std::string& reason) {
        return err(fmt::format("invalid args `{}` for command `{}`: {}", key, spec.name, reason));
    };
    for (const auto& a : spec.args) {
        const std::string key(a.key);
        const bool present = args.is_object() && args.contains(key);
        if (!present) {
            if (optional_kind(a.kind)) {
                out.slots.push_back({a.key, nullptr, {}});
                continue;
            }
            return fail(a.key, fmt::format("command {} missing required key {}", spec.name, a.key));
        }
        const Json& v = args.at(key);
        if (auto why = kind_error(a.kind, v)) return fail(a.key, *why);
        Args::Slot slot{a.key, v, {}};
        // A reader also checks the shape of a JSON argument (an array of
        // texts, a number) that no declared kind describes.
        const RecordReader* reader = nullptr;
        for (const auto& [k, r] : cmd.readers)
            if (k == a.key) reader = &r;
        if (reader) {
            auto rec = (*reader)(v);
            if (!rec.ok()) return fail(a.key, rec.error());
            slot.record = std::move(rec.value());
        }
        out.slots.push_back(std::move(slot));
    }
    return out;
}

// ---------------------------------------------------------------- registry

namespace {
const CommandSpec& new_entry(const Registry& r, std::string_view name) {
    const CommandSpec* spec = find_command(name);
    if (!spec || r.find(name)) {
        std::fprintf(stderr, "command %.*s: not in the catalogue or registered twice\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return *spec;
}
}  // namespace

void Registry::add(std::string_view name, Handler run, std::vector<std::pair<std::string_view, RecordReader>> readers) {
    commands_.emplace_back(new_entry(*this, name).name, Command{std::move(run), {}, std::move(readers)});
}

void Registry::add_written(std::string_view name, WrittenHandler run) {
    commands_.emplace_back(new_entry(*this, name).name, Command{{}, std::move(run), {}});
}

const Command* Registry::find(std::string_view name) const {
    for (const auto& [n, c] : commands_)
        if (n == name) return &c;
    return nullptr;
}

// ---------------------------------------------------------------- errors

ErrorReply error_reply_from_core(const core::CoreError& e) {
    ErrorReply r{core::error_code(e), core::error_message(e), std::nullopt};
    if (e.kind == core::CoreError::Kind::LockedOut) r.retry_after_secs = e.seconds;
    return r;
}

Json write_error_reply(const ErrorReply& e) {
    Json j = Json::object();
    j["code"] = e.code;
    j["message"] = e.message;
    j["retryAfterSecs"] = e.retry_after_secs ? Json(*e.retry_after_secs) : Json(nullptr);
    return j;
}

core::CoreError not_available(std::string_view name) {
    return core::CoreError::internal(
        fmt::format("La commande {} n'est pas encore disponible dans cette version.", name));
}

Outcome run_guarded(std::string_view name, const std::function<Outcome()>& work) {
    try {
        return work();
    } catch (const InvariantViolation& e) {
        return err(core::CoreError::internal(fmt::format("la tâche {} s'est arrêtée anormalement : {}", name, e.what)));
    } catch (const std::exception& e) {
        // A library's text (nlohmann, the standard library) is English and
        // for whoever looks after the machine, not for the user.
        diag::log(name, e.what());
        return err(core::CoreError::internal(fmt::format("la tâche {} s'est arrêtée anormalement", name)));
    } catch (...) {
        return err(core::CoreError::internal(fmt::format("la tâche {} s'est arrêtée anormalement", name)));
    }
}

// ---------------------------------------------------------------- dispatcher

namespace {

// The threads the handlers run on: `kept` of them, and one more whenever
// handlers have waited for a thread `kGrace` while none has started or ended
// a job. So a call never waits long behind calls that wait on something
// outside the store (an update check on a network that does not answer, a
// mail server): a write received runs, held only by the session lock. Calls
// that only queue for the session lock keep the threads moving, so they add
// none. Threads beyond the `kept` ones end after `kIdle` without work.
class Workers {
public:
    explicit Workers(unsigned kept) : kept_(kept) {
        std::lock_guard lock(mutex_);
        for (unsigned i = 0; i < kept_; ++i) start();
        watcher_ = std::thread([this] { watch(); });
    }
    ~Workers() { join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void post(std::function<void()> job) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ >= jobs_.size()) {
                wake_.notify_one();
            } else {
                if (jobs_.size() == idle_ + 1) waiting_ = Clock::now();  // the first job to wait
                watch_.notify_one();
            }
            ended.swap(ended_);
        }
        for (auto& t : ended) t.join();
    }

    // Runs every job posted, then ends the threads. Nothing may be posted after.
    void join() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_all();
        watch_.notify_all();
        watcher_.join();                    // no thread is started after it
        for (auto& t : threads_) t.join();  // and none leaves the list once stopping
        for (auto& t : ended_) t.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kGrace = std::chrono::milliseconds(100);
    static constexpr auto kIdle = std::chrono::seconds(30);
    // Handlers all queued behind one long hold of the session lock (a restore)
    // do not move either; the threads they add stop there.
    static constexpr std::size_t kMost = 64;

    // Under the mutex. The new thread counts as idle until it takes a job.
    void start() {
        threads_.emplace_front();
        const auto self = threads_.begin();
        try {
            *self = std::thread([this, self] { run(self); });
        } catch (...) {
            threads_.erase(self);
            throw;
        }
        ++idle_;
    }

    void run(std::list<std::thread>::iterator self) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!jobs_.empty()) {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                --idle_;
                moved_ = Clock::now();
                lock.unlock();
                job();
                job = nullptr;  // what it held goes on this thread
                lock.lock();
                ++idle_;
                moved_ = Clock::now();
                continue;
            }
            if (stopping_) return;
            const bool woken = wake_.wait_for(lock, kIdle, [this] { return !jobs_.empty() || stopping_; });
            if (!woken && threads_.size() > kept_) {
                --idle_;
                ended_.push_back(std::move(*self));  // joined by the next post or the join
                threads_.erase(self);
                return;
            }
        }
    }

    // Starts a thread when jobs wait and the threads have not moved for
    // kGrace, also while the last jobs are run before the join.
    void watch() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_ && jobs_.empty()) return;
            if (jobs_.size() <= idle_) {
                if (stopping_)
                    watch_.wait_for(lock, kGrace);  // until the threads have taken every job
                else
                    watch_.wait(lock);
                continue;
            }
            const auto due = std::max(moved_, waiting_) + kGrace;
            if (Clock::now() < due) {
                watch_.wait_until(lock, due);
                continue;
            }
            if (threads_.size() >= kMost) {
                watch_.wait_for(lock, kGrace);  // so many wait on the outside that more would only cost memory
                continue;
            }
            try {
                start();
                moved_ = Clock::now();
            } catch (const std::system_error&) {
                watch_.wait_for(lock, kGrace);  // none to be had now: the job waits for one to be free
            }
        }
    }

    const unsigned kept_;
    std::mutex mutex_;
    std::condition_variable wake_;   // the threads: a job is there
    std::condition_variable watch_;  // the watcher: a job may wait
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> threads_;
    std::vector<std::thread> ended_;
    std::thread watcher_;
    std::size_t idle_ = 0;  // threads not running a job
    Clock::time_point moved_ = Clock::now();  // when a job last started or ended, or a thread was added
    Clock::time_point waiting_ = moved_;      // when jobs began to wait for a thread
    bool stopping_ = false;
};

}  // namespace

struct Dispatcher::Impl {
    platform::Platform& platform;
    std::vector<const Command*> table;  // by catalogue index; null = not built yet
    Registry registry;
    asio::thread_pool tasks;
    Workers blocking;

    Impl(platform::Platform& p, unsigned t, unsigned b) : platform(p), tasks(t), blocking(b) {}
};

namespace {
Reply error_of(const core::CoreError& e) { return Reply::error(write_error_reply(error_reply_from_core(e))); }

// Runs the command's handler under the failure guard.
Reply run_command(const CommandSpec& spec, const Command& cmd, Context& ctx, const Args& a) {
    if (cmd.written) {
        std::string text;
        Outcome o = run_guarded(spec.name, [&]() -> Outcome {
            auto w = cmd.written(ctx, a);
            if (!w) return err(std::move(w).error());
            text = std::move(w).value();
            return Json(nullptr);
        });
        return o ? Reply::written(std::move(text)) : error_of(o.error());
    }
    Outcome o = run_guarded(spec.name, [&] { return cmd.run(ctx, a); });
    return o ? Reply::ok(std::move(o).value()) : error_of(o.error());
}
}  // namespace

namespace {
Registry all_commands() {
    Registry r;
    register_all(r);
    return r;
}
}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<CoreState> state, platform::Platform& platform, unsigned task_threads,
                       unsigned blocking_threads)
    : Dispatcher(std::move(state), platform, all_commands(), task_threads, blocking_threads) {}

Dispatcher::Dispatcher(std::shared_ptr<CoreState> state, platform::Platform& platform, Registry registry,
                       unsigned task_threads, unsigned blocking_threads)
    : state_(std::move(state)), impl_(std::make_unique<Impl>(platform, task_threads, blocking_threads)) {
    impl_->registry = std::move(registry);
    for (const auto& c : catalogue()) impl_->table.push_back(impl_->registry.find(c.name));
}

Dispatcher::~Dispatcher() {
    impl_->tasks.join();
    impl_->blocking.join();
}

bool Dispatcher::dispatch(std::string_view name, Json args, Responder respond) {
    const CommandSpec* spec = find_command(name);
    if (!spec) {
        respond(Reply::plain(fmt::format("Command {} not found", name)));
        return false;
    }
    const Command* cmd = impl_->table[static_cast<std::size_t>(spec - catalogue().data())];

    if (!cmd) {
        // Not built yet: no argument is read and nothing pretends to succeed.
        asio::post(impl_->tasks, [spec, respond = std::move(respond)] {
            respond(error_of(not_available(spec->name)));
        });
        return true;
    }

    if (spec->shape == Shape::Sync) {
        auto a = read_args(*spec, *cmd, args);
        if (!a.ok()) {
            respond(Reply::plain(std::move(a.error())));
            return true;
        }
        Context ctx{*state_, impl_->platform};
        respond(run_command(*spec, *cmd, ctx, a.value()));
        return true;
    }

    asio::post(impl_->tasks, [this, spec, cmd, args = std::move(args), respond = std::move(respond)]() mutable {
        auto a = read_args(*spec, *cmd, args);
        if (!a.ok()) {
            respond(Reply::plain(std::move(a.error())));
            platform::scrub_thread();
            return;
        }
        auto work = [state = state_, &platform = impl_->platform, spec, cmd, a = std::move(a.value()),
                     respond = std::move(respond)]() mutable {
            {
                // What the command leaves for after its reply runs here,
                // once the reply is sent (the check of the daily backup).
                core::AfterReply later;
                Context ctx{*state, platform};
                respond(run_command(*spec, *cmd, ctx, a));
            }
            // The copies of the request's and the reply's texts the call left
            // on this thread's stack and registers go with it.
            platform::scrub_thread();
        };
        if (spec->shape == Shape::Inline)
            work();
        else
            impl_->blocking.post(std::move(work));
        platform::scrub_thread();
    });
    return true;
}

}  // namespace zuvi::bridge
