#pragma once

// What the terminal find bar's counter says after a search. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora::FindBarCounter {

/// Matches counted per update; a term with more shows this many.
inline constexpr std::size_t matchLimit = 2000;

inline constexpr std::string_view noResults = "无结果";
inline constexpr std::string_view invalidPattern = "正则无效";

enum class Tone { secondary, danger };

struct Display {
    std::string text;
    Tone tone = Tone::secondary;
    bool operator==(const Display&) const = default;
};

/// "3/12" (the position at least 1), secondary when the last find call found a match, else
/// danger; "无结果" in danger when nothing was counted.
[[nodiscard]] Display display(const TerminalSearchSummary& summary, bool found);

}  // namespace velmora::FindBarCounter
