#include "device/tool_runner.h"

#include "daemon/event.h"
#include "daemon/turn_stream.h"
#include "device/child_process.h"
#include "device/tool_rules.h"
#include "github_env/github_env.h"
#include "kv/utf16.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace kv::bridge {

namespace asio = boost::asio;
using asio::use_awaitable;

Env shared_environment(const Env& env) {
    static const char* kNames[] = {"PATH",      "HOME",         "USER",       "LOGNAME",      "LANG",
                                   "LC_ALL",    "TZ",           "TMPDIR",     "TMP",          "TEMP",
                                   "SYSTEMROOT", "SystemRoot",  "USERPROFILE", "APPDATA",     "LOCALAPPDATA",
                                   "CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    Env out;
    for (const char* name : kNames)
        if (auto v = env_value(env, name))
            out[name] = *v;
    return out;
}

std::string complete_utf8(std::string& carry, std::string_view piece) {
    std::string text = std::exchange(carry, {});
    text.append(piece);
    // Look back at most three bytes for the lead byte of an unfinished sequence.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        auto b = static_cast<unsigned char>(text[text.size() - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: keep looking for its lead
        std::size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        if (need > back) {
            carry = text.substr(text.size() - back);
            text.resize(text.size() - back);
        }
        break;
    }
    return text;
}

namespace {

std::string trim_text(const std::string& s) { return trim(s); }

// Everything one run owns. Held by shared pointer so callbacks that outlive the run stay valid.
struct Run : std::enable_shared_from_this<Run> {
    Run(asio::any_io_executor ex) : timer(ex), stderr_done(ex) {}
    std::shared_ptr<ChildProcess> child;
    asio::steady_timer timer;
    Event stderr_done;
    std::shared_ptr<TurnControl> control = std::make_shared<TurnControl>();
    std::shared_ptr<CancelWatcher> watcher;
    bool timed_out = false;
    std::optional<std::string> stderr_failure;
};

} // namespace

