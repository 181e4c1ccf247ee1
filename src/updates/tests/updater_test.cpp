// The phase machine against a real local HTTPS server, through the host's HTTPS client, with a
// real bundle in a temporary Applications folder.
#include <gtest/gtest.h>
#include "kv/read_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "kv/base64.h"
#include "kv/release/archive_writer.h"
#include "kv/release/signing.h"
#include "kv/updates/host_fetch.h"
#include "kv/updates/updates.h"
#include "main/http_client.h"
#include "test_https_server.h"

namespace fs = std::filesystem;
using kv::host::test::RecordedRequest;
using kv::host::test::ScriptedResponse;
using kv::release::ArchiveEntry;
using nlohmann::json;
using Type = ArchiveEntry::Type;

namespace {

// A file that can't be read gives an empty string, so a missing Info.plist shows up as a failed
// comparison with the expected text.
std::string read(const fs::path& path)
{ return kv::read_file(path).value_or(std::string()); }

// Replaces the updater's threads, timers and clock with hooks the test controls. `spawn` starts a
// real thread but keeps its handle in `workers`, and `run_after` only stores the task in `timers`.
// A test moves time on with fire_timer() and waits with join_workers(). `mutex` guards `workers`,
// `timers` and `routes`, which are reached from the test's thread and also from worker or server
// threads.
class Updates : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `pattern`
        // holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "kv-updates-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        bundle = root / "Applications" / "Kestrelvane.app";
        fs::create_directories(bundle / "Contents/MacOS");
        // The text stands in for a property list. Tests read it back to tell which version is
        // installed: "version 1.0.0" means that the bundle is untouched.
        std::ofstream(bundle / "Contents/Info.plist") << "version 1.0.0";
        std::ofstream(bundle / "Contents/MacOS/Kestrelvane") << "#!/bin/sh\n";
        fs::create_directories(root / "work");

