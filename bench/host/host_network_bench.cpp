// The host's network path against a local HTTPS server, each figure a ratio to a baseline measured
// in the same run:
//   the burst after sign-in (12 calls at once, each on a new TLS connection)
//     host client, cold              vs. the same client warm (pooled connections)
//     host client, cold              vs. libcurl handed the whole trust bundle per connection
//                                        (what the host did before it shared one store)
//   one call of api_request for a 9 KB messages page
//     added latency, median and p99  vs. keep-alive libcurl to the same route, at 1 and 64 calls
//                                        in flight
//   the answer's handling alone      vs. parsing it into a tree and writing it out again
// Run: build with -DKV_BUILD_BENCH=ON, then bench/host/host_network_bench [rounds].
#include "main/api_request.h"
#include "main/http_client.h"
#include "test_https_server.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv::host;
using Clock = std::chrono::steady_clock;
constexpr auto k_timeout = std::chrono::seconds(60);
constexpr int k_burst = 12;
const std::string k_path = "/api/conversations/c1/messages";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// Runs `call` on `threads` threads at once, `per_thread` times each; returns each call's time.
template <typename Call> std::vector<double> timed_calls(int threads, int per_thread, Call call) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ++ready;
            while (ready < threads)
                std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i) {
                const auto start = Clock::now();
                call(t);
                times[static_cast<std::size_t>(t)].push_back(ms_since(start));
            }
        });
    for (auto& thread : pool)
        thread.join();
    std::vector<double> all;
    for (auto& list : times)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A plain libcurl handle to the server, trusting `bundle` as a blob (parsed per new connection).
struct DirectHandle {
    CURL* handle = curl_easy_init();
    DirectHandle(const std::string& url, const std::string& bundle) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    }
    DirectHandle(const DirectHandle&) = delete;
    DirectHandle& operator=(const DirectHandle&) = delete;
    ~DirectHandle() { curl_easy_cleanup(handle); }
    bool get() { return curl_easy_perform(handle) == CURLE_OK; }
};

// The page of 30 messages the client shows first, about 9 KB.
std::string messages_page() {
    std::string body = R"({"data":[)";
    for (int i = 0; i < 30; ++i) {
        if (i)
            body += ',';
        body += R"({"id":"m)" + std::to_string(1000 + i) +
                R"(","conversation_id":"c1","sender_id":"u_ann","sender":{"id":"u_ann","name":"Ann Example","image":null},)"
                R"("content":"Message number )" + std::to_string(i) +
                R"( with a few words of text, a link https://example.test/a?b=c and an \"escaped\" quote.",)"
                R"("attachments":[],"widgets":[],"seq":)" + std::to_string(5000 + i) +
                R"(,"created_at":"2026-12-20T10:00:00.000Z","edited":false})";
    }
    body += R"(],"typing":[],"next_cursor":"4999"})";
    return body;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::TestHttpsServer server;
    const std::string page = messages_page();
    server.set_handler([&](const test::RecordedRequest&) { return test::ScriptedResponse::json(200, page); });
    const std::string url = server.origin() + k_path;
    const std::string bundle = *HttpClient::trust_bundle(server.ca_pem());

    // 1. The burst after sign-in.
    std::vector<double> cold, warm, per_connection;
    for (int round = 0; round < rounds; ++round) {
        auto client = HttpClient::create({k_timeout, server.ca_pem()});
        const HttpRequest request{"GET", url, {}, std::nullopt};
        auto start = Clock::now();
        timed_calls(k_burst, 1, [&](int) { (void)client->perform(request); });
        cold.push_back(ms_since(start));
        start = Clock::now();
        timed_calls(k_burst, 1, [&](int) { (void)client->perform(request); });
        warm.push_back(ms_since(start));
        start = Clock::now();
        timed_calls(k_burst, 1, [&](int) { DirectHandle(url, bundle).get(); });
        per_connection.push_back(ms_since(start));
        server.clear_requests();
    }
    std::printf("burst of %d calls after sign-in, median of %d rounds:\n", k_burst, rounds);
    std::printf("  host client cold          %8.2f ms\n", median(cold));
    std::printf("  host client warm          %8.2f ms\n", median(warm));
    std::printf("  bundle per connection     %8.2f ms\n", median(per_connection));
    std::printf("  cold / warm               %8.2f x\n", median(cold) / median(warm));
    std::printf("  cold / bundle per conn.   %8.2f x\n\n", median(cold) / median(per_connection));

    // 2. api_request against keep-alive libcurl, both warm.
    auto desktop = Desktop::create(server.origin(), {k_timeout, server.ca_pem()});
    const std::string args = R"({"method":"GET","path":")" + k_path + R"("})";
    for (int in_flight : {1, 64}) {
        const int per_thread = in_flight == 1 ? 400 : 20;
        std::vector<std::unique_ptr<DirectHandle>> handles;
        for (int t = 0; t < in_flight; ++t)
            handles.push_back(std::make_unique<DirectHandle>(url, bundle));
        timed_calls(in_flight, 2, [&](int t) { handles[static_cast<std::size_t>(t)]->get(); });
        timed_calls(in_flight, 2, [&](int) { (void)api_request(*desktop, std::string_view(args)); });
        std::vector<double> direct, proxied;
        for (int round = 0; round < rounds; ++round) {
            auto d = timed_calls(in_flight, per_thread / rounds + 1, [&](int t) { handles[static_cast<std::size_t>(t)]->get(); });
            auto p = timed_calls(in_flight, per_thread / rounds + 1, [&](int) {
                auto r = api_request(*desktop, std::string_view(args));
                if (!r.ok())
                    std::abort();
            });
            direct.insert(direct.end(), d.begin(), d.end());
            proxied.insert(proxied.end(), p.begin(), p.end());
            server.clear_requests();
        }
        std::printf("9 KB page, %d in flight (%zu calls each):\n", in_flight, direct.size());
        std::printf("  direct     median %7.3f ms  p99 %7.3f ms\n", median(direct), percentile(direct, 0.99));
        std::printf("  api_request median %7.3f ms  p99 %7.3f ms\n", median(proxied), percentile(proxied, 0.99));
        std::printf("  added at the median %7.3f ms; p99 ratio %5.2f x\n\n", median(proxied) - median(direct),
                    percentile(proxied, 0.99) / percentile(direct, 0.99));
    }

    // 3. The answer's handling alone: checked and spliced, against a tree parsed and written out.
    std::vector<double> spliced, tree;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        std::size_t total = 0;
        for (int i = 0; i < 2000; ++i) {
            auto checked = checked_json(page, 512);
            std::string text = R"({"data":)";
            text += *checked;
            text += R"(,"status":200})";
            total += text.size();
        }
        spliced.push_back(ms_since(start) / 2000);
        start = Clock::now();
        for (int i = 0; i < 2000; ++i) {
            auto parsed = kv::platform::parse_bounded(page, {64u << 20, 512});
            total += kv::platform::Json{{"data", std::move(*parsed)}, {"status", 200}}.dump().size();
        }
        tree.push_back(ms_since(start) / 2000);
        if (total == 0)
            std::abort();
    }
    std::printf("answer handling per 9 KB page: checked and spliced %.1f us, tree and dump %.1f us (%.2f x)\n",
                median(spliced) * 1000, median(tree) * 1000, median(spliced) / median(tree));
    return 0;
}
