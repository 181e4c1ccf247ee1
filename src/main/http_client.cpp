#include "main/http_client.h"
#include "kv/read_file.h"

#include <array>
#include <curl/curl.h>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#ifndef KV_EXTRA_CA_FILE
#define KV_EXTRA_CA_FILE ""
#endif

namespace kv::host {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool global_init() {
    static const bool ok = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return false;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info && (info->features & CURL_VERSION_SSL) && info->ssl_version;
    }();
    return ok;
}


} // namespace

// The system certificates come first so that the extra ones add to the system store and never
// stand in for it.
std::optional<std::string> HttpClient::trust_bundle(std::string_view extra) {
    if (!global_init())
        return std::nullopt;
    std::string bundle;
    CURL* probe = curl_easy_init();
    if (!probe)
        return std::nullopt;
    char* default_file = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_file) == CURLE_OK && default_file) {
        if (auto system = kv::read_file(default_file))
            bundle = std::move(*system);
    }
    curl_easy_cleanup(probe);
    if (!bundle.empty() && bundle.back() != '\n')
        bundle += '\n';
    bundle += extra;
    return bundle;
}

namespace {

// libcurl's default folder of hashed certificates, looked up lazily by subject, or nothing.
std::string default_ca_path() {
    std::string path;
    if (CURL* probe = curl_easy_init()) {
        char* folder = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK && folder)
            path = folder;
        curl_easy_cleanup(probe);
    }
    return path;
}

// The trust store every connection of one client shares. libcurl would otherwise read and parse
// the whole bundle (well over a hundred certificates) again for each new TLS connection; here it
// is parsed once, when the client is made, and each connection's TLS context takes a reference.
struct TrustStore {
    X509_STORE* store = nullptr;
    ~TrustStore() { X509_STORE_free(store); }

    static std::unique_ptr<TrustStore> build(std::string_view bundle, const std::string& ca_path) {
        auto trust = std::make_unique<TrustStore>();
        trust->store = X509_STORE_new();
        if (!trust->store)
            return nullptr;
        BIO* in = BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size()));
        if (!in)
            return nullptr;
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        if (!infos && !bundle.empty())
            return nullptr;
        bool added = true;
        for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 && X509_STORE_add_cert(trust->store, info->x509) != 1)
                added = false;
            if (info->crl && X509_STORE_add_crl(trust->store, info->crl) != 1)
                added = false;
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        if (!added)
            return nullptr;
        // As libcurl does by default: certificates not in the bundle may still come from the
        // system's hashed folder, read only when a chain asks for them.
        if (!ca_path.empty())
            X509_STORE_load_path(trust->store, ca_path.c_str());
        return trust;
    }

    // Called by libcurl for each new connection's TLS context, after it loaded its own (none).
    static CURLcode attach(CURL*, void* ssl_ctx, void* user) {
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<TrustStore*>(user)->store);
        return CURLE_OK;
    }
};

} // namespace

namespace {

struct Transfer {
    HttpResponse response;
    std::size_t limit = 0;
    bool headers_done = false;
    bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim 1xx answer, say) starts the headers afresh.
        transfer->response.headers.clear();
        transfer->headers_done = false;
        return length;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
        transfer->headers_done = true;
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    transfer->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->response.body.size() + length > transfer->limit) {
        transfer->too_large = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    transfer->response.body.append(data, length);
    return length;
}

} // namespace

const std::string* HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name))
            return &h.value;
    return nullptr;
}

struct HttpClient::Impl {
    Options options;
    std::unique_ptr<TrustStore> trust;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex idle_mutex;
    std::vector<CURL*> idle; // easy handles keep their connections alive between requests
    // As many as the page keeps in flight at its busiest, so a burst does not close connections
    // only to open them again on the next one.
    static constexpr std::size_t k_max_idle = 64;

    ~Impl() {
        for (CURL* handle : idle)
            curl_easy_cleanup(handle);
        if (share)
            curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[data].unlock();
    }

    CURL* acquire() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* handle) {
        {
            std::lock_guard guard(idle_mutex);
            if (idle.size() < k_max_idle) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }
};

std::unique_ptr<HttpClient> HttpClient::create() {
    Options options;
    const std::string ca_file = KV_EXTRA_CA_FILE;
    if (!ca_file.empty()) {
        auto pem = kv::read_file(ca_file);
        if (!pem)
            return nullptr;
        options.extra_ca_pem = std::move(*pem);
    }
    return create(std::move(options));
}

std::unique_ptr<HttpClient> HttpClient::create(Options options) {
    if (!global_init())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    // The shared store needs libcurl's TLS contexts to be OpenSSL's, the library linked here.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!std::string_view(info->ssl_version).starts_with("OpenSSL/"))
        return nullptr;
    auto bundle = trust_bundle(impl->options.extra_ca_pem);
    if (!bundle)
        return nullptr;
    impl->trust = TrustStore::build(*bundle, default_ca_path());
    if (!impl->trust)
        return nullptr;
    impl->share = curl_share_init();
    if (!impl->share)
        return nullptr;
    if (curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
        curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
        curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK ||
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        return nullptr;
    // One handle up front proves that libcurl can make transfers at all.
    CURL* first = curl_easy_init();
    if (!first)
        return nullptr;
    impl->release(first);
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::perform(const HttpRequest& request) const {
    HttpResult result;
    // A line break in a header would let its text add headers of its own.
    for (const auto& h : request.headers)
        if (h.name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos ||
            h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            result.error = HttpError::no_answer;
            return result;
        }
    CURL* handle = m_impl->acquire();
    if (!handle) {
        result.error = HttpError::no_answer;
        return result;
    }
    // Reset keeps the handle's live connections and caches but forgets the previous options.
    curl_easy_reset(handle);

    Transfer transfer;
    transfer.limit = request.max_response_bytes;

    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const auto& h : request.headers) {
        has_content_type = has_content_type || iequals(h.name, "Content-Type");
        const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl would otherwise add a form content type to bodies and "Expect: 100-continue" to
    // large ones; neither is ours to send.
    if (!has_content_type)
        headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L); // the path goes out exactly as given
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's answer is not ours
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_impl->options.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SHARE, m_impl->share);
    // libcurl loads no certificates of its own; the connection gets the client's shared store.
    curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &TrustStore::attach);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, m_impl->trust.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const bool is_get = request.method == "GET";
    const bool sends_body = !is_get && (request.body || request.method == "POST" || request.method == "PUT" ||
                                        request.method == "PATCH");
    if (is_get) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); // else the answer's length would be awaited
    } else {
        if (sends_body) {
            const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // Never a null pointer: libcurl would then read the body from standard input.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        }
        if (request.method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // Options point into this call's data; clear them before the handle goes back to the pool.
    curl_easy_reset(handle);
    m_impl->release(handle);

    result.response = std::move(transfer.response);
    result.response.status = static_cast<int>(status);
    if (code == CURLE_OK)
        return result;
    if (transfer.too_large)
        result.error = HttpError::body_too_large;
    else if (transfer.headers_done && status > 0)
        result.error = HttpError::body_read_failed;
    else {
        result.error = HttpError::no_answer;
        result.response = {};
    }
    return result;
}

} // namespace kv::host
