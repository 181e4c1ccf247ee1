/*
 * Renders a page to a JPEG inside a throwaway container by running docker commands one after
 * another: inspect the image, create, start with the page on standard input, remove. The docker()
 * coroutine runs one command and folds start failure, exit status, time limit, early stop and
 * oversized output into one `ok` flag. render_preview checks its input before the first command,
 * and once creation was tried it always goes on to the removal before reporting a failure.
 * PreviewStop is shared with the caller, and its callbacks are used only while the start command
 * runs.
 */
#include "preview_computer/preview_computer.h"

#include "device/child_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <cstdio>
#include <sys/random.h>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;

namespace {

struct CommandResult {
    bool ok = false; // started, exited with 0, within its limit and its output bound
    std::string out;
    std::string err;
};

// Reads a pipe to its end, keeping at most `cap` bytes; `over` tells whether there was more.
asio::awaitable<void> read_bounded(asio::posix::stream_descriptor& pipe, std::size_t cap, std::string& into, bool& over) {
    // Goes on reading after the cap is reached and drops the rest, so the command can still finish
    // writing and exit.
    char buffer[16384];
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (n > 0) {
            // `into` must start no longer than `cap`, or the subtraction would wrap. With a cap of
            // 100 and 90 bytes held, a read of 30 keeps 10 and sets `over`.
            const std::size_t keep = std::min(n, cap - into.size());
            into.append(buffer, keep);
            over = over || keep < n;
        }
        // The bytes of this read are stored before the error is looked at. End of file arrives as
        // an error too and is the normal way out.
        if (ec)
            break;
    }
}

// One docker command: the fixed program, the daemon socket, only HOME and PATH, the folder "/",
// standard output as raw bytes (at most 350 KiB) and SIGKILL at its limit. `stop`, when given,
// ends it early.
asio::awaitable<CommandResult> docker(const PreviewComputerSettings& s, std::vector<std::string> args, std::string input,
                                      std::chrono::milliseconds limit, std::shared_ptr<PreviewStop> stop) {
    auto ex = co_await asio::this_coro::executor;
    CommandResult result;
    args.insert(args.begin(), kDockerHost);
    SpawnRequest spawn{s.docker, std::move(args), Env{{"HOME", "/nonexistent"}, {"PATH", "/usr/bin:/bin"}}, "/",
                       SpawnRequest::Stdio::Pipes};
    std::shared_ptr<ChildProcess> child;
    try {
        child = std::make_shared<ChildProcess>(ex, spawn);
    } catch (const std::exception&) {
        // A command that could not be started looks like any other failed one: `ok` is false and
        // both texts are empty.
        co_return result;
    }
    // Shared, because the timer handler and the stop list hold copies of `kill` that may outlive
    // this frame. The weak pointer keeps those copies from prolonging the child's life.
    auto killed = std::make_shared<bool>(false);
    auto kill = [weak = std::weak_ptr<ChildProcess>(child), killed] {
        *killed = true;
        if (auto c = weak.lock())
            c->signal(SIGKILL);
    };
    asio::steady_timer timer(ex, limit);
    timer.async_wait([kill](boost::system::error_code ec) {
        if (!ec)
            kill();
    });
    if (stop) {
        // A stop raised earlier will not run a callback added now, so the kill is done by hand.
        if (stop->raised)
            kill();
        stop->on_raise.push_back(kill);
    }
    // Input, error output and output side by side, so no pipe can fill up and stall the command.
    asio::co_spawn(
        ex,
        [child, input = std::move(input)]() -> asio::awaitable<void> {
            // The coroutine owns the input and a share of the child, so both last as long as the
            // write. Write errors are ignored, as the command may exit without reading everything.
            boost::system::error_code ec;
            if (!input.empty())
                co_await asio::async_write(child->in(), asio::buffer(input), asio::redirect_error(use_awaitable, ec));
            // Closed even when there is no input, because a command that reads to the end would
            // otherwise wait forever.
            child->in().close(ec);
        },
        asio::detached);
    // A timer that never expires serves as a signal here: cancelling it wakes the waiter once the
    // error output has been read.
    auto err_done = std::make_shared<asio::steady_timer>(ex, std::chrono::steady_clock::time_point::max());
    auto err_text = std::make_shared<std::string>();
    auto err_finished = std::make_shared<bool>(false);
    asio::co_spawn(
        ex,
        [child, err_done, err_text, err_finished]() -> asio::awaitable<void> {
            bool ignored = false;
            co_await read_bounded(child->err(), 16 * 1024, *err_text, ignored);
            *err_finished = true;
            err_done->cancel();
        },
        asio::detached);
    bool over = false;
    co_await read_bounded(child->out(), kPreviewFrameMax, result.out, over);
    // The flag is needed because cancelling a timer nobody waits on has no lasting effect; a wait
    // begun after that would not end.
    if (!*err_finished) {
        boost::system::error_code ec;
        co_await err_done->async_wait(asio::redirect_error(use_awaitable, ec));
    }
    const int status = co_await child->wait();
    timer.cancel();
    // Drops the kill callback, so a stop raised later does not act on a command that has finished.
    if (stop)
        stop->on_raise.clear();
    co_await asio::post(ex, use_awaitable); // let a queued timer handler run before the frame goes
    result.err = std::move(*err_text);
    // Exit status 0 is not enough: output cut at the cap is incomplete and counts as a failure as
    // well.
    result.ok = status == 0 && !*killed && !over;
    co_return result;
}

} // namespace

