#include "github_env/github_env.h"

#include "github_env/github_origin.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

namespace kv::bridge {

void remove_bridge_secrets(Env& env) { env.erase("KESTRELVANE_TOKEN"); }

bool plausible_github_token(const std::string& token) {
    if (token.empty() || token.size() > 255)
        return false;
    for (char c : token)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

namespace {

bool write_private(const std::string& path, const std::string& content, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    return ok;
}

std::string temp_root(const Env& env) {
    auto tmp = env_value(env, "TMPDIR").value_or("");
    // The helper path goes into a shell-quoted git setting: keep to folders it can be quoted in.
    if (tmp.empty() || tmp.front() != '/' || tmp.find('\'') != std::string::npos)
        tmp = "/tmp";
    return tmp;
}

} // namespace

GithubEnvironment::GithubEnvironment(const Env& daemon_env, const std::optional<std::string>& github_token)
    : m_env(daemon_env) {
    remove_bridge_secrets(m_env);
    if (!github_token || !plausible_github_token(*github_token))
        return;
    std::string pattern = temp_root(daemon_env) + "/kestrelvane-gh-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return;
    m_folder = pattern;
    const std::string token_file = m_folder + "/token";
    const std::string helper = m_folder + "/git-credential";
    const std::string gh_dir = m_folder + "/gh";
    const std::string helper_text = "#!/bin/sh\n"
                                    "test \"$1\" = get || exit 0\n"
                                    "printf 'username=x-access-token\\npassword=%s\\n' \"$(cat '" +
                                    token_file + "')\"\n";
    const GithubSettings github = github_settings(daemon_env);
    const std::string hosts = github.host() + ":\n    oauth_token: " + *github_token +
                              "\n    user: x-access-token\n    git_protocol: https\n";
    if (!write_private(token_file, *github_token, 0600) || !write_private(helper, helper_text, 0700) ||
        ::mkdir(gh_dir.c_str(), 0700) != 0 || !write_private(gh_dir + "/hosts.yml", hosts, 0600)) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        m_folder.clear();
        return;
    }
    // Tokens the user's shell may carry would win over the lent one.
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN"})
        m_env.erase(name);
    m_env["GH_CONFIG_DIR"] = gh_dir;
    m_env["GH_PROMPT_DISABLED"] = "1";
    m_env["GIT_TERMINAL_PROMPT"] = "0";
    // Extra git settings through the environment: an empty helper first clears any configured
    // ones for GitHub, then ours answers.
    int base = 0;
    if (auto count = env_value(m_env, "GIT_CONFIG_COUNT")) {
        char* end = nullptr;
        long n = std::strtol(count->c_str(), &end, 10);
        if (end && *end == '\0' && n >= 0 && n < 1000)
            base = static_cast<int>(n);
    }
    const std::string key = "credential." + github.origin + ".helper";
    m_env["GIT_CONFIG_KEY_" + std::to_string(base)] = key;
    m_env["GIT_CONFIG_VALUE_" + std::to_string(base)] = "";
    m_env["GIT_CONFIG_KEY_" + std::to_string(base + 1)] = key;
    m_env["GIT_CONFIG_VALUE_" + std::to_string(base + 1)] = "!'" + helper + "'";
    m_env["GIT_CONFIG_COUNT"] = std::to_string(base + 2);
}

GithubEnvironment::~GithubEnvironment() {
    if (m_folder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

} // namespace kv::bridge
