/*
 * Collects bytes into a pending line and passes it to the sink at a newline or when the next
 * character would exceed the unit limit. finish() must follow the last feed, or an unterminated
 * line is not sent.
 */
#include "workspace/text_lines.h"

namespace kv::bridge::ws {

void TextLines::feed(std::string_view piece) {
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            if (!m_line.empty() && m_line.back() == '\r')
                m_line.pop_back();
            emit();
            continue;
        }
        if ((byte & 0xC0) != 0x80) {
            // A character starts here: one UTF-16 unit, two past the basic plane.
            const std::size_t units = byte >= 0xF0 ? 2 : 1;
            // An empty line is not sent even if one character alone exceeds the limit.
            if (m_units + units > m_max && !m_line.empty())
                emit();
            m_units += units;
        }
        m_line.push_back(c);
    }
}

void TextLines::finish() {
    if (!m_line.empty() && m_line.back() == '\r')
        m_line.pop_back();
    if (!m_line.empty())
        emit();
}

void TextLines::emit() {
    std::string line;
    line.swap(m_line);
    m_units = 0;
    if (m_sink)
        m_sink(line);
}

} // namespace kv::bridge::ws
