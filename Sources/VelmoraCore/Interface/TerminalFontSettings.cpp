/*
 * Prepares font families and sizes for the terminal's settings and words the result of saving
 * them. Unusable input falls back quietly: a family that is not installed becomes none, and text
 * that is no number keeps the current size. No range is applied to sizes here.
 */
#include "VelmoraCore/Interface/TerminalFontSettings.hpp"

#include <algorithm>
#include <cmath>

#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora::TerminalFontSettings {

std::vector<std::string> sortedFamilies(std::vector<std::string> families) {
    std::vector<std::string> unique;
    unique.reserve(families.size());
    for (auto& family : families) {
        if (!family.empty() && std::find(unique.begin(), unique.end(), family) == unique.end())
            unique.push_back(std::move(family));
    }
    // The sort is stable, so different spellings that compare equal keep their incoming order.
    std::stable_sort(unique.begin(), unique.end(), [](const std::string& a, const std::string& b) {
        return UnicodeText::compareNames(a, b) < 0;
    });
    return unique;
}

TerminalAppearancePreferences normalized(const TerminalAppearancePreferences& preferences,
                                         const std::vector<std::string>& installedFamilies) {
    std::optional<std::string> family = preferences.fontFamily;
    if (family &&
        std::find(installedFamilies.begin(), installedFamilies.end(), *family) == installedFamilies.end())
        family.reset();
    return {std::move(family), preferences.fontSize};
}

double sizeFromText(std::string_view text, double current) {
    // Only blanks and tabs are ignored around the number: a line break is not part of a size.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return current;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // The trim leaves line breaks in place, so one at either end or inside is caught here and the
    // current size stays.
    if (text.find_first_of("\r\n\v\f") != std::string_view::npos)
        return current;
    return NumberParsing::parseDouble(text).value_or(current);
}

std::string sizeText(double size) {
    // Halves round away from zero: 12.5 shows as 13.
    return std::to_string(static_cast<long long>(std::llround(size)));
}

std::string saveFailureText(const TerminalPreferenceStoreError& error) {
    return "保存失败，重启后会丢失：" + error.description();
}

bool isFailureStatus(std::string_view text) {
    // Matches the word that saveFailureText puts in its message, so rewording that text must keep
    // "失败".
    return text.find("失败") != std::string_view::npos;
}

}  // namespace velmora::TerminalFontSettings