std::string preview_container_name() {
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `got` until all 16 are filled.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    // Keeps the low four random bits and sets the high four to 4, so 0xFF becomes 0x4F. The next
    // line fixes the top two bits in the same way, turning 0xFF into 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant 1
    // 32 hex digits, 4 dashes and the closing zero byte make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string("kv-preview-") + text;
}

// Takes its arguments by value, so they live in the coroutine frame across every wait. Returns the
// JPEG bytes or throws PreviewError.
asio::awaitable<std::string> render_preview(PreviewComputerSettings s, std::string html, std::vector<nlohmann::json> clicks,
                                            std::shared_ptr<PreviewStop> stop) {
    if (stop && stop->raised)
        throw PreviewError("The preview was stopped.");
    PayloadResult payload = preview_payload(html, clicks);
    if (!payload.error.empty())
        throw PreviewError(payload.error);
    if (!approved_image_id(s.image))
        throw PreviewError(kImageNotConfigured);

    auto inspected = co_await docker(s, inspect_args(s.image), {}, s.command_limit, nullptr);
    if (!inspected.ok)
        throw PreviewError(container_failure("inspect"));
    if (!inspection_accepted(inspected.out, s.image))
        throw PreviewError(kImageRefused);

    // The name is chosen here and not by docker, so the container can be removed even if the
    // create command failed or gave no usable output.
    const std::string name = preview_container_name();
    std::optional<std::string> failure;
    std::string frame;
    // Creation is never interrupted: it settles first, so that the removal cannot race it.
    auto created = co_await docker(s, create_args(name, s.image), {}, s.command_limit, nullptr);
    // From here on a failure is noted and not thrown, because a throw would skip the removal
    // below. A stop raised during creation is noticed here, before anything is started.
    if (!created.ok)
        failure = container_failure("create");
    else if (stop && stop->raised)
        failure = "The preview was stopped.";
    if (!failure) {
        // The one command that receives `stop`; the page goes in as standard input and the image
        // comes back on standard output.
        auto started = co_await docker(s, start_args(name), payload.payload, s.start_limit, stop);
        if (!started.ok)
            failure = container_failure("start");
        else if (!valid_preview_jpeg(started.out))
            failure = kInvalidFrame;
        else
            frame = std::move(started.out);
    }
    // Removed in every case; a container that removed itself already counts as removed.
    auto removed = co_await docker(s, remove_args(name), {}, s.command_limit, nullptr);
    // An earlier failure is kept, since it explains more than a failed removal. If the render
    // worked but the container could not be removed, the call still fails and the frame is not
    // returned.
    if (!failure && !removed.ok && !missing_container(removed.err))
        failure = container_failure("rm");
    if (failure)
        throw PreviewError(*failure);
    co_return frame;
}

} // namespace kv::bridge
