// Fuzzes the bridge's reading of tool output: the line splitter and the frame parser. The first
// byte picks the tool and the size of the pieces the output arrives in; the rest is the output.
// Every line the splitter gives out is (a prefix of) one line of the output, one per line break,
// and the frame parser turns each into an effect of the documented shape.
#include "device/frames.h"

#include <array>
#include <string>

#include "fuzz_check.h"

namespace {

constexpr std::array<const char*, 4> k_tools = {"claude", "codex", "gemini", "pi"};

void check_effect(const kv::bridge::FrameEffect& effect, std::string_view tool) {
    if (effect.event) {
        const auto& status = effect.event->status;
        KV_FUZZ_CHECK(status == "running" || status == "done" || status == "failed");
        if (tool == "codex")
            KV_FUZZ_CHECK(effect.event->name.size() <= 80);
        const std::string shown = kv::bridge::public_tool_name(effect.event->name);
        KV_FUZZ_CHECK(shown == effect.event->name || shown == "tool");
    }
    if (effect.usage) {
        KV_FUZZ_CHECK(effect.usage->input_tokens >= 0 && effect.usage->input_tokens <= 1'000'000'000);
        KV_FUZZ_CHECK(effect.usage->output_tokens >= 0 && effect.usage->output_tokens <= 1'000'000'000);
    }
    if (effect.failure)
        KV_FUZZ_CHECK(!effect.failure->empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view tool = k_tools[data[0] % k_tools.size()];
    const std::size_t piece_size = 1 + (data[0] >> 2) * 4;
    const std::string_view output = kv::fuzz::text_of(data + 1, size - 1);

    kv::bridge::LineSplitter splitter;
    kv::bridge::FrameParser parser{std::string(tool)};
    std::string_view pending = output; // the output lines not yet given out
    const auto take = [&](const std::string& line, bool ended) {
        const auto newline = pending.find('\n');
        KV_FUZZ_CHECK(ended == (newline == std::string_view::npos));
        const std::string_view source = pending.substr(0, newline);
        KV_FUZZ_CHECK(line.size() <= source.size() && source.starts_with(line));
        pending = ended ? std::string_view{} : pending.substr(newline + 1);
        check_effect(parser.handle_line(line), tool);
        if (const auto failure = kv::bridge::codex_failure_message(line))
            KV_FUZZ_CHECK(!failure->empty());
    };
    for (std::size_t at = 0; at < output.size(); at += piece_size)
        for (const auto& line : splitter.feed(output.substr(at, piece_size)))
            take(line, false);
    take(splitter.finish(), true);
    KV_FUZZ_CHECK(pending.empty());
    return 0;
}
