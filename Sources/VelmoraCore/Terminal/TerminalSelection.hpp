#pragma once

// Selection by character, word or line over a terminal's lines, kept on its text while the
// scrollback moves.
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
    /// From the first selected cell to the end of the last: [first, last).
    [[nodiscard]] std::optional<std::pair<TerminalPoint, TerminalPoint>> range() const;
    [[nodiscard]] bool isSelected(std::size_t line, int column) const;
    [[nodiscard]] std::string text() const;

private:
    // A point that stays on its text while old lines leave the scrollback.
    struct StablePoint {
        std::uint64_t line = 0;
        int column = 0;
        bool operator==(const StablePoint&) const = default;
    };
    struct Selection {
        StablePoint anchor;
        StablePoint extent;
        TerminalSelectionGranularity granularity = TerminalSelectionGranularity::character;
    };

    [[nodiscard]] StablePoint stable(TerminalPoint point) const {
        return {lines_.stableLine(point.line), point.column};
    }
    [[nodiscard]] TerminalMatch wordAround(TerminalPoint point) const;

    const TerminalLines& lines_;
    std::optional<Selection> selection_;
};

}  // namespace velmora
