#include "base/net.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace zuvi::net {

namespace {

struct X509Free {
    void operator()(X509* c) const noexcept { X509_free(c); }
};

// Written by add_trust_anchors at start-up, read by every TLS handshake.
std::mutex anchors_mutex;
std::vector<std::unique_ptr<X509, X509Free>> anchors;

// libcurl has loaded the system's roots into the context's store by now;
// the added anchors go on top.
CURLcode add_anchors(CURL*, void* ssl_ctx, void*) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    std::lock_guard lock(anchors_mutex);
    // An anchor already in a cached store is accepted again without error.
    for (const auto& c : anchors)
        if (X509_STORE_add_cert(store, c.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

bool have_anchors() {
    std::lock_guard lock(anchors_mutex);
    return !anchors.empty();
}

}  // namespace

Result<void, std::string> add_trust_anchors(const std::filesystem::path& pem_file) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pem_file.c_str(), "rb"), &std::fclose);
    if (!f) return err(std::string("fichier de certificats illisible"));
    std::vector<std::unique_ptr<X509, X509Free>> read;
    while (X509* c = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) read.emplace_back(c);
    // The loop ends on the first block that is not a certificate (or the end).
    ERR_clear_error();
    if (read.empty()) return err(std::string("aucun certificat dans le fichier"));
    std::lock_guard lock(anchors_mutex);
    for (auto& c : read) anchors.push_back(std::move(c));
    return {};
}

bool add_trust_anchors_to(void* ssl_ctx) { return add_anchors(nullptr, ssl_ctx, nullptr) == CURLE_OK; }

EasyHandle new_handle() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!ready) return {};
    EasyHandle h(curl_easy_init());
    if (!h) return {};
    CURL* c = h.get();
    bool ok = curl_easy_setopt(c, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              // Environment proxies never see the practice's traffic.
              curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    if (ok && have_anchors())
        ok = curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_anchors) == CURLE_OK;
    if (!ok) return {};
    return h;
}

}  // namespace zuvi::net