        kv::host::HttpClient::Options options;
        options.total_timeout = std::chrono::seconds(10);
        // The local server's certificate comes from its own authority, so the client must be given
        // that authority for HTTPS requests to succeed.
        options.extra_ca_pem = server.ca_pem();
        client = kv::host::HttpClient::create(options);
        ASSERT_TRUE(client);
        keys = kv::release::generate_key_pair();
        // Answers from `routes` by exact request target. A target without a route gets 404, so a
        // test has to register each path that it wants to succeed.
        server.set_handler([this](const RecordedRequest& request) {
            std::function<ScriptedResponse()> route;
            {
                // The lock covers only the lookup and the copy of the route. The route itself runs
                // unlocked because it may block, as the gated archive in the download test does,
                // and holding `mutex` meanwhile would stall the hooks and join_workers().
                std::lock_guard lock(mutex);
                auto found = routes.find(request.target);
                if (found == routes.end())
                    return ScriptedResponse::json(404, "{}");
                route = found->second;
            }
            return route();
        });
    }

    void TearDown() override
    {
        // Workers come first: they may still be using the folder and the client, and destroying a
        // std::thread that is still joinable terminates the process.
        join_workers();
        fs::remove_all(root);
    }

    // Gives settings under which a check can run: the bundle sits directly in Applications under
    // `home`, and the key and origin match the fixture. Tests change a single field to see its
    // effect. The hooks capture `this`, so an updater's work must end before the fixture does.
    kv::updates::Settings settings(std::string version = "1.0.0")
    {
        kv::updates::Settings s;
        s.executable = bundle / "Contents/MacOS/Kestrelvane";
        s.home = root;
        s.version = std::move(version);
        s.origin = server.origin();
        s.public_key = kv::release::public_key_setting(keys);
        // Refers to the fixture's client, which therefore has to outlive the workers. The joins in
        // TearDown() see to that.
        s.fetch = kv::updates::fetch_through(*client);
        // The thread starts running inside emplace_back, while the lock is held. If it calls
        // `spawn` or `run_after` at once, it just waits until this lambda returns.
        s.spawn = [this](kv::updates::Task task) {
            std::lock_guard lock(mutex);
            workers.emplace_back(std::move(task));
        };
        // Nothing is waited for. The delay is kept beside the task so that a test can check a
        // six-hour interval without spending the time.
        s.run_after = [this](std::chrono::milliseconds delay, kv::updates::Task task) {
            std::lock_guard lock(mutex);
            timers.emplace_back(delay, std::move(task));
        };
        // A fixed clock lets tests compare `checkedAt` exactly. The optional can also be empty, a
        // case with a test of its own below.
        s.wall_clock = [] { return std::optional<std::uint64_t>(1'760'000'000'123); };
        // A folder of its own, so that a test can require it to be empty after a check, whether
        // the check succeeded or failed.
        s.temp_folder = root / "work";
        s.privilege_helper = root / "no-helper";
        return s;
    }

    // Returns once no started work is left. One pass isn't enough, because a worker may spawn
    // another while it is being joined; the loop ends when a pass finds the list empty.
    void join_workers()
    {
        for (;;) {
            std::vector<std::thread> running;
            {
                // The handles are swapped out under the lock but joined without it. A worker that
                // is finishing may need `mutex` to arm its next timer, and joining it with the
                // lock held would deadlock.
                std::lock_guard lock(mutex);
                running.swap(workers);
            }
            if (running.empty())
                return;
            for (auto& t : running)
                t.join();
        }
    }

    // Fires the oldest pending timer and waits for the work it started.
    std::chrono::milliseconds fire_timer()
    {
        // The task is moved out and erased before it runs, since it may call `run_after`, which
        // locks `mutex` and appends to `timers`.
        std::pair<std::chrono::milliseconds, kv::updates::Task> timer;
        {
            std::lock_guard lock(mutex);
            // EXPECT_FALSE records the failure but carries on, so the check after it is what keeps
            // front() away from an empty vector. The caller then gets a delay of zero.
            EXPECT_FALSE(timers.empty());
            if (timers.empty())
                return {};
            // Order is by arrival, not by delay: the front entry is the one that was added first.
            timer = std::move(timers.front());
            timers.erase(timers.begin());
        }
        // Runs on the test's own thread. Whatever it spawned has been joined before the delay is
        // returned, so the caller can read the resulting state straight away.
        timer.second();
        join_workers();
        return timer.first;
    }

    std::size_t pending_timers()
    {
        std::lock_guard lock(mutex);
        return timers.size();
    }

    // Replaces an earlier answer for the same target, which lets a test change the service's
    // behaviour between checks. It takes `mutex`, which isn't recursive, so the caller must not
    // hold it.
    void route(const std::string& target, std::function<ScriptedResponse()> answer)
    {
        std::lock_guard lock(mutex);
        routes[target] = std::move(answer);
    }

    // Only the Info.plist text varies with the version, so reading that file after a check shows
    // whether this archive was installed.
    static std::string archive_of(const std::string& version)
    {
        return kv::release::write_tar_gz({
            {"Kestrelvane.app", Type::folder, {}, {}, 0755},
            {"Kestrelvane.app/Contents/Info.plist", Type::file, "version " + version, {}, 0644},
            {"Kestrelvane.app/Contents/MacOS/Kestrelvane", Type::file, "#!/bin/sh\n", {}, 0755},
        });
    }

    // Publishes `version` the way the service does: the manifest names `url` (the expected one
    // unless told otherwise) and the archive is served at the expected place.
    void publish(const std::string& manifest_version, const std::string& archive_version,
                 std::optional<std::string> url = std::nullopt, std::string trusted = "")
    {
        // The two versions are separate so that a test can make them differ. The manifest and the
        // default trusted comment carry `manifest_version`; the path and the archive's content
        // carry `archive_version`.
        auto archive = archive_of(archive_version);
        // By default the signed comment agrees with the manifest: for "1.2.0" it ends in
        // "version:1.2.0". A test passes its own text to leave the version out or to name another
        // one.
        if (trusted.empty())
            trusted = "timestamp:1760000000\tfile:Kestrelvane.app.tar.gz\tversion:" + manifest_version;
        // The signature covers the archive together with the trusted comment. It uses the current
        // `keys`, so the key pair has to be in place before this call.
        auto signature = kv::base64_encode(kv::release::sign(keys, archive, trusted));
        std::string path = "/mac/" + archive_version + "/Kestrelvane.app.tar.gz";
        json manifest = {{"version", manifest_version},
                         {"pub_date", "2026-05-01T12:00:00Z"},
                         {"platforms",
                          {{"darwin-x86_64-app", {{"url", url.value_or(server.origin() + path)}, {"signature", signature}}}}}};
        // The body is captured by value because the route runs later, on the server's side, when
        // this function's locals are gone.
        route("/mac/latest.json", [body = manifest.dump()] { return ScriptedResponse::json(200, body); });
        // Registered at the regular path even if `url` points elsewhere. The override changes only
        // what the manifest claims.
        route(path, [archive] {
            ScriptedResponse r;
            r.headers = {{"Content-Type", "application/octet-stream"}};
            r.body = archive;
            return r;
        });
    }

    // Starts one check and returns its outcome. The starting call must already answer "checking";
    // after the join, the second call passes false so that it reads the final state without
    // starting another check.
    json run_check(const std::shared_ptr<kv::updates::Updater>& updater)
    {
        auto first = kv::updates::status(updater, true);
        EXPECT_EQ(first["state"], "checking");
        join_workers();
        return kv::updates::status(updater, false);
    }

    std::size_t requests_to(const std::string& target)
    {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.target == target;
        return n;
    }

    // Declared before `client`, so it is destroyed after it.
    kv::host::test::TestHttpsServer server;
    std::unique_ptr<kv::host::HttpClient> client;
    fs::path root, bundle;
    // publish() signs with this pair and settings() exports its public half. Replacing it between
    // the two calls produces a release that the updater must refuse.
    kv::release::KeyPair keys;
    std::mutex mutex;
    std::vector<std::thread> workers;
    std::vector<std::pair<std::chrono::milliseconds, kv::updates::Task>> timers;
    std::map<std::string, std::function<ScriptedResponse()>> routes;
};

} // namespace

