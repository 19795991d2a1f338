/*
 * Runs the command dispatcher over a pair of streams, with a clock that can be moved and a
 * platform that reports effects as lines. serve parses each input line, then either moves the
 * clock itself or hands the command to the dispatcher with a callback that writes the reply under
 * the request's id. Replies, events and effects can come from different threads and meet in one
 * LineWriter, whose mutex keeps lines whole, so callers must match replies by id, not by order.
 * WipingFdBuf can sit under either stream and overwrites bytes once they are used.
 */
#include "host.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "bridge.hpp"
#include "platform/memory.hpp"
#include "startup.hpp"
#include "vault/keys.hpp"

namespace zuvi::host {

namespace {
std::int64_t steady_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::optional<std::int64_t> parse_local_instant(std::string_view text) {
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    const std::string t(text);
    // The trailing %c catches leftovers: "2024-1-02T03:04:05x" also has 19 characters but converts
    // seven fields, not six, and is refused.
    if (t.size() != 19 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value makes mktime work out from the date whether summer time applies.
    tm.tm_isdst = -1;
    const std::time_t e = std::mktime(&tm);
    if (e == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(e);
}

MovableClock::MovableClock() = default;

bool MovableClock::set(std::string_view local) {
    auto e = parse_local_instant(local);
    if (!e) return false;
    // Both bases change under one lock, or now() could pair a new instant with an old steady
    // reading.
    std::lock_guard lk(mutex_);
    base_epoch_ = *e;
    base_steady_ = steady_seconds();
    return true;
}

std::int64_t MovableClock::now() const {
    std::lock_guard lk(mutex_);
    if (!base_epoch_) return static_cast<std::int64_t>(std::time(nullptr));
    // Elapsed time comes from the steady clock, so system clock changes don't disturb a chosen
    // instant: set to 1000 at steady 50, it reads 1003 at steady 53.
    return *base_epoch_ + (steady_seconds() - base_steady_);
}

core::Clock MovableClock::clock() {
    // Both functions capture this, so the MovableClock must outlive every copy of the result; a
    // later set() shows through the copies already handed out.
    return core::Clock{[this] { return core::stamp_of(now()); }, [this] { return now(); }};
}

// No indentation keeps the JSON on one line, and the replace handler turns invalid UTF-8 into a
// substitute character where dump would otherwise throw.
void LineWriter::write(const Json& line) { write_text(line.dump(-1, ' ', false, Json::error_handler_t::replace)); }

void LineWriter::write_text(std::string_view line) {
    std::lock_guard lk(mutex_);
    out_ << line << '\n';
    out_.flush();
}

WipingFdBuf::WipingFdBuf(int fd, Direction d) : fd_(fd) {
    // An empty get area sends the first read to underflow. Only the output direction gets a put
    // area, so a null pbase() marks an input buffer in the destructor and in sync.
    if (d == Direction::In)
        setg(buf_.data(), buf_.data(), buf_.data());
    else
        setp(buf_.data(), buf_.data() + buf_.size() - 1);  // room for overflow's character
}

WipingFdBuf::~WipingFdBuf() {
    if (pbase()) drain();
    keys::wipe(buf_.data(), buf_.size());
}

WipingFdBuf::int_type WipingFdBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Wipes only the span the last read filled; the rest of the buffer is already zero or wiped.
    keys::wipe(eback(), static_cast<std::size_t>(egptr() - eback()));
    ssize_t n;
    do n = ::read(fd_, buf_.data(), buf_.size());
    while (n < 0 && errno == EINTR);
    // A read error ends the input just as end of file does.
    if (n <= 0) {
        setg(buf_.data(), buf_.data(), buf_.data());
        return traits_type::eof();
    }
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(*gptr());
}

WipingFdBuf::int_type WipingFdBuf::overflow(int_type c) {
    // The put area stops one byte short of the array, so c fits at pptr() even when the area is
    // full and leaves in the same drain.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return drain() ? traits_type::not_eof(c) : traits_type::eof();
}

// A long reply (a document, an exchange file) goes out from where it lies
// rather than through the buffer.
std::streamsize WipingFdBuf::xsputn(const char* s, std::streamsize n) {
    if (n <= epptr() - pptr()) {
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // What is already buffered must go out first to keep the bytes in order. The retry below then
    // fits the emptied buffer, so it recurses once at most.
    if (!drain()) return 0;
    if (n < epptr() - pptr()) return xsputn(s, n);
    return write_all(s, static_cast<std::size_t>(n)) ? n : 0;
}

int WipingFdBuf::sync() { return !pbase() || drain() ? 0 : -1; }

// Loops because write may take only part of the bytes; an interrupted call is retried, any other
// failure stops it.
bool WipingFdBuf::write_all(const char* p, std::size_t n) {
    for (const char* end = p + n; p < end;) {
        const ssize_t w = ::write(fd_, p, static_cast<std::size_t>(end - p));
        if (w > 0)
            p += w;
        else if (w == 0 || errno != EINTR)
            return false;
    }
    return true;
}

bool WipingFdBuf::drain() {
    const bool ok = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // Wiped and reset even when the write failed: those bytes are dropped, not kept for another
    // try.
    keys::wipe(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buf_.data(), buf_.data() + buf_.size() - 1);
    return ok;
}

namespace {
Json effect(const char* kind, Json args) {
    Json j = Json::object();
    j["effect"] = kind;
    j["args"] = std::move(args);
    return j;
}
}  // namespace

Result<void, std::string> ReportingPlatform::open_path(const std::filesystem::path& file) {
    w_.write(effect("open_path", Json::array({file.string()})));
    return {};
}
Result<void, std::string> ReportingPlatform::reveal_path(const std::filesystem::path& file) {
    w_.write(effect("reveal_path", Json::array({file.string()})));
    return {};
}
Result<void, std::string> ReportingPlatform::open_url(const std::string& url) {
    w_.write(effect("open_url", Json::array({url})));
    return {};
}
Result<bool, std::string> ReportingPlatform::start_update(const std::filesystem::path& helper,
                                                          const std::vector<std::string>& args) {
    // The helper's path comes first in the list, its arguments after it.
    Json a = Json::array({helper.string()});
    for (const auto& x : args) a.push_back(x);
    w_.write(effect("start_update", std::move(a)));
    return false;
}
void ReportingPlatform::emit(const std::string& event, const Json& payload) {
    Json j = Json::object();
    j["event"] = event;
    j["payload"] = payload;
    w_.write(j);
}

namespace {
Json reply_line(const Json& id, const char* member, Json value) {
    Json j = Json::object();
    j["id"] = id;
    j[member] = std::move(value);
    return j;
}
}  // namespace

int serve(const std::filesystem::path& data_dir, MovableClock& clock, std::istream& in, std::ostream& out) {
    auto started = app::setup(data_dir, clock.clock());
    if (!started.ok()) {
        const std::string why = started.error() == "busy" ? "le dossier de données est utilisé par un autre processus" : started.error();
        std::cerr << app::kLaunchFailed << ": " << why << '\n';
        return 101;
    }
    // A read from a stream tied to `out` (std::cin is tied to std::cout)
    // would flush it from this thread, outside the writer's lock, while the
    // workers write replies: lines would be cut, doubled or lost.
    in.tie(nullptr);
    LineWriter writer(out);
    ReportingPlatform platform(writer);
    {
        // Declared after the writer and the platform, so it is destroyed before them: pending
        // callbacks still hold a reference to the writer.
        bridge::Dispatcher dispatcher(started.value().state, platform);
        std::string line;
        // Runs when a line is done with, whichever way it was answered.
        struct Forget {
            std::string& line;
            ~Forget() {
                keys::wipe(line);
                platform::scrub_thread();
            }
        };
        while (std::getline(in, line)) {
            // Declared first in the loop body, so it runs last, after the parsed request and its
            // copies are destroyed, on every continue too.
            const Forget forget{line};
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto req = jsonio::parse(line);
            if (!req || !req->is_object()) {
                writer.write(reply_line(nullptr, "err", "requête illisible : une ligne JSON objet est attendue"));
                continue;
            }
            const Json id = req->value("id", Json(nullptr));
            // Control lines are handled on this thread before the next line is read, so later
            // commands see the moved clock.
            if (req->contains("control")) {
                const Json& c = (*req)["control"];
                const Json& v = req->value("value", Json(nullptr));
                if (c == "clock" && v.is_string() && clock.set(v.get<std::string>()))
                    writer.write(reply_line(id, "ok", nullptr));
                else
                    writer.write(reply_line(id, "err", "contrôle inconnu ou valeur invalide"));
                continue;
            }
            const Json& cmd = req->value("cmd", Json(nullptr));
            if (!cmd.is_string()) {
                writer.write(reply_line(id, "err", "requête sans \"cmd\""));
                continue;
            }
            Json args = req->value("args", Json::object());
            // The id is captured by value because the reply may come after this iteration has
            // ended.
            dispatcher.dispatch(cmd.get<std::string>(), std::move(args), [&writer, id](bridge::Reply r) {
                switch (r.kind) {
                    case bridge::Reply::Kind::Ok: writer.write(reply_line(id, "ok", std::move(r.value))); break;
                    case bridge::Reply::Kind::Written:
                        // The text is already JSON and is spliced in without parsing: id 7 with
                        // [1,2] gives {"id":7,"ok":[1,2]}.
                        writer.write_text(fmt::format(R"({{"id":{},"ok":{}}})", id.dump(-1, ' ', false, Json::error_handler_t::replace), r.text));
                        break;
                    case bridge::Reply::Kind::Error: writer.write(reply_line(id, "err", std::move(r.value))); break;
                    case bridge::Reply::Kind::Text: writer.write(reply_line(id, "err", std::move(r.text))); break;
                }
            });
        }
    }  // the dispatcher waits here for the calls under way
    return 0;
}

}  // namespace zuvi::host
