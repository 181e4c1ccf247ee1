/*
 * Runs one preview turn as a loop of render, send and wait for a tap. run_preview_turn has the
 * isolated runner write the page, renders it with all taps so far, posts the frame and polls for
 * input until a tap joins the list or time runs out. The frame number ties both sides together: an
 * answer with another number ends the session. Cancellation and failure travel as separate
 * exceptions, so the first ends silently and the second leads to the fixed reply.
 */
#include "preview_session/preview_session.h"

#include "daemon/turn_stream.h"
#include "kv/base64.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Why a session ended early; the reason stays in the bridge's log, never in the chat.
struct SessionFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Not derived from std::exception, so the handler that leads to the failure reply can't catch it.
struct SessionCancelled {};

// The pointer refers into `object` and is valid only while that lives unchanged. A member holding
// JSON null gives a pointer, not nullptr.
const json* member(const json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool true_member(const json& object, const char* name) {
    const json* v = member(object, name);
    return v && v->is_boolean() && v->get<bool>();
}

std::string text_member(const json& object, const char* name) {
    const json* v = member(object, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::int64_t> int_member(const json& object, const char* name) {
    const json* v = member(object, name);
    if (v && (v->is_number_integer() || v->is_number_unsigned()))
        return v->get<std::int64_t>();
    return std::nullopt;
}

struct Session {
    RunnerContext& ctx;
    const std::string id;
    const PreviewComputerSettings computer;
    const PreviewTiming timing;

    // POSTs a turn action with the preview's call limit; its `data`.
    asio::awaitable<json> action(std::string name, json body) {
        auto answer = co_await ctx.api.post(turn_action_path(id, name), std::move(body), Auth::Bearer, timing.call_limit);
        // An answer without a `data` object becomes an empty one, so the readers above see absent
        // members instead of failing.
        co_return answer.contains("data") && answer["data"].is_object() ? answer["data"] : json::object();
    }
    // Also a checkpoint: the answer to the progress call tells whether the turn was cancelled.
    asio::awaitable<void> stage(std::string name) {
        json body{{"tool_name", name}, {"tool_status", "running"}};
        json data = co_await action("chunk", std::move(body));
        if (true_member(data, "cancelled"))
            throw SessionCancelled{};
    }
    asio::awaitable<void> sleep(std::chrono::milliseconds d) {
        asio::steady_timer t(co_await asio::this_coro::executor, d);
        boost::system::error_code ec;
        co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
    }

    // Renders while asking for input every render_poll; a cancelled or failed poll stops the
    // render. A new poll never starts while the previous one waits.
    asio::awaitable<std::string> render(const std::string& page, const std::vector<json>& taps) {
        auto ex = co_await asio::this_coro::executor;
        auto stop = std::make_shared<PreviewStop>();
        auto done = std::make_shared<bool>(false);
        auto in_flight = std::make_shared<bool>(false);
        auto timer = std::make_shared<asio::steady_timer>(ex);
        asio::co_spawn(
            ex,
            [this, stop, done, in_flight, timer]() -> asio::awaitable<void> {
                while (!*done && !stop->raised) {
                    // The wait comes first, so a render shorter than render_poll sends no input
                    // call.
                    timer->expires_after(timing.render_poll);
                    boost::system::error_code ec;
                    co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
                    // The timer also wakes when Finish cancels it, hence the second look at the
                    // flags before a call is made.
                    if (*done || stop->raised)
                        break;
                    if (*in_flight)
                        continue;
                    *in_flight = true;
                    try {
                        json data = co_await action("input", json::object());
                        if (true_member(data, "cancelled"))
                            stop->raise();
                    } catch (const std::exception&) {
                        stop->raise();
                    }
                    *in_flight = false;
                }
            },
            asio::detached);
        // The destructor runs both when render returns and when render_preview throws. `done` is
        // set before the cancel, so the woken loop sees it and ends.
        struct Finish {
            std::shared_ptr<bool> done;
            std::shared_ptr<asio::steady_timer> timer;
            ~Finish() {
                *done = true;
                timer->cancel();
            }
        } finish{done, timer};
        co_return co_await render_preview(computer, page, taps, stop);
    }
};

} // namespace

// rfind with position 0 tests the prefix only. Either mark is enough here, while
// acceptable_preview_turn wants both and the isolation flag, so a turn with just one mark counts
// as a preview but is refused by run_preview_turn.
bool preview_turn(const json& turn) {
    return true_member(turn, "preview") || text_member(turn, "id").rfind("turn_preview_", 0) == 0;
}

bool acceptable_preview_turn(const json& turn) {
    return true_member(turn, "isolated") && true_member(turn, "preview") &&
           text_member(turn, "id").rfind("turn_preview_", 0) == 0;
}

asio::awaitable<void> run_preview_turn(RunnerContext& ctx, json turn, PreviewComputerSettings computer, PreviewTiming timing) {
    // Built before the turn is checked, as a refusal is also answered through this session's id.
    Session s{ctx, text_member(turn, "id"), computer, timing};
    std::optional<RunResult> generated;
    std::string failure;
    try {
        if (!ctx.settings.previews || !acceptable_preview_turn(turn))
            throw SessionFailure("This bridge does not take this preview turn.");
        const std::string prompt = preview_prompt(text_member(turn, "prompt"));
        co_await s.stage("building");
        generated = co_await run_isolated(ctx, prompt, text_member(turn, "model"), s.id);
        // An empty result is treated as cancellation and ends silently, unlike an unusable page,
        // which is a failure.
        if (!generated)
            throw SessionCancelled{};
        auto page = clean_preview_page(generated->text);
        if (!page)
            throw SessionFailure("Incomplete prototype");
        co_await s.stage("rendering");

        std::vector<json> taps;
        std::int64_t frame = 0;
        // The session's clock starts after the page is written, so the model's time doesn't count.
        const auto session_end = Clock::now() + timing.session;
        for (;;) {
            std::string jpeg = co_await s.render(*page, taps);
            json body{{"frame", frame}, {"image", kv::base64_encode(jpeg)}};
            json sent = co_await s.action("frame", std::move(body));
            if (true_member(sent, "cancelled"))
                throw SessionCancelled{};
            // Frame 0 must be answered with 1. A missing number is an empty optional, which is
            // unequal too and ends the session.
            if (int_member(sent, "frame") != frame + 1)
                throw SessionFailure("Out of date preview");
            frame += 1;
            // Each frame opens a new idle window, cut at the session's end: with the defaults, a
            // frame delivered at 500 s waits until 600 s, not 680 s.
            const auto idle_end = std::min(session_end, Clock::now() + timing.idle);
            bool tapped = false;
            while (!tapped && Clock::now() < idle_end) {
                // The last sleep is shortened to what is left: with 300 ms to go it lasts 300 ms,
                // not 1100 ms.
                co_await s.sleep(std::min<std::chrono::milliseconds>(
                    timing.idle_poll, std::chrono::duration_cast<std::chrono::milliseconds>(idle_end - Clock::now())));
                if (Clock::now() >= idle_end)
                    break;
                json input = co_await s.action("input", json::object());
                if (true_member(input, "cancelled"))
                    throw SessionCancelled{};
                if (int_member(input, "frame") != frame)
                    throw SessionFailure("Out of date preview");
                if (const json* click = member(input, "click"); click && !click->is_null()) {
                    // Checked before adding, so the 24th tap is accepted and the 25th ends the
                    // session with the failure reply.
                    if (taps.size() >= kPreviewTaps)
                        throw SessionFailure("Tap limit reached");
                    taps.push_back(*click);
                    tapped = true;
                }
            }
            if (!tapped)
                break; // idle, or the session's time is up
        }
        json closing{{"reply_text", kPreviewEndedReply}};
        const std::string& cli = generated->cli;
        if (cli == "claude" || cli == "codex") {
            closing["cli"] = cli;
            if (generated->usage)
                closing["usage"] = {{"input_tokens", generated->usage->input_tokens},
                                    {"output_tokens", generated->usage->output_tokens},
                                    {"model", generated->usage->model}};
        }
        co_await s.action("reply", std::move(closing));
        ctx.log.info("[bridge] Preview " + s.id + " ended after " + std::to_string(frame) + " frames");
        co_return;
    } catch (const SessionCancelled&) {
        co_return; // silent
    } catch (const std::exception& e) {
        // co_await isn't allowed in a handler, so the text is kept for the log and the reply goes
        // out below.
        failure = e.what();
    }
    ctx.log.warn("[bridge] Preview " + s.id + " failed: " + failure);
    json failed{{"reply_text", kPreviewFailedReply}, {"failed", true}};
    // `generated` is still empty when the failure came before the generator finished.
    if (generated && (generated->cli == "claude" || generated->cli == "codex"))
        failed["cli"] = generated->cli;
    co_await s.action("reply", std::move(failed));
}

} // namespace kv::bridge
