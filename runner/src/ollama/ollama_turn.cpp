/*
 * Runs one chat turn against the local server and reduces each outcome to a result, an empty
 * optional or a RunError. Cancellation and shutdown go through the shared TurnControl, while the
 * time limit cancels the call directly and sets its own flag. Received bytes go into OllamaStream,
 * and write_new passes on the part of the answer not yet sent. Errors are caught first, so the
 * teardown runs on success and failure alike, and only then do the flags decide the outcome.
 */
#include "ollama/ollama_turn.h"

#include "daemon/turn_stream.h"
#include "ollama/ollama_client.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace kv::bridge {

namespace asio = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Safe on a value that is not an object as well: find() then returns end() and the result is
// empty.
std::string text_member(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

asio::awaitable<std::optional<RunResult>> run_ollama_turn(RunnerContext& ctx, json turn) {
    auto ex = co_await asio::this_coro::executor;
    const std::string id = text_member(turn, "id");
    const std::string model = text_member(turn, "model");
    // True for ids that begin with "turn_"; a "bturn_" turn runs the same way but its text is not
    // written out along the way.
    const bool streams = id.rfind("turn_", 0) == 0;

    auto control = std::make_shared<TurnControl>();
    control->turn_id = id;
    // The empty origin only lets the call object exist before the hooks are set; a refused address
    // throws below before run() is reached.
    auto call = std::make_shared<OllamaChatCall>(parse_ollama_origin(ctx.settings.ollama_url).value_or(OllamaOrigin{}));
    auto timed_out = std::make_shared<bool>(false); // shared: the timer's handler may outlive this frame

    // One stop signal for cancellation, the daemon's shutdown and the turn's time limit.
    control->on_stop.push_back([weak = std::weak_ptr<OllamaChatCall>(call)] {
        if (auto c = weak.lock())
            c->cancel();
    });
    asio::steady_timer limit(ex, std::chrono::milliseconds(ctx.settings.turn_timeout_ms));
    limit.async_wait([timed_out, weak = std::weak_ptr<OllamaChatCall>(call)](boost::system::error_code ec) {
        // Cancelling the timer also runs this handler, with an error set; that must not count as a
        // timeout.
        if (ec)
            return;
        *timed_out = true;
        if (auto c = weak.lock())
            c->cancel();
    });
    int shutdown_hook = 0;
    if (ctx.shutdown) {
        // A shutdown already under way is applied at once; the hook is there for one that begins
        // later.
        if (ctx.shutdown->stopping())
            control->stop();
        shutdown_hook = ctx.shutdown->add([weak = std::weak_ptr<TurnControl>(control)] {
            if (auto c = weak.lock())
                c->stop();
        });
    }
    std::shared_ptr<CancelWatcher> watcher;
    if (!id.empty()) {
        watcher = std::make_shared<CancelWatcher>(ctx.api, control, std::chrono::milliseconds(ctx.settings.poll_ms), ctx.log);
        watcher->start(ex);
    }

    TurnStreamWriter writer(ctx.api, control);
    OllamaStream stream(model);
    std::size_t written = 0;
    std::optional<Clock::time_point> last_write; // none yet: the first text goes out at once
    std::string failure;
    auto write_new = [&](bool final) -> asio::awaitable<void> {
        const std::string& answer = stream.answer();
        // Text held back is not lost, because the next delta starts at `written`. With writes
        // allowed at 0 ms, text arriving at 50 ms waits and goes out together with text arriving
        // at 130 ms. The final call skips the wait.
        if (answer.size() <= written || (!final && last_write && Clock::now() - *last_write < kOllamaWriteEvery))
            co_return;
        std::string delta = answer.substr(written);
        written = answer.size();
        last_write = Clock::now();
        if (streams)
            co_await writer.write(std::move(delta));
    };

    try {
        if (!parse_ollama_origin(ctx.settings.ollama_url))
            throw std::runtime_error(kOllamaOriginRefused);
        // Listed again now: the service may name a model, never one this computer does not have.
        auto usable = co_await list_local_models(ctx.settings.ollama_url);
        // A failed listing becomes an empty list, which refuses the turn.
        if (!ollama_turn_allowed(turn, usable.value_or(std::vector<std::string>{})))
            throw std::runtime_error(kOllamaRefused);
        json body{{"model", ollama_model_name(model)}, {"messages", ollama_messages(turn)}, {"stream", true}};
        // The turn may have been cancelled while the models were being listed, so the flag is read
        // again before the chat starts.
        if (!control->cancelled)
            co_await call->run(body.dump(-1, ' ', false, json::error_handler_t::replace),
                               [&](std::string_view piece) -> asio::awaitable<bool> {
                                   auto progress = stream.feed(piece);
                                   co_await write_new(progress.done);
                                   co_return !progress.done && !control->cancelled;
                               });
        // After a stop or timeout the leftover line is probably cut off, so it is not parsed.
        // Otherwise the last frame may have come without a line break.
        if (!control->cancelled && !*timed_out) {
            auto progress = stream.finish();
            co_await write_new(progress.done);
            if (!stream.done())
                throw std::runtime_error(kOllamaIncomplete);
        }
    } catch (const std::exception& e) {
        failure = e.what(); // kept for nobody: only the fixed texts below leave this function
    }

    limit.cancel();
    control->on_stop.clear();
    if (ctx.shutdown)
        ctx.shutdown->remove(shutdown_hook);
    if (watcher)
        watcher->stop();
    call->cancel();

    // The order matters. A shutdown also stops the turn through the control, so it is told apart
    // before plain cancellation. Both come before the timeout and the failure text, since a
    // cancelled call may end in an exception as well.
    if (control->cancelled && ctx.shutdown && ctx.shutdown->stopping())
        throw RunError(kStoppedMidTurn, written > 0);
    if (control->cancelled)
        co_return std::nullopt;
    if (*timed_out)
        throw RunError(kOllamaTimedOut, written > 0);
    if (!failure.empty())
        throw RunError(kOllamaCheck, written > 0);
    RunResult result;
    // Reached only when the stream saw its done frame, so there is text left after trimming.
    result.text = trim(stream.answer());
    result.usage = stream.usage();
    result.cli = "ollama";
    co_return result;
}

} // namespace kv::bridge
