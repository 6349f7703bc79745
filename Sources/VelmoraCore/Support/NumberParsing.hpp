#pragma once

// Number parsing for settings and environment overrides. It never consults the process locale
// (Qt sets one, and strtod would then read "1,5" and refuse "1.5").

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace velmora::NumberParsing {

/// Surrounding ASCII whitespace removed.
[[nodiscard]] std::string_view trimmed(std::string_view text);

/// Whether white space around a number is trimmed or refuses the text.
enum class Spacing { trimmed, refused };

/// A whole decimal number that fills the text (after trimming, unless `spacing` refuses white
/// space); at most one leading sign, '+' or '-'.
template <typename T>
requires std::is_integral_v<T>
[[nodiscard]] std::optional<T> parseInteger(std::string_view text, Spacing spacing = Spacing::trimmed) {
    if (spacing == Spacing::trimmed)
        text = trimmed(text);
    // from_chars takes a '-' but no '+', so after a '+' it would still take a '-'.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

/// The value of one hexadecimal digit in either case; -1 for any other character.
[[nodiscard]] constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// A finite decimal number that fills the text (after trimming), '.' as the separator.
[[nodiscard]] std::optional<double> parseDouble(std::string_view text);

/// The environment variable's value, or nullopt when unset.
[[nodiscard]] std::optional<std::string> environmentValue(const char* name);

/// Whole seconds from the environment variable `name` when it holds 1 to 300 of them, else
/// `fallback`.
[[nodiscard]] int environmentSeconds(const char* name, int fallback);

}  // namespace velmora::NumberParsing
