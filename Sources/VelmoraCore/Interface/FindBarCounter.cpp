/*
 * Turns a search summary into counter text and tone; a zero count wins over `found`, and position
 * 0 of 12 reads "1/12".
 */
#include "VelmoraCore/Interface/FindBarCounter.hpp"

#include <algorithm>

namespace velmora::FindBarCounter {

Display display(const TerminalSearchSummary& summary, bool found) {
    if (summary.count == 0)
        return {std::string(noResults), Tone::danger};
    const std::size_t position = std::max<std::size_t>(summary.position, 1);
    return {std::to_string(position) + "/" + std::to_string(summary.count),
            found ? Tone::secondary : Tone::danger};
}

}  // namespace velmora::FindBarCounter
