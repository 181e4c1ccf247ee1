#include "device/text_scan.h"

namespace kv::bridge {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_local_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '-'; }

// The words after the first, from `at`: white space is skipped whole (a word never begins with
// it), so there is nothing to try again.
bool rest_matches(std::string_view text, std::size_t at, const std::vector<PhraseWord>& words) {
    for (std::size_t w = 1; w < words.size(); ++w) {
        std::size_t spaces = 0;
        while (at < text.size() && is_space(text[at]))
            ++at, ++spaces;
        if (spaces < words[w].min_space_before)
            return false;
        bool found = false;
        for (auto alt : words[w].alternatives)
            if (text.substr(at, alt.size()) == alt) {
                at += alt.size();
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

bool has_phrase(std::string_view text, const std::vector<PhraseWord>& words) {
    if (words.empty())
        return true;
    for (auto first : words.front().alternatives) {
        if (first.empty())
            continue;
        for (auto pos = text.find(first); pos != std::string_view::npos; pos = text.find(first, pos + 1))
            if (rest_matches(text, pos + first.size(), words))
                return true;
    }
    return false;
}

std::optional<std::string> first_email(std::string_view text) {
    std::size_t run_start = 0; // start of the run of local-part characters that ends here
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '@') {
            if (!is_local_char(text[i]))
                run_start = i + 1;
            continue;
        }
        const std::size_t local = run_start;
        run_start = i + 1;
        if (local == i)
            continue;
        std::size_t end = i + 1;
        while (end < text.size() && is_domain_char(text[end]))
            ++end;
        // The last "." with at least one character before it (after the "@") and two letters after.
        for (std::size_t dot = end; dot-- > i + 2;) {
            if (text[dot] != '.')
                continue;
            std::size_t letters = dot + 1;
            while (letters < end && is_alpha(text[letters]))
                ++letters;
            if (letters - dot - 1 >= 2)
                return std::string(text.substr(local, letters - local));
        }
    }
    return std::nullopt;
}

bool is_cgnat_ipv4(std::string_view text) {
    if (text.substr(0, 4) != "100.")
        return false;
    std::size_t at = 4;
    for (int group = 0; group < 3; ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        std::size_t digits = 0;
        while (at < text.size() && is_digit(text[at]) && digits < 4)
            ++at, ++digits;
        if (digits < 1 || digits > 3)
            return false;
    }
    return at == text.size();
}

} // namespace kv::bridge
