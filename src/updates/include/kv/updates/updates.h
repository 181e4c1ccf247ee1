#pragma once
// Self-update of the installed application bundle: the phase record behind one mutex, the
// schedule task, the check task and the `desktop_update` command body.
//
// Nothing here knows the window toolkit. The host hands `start` the running executable's path,
// the home folder, its version and build settings, a way to run work in the background and a
// way to fetch over HTTPS (its one HTTP client), and keeps the returned Updater in its state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::updates {

// `unsupported`: a build installed by the system's package manager, which also updates it.
enum class State { needs_install, unavailable, idle, checking, downloading, current, ready, failed, unsupported };

// The text `desktop_update` reports for a state ("needsInstall", "idle", …).
std::string_view state_name(State state);

struct Phase {
    State state = State::needs_install;
    std::uint64_t checked_at = 0; // "current": milliseconds since the Unix epoch
    std::string next_version;     // "ready": the installed release's version
};

// One HTTPS GET, as the updater sends it.
struct FetchRequest {
    std::string url;
    std::string accept; // "application/json" for the manifest, "application/octet-stream" for the archive
};

struct FetchResponse {
    int status = 0;
    std::string body; // the whole body, held in memory
};

// Sends one GET and waits for the whole answer. Returns nothing for any network failure
// (refused scheme, connection, TLS, timeout, body not read to its end). Called from worker threads.
using Fetch = std::function<std::optional<FetchResponse>(const FetchRequest&)>;

using Task = std::function<void()>;
// Runs a task on a worker thread of the host's asynchronous runtime.
using Spawn = std::function<void(Task)>;
// Runs a task on a worker thread once the delay has passed (the schedule's clock seam).
using RunAfter = std::function<void(std::chrono::milliseconds, Task)>;
// Wall-clock time in milliseconds since the Unix epoch; nothing when the clock reads earlier.
using WallClock = std::function<std::optional<std::uint64_t>()>;

// Delays of the schedule task: first check after start (the default of first_check_after), then
// between checks.
inline constexpr std::chrono::milliseconds first_check_delay{10'000};
inline constexpr std::chrono::milliseconds check_interval{21'600'000};

struct Settings {
    // Nothing when the host could not determine them; updates are then off for the run.
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> home;
    std::string version; // the running application's semantic version
    std::string origin;  // the service's https origin, no trailing slash (the feed is origin + "/mac/latest.json")
    std::string public_key; // base64 of the text of a minisign public-key file
    Fetch fetch;
    Spawn spawn;
    RunAfter run_after;
    WallClock wall_clock; // empty: the system clock
    // Run as `helper /bin/sh -c <fixed script> <paths…>` when a move fails for lack of
    // permission; skipped when the file does not exist.
    std::filesystem::path privilege_helper = "/usr/bin/pkexec";
    // Working place for the staging and backup folders; empty: the system temporary folder.
    std::filesystem::path temp_folder;
    // A packaged build: the package manager updates it, so the phase stays "unsupported" and no
    // request is ever made.
    bool packaged = false;
    // When the schedule's first check runs after start; tests set it so that nothing races it.
    std::chrono::milliseconds first_check_after = first_check_delay;
};

class Updater;

// Decides whether updates are possible for this run, builds the phase ("unsupported",
// "needsInstall", "unavailable" or "idle") and, when "idle", schedules the first check. Never fails.
std::shared_ptr<Updater> start(Settings settings);

// The phase as {state, checkedAt?, nextVersion?}. When `check` is true and the phase is "idle",
// "current" or "failed", it becomes "checking" and one check task is spawned. Never waits.
nlohmann::json status(const std::shared_ptr<Updater>& updater, bool check);

// The check task: fetch the manifest, compare, download, verify, install; stores the phase that
// ends the check. `status` spawns it; exposed so a test can run it on its own thread.
void check(const std::shared_ptr<Updater>& updater);

// The `desktop_update` command body: `arguments` must be an object whose member `check` is a
// boolean. Answers status(check) plus `version`; nothing (the host's invalid-argument error, the
// phase untouched) when the argument is missing or not a boolean.
std::optional<nlohmann::json> desktop_update(const std::shared_ptr<Updater>& updater,
                                             const nlohmann::json& arguments);

// The current phase (for the host's tests and diagnostics).
Phase phase(const Updater& updater);

} // namespace kv::updates
