/*
 * Performs one blocking request and response over a verified TLS connection. exchange() resolves
 * the host, connects with a bounded wait, shakes hands, writes the request and reads until the
 * stream ends or the cap is passed. Small owner types release the socket and the OpenSSL objects
 * on every return path. Failures collapse into two values, which error_message() turns into text
 * for the user.
 */
#include "updates/http.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "base/net.hpp"

namespace zuvi::update {

const char* error_message(UpdateError e) {
    switch (e) {
        case UpdateError::Unreachable: return "Impossible de joindre le site des mises à jour.";
        case UpdateError::Unreadable: return "Réponse du site illisible.";
    }
    return "Réponse du site illisible.";
}

namespace {

constexpr int kTimeoutSecs = 6;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
struct CtxFree {
    void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const noexcept { SSL_free(s); }
};

// OpenSSL writes with write(2): a peer that has gone would raise SIGPIPE and
// end the program. The signal stays blocked in this thread for the exchange
// and one that arrived meanwhile is taken off before unblocking.
class PipeGuard {
public:
    PipeGuard() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~PipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        // Only a signal held back by this guard is removed: if SIGPIPE was blocked before, a
        // pending one belongs to the caller and stays pending.
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            const timespec zero{0, 0};
            // The zero time-out takes the pending signal without waiting for a new one.
            while (sigtimedwait(&s, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeGuard(const PipeGuard&) = delete;
    PipeGuard& operator=(const PipeGuard&) = delete;

private:
    sigset_t old_;
};

// Makes the socket non-blocking for the connect alone, because a blocking connect() would wait as
// long as the kernel likes. poll() then waits up to 6 seconds for the outcome.
bool connect_with_timeout(int fd, const addrinfo* a) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        int r;
        while ((r = ::poll(&p, 1, kTimeoutSecs * 1000)) < 0 && errno == EINTR) {
        }
        if (r != 1) return false;
        int so = 0;
        socklen_t len = sizeof so;
        // A refused connection also makes the socket writable, so poll() alone does not prove
        // success; SO_ERROR holds the real outcome.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0 || so != 0) return false;
    }
    // Blocking mode must come back: the SSL calls in exchange() treat a would-block result as a
    // failure or as the end of the response.
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

Result<std::string, UpdateError> exchange(const Host& host, std::string_view request, std::size_t cap) {
    // Declared first so that it is destroyed last, after the SSL object and the socket are gone.
    PipeGuard pipe_guard;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(host.port);
    if (getaddrinfo(host.name.c_str(), port.c_str(), &hints, &found) != 0 || !found) return err(UpdateError::Unreachable);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addrs(found, &freeaddrinfo);

    Fd sock{::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol)};
    if (sock.fd < 0 || !connect_with_timeout(sock.fd, found)) return err(UpdateError::Unreachable);
    // These bound each wait on the socket, including those inside the handshake.
    const timeval tv{kTimeoutSecs, 0};
    (void)setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return err(UpdateError::Unreachable);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // A close without TLS's closing message ends the response like one with it.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1 || !net::add_trust_anchors_to(ctx.get())) {
        ERR_clear_error();
        return err(UpdateError::Unreachable);
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    // The name is set twice before the handshake: once to tell the server which certificate to
    // present, once to have that certificate checked against it. With SSL_VERIFY_PEER, a mismatch
    // makes SSL_connect fail.
    if (!ssl || SSL_set_fd(ssl.get(), sock.fd) != 1 || SSL_set_tlsext_host_name(ssl.get(), host.name.c_str()) != 1 ||
        SSL_set1_host(ssl.get(), host.name.c_str()) != 1 || SSL_connect(ssl.get()) != 1) {
        ERR_clear_error();
        return err(UpdateError::Unreachable);
    }

    std::size_t sent = 0;
    while (sent < request.size()) {
        const int n = SSL_write(ssl.get(), request.data() + sent, static_cast<int>(request.size() - sent));
        if (n <= 0) {
            ERR_clear_error();
            return err(UpdateError::Unreachable);
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string got;
    char buf[2048];
    for (;;) {
        const int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) {
            // The reason must be read before the error queue is cleared, since SSL_get_error()
            // looks at that queue. The queue belongs to the thread, and entries left in it could
            // confuse a later SSL call.
            const int why = SSL_get_error(ssl.get(), n);
            ERR_clear_error();
            // The end of the stream, or an error once something came back.
            if (why == SSL_ERROR_ZERO_RETURN || !got.empty()) break;
            return err(UpdateError::Unreachable);
        }
        got.append(buf, static_cast<std::size_t>(n));
        // Checked after each append, so the buffer outgrows the cap by at most one 2048-byte read
        // before the exchange is given up.
        if (got.size() > cap) return err(UpdateError::Unreadable);
    }
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    return got;
}

}  // namespace zuvi::update
