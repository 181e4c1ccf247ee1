/*
 * Parses semantic versions, writes them back as text and puts them in a total order. parse_version
 * cuts off build metadata, then the pre-release, and then reads three numbers; input that breaks
 * the grammar gives nullopt. Unlike the precedence in the Semantic Versioning standard, the order
 * here also counts build metadata, as the last criterion.
 */
#include "kv/updates/semver.h"

#include <charconv>

namespace kv::updates {
namespace {

// Empty input is not a number, which keeps parse_number from accepting "1..2".
bool is_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool is_identifier(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// "0" is accepted and "01" is not. A value above 18446744073709551615 makes from_chars report an
// error, so it is refused instead of wrapping round.
std::optional<std::uint64_t> parse_number(std::string_view s)
{
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Empty identifiers fail, so "", "a..b" and "a." are all refused. Only pre-release lists set the
// flag: "01" is an error there but valid in build metadata.
std::optional<std::vector<std::string>> split_identifiers(std::string_view s, bool numeric_without_zeros)
{
    std::vector<std::string> parts;
    for (;;) {
        auto dot = s.find('.');
        auto part = s.substr(0, dot);
        if (!is_identifier(part))
            return std::nullopt;
        if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            return parts;
        s.remove_prefix(dot + 1);
    }
}

// Numeric identifiers compare by value (then by length, which only differs for leading zeros in
// build metadata) and rank below alphanumeric ones; others compare as ASCII text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b)
{
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        auto trimmed = [](const std::string& s) {
            std::string_view v = s;
            while (v.size() > 1 && v[0] == '0')
                v.remove_prefix(1);
            return v;
        };
        // With zeros trimmed, the longer number is the larger one and equal lengths compare as
        // text, so values of any length work without overflow. "007" ranks below "10" because 1
        // digit is less than 2.
        auto ta = trimmed(a);
        auto tb = trimmed(b);
        if (auto c = ta.size() <=> tb.size(); c != 0)
            return c;
        if (auto c = ta.compare(tb) <=> 0; c != 0)
            return c;
        // The values are equal here; "01" ranks above "1", so that different texts do not compare
        // as equal.
        return a.size() <=> b.size();
    }
    if (a_num != b_num)
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// The first difference decides. If one list is a prefix of the other, the shorter ranks lower:
// "alpha" comes before "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = compare_identifier(a[i], b[i]); c != 0)
            return c;
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += '.';
        out += p;
    }
    return out;
}

} // namespace

// For a parsed version this gives back the parsed text exactly, since numbers with leading zeros
// were refused and identifiers are stored unchanged.
std::string Version::text() const
{
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        out += "-" + join(pre);
    if (!build.empty())
        out += "+" + join(build);
    return out;
}

// Numbers come first, then pre-release, then build metadata: 1.0.0-rc.1 < 1.0.0 < 1.0.0+1.
std::strong_ordering operator<=>(const Version& a, const Version& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A version without pre-release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre, b.pre); c != 0)
        return c;
    // No build metadata ranks below any.
    return compare_lists(a.build, b.build);
}

std::optional<Version> parse_version(std::string_view text)
{
    Version v;
    // The plus is looked for before the dash because build metadata may itself contain a dash, as
    // in "1.0.0+a-b".
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = split_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first dash separates the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = split_identifiers(text.substr(dash + 1), true);
        if (!pre)
            return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto n = parse_number(text.substr(0, dot));
        if (!n)
            return std::nullopt;
        *fields[i] = *n;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return v;
}

// Removes every leading lowercase "v", so "vv1.0.0" also becomes "1.0.0"; an uppercase "V" stays.
std::string_view strip_v(std::string_view text)
{
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return text;
}

} // namespace kv::updates