// An ineligible location answers "needsInstall" even when a check is requested, and it arms no
// timer and sends no request.
TEST_F(Updates, IneligibleBundleNeverChecks)
{
    // One path lies outside Applications and the other a folder too deep inside it. Neither is
    // created on disk.
    auto downloads = root / "Downloads/Kestrelvane.app/Contents/MacOS/Kestrelvane";
    auto nested = root / "Applications/Tools/Kestrelvane.app/Contents/MacOS/Kestrelvane";
    std::function<void(kv::updates::Settings&)> changes[] = {
        [&](auto& s) { s.executable = downloads; },
        [&](auto& s) { s.executable = nested; },
        [](auto& s) { s.executable.reset(); },
        [](auto& s) { s.home.reset(); },
    };
    // Each round starts from fresh settings, so exactly one condition is broken at a time. The
    // counts after the loop cover the four rounds together.
    for (const auto& change : changes) {
        auto s = settings();
        change(s);
        auto updater = kv::updates::start(s);
        auto answer = kv::updates::desktop_update(updater, {{"check", true}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, json({{"state", "needsInstall"}, {"version", "1.0.0"}}));
    }
    join_workers();
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_EQ(server.request_count(), 0u);
}

// A packaged build is updated by the package manager: even an eligible bundle with usable
// settings stays "unsupported", a check changes nothing and nothing is ever fetched.
TEST_F(Updates, PackagedBuildIsUnsupportedAndNeverChecks)
{
    auto s = settings();
    s.packaged = true;
    auto updater = kv::updates::start(s);
    auto answer = kv::updates::desktop_update(updater, {{"check", true}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json({{"state", "unsupported"}, {"version", "1.0.0"}}));
    EXPECT_EQ(kv::updates::status(updater, false), json({{"state", "unsupported"}}));
    join_workers();
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_EQ(server.request_count(), 0u);
}

// The bundle is eligible here, but one setting can't be used, and that gives "unavailable" rather
// than "failed": no check begins, so there is nothing to retry and no timer.
TEST_F(Updates, UnusableSettingsMakeUpdatesUnavailable)
{
    for (auto broken : {std::string("key"), std::string("origin"), std::string("version")}) {
        // The broken values are a key that is valid base64 but has no key inside, an origin with
        // http instead of https, and a version that isn't a number.
        auto s = settings();
        if (broken == "key")
            s.public_key = kv::base64_encode("untrusted comment: x\nnot a key\n");
        if (broken == "origin")
            s.origin = "http://localhost:1";
        if (broken == "version")
            s.version = "one";
        auto updater = kv::updates::start(s);
        EXPECT_EQ(kv::updates::status(updater, true), json({{"state", "unavailable"}})) << broken;
    }
    join_workers();
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_EQ(server.request_count(), 0u);
}

// Fires the stored timers by hand and checks both the delay asked for and the state after each
// wake-up.
TEST_F(Updates, ScheduleChecksAfterTenSecondsThenEverySixHoursUntilReady)
{
    route("/mac/latest.json", [] { return ScriptedResponse::json(204, ""); });
    auto updater = kv::updates::start(settings());
    EXPECT_EQ(kv::updates::status(updater, false), json({{"state", "idle"}}));
    // Starting only arms the first timer; the state stays "idle" until it fires. ASSERT is used
    // because the next line needs a timer to fire.
    ASSERT_EQ(pending_timers(), 1u);
    EXPECT_EQ(fire_timer(), std::chrono::milliseconds(10'000));
    EXPECT_EQ(kv::updates::status(updater, false), json({{"state", "current"}, {"checkedAt", 1'760'000'000'123u}}));

    // A failed check is tried again at the next wake-up.
    route("/mac/latest.json", [] { return ScriptedResponse::json(500, "{}"); });
    // This timer was armed by the first wake-up. The next one, armed after the failure, also asks
    // for six hours, so a failed check doesn't shorten the interval.
    EXPECT_EQ(fire_timer(), std::chrono::hours(6));
    EXPECT_EQ(kv::updates::status(updater, false)["state"], "failed");

    publish("1.1.0", "1.1.0");
    EXPECT_EQ(fire_timer(), std::chrono::hours(6));
    EXPECT_EQ(kv::updates::status(updater, false), json({{"state", "ready"}, {"nextVersion", "1.1.0"}}));
    // The task wakes once more, sees "ready" and ends.
    ASSERT_EQ(pending_timers(), 1u);
    // Comparing the request count from before with the one after proves that the last wake-up
    // contacted nobody.
    auto before = server.request_count();
    fire_timer();
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_EQ(server.request_count(), before);
}

// Holds the archive response back to observe the "downloading" phase, then lets it through and
// checks the installed bundle, the leftovers and the requests sent.
TEST_F(Updates, DownloadsVerifiesAndInstallsANewerRelease)
{
    publish("1.2.0", "1.2.0");
    // The route blocks on this until the test sets it, so the phase can be inspected without
    // depending on timing.
    std::promise<void> release_archive;
    auto gate = release_archive.get_future().share();
    // Keeps the answer that publish() registered, so the gated route can return it unchanged. No
    // updater has been started yet, so nothing else is using `routes`.
    auto archive_route = routes["/mac/1.2.0/Kestrelvane.app.tar.gz"];
    route("/mac/1.2.0/Kestrelvane.app.tar.gz", [=] {
        gate.wait();
        return archive_route();
    });
    auto updater = kv::updates::start(settings());
    EXPECT_EQ(kv::updates::status(updater, true), json({{"state", "checking"}}));
    // The second request is the one for the archive. Once the server has seen it, the manifest has
    // been accepted and the worker is waiting at the gate.
    ASSERT_TRUE(server.wait_for_requests(2));
    // The archive is in flight: the phase says so, and asking again starts nothing.
    auto during = kv::updates::desktop_update(updater, {{"check", true}});
    EXPECT_EQ(*during, json({{"state", "downloading"}, {"version", "1.0.0"}}));
    // Must come before the join. Otherwise the worker would go on waiting for the archive, which
    // only this line releases.
    release_archive.set_value();
    join_workers();

    // Asking again once "ready" starts no new check; the request count of two below confirms it.
    auto done = kv::updates::desktop_update(updater, {{"check", true}});
    EXPECT_EQ(*done, json({{"state", "ready"}, {"nextVersion", "1.2.0"}, {"version", "1.0.0"}}));
    join_workers();
    EXPECT_EQ(read(bundle / "Contents/Info.plist"), "version 1.2.0");
    // A finished install leaves neither temporary files nor a copy of the old bundle behind.
    EXPECT_TRUE(fs::is_empty(root / "work"));
    EXPECT_FALSE(fs::exists(root / "Applications/Kestrelvane (previous version).app"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/mac/latest.json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("User-Agent"), std::string(kv::updates::user_agent));
        // A header that wasn't sent tests as false, so these two lines require that the requests
        // carry no credentials.
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_FALSE(r.header("Cookie"));
    }
}

TEST_F(Updates, FirstCheckDelayIsASetting)
{
    route("/mac/latest.json", [] { return ScriptedResponse::json(204, ""); });
    auto quick = settings();
    quick.first_check_after = std::chrono::milliseconds(250);
    auto updater = kv::updates::start(std::move(quick));
    ASSERT_EQ(pending_timers(), 1u);
    EXPECT_EQ(fire_timer(), std::chrono::milliseconds(250));
    EXPECT_EQ(kv::updates::status(updater, false)["state"], "current");
    EXPECT_EQ(fire_timer(), std::chrono::hours(6)); // the interval after it is unchanged
}

TEST_F(Updates, CheckOutcomes)
{
    const std::string origin = server.origin();
    // `arrange` sets up the routes, `state` is the expected end state, and `archive_fetched` tells
    // whether anything but the manifest was requested. The last one separates refusals made from
    // the manifest alone from those made after the download.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string state;
        bool archive_fetched;
    } cases[] = {
        {"204 means no update", [&] { route("/mac/latest.json", [] { return ScriptedResponse::json(204, ""); }); },
         "current", false},
        {"same version", [&] { publish("1.0.0", "1.0.0"); }, "current", false},
        {"same version with a v", [&] { publish("v1.0.0", "1.0.0"); }, "current", false},
        {"lower version", [&] { publish("0.9.0", "0.9.0"); }, "current", false},
        {"pre-release of the running version", [&] { publish("1.0.0-rc.1", "1.0.0-rc.1"); }, "current", false},
        {"newer by build metadata", [&] { publish("1.0.0+2", "1.0.0+2"); }, "ready", true},
        {"leading v, URL without it", [&] { publish("vv1.3.0", "1.3.0"); }, "ready", true},
        {"leading v, URL with it",
         [&] { publish("v1.3.0", "1.3.0", origin + "/mac/v1.3.0/Kestrelvane.app.tar.gz"); }, "failed", false},
        {"archive on another host",
         [&] { publish("1.3.0", "1.3.0", "https://127.0.0.1:1/mac/1.3.0/Kestrelvane.app.tar.gz"); }, "failed", false},
        {"archive on another path", [&] { publish("1.3.0", "1.3.0", origin + "/mac/1.3.0/Other.tar.gz"); }, "failed",
         false},
        {"archive of another version",
         [&] { publish("1.3.0", "1.3.0", origin + "/mac/1.2.0/Kestrelvane.app.tar.gz"); }, "failed", false},
        {"archive 404",
         [&] {
             // The order matters: publish() registers a working archive route, which the next line
             // replaces with a 404. Reversed, the archive would be served.
             publish("1.3.0", "1.3.0");
             route("/mac/1.3.0/Kestrelvane.app.tar.gz", [] { return ScriptedResponse::json(404, "{}"); });
         },
         "failed", true},
        {"signature without version field", [&] { publish("1.3.0", "1.3.0", std::nullopt, "timestamp:1"); }, "failed",
         true},
        {"signature naming another version",
         [&] { publish("1.3.0", "1.3.0", std::nullopt, "timestamp:1\tversion:1.2.9"); }, "failed", true},
        {"signed by another key",
         [&] {
             // Signs with a temporary key and puts the original back. The settings() call made
             // later exports the original public key, so the archive is downloaded but its
             // signature doesn't match.
             auto mine = keys;
             keys = kv::release::generate_key_pair();
             publish("1.3.0", "1.3.0");
             keys = mine;
         },
         "failed", true},
        {"manifest 500", [&] { route("/mac/latest.json", [] { return ScriptedResponse::json(500, "{}"); }); },
         "failed", false},
        {"manifest redirect is not followed",
         [&] {
             // If the redirect were followed, the request for /mac/other.json would count as a
             // fetch and the row's `false` would catch it.
             publish("1.3.0", "1.3.0");
             route("/mac/latest.json", [origin] {
                 ScriptedResponse r;
                 r.status = 302;
                 r.headers = {{"Location", origin + "/mac/other.json"}};
                 return r;
             });
         },
         "failed", false},
        {"manifest not JSON", [&] { route("/mac/latest.json", [] { return ScriptedResponse::json(200, "<html>"); }); },
         "failed", false},
        {"manifest without this platform",
         [&] {
             // 2.0.0 is newer than 1.0.0, so an entry for this platform is needed, and its absence
             // fails the check.
             route("/mac/latest.json", [] {
                 return ScriptedResponse::json(
                     200, R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x/","signature":"s"}}})");
             });
         },
         "failed", false},
        // Not newer: nothing else in the manifest matters.
        {"same version without this platform",
         [&] {
             route("/mac/latest.json", [] {
                 return ScriptedResponse::json(
                     200, R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x/","signature":"s"}}})");
             });
         },
         "current", false},
        {"lower version with a malformed entry for another platform",
         [&] {
             // 0.9.0 is lower, so the check ends as "current" before the number in place of a URL
             // can matter.
             route("/mac/latest.json", [] {
                 return ScriptedResponse::json(
                     200, R"({"version":"0.9.0","platforms":{"darwin-x86_64":{"url":"https://x/","signature":"s"},"linux-x86_64":{"url":1}}})");
             });
         },
         "current", false},
        {"same version with an ftp URL",
         [&] {
             // "v1.0.0" equals the running 1.0.0 once the leading v is ignored, so the unsuitable
             // URL isn't held against the manifest.
             route("/mac/latest.json", [] {
                 return ScriptedResponse::json(
                     200, R"({"version":"v1.0.0","url":"ftp://x/mac/1.0.0/Kestrelvane.app.tar.gz","signature":"s"})");
             });
         },
         "current", false},
        {"manifest body cut short",
         [&] {
             route("/mac/latest.json", [] {
                 auto r = ScriptedResponse::json(200, R"({"version":"2.0.0"})");
                 r.truncate_body = true;
                 return r;
             });
         },
         "failed", false},
    };
    for (const auto& c : cases) {
        {
            // The block releases the lock before `arrange` runs, because route() and publish()
            // take the same mutex.
            std::lock_guard lock(mutex);
            routes.clear();
        }
        server.clear_requests();
        // An earlier row that ended "ready" has replaced the bundle, with "1.0.0+2" for example.
        // Rebuilding it gives each row the same starting point.
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Contents/MacOS");
        std::ofstream(bundle / "Contents/Info.plist") << "version 1.0.0";
        c.arrange();
        // This also arms the updater's first scheduled check, which stays in `timers` and isn't
        // fired here, so the one check comes from run_check().
        auto updater = kv::updates::start(settings());
        auto after = run_check(updater);
        EXPECT_EQ(after["state"], c.state) << c.what;
        if (c.state == "current")
            EXPECT_EQ(after["checkedAt"], 1'760'000'000'123u) << c.what;
        // Counts any target other than the manifest, so an archive at a wrong address or a
        // followed redirect would show up too.
        bool fetched = false;
        for (const auto& r : server.requests())
            fetched = fetched || r.target != "/mac/latest.json";
        EXPECT_EQ(fetched, c.archive_fetched) << c.what;
        // A check that doesn't end "ready" must leave the installed bundle as it was, even if the
        // archive had already been downloaded.
        if (c.state != "ready")
            EXPECT_EQ(read(bundle / "Contents/Info.plist"), "version 1.0.0") << c.what;
        EXPECT_TRUE(fs::is_empty(root / "work")) << c.what;
    }
}

TEST_F(Updates, UnreachableServiceAndClockBeforeTheEpochFail)
{
    auto s = settings();
    // The 204 route would otherwise give "current", but that state carries a time. Without a clock
    // value the check fails instead.
    s.wall_clock = [] { return std::optional<std::uint64_t>(); };
    route("/mac/latest.json", [] { return ScriptedResponse::json(204, ""); });
    EXPECT_EQ(run_check(kv::updates::start(s))["state"], "failed");

    // Fresh settings bring the working clock back, so the unreachable origin is the only cause of
    // the second failure.
    s = settings();
    s.origin = "https://127.0.0.1:1"; // nothing listens there
    EXPECT_EQ(run_check(kv::updates::start(s))["state"], "failed");
}

// Accepts only an object whose "check" is a real boolean. The number 1 and the string "true"
// aren't converted; they give an empty result.
TEST_F(Updates, CommandArgumentMustBeABoolean)
{
    route("/mac/latest.json", [] { return ScriptedResponse::json(204, ""); });
    auto updater = kv::updates::start(settings("1.0.0"));
    for (const json& bad : {json::object(), json({{"check", "true"}}), json({{"check", 1}}), json({{"check", nullptr}}),
                            json::array(), json(true)})
        EXPECT_FALSE(kv::updates::desktop_update(updater, bad)) << bad.dump();
    join_workers();
    // Still "idle" with no requests: the bad arguments were refused before any check could begin.
    EXPECT_EQ(kv::updates::status(updater, false), json({{"state", "idle"}}));
    EXPECT_EQ(server.request_count(), 0u);
    // With false the command only reports the state, adding the running version to it.
    EXPECT_EQ(*kv::updates::desktop_update(updater, {{"check", false}}), json({{"state", "idle"}, {"version", "1.0.0"}}));
}
