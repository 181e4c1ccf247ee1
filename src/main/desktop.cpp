/*
 * Both factories build the HTTP client first and construct a Desktop only around a non-null one,
 * so client() can dereference its pointer unchecked; when the client cannot be built, the caller
 * gets nullptr.
 */
#include "main/desktop.h"

#ifndef KV_SERVICE_ORIGIN
#error "KV_SERVICE_ORIGIN must name the service origin"
#endif

namespace kv::host {

std::unique_ptr<Desktop> Desktop::create() {
    auto client = HttpClient::create();
    if (!client)
        return nullptr;
    return std::unique_ptr<Desktop>(new Desktop(KV_SERVICE_ORIGIN, std::move(client)));
}

std::unique_ptr<Desktop> Desktop::create(std::string service_origin, HttpClient::Options options) {
    auto client = HttpClient::create(std::move(options));
    if (!client)
        return nullptr;
    return std::unique_ptr<Desktop>(new Desktop(std::move(service_origin), std::move(client)));
}

} // namespace kv::host
