#include "kv/updates/host_fetch.h"

#include "main/http_client.h"

namespace kv::updates {

namespace {
// Far above a manifest or a bundle; keeps a hostile answer from exhausting memory.
constexpr std::size_t manifest_limit = 1024 * 1024;
constexpr std::size_t archive_limit = 1024 * 1024 * 1024;
} // namespace

Fetch fetch_through(const kv::host::HttpClient& client)
{
    return [&client](const FetchRequest& request) -> std::optional<FetchResponse> {
        kv::host::HttpRequest http;
        http.url = request.url;
        http.headers = {{"Accept", request.accept}, {"User-Agent", std::string(user_agent)}};
        http.max_response_bytes = request.accept == "application/json" ? manifest_limit : archive_limit;
        auto result = client.perform(http);
        if (!result)
            return std::nullopt;
        return FetchResponse{result.response.status, std::move(result.response.body)};
    };
}

} // namespace kv::updates
