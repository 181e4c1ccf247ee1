#pragma once
// The workspace process runner: one program to its end, blocking the calling thread. It never
// fails; every outcome, a start error included, comes back as a result. Output streams keep a
// decoded tail for the result and can be logged line by line as they arrive. A stop signal or
// the time limit kills the whole process group.
#include "daemon/settings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge::ws {

// Raised once, from any thread or a signal handler; a running process is killed at once.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise() noexcept; // async-signal-safe
    bool raised() const noexcept { return m_raised.load(); }
    int fd() const noexcept { return m_fd; } // readable once raised

private:
    std::atomic<bool> m_raised{false};
    int m_fd = -1;
};

// Called with the stream name ("stdout", "stderr") and one line of decoded text.
using LogSink = std::function<void(const std::string& stream, const std::string& text)>;

inline constexpr std::size_t kOutputTail = 48 * 1024;    // units kept of each stream
inline constexpr std::size_t kPartialLine = 4000;        // an unfinished line this long is logged
inline constexpr std::chrono::milliseconds kPipeGrace{2000}; // pipes held after an end or a kill

struct ProcessRequest {
    std::string program;
    std::vector<std::string> args;
    bool shell = false; // run `program` as a command line through /bin/sh -c
    Env env;
    std::string cwd;
    std::optional<std::string> input; // written to standard input, which is then closed
    std::chrono::milliseconds limit{60'000};
    const StopSignal* stop = nullptr;
    LogSink log; // optional
    std::size_t keep = kOutputTail; // units kept of each stream (git listings ask for more)
    bool keep_head = false;          // keep the first `keep` units instead of the last
};

struct ProcessResult {
    std::optional<int> code; // none when it could not start or was ended by a signal
    std::string out, err;    // decoded tails
    bool timed_out = false;
    bool cancelled = false;
};

ProcessResult run_process(const ProcessRequest& request);

} // namespace kv::bridge::ws
