#pragma once
// The environment for the tool of the owner's private turn. A lent GitHub token is handed over in
// files in a private folder (0700, files 0600) that git (through a credential helper) and the
// GitHub command line (through its config folder) read; it never appears in an environment
// variable or a command line, where other processes could read it, and the folder is removed
// when the turn ends.
#include "daemon/settings.h"

#include <optional>
#include <string>

namespace kv::bridge {

class GithubEnvironment {
public:
    GithubEnvironment(const Env& daemon_env, const std::optional<std::string>& github_token);
    ~GithubEnvironment();
    GithubEnvironment(const GithubEnvironment&) = delete;
    GithubEnvironment& operator=(const GithubEnvironment&) = delete;

    const Env& env() const { return m_env; }
    bool lent() const { return !m_folder.empty(); }

private:
    Env m_env;
    std::string m_folder;
};

// Variables no tool process gets: the bridge's own token.
void remove_bridge_secrets(Env& env);

// A GitHub token as GitHub issues them: letters, digits and underscores only.
bool plausible_github_token(const std::string& token);

} // namespace kv::bridge
