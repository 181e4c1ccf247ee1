#pragma once
// Runs the real service in-process on a free port over plain HTTP with a fresh data folder.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "http_client.h"
#include "service.h"

namespace kv::service::test {

inline std::filesystem::path make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvsvc-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    return made;
}

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = make_temp_dir();
        start();
    }
    void TearDown() override {
        m_service.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Settings of the service under test; a fixture may change some (override and call this one).
    virtual Config config() const {
        Config c;
        c.data_dir = m_dir;
        c.port = 0;
        c.http = true;
        c.seed = true;
        c.demo_password = "demo-password-1";
        c.threads = 4;
        c.typing_ms = 400;
        return c;
    }
    void start() {
        m_service = std::make_unique<Service>(config());
        add_routes(m_service->router(), m_service->app());
        m_service->start();
    }
    // Routes of the test's own, registered before the service listens.
    virtual void add_routes(Router&, App&) {}
    void restart() {
        m_service.reset();
        start();
    }

    unsigned short port() const { return m_service->config().bound_port; }
    std::string origin() const { return m_service->config().origin; }

    HttpResult call(const std::string& method, const std::string& target, const std::string& token = {},
                    const nlohmann::json& body = nullptr,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
        Call c;
        c.method = method;
        c.target = target;
        if (!body.is_null()) {
            c.body = body.dump();
            headers.emplace_back("Content-Type", "application/json");
        }
        if (!token.empty())
            headers.emplace_back("Authorization", "Bearer " + token);
        c.headers = std::move(headers);
        return http_call(port(), c);
    }

    // Signs in and returns the bearer token from "set-auth-token".
    std::string sign_in(const std::string& email, const std::string& password = "demo-password-1") {
        auto r = call("POST", "/api/auth/sign-in/email", {}, {{"email", email}, {"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.header("set-auth-token").value_or("");
    }
    std::string demo() { return sign_in("demo@kestrelvane.test"); }
    std::string sam() { return sign_in("sam@kestrelvane.test"); }
    std::string jordan() { return sign_in("jordan@kestrelvane.test"); }

    std::filesystem::path m_dir;
    std::unique_ptr<Service> m_service;
};

} // namespace kv::service::test
