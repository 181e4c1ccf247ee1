#pragma once
// Streamed text split into log lines: a line goes out at each newline, and a line that grows to
// kPartialLine units goes out in pieces, cut between characters, so nothing waits unbounded.
#include "workspace/process_runner.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv::bridge::ws {

class TextLines {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit TextLines(Sink sink, std::size_t max_units = kPartialLine)
        : m_sink(std::move(sink)), m_max(max_units) {}

    // `piece` is whole UTF-8 characters (a streamed answer's pieces are).
    void feed(std::string_view piece);
    // The unfinished last line, once the text has ended.
    void finish();

private:
    void emit();

    Sink m_sink;
    std::size_t m_max;
    std::string m_line;
    std::size_t m_units = 0;
};

} // namespace kv::bridge::ws