asio::awaitable<std::optional<RunResult>> run_tool(RunnerContext& ctx, RunRequest req) {
    auto ex = co_await asio::this_coro::executor;
    const Settings& s = ctx.settings;
    const TargetChoice choice = target_tool(req.model, s.cli_mode, s.bridge_model, ctx.usable);
    InvocationRequest ir;
    ir.target = choice.target;
    ir.prompt = req.prompt;
    ir.selected_model = choice.selected_model;
    ir.bridge_model = s.bridge_model;
    ir.bridge_command = s.bridge_command;
    ir.resume_id = req.resume_id;
    ir.streaming = !req.turn_id.empty() && !req.preview;
    ir.isolated = !req.isolated_dir.empty();
    ir.job = req.job;
    ir.job_flags = req.job_flags;
    auto built = build_invocation(ir);
    if (!built.error.empty())
        throw RunError(built.error, false);
    const Invocation& inv = built.invocation;
    const bool streaming = ir.streaming;
    const auto limit = req.limit.value_or(std::chrono::milliseconds(s.turn_timeout_ms));

    std::string routing = "[bridge] Routing turn to local CLI: " + inv.target + " (" + inv.program;
    if (!req.resume_id.empty())
        routing += ", resume=" + req.resume_id.substr(0, 12);
    ctx.log.info(routing + ")");

    // The child's start removes the bridge's own settings from either.
    Env env = ir.isolated ? shared_environment(ctx.daemon_env) : req.env.value_or(ctx.daemon_env);

    auto run = std::make_shared<Run>(ex);
    run->control->turn_id = req.turn_id;
    SpawnRequest spawn{inv.program, inv.args, std::move(env),
                       !req.isolated_dir.empty() ? req.isolated_dir
                       : !req.work_dir.empty()   ? req.work_dir
                                                 : s.cwd};
    try {
        run->child = std::make_shared<ChildProcess>(ex, spawn);
    } catch (const std::exception&) {
        throw RunError(inv.program + " exited with code -1", false);
    }
    ChildProcess& child = *run->child;
    // Once the tool has ended, its output is read for a short while more, not until every process
    // it started lets go of the pipes.
    ChildProcess::watch_exit(run->child, ctx.output_drain);

    run->timer.expires_after(limit);
    run->timer.async_wait([weak = std::weak_ptr<Run>(run)](boost::system::error_code ec) {
        // A tool that already ended is only being drained, which is bounded on its own.
        if (auto r = weak.lock(); r && !ec && !r->child->exited_now()) {
            r->timed_out = true;
            r->child->signal(SIGKILL);
        }
    });
    run->control->on_stop.push_back([weak = std::weak_ptr<Run>(run)] {
        if (auto r = weak.lock()) {
            r->child->signal(SIGTERM);
            // Reading stops now, even if the tool neither exits nor prints again.
            boost::system::error_code ec;
            r->child->out().cancel(ec);
        }
    });
    int shutdown_hook = 0;
    if (ctx.shutdown) {
        if (ctx.shutdown->stopping())
            run->control->stop();
        shutdown_hook = ctx.shutdown->add([weak = std::weak_ptr<TurnControl>(run->control)] {
            if (auto c = weak.lock())
                c->stop();
        });
    }
    if (!req.turn_id.empty()) {
        run->watcher = std::make_shared<CancelWatcher>(ctx.api, run->control, std::chrono::milliseconds(s.poll_ms),
                                                       ctx.log);
        run->watcher->start(ex);
    }

    // The prompt goes in from its own task, so a tool that writes before it reads cannot stall.
    asio::co_spawn(
        ex,
        [run, input = inv.input]() -> asio::awaitable<void> {
            boost::system::error_code ec;
            co_await asio::async_write(run->child->in(), asio::buffer(input), asio::redirect_error(use_awaitable, ec));
            run->child->in().close(ec);
        },
        asio::detached);
    const bool codex = inv.program == "codex" || inv.target == "codex";
    asio::co_spawn(
        ex,
        [run, codex]() -> asio::awaitable<void> {
            char buffer[8192];
            // codex's failures are matched line by line, each line bounded.
            LineSplitter lines(kMaxErrorLine);
            auto match = [&](const std::string& line) {
                if (!run->stderr_failure)
                    run->stderr_failure = codex_failure_message(line);
            };
            for (;;) {
                boost::system::error_code ec;
                std::size_t n = co_await run->child->read_output(run->child->err(), asio::buffer(buffer), ec);
                if (n > 0 && codex && !run->stderr_failure)
                    for (const auto& line : lines.feed(std::string_view(buffer, n)))
                        match(line);
                if (ec)
                    break;
            }
            if (codex)
                match(lines.finish());
            run->stderr_done.notify();
        },
        asio::detached);

    TurnStreamWriter writer(ctx.api, run->control);
    FrameParser parser(inv.target);
    LineSplitter lines;
    std::string answer, fallback, session_id, utf8_carry;
    std::size_t answer_units = 0;
    std::optional<Usage> usage;
    std::optional<std::string> frame_failure;
    std::optional<RunError> failure;

    auto write_text = [&](std::string text) -> asio::awaitable<void> {
        if (text.empty())
            co_return;
        text = kv::utf8_sanitize(text);
        answer += text;
        answer_units += kv::utf16_length(text);
        if (answer_units > kMaxAnswerUnits)
            throw RunError("Reply too long", true);
        if (req.on_text)
            req.on_text(text);
        if (streaming)
            co_await writer.write(std::move(text));
    };
    auto handle_frame = [&](std::string line) -> asio::awaitable<void> {
        FrameEffect fx = parser.handle_line(line);
        if (fx.failure && !frame_failure)
            frame_failure = fx.failure;
        if (fx.session_id)
            session_id = *fx.session_id;
        if (fx.fallback)
            fallback = *fx.fallback;
        if (fx.event && streaming && !run->control->cancelled)
            co_await writer.event(*fx.event);
        if (fx.complete_message) {
            if (req.preview && inv.target == "codex")
                fallback = *fx.complete_message;
            else
                co_await write_text(*fx.complete_message);
        }
        if (fx.text)
            co_await write_text(*fx.text);
        if (fx.usage) {
            Usage u = *fx.usage;
            if (u.model.empty())
                u.model = model_explicit_for(inv.target, choice.selected_model) ? choice.selected_model : "unknown";
            u.model = usage_model_label(u.model);
            usage = u;
        }
    };

    try {
        char buffer[16384];
        for (;;) {
            boost::system::error_code ec;
            std::size_t n = co_await child.read_output(child.out(), asio::buffer(buffer), ec);
            if (run->control->cancelled)
                break;
            if (n > 0) {
                if (ctx.on_output)
                    ctx.on_output();
                std::string text = complete_utf8(utf8_carry, std::string_view(buffer, n));
                if (inv.structured) {
                    for (auto& line : lines.feed(text)) {
                        co_await handle_frame(line);
                        if (run->control->cancelled)
                            break;
                    }
                } else {
                    co_await write_text(std::move(text));
                }
            }
            if (ec || run->control->cancelled)
                break;
        }
        if (!run->control->cancelled) {
            if (inv.structured) {
                std::string last = lines.finish() + utf8_carry;
                co_await handle_frame(last);
            } else {
                co_await write_text(utf8_carry);
            }
        }
    } catch (const RunError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = RunError(e.what(), !answer.empty());
    }

    int status = -1;
    bool exited = false;
    if (run->control->cancelled || failure) {
        if (failure && !run->control->cancelled)
            child.signal(SIGTERM);
        if (auto code = co_await child.wait_for(ctx.cancel_grace)) {
            status = *code;
            exited = true;
        }
    } else {
        status = co_await child.wait();
        exited = true;
    }
    // Clean-up in every case: timer, stop hooks, watcher, and anything still running.
    run->timer.cancel();
    run->control->on_stop.clear();
    if (ctx.shutdown)
        ctx.shutdown->remove(shutdown_hook);
    if (run->watcher)
        run->watcher->stop();
    child.signal(SIGKILL);
    if (!exited)
        status = co_await child.wait();
    co_await run->stderr_done.wait(); // bounded: the tool has ended, so its output drains
    child.close_pipes();              // a prompt still being written to a held pipe ends too

    if (run->control->cancelled && ctx.shutdown && ctx.shutdown->stopping())
        throw RunError(kStoppedMidTurn, !answer.empty()); // not cancelled by anyone: say so in the chat
    if (run->control->cancelled)
        co_return std::nullopt;
    if (failure)
        throw *failure;
    if (run->timed_out)
        throw RunError(inv.program + " timed out after " + std::to_string(limit.count()) + "ms", !answer.empty());
    std::optional<std::string> kept = frame_failure ? frame_failure : run->stderr_failure;
    if (status != 0 || (kept && answer.empty() && fallback.empty()))
        throw RunError(kept.value_or(inv.program + " exited with code " + std::to_string(status)), !answer.empty());

    RunResult result;
    result.text = trim_text(answer.empty() ? fallback : answer);
    if (result.text.empty())
        result.text = "(no output)";
    result.usage = usage;
    result.cli = inv.target;
    result.session_id = session_id.empty() ? req.resume_id : session_id;
    co_return result;
}

asio::awaitable<std::optional<RunResult>> run_isolated(RunnerContext& ctx, std::string prompt, std::string model,
                                                       std::string turn_id) {
    std::string root = env_value(ctx.daemon_env, "TMPDIR").value_or("");
    if (root.empty())
        root = "/tmp";
    std::string folder = root + "/kestrelvane-shared-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw RunError("Could not create a folder for shared work.", false);
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove{folder};
    RunRequest req;
    req.prompt = std::move(prompt);
    req.model = std::move(model);
    req.turn_id = std::move(turn_id);
    req.preview = req.turn_id.rfind("turn_preview_", 0) == 0; // a preview's page is never streamed
    req.isolated_dir = folder;
    co_return co_await run_tool(ctx, std::move(req));
}

} // namespace kv::bridge
