#pragma once
// A workspace root in a fresh temporary folder with a real git checkout in it, and a helper
// that runs one operation through the op envelope and keeps its log lines.
#include "scratch.h"
#include "workspace/envelope.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kv::bridge::testing {

// Runs a shell command line (test setup only) and fails the test when it fails.
inline void sh(const std::string& command) {
    ASSERT_EQ(std::system(("set -e; " + command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The environment of test git calls: a private home, a fixed identity, no user configuration.
inline Env isolated_env(const std::string& home) {
    Env env = environment_of_process();
    env["HOME"] = home;
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.test";
    for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"})
        env.erase(name);
    return env;
}

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = make_temp_dir("ws-test-");
        root = base + "/root";
        home = base + "/home";
        std::filesystem::create_directories(home);
        env = isolated_env(home);
        checkout = root + "/ws1";
        std::filesystem::create_directories(checkout);
        git_here("init -q -b main");
        write_text(checkout + "/README.md", "hello\n");
        write_text(checkout + "/src/main.c", "int main() { return 0; }\n");
        git_here("add -A");
        git_here("commit -q -m init");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }

    void git_here(const std::string& args) {
        std::string prefix = "HOME='" + home +
                             "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Test GIT_COMMITTER_NAME=Test "
                             "GIT_AUTHOR_EMAIL=t@example.test GIT_COMMITTER_EMAIL=t@example.test ";
        sh("cd '" + checkout + "' && " + prefix + "git " + args);
    }

    ws::OpResult run(const nlohmann::json& op, const std::string& id = "ws1") {
        ws::WorkspaceRequest req;
        req.root = root;
        req.input = {{"workspace_id", id}, {"op", op}};
        req.env = env;
        req.stop = stop;
        req.lent_token = lent;
        req.log = [this](const std::string& stream, const std::string& text) { logs.push_back({stream, text}); };
        req.agent = agent;
        return ws::run_workspace_op(req);
    }

    std::string base, root, home, checkout;
    Env env;
    std::optional<std::string> lent;
    const ws::StopSignal* stop = nullptr;
    ws::AgentRunner agent;
    std::vector<std::pair<std::string, std::string>> logs;
};

} // namespace kv::bridge::testing
