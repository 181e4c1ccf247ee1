/*
 * Runs the update cycle and reports its progress. start validates the settings and schedules the
 * first check; each timer tick goes through status, which moves the phase to "checking" and hands
 * check to a worker. The worker fetches the manifest, downloads and verifies the archive, installs
 * it and stores the final phase. The phase is the only state that changes after start, and one
 * mutex guards it. A check can begin from idle, current or failed, so once the phase is ready no
 * further check starts.
 */
#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include "kv/base64.h"
#include "kv/updates/eligibility.h"
#include "kv/updates/install.h"
#include "kv/updates/manifest.h"
#include "kv/updates/minisign.h"
#include "kv/updates/semver.h"
#include "kv/updates/updates.h"
#include "kv/updates/url.h"

namespace kv::updates {
namespace fs = std::filesystem;
using nlohmann::json;

class Updater {
public:
    explicit Updater(Settings settings)
        : m_settings(std::move(settings))
    {
    }

    // Set in the constructor and not changed afterwards, so worker threads read it without the
    // lock.
    Settings m_settings;
    mutable std::mutex m_mutex; // held only to read or replace m_phase
    Phase m_phase;
};

namespace {

Phase only(State state)
{
    Phase phase;
    phase.state = state;
    return phase;
}

// Takes the lock itself, so it must not be called while the mutex is held; std::mutex is not
// recursive.
void set_phase(Updater& updater, Phase phase)
{
    std::lock_guard lock(updater.m_mutex);
    updater.m_phase = std::move(phase);
}

// Milliseconds since the Unix epoch. A clock set before the epoch gives nullopt instead of a huge
// unsigned value.
std::optional<std::uint64_t> system_wall_clock()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// What "registering the updater component" means here: every build setting it needs is usable.
bool settings_usable(const Settings& s)
{
    // The normalised origin must equal the setting plus one slash. Request addresses are built by
    // appending to the origin, so the setting itself must not bring the slash.
    auto origin = normalize_url(s.origin);
    if (!s.origin.starts_with("https://") || !origin || *origin != s.origin + "/")
        return false;
    auto key_text = kv::base64_decode(s.public_key);
    if (!key_text || !parse_public_key(*key_text))
        return false;
    if (!parse_version(strip_v(s.version)))
        return false;
    return static_cast<bool>(s.fetch);
}

// Fills in only the hooks that were not supplied. It has to run before the settings move into the
// Updater, as schedule and status call the hooks without testing them.
void fill_defaults(Settings& s)
{
    if (!s.spawn)
        s.spawn = [](Task task) { std::thread(std::move(task)).detach(); };
    if (!s.run_after)
        s.run_after = [](std::chrono::milliseconds delay, Task task) {
            std::thread([delay, task = std::move(task)] {
                std::this_thread::sleep_for(delay);
                task();
            }).detach();
        };
    if (!s.wall_clock)
        s.wall_clock = system_wall_clock;
}

// The task holds a shared pointer, so the updater stays alive as long as a tick is pending.
void schedule(const std::shared_ptr<Updater>& updater, std::chrono::milliseconds delay)
{
    updater->m_settings.run_after(delay, [updater] {
        auto reported = status(updater, true);
        // status has just reported the phase; the chain goes on after failed checks and ends once
        // an update is installed.
        if (reported["state"] != state_name(State::ready))
            schedule(updater, check_interval);
    });
}

bool successful(int status) { return status >= 200 && status <= 299; }

// Returns the final phase, and sets "downloading" itself on the way. Exceptions are left to check,
// which turns them into "failed".
Phase run_check(Updater& updater)
{
    const Settings& s = updater.m_settings;
    auto bundle = s.executable ? bundle_of(*s.executable) : std::nullopt;
    auto running = parse_version(strip_v(s.version));
    if (!bundle || !running)
        return only(State::failed);

    auto answer = s.fetch({s.origin + "/mac/latest.json", "application/json"});
    if (!answer)
        return only(State::failed);
    bool newer = false;
    Release release;
    // 204 means that there is no update; the body is not read and `newer` stays false.
    if (answer->status != 204) {
        if (!successful(answer->status))
            return only(State::failed); // update endpoint did not respond with a successful status code
        auto parsed = read_manifest(answer->body, *running);
        if (std::holds_alternative<ManifestError>(parsed))
            return only(State::failed);
        if (auto* found = std::get_if<Release>(&parsed)) {
            release = std::move(*found);
            newer = true;
        }
    }
    if (!newer) {
        // The time is taken after the answer has arrived, so "checkedAt" marks a completed check.
        auto now = s.wall_clock();
        if (!now)
            return only(State::failed);
        return {State::current, *now, std::string()};
    }

    // The canonical text has no leading "v": a manifest version "v1.4.0" gives "1.4.0" here.
    auto version = release.version.text();
    if (!is_expected_location(release.url, s.origin, version))
        return only(State::failed); // Unexpected update location
    set_phase(updater, only(State::downloading));

    // The address is built from the origin and version again, not taken from the manifest, whose
    // address has only been compared.
    auto archive = s.fetch({expected_archive_url(s.origin, version), "application/octet-stream"});
    if (!archive || !successful(archive->status))
        return only(State::failed);
    // Nothing of the archive reaches the disk before this holds.
    if (!verify_release(s.public_key, release.signature, archive->body, release.version_text))
        return only(State::failed);
    InstallOptions options;
    options.temp_folder = s.temp_folder;
    options.home = s.home.value_or(fs::path{});
    options.privilege_helper = s.privilege_helper;
    if (!install(*bundle, archive->body, options))
        return only(State::failed);
    return {State::ready, 0, version};
}

} // namespace

std::string_view state_name(State state)
{
    switch (state) {
    case State::needs_install: return "needsInstall";
    case State::unavailable: return "unavailable";
    case State::idle: return "idle";
    case State::checking: return "checking";
    case State::downloading: return "downloading";
    case State::current: return "current";
    case State::ready: return "ready";
    case State::failed: return "failed";
    case State::unsupported: return "unsupported";
    }
    return "failed";
}

// Always returns an updater, even when updates cannot run; the phase then tells why. The phase is
// set without the lock because no other thread knows the object until schedule is called.
std::shared_ptr<Updater> start(Settings settings)
{
    fill_defaults(settings);
    auto updater = std::make_shared<Updater>(std::move(settings));
    // Refers to the stored copy, since the parameter has been moved from.
    const Settings& s = updater->m_settings;
    if (s.packaged) {
        updater->m_phase.state = State::unsupported;
        return updater;
    }
    if (!s.executable || !s.home || !eligible(*s.executable, *s.home))
        return updater; // "needsInstall": no schedule, no request ever
    if (!settings_usable(s)) {
        updater->m_phase.state = State::unavailable;
        return updater;
    }
    updater->m_phase.state = State::idle;
    schedule(updater, s.first_check_after);
    return updater;
}

// Reports the phase and, if asked, starts a check in the same step. While a check runs or an
// update is ready, `check_now` has no effect.
json status(const std::shared_ptr<Updater>& updater, bool check_now)
{
    json result;
    bool started = false;
    {
        std::lock_guard lock(updater->m_mutex);
        Phase& phase = updater->m_phase;
        // Testing and setting "checking" under one lock keeps checks to one at a time.
        if (check_now &&
            (phase.state == State::idle || phase.state == State::current || phase.state == State::failed)) {
            phase = only(State::checking);
            started = true;
        }
        result = {{"state", state_name(phase.state)}};
        if (phase.state == State::current)
            result["checkedAt"] = phase.checked_at;
        if (phase.state == State::ready)
            result["nextVersion"] = phase.next_version;
    }
    // The lock is released by now. A spawn hook that ran the task inline would otherwise block on
    // the mutex in set_phase.
    if (started) {
        try {
            updater->m_settings.spawn([updater] { check(updater); });
        } catch (...) {
            // No worker to run the check: do not stay "checking" for ever.
            set_phase(*updater, only(State::failed));
        }
    }
    // Taken before the worker started, so the call that starts a check answers "checking" and
    // later calls show the outcome.
    return result;
}

// Has to end with a final phase on every path, or the phase would stay at "checking" and block all
// later checks.
void check(const std::shared_ptr<Updater>& updater)
{
    Phase result;
    try {
        result = run_check(*updater);
    } catch (...) {
        result = only(State::failed); // failures carry no detail
    }
    set_phase(*updater, std::move(result));
}

// The arguments must be an object with a boolean `check`; anything else gives nullopt and starts
// nothing.
std::optional<json> desktop_update(const std::shared_ptr<Updater>& updater, const json& arguments)
{
    if (!arguments.is_object() || !arguments.contains("check") || !arguments["check"].is_boolean())
        return std::nullopt;
    auto result = status(updater, arguments["check"].get<bool>());
    result["version"] = updater->m_settings.version;
    return result;
}

// Returns a copy made under the lock, so the caller can read it while a worker changes the phase.
Phase phase(const Updater& updater)
{
    std::lock_guard lock(updater.m_mutex);
    return updater.m_phase;
}

} // namespace kv::updates
