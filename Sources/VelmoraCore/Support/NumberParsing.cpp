/*
 * Turns text from settings and the environment into numbers, answering nullopt or a fallback
 * instead of throwing on bad input. Trimming comes first, and a number must then use up all the
 * text that is left.
 */
#include "VelmoraCore/Support/NumberParsing.hpp"

#include <cmath>

namespace velmora::NumberParsing {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::optional<double> parseDouble(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so "1.5x" is caught by the end check.
    // It also accepts "inf" and "nan", which isfinite refuses.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

int environmentSeconds(const char* name, int fallback) {
    constexpr int kLongestSeconds = 300;
    const std::optional<std::string> configured = environmentValue(name);
    const std::optional<int> seconds = configured ? parseInteger<int>(*configured) : std::nullopt;
    // Unset, unreadable and out-of-range values all end in the fallback: "0", "301" and "abc" do,
    // "300" does not.
    return seconds && *seconds >= 1 && *seconds <= kLongestSeconds ? *seconds : fallback;
}

}  // namespace velmora::NumberParsing
