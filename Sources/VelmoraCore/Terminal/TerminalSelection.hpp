#pragma once

// Selection by character, word or line over a terminal's lines, kept on its text while the
// scrollback moves. It covers the cells it covered when the user made it, and ends when the text
// under any of them changes, so that a copy never returns text the user did not select.
// Not thread-safe: its emulator's thread owns it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "VelmoraCore/Terminal/TerminalLines.hpp"

namespace velmora {

enum class TerminalSelectionGranularity { character, word, line };

class TerminalSelection final {
public:
    explicit TerminalSelection(const TerminalLines& lines) : lines_(lines) {}
    TerminalSelection(const TerminalSelection&) = delete;
    TerminalSelection& operator=(const TerminalSelection&) = delete;

    void start(TerminalPoint point, TerminalSelectionGranularity granularity);
    void extend(TerminalPoint point);
    void selectAll();
    void clear() { selection_.reset(); }
    /// Whether a selection is under way, even one that covers no cell yet (a click without a drag).
    [[nodiscard]] bool isActive() const { return selection_.has_value(); }
    /// The text under cells [startColumn, endColumn) of a line changed (written, erased, moved):
    /// a selection covering any of them ends.
    void cellsChanged(std::size_t line, int startColumn, int endColumn);
    /// From the first selected cell to the end of the last: [first, last).
    [[nodiscard]] std::optional<std::pair<TerminalPoint, TerminalPoint>> range() const;
    [[nodiscard]] bool isSelected(std::size_t line, int column) const;
    [[nodiscard]] std::string text() const;

private:
    // A point that stays on its text while old lines leave the scrollback.
    struct StablePoint {
        std::uint64_t line = 0;
        int column = 0;
        auto operator<=>(const StablePoint&) const = default;
    };
    struct Selection {
        StablePoint anchor;
        TerminalSelectionGranularity granularity = TerminalSelectionGranularity::character;
        // The cells covered, [first, second), fixed when the user made the selection.
        std::optional<std::pair<StablePoint, StablePoint>> cells;
    };

    [[nodiscard]] StablePoint stable(TerminalPoint point) const {
        return {lines_.stableLine(point.line), point.column};
    }
    [[nodiscard]] TerminalMatch wordAround(TerminalPoint point) const;
    [[nodiscard]] std::optional<std::pair<StablePoint, StablePoint>> cellsBetween(
        TerminalPoint anchor, TerminalPoint extent, TerminalSelectionGranularity granularity) const;

    const TerminalLines& lines_;
    std::optional<Selection> selection_;
};

}  // namespace velmora
