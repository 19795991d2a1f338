#pragma once
// The command bridge: the catalogue of command names, the reading of
// arguments, the worker frame and the error replies.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core.hpp"
#include "db/db.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace zuvi::bridge {

enum class ArgKind {
    Text,
    Integer,
    Year,
    Boolean,
    OptionalText,
    OptionalInteger,
    OptionalBoolean,
    Json,
    OptionalJson,
    RecordLate,
    RecordOnReading,
};

// How a command runs: Common (worker pool; the store's work under the session
// lock), Sync (inside the dispatch call), Inline (on the task, no pool),
// Unlocked (worker pool, never the session lock), Progress (worker pool with
// events to the page).
enum class Shape { Common, Sync, Inline, Unlocked, Progress };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct CommandSpec {
    std::string_view name;
    std::string_view area;
    Shape shape;
    bool page;  // called by the page
    std::span<const ArgSpec> args;
};

// The 148 commands, in catalogue order (generated from app/catalogue.json).
std::span<const CommandSpec> catalogue();
// Exact, case-sensitive lookup; names outside 8..28 bytes are never compared.
const CommandSpec* find_command(std::string_view name);

// The arguments of one call, read and checked against the declaration.
class Args {
public:
    const std::string& text(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::int32_t year(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<std::int64_t> optional_integer(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    // Json, OptionalJson (null when absent) and RecordLate arguments.
    const Json& json(std::string_view key) const;
    // A record converted on reading, as its reader made it.
    template <class T>
    const T& record(std::string_view key) const {
        return std::any_cast<const T&>(slot(key).record);
    }

    struct Slot {
        std::string_view key;
        Json value;
        std::any record;
    };
    std::vector<Slot> slots;

private:
    const Slot& slot(std::string_view key) const;
};

// Converts a record while the arguments are read; the error is the reader's
// reason, shown after the invalid-args prefix.
using RecordReader = std::function<Result<std::any, std::string>(const Json&)>;

using Outcome = Result<Json, core::CoreError>;

struct Context {
    CoreState& state;
    platform::Platform& platform;
};

using Handler = std::function<Outcome(Context&, const Args&)>;
// A handler whose result is already JSON text: long lists written straight
// from the store's cells, with no JSON value built, copied and dumped again.
using WrittenOutcome = Result<std::string, core::CoreError>;
using WrittenHandler = std::function<WrittenOutcome(Context&, const Args&)>;

// Exactly one of `run` and `written` is set.
struct Command {
    Handler run;
    WrittenHandler written;
    std::vector<std::pair<std::string_view, RecordReader>> readers;
};

// Collects the handlers of the areas. Registering a name outside the
// catalogue, or twice, is a programming error and aborts.
class Registry {
public:
    void add(std::string_view name, Handler run, std::vector<std::pair<std::string_view, RecordReader>> readers = {});
    // A command whose handler writes its JSON result itself; it must write
    // valid JSON, which goes to the page as it stands.
    void add_written(std::string_view name, WrittenHandler run);
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }

private:
    std::vector<std::pair<std::string_view, Command>> commands_;
};

// Every area's registration, in one place.
void register_all(Registry& r);

// The reply to one call: a value, the same already written as JSON text, an
// ErrorReply object, or a plain text.
struct Reply {
    enum class Kind { Ok, Written, Error, Text };
    Kind kind = Kind::Ok;
    Json value;        // Ok: the result; Error: the ErrorReply object
    std::string text;  // Written: the result as JSON text; Text: the plain text

    static Reply ok(Json v) { return {Kind::Ok, std::move(v), {}}; }
    static Reply written(std::string json) { return {Kind::Written, nullptr, std::move(json)}; }
    static Reply error(Json v) { return {Kind::Error, std::move(v), {}}; }
    static Reply plain(std::string t) { return {Kind::Text, nullptr, std::move(t)}; }
};
using Responder = std::function<void(Reply)>;

struct ErrorReply {
    std::string code;
    std::string message;
    std::optional<std::uint64_t> retry_after_secs;
};

ErrorReply error_reply_from_core(const core::CoreError& e);
Json write_error_reply(const ErrorReply& e);

// The answer of a command that is not built yet: "internal", never success.
core::CoreError not_available(std::string_view name);

// Reads the declared arguments in order; the first failure gives the plain
// "invalid args" text.
Result<Args, std::string> read_args(const CommandSpec& spec, const Command& cmd, const Json& args);

// Runs a worker closure, turning an escaped failure into the "internal"
// reply of a failed task. Never throws.
Outcome run_guarded(std::string_view name, const std::function<Outcome()>& work);

// Common worker frame: today's date before the lock (when asked), the
// session lock, "locked" without a store, then the work with the open store.
template <class F>
auto with_session(CoreState& st, F&& work) -> decltype(work(std::declval<Session&>())) {
    auto guard = core::lock_session(st);
    Session* s = guard.session();
    if (!s) return err(core::CoreError::locked());
    return work(*s);
}

// The fixed refusal of a record converted late.
inline constexpr const char* kInvalidForm = "Formulaire invalide : champ manquant, inconnu ou de mauvais type.";

inline core::CoreError from_domain(DomainError e) {
    switch (e.kind) {
        case DomainError::Kind::Invalid: return core::CoreError::invalid(std::move(e.text));
        case DomainError::Kind::NotFound: return core::CoreError::not_found();
        case DomainError::Kind::Database: return core::CoreError::internal(std::move(e.text));
    }
    return core::CoreError::internal(std::move(e.text));
}

class Dispatcher {
public:
    // Starts the task pool and the handlers' threads: `blocking_threads` kept
    // ready, and more while handlers wait for one that none of them frees
    // (see Workers in bridge.cpp). `platform` must outlive the dispatcher.
    Dispatcher(std::shared_ptr<CoreState> state, platform::Platform& platform, unsigned task_threads = 2,
               unsigned blocking_threads = 4);
    // With a registry of the caller's (tests); commands it lacks are "not built yet".
    Dispatcher(std::shared_ptr<CoreState> state, platform::Platform& platform, Registry registry,
               unsigned task_threads = 2, unsigned blocking_threads = 4);
    ~Dispatcher();  // waits for the calls under way
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Selects the command by its exact name and starts it; `respond` is called
    // exactly once, possibly on another thread. Returns false for an unknown
    // name (after responding "Command {name} not found").
    bool dispatch(std::string_view name, Json args, Responder respond);

    CoreState& state() { return *state_; }

private:
    struct Impl;
    std::shared_ptr<CoreState> state_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::bridge
