// Costs of the host's per-request checks, against baselines that touch the same bytes:
//   permitted over every route example          vs. strlen over the same paths
//   permitted over random and mutated paths     vs. strlen over the same paths
//   base64_decode of an 8 MiB upload's text     vs. memcpy of the same text
//                                               and vs. OpenSSL's EVP_DecodeBlock (no strictness)
//   a page message with an 80 000-key body, read vs. nlohmann::json::parse of the same bytes
//     as the host reads it (size and depth bounds, then the ordered, indexed value)
// After the usual table it prints each figure as a ratio to its baseline.
#include "kv/base64.h"
#include "main/allowlist.h"
#include "platform/command_message.h"
#include "platform/json.h"
#include "route_examples.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Call {
    std::string method;
    std::string path;
};

std::vector<Call> route_calls() {
    std::vector<Call> calls;
    for (const auto& r : kv::host::test::k_route_examples)
        calls.push_back({r.method, r.path});
    return calls;
}

// Half random edits of real routes (a byte changed, inserted or dropped), half random text under
// "/api/", so both early refusals and near misses are measured.
std::vector<Call> random_calls() {
    std::mt19937 rng(12345);
    const auto routes = route_calls();
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_/?=&%.";
    const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    std::vector<Call> calls;
    for (int i = 0; i < 4096; ++i) {
        Call c;
        c.method = methods[rng() % 5];
        if (i % 2 == 0) {
            c.path = routes[rng() % routes.size()].path;
            const std::size_t at = 5 + rng() % (c.path.size() - 4);
            switch (rng() % 3) {
            case 0: if (at < c.path.size()) c.path[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: c.path.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            default: if (at < c.path.size()) c.path.erase(at, 1); break;
            }
        } else {
            c.path = "/api/";
            const std::size_t length = rng() % 60;
            for (std::size_t k = 0; k < length; ++k)
                c.path += alphabet[rng() % alphabet.size()];
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

void run_permitted(benchmark::State& state, const std::vector<Call>& calls) {
    std::size_t i = 0, allowed = 0;
    for (auto _ : state) {
        const Call& c = calls[i];
        allowed += kv::host::permitted(c.method, c.path);
        i = i + 1 == calls.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(allowed);
    state.SetItemsProcessed(state.iterations());
}

void run_strlen(benchmark::State& state, const std::vector<Call>& calls) {
    std::size_t i = 0, total = 0;
    for (auto _ : state) {
        const Call& c = calls[i];
        total += std::strlen(c.method.c_str()) + std::strlen(c.path.c_str());
        benchmark::DoNotOptimize(total);
        i = i + 1 == calls.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

const std::vector<Call>& routes() {
    static const auto calls = route_calls();
    return calls;
}
const std::vector<Call>& randoms() {
    static const auto calls = random_calls();
    return calls;
}

void BM_permitted_routes(benchmark::State& s) { run_permitted(s, routes()); }
void BM_strlen_routes(benchmark::State& s) { run_strlen(s, routes()); }
void BM_permitted_random(benchmark::State& s) { run_permitted(s, randoms()); }
void BM_strlen_random(benchmark::State& s) { run_strlen(s, randoms()); }

const std::string& upload_text() {
    static const std::string text = [] {
        std::string bytes(8 * 1024 * 1024, '\0');
        std::mt19937 rng(7);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        return kv::base64_encode(bytes);
    }();
    return text;
}

void BM_base64_decode_8MiB(benchmark::State& state) {
    const std::string& text = upload_text();
    for (auto _ : state) {
        auto decoded = kv::base64_decode(text);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The library routine decodes into a buffer the caller sized; allocating the result is counted
// as ours is.
void BM_openssl_decode_8MiB(benchmark::State& state) {
    const std::string& text = upload_text();
    for (auto _ : state) {
        std::string out(text.size() / 4 * 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_memcpy_8MiB_text(benchmark::State& state) {
    const std::string& text = upload_text();
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The message a page sends with an object of 80 000 keys as its body (about 1.2 MB).
const std::string& wide_message() {
    static const std::string text = [] {
        std::string out = R"({"command":"api_request","args":{"method":"POST","path":"/api/inbox/direct","body":{)";
        for (int i = 80'000; i >= 1; --i)
            out += (i == 80'000 ? "\"key" : ",\"key") + std::to_string(i) + "\":" + std::to_string(i);
        return out + "}}}";
    }();
    return text;
}

void BM_wide_message_host_read(benchmark::State& state) {
    const std::string& text = wide_message();
    for (auto _ : state) {
        auto value = kv::platform::parse_bounded(text, {kv::platform::max_message_bytes, kv::platform::max_message_depth});
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_wide_message_plain_parse(benchmark::State& state) {
    const std::string& text = wide_message();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_strlen_routes);
BENCHMARK(BM_permitted_routes);
BENCHMARK(BM_strlen_random);
BENCHMARK(BM_permitted_random);
BENCHMARK(BM_memcpy_8MiB_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_base64_decode_8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_decode_8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wide_message_plain_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wide_message_host_read)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each measured figure divided by its baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_ns[run.benchmark_name()] = run.GetAdjustedRealTime() * multiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_permitted_routes", "BM_strlen_routes"},
            {"BM_permitted_random", "BM_strlen_random"},
            {"BM_base64_decode_8MiB", "BM_memcpy_8MiB_text"},
            {"BM_base64_decode_8MiB", "BM_openssl_decode_8MiB"},
            {"BM_wide_message_host_read", "BM_wide_message_plain_parse"},
        };
        std::printf("\nRatios to baselines measured in this run:\n");
        for (const auto& [measured, baseline] : pairs)
            if (m_ns.count(measured) && m_ns.count(baseline))
                std::printf("  %-28s %8.2f x %s (%.1f ns vs %.1f ns)\n", measured, m_ns[measured] / m_ns[baseline],
                            baseline, m_ns[measured], m_ns[baseline]);
    }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1;
        }
    }
    std::map<std::string, double> m_ns;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
