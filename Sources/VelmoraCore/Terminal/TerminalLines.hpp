#pragma once

// The text a terminal's parts (link targets, selection, search) read: the scrollback, oldest
// first, then the screen's rows, and the viewport a found match is brought into. Lines are counted from the
// oldest kept one, so a part that must stay on its text while old lines leave the scrollback
// keeps stable line numbers instead (`stableLine`, `lineIndex`).
// Not thread-safe: its emulator's thread owns it and the parts that read it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "VelmoraCore/Terminal/TerminalCell.hpp"

namespace velmora {

/// A place in the whole text: line 0 is the oldest scrollback line, the screen follows it.
struct TerminalPoint {
    std::size_t line = 0;
    int column = 0;
    auto operator<=>(const TerminalPoint&) const = default;
};

/// A stretch of one line: columns [startColumn, endColumn).
struct TerminalMatch {
    std::size_t line = 0;
    int startColumn = 0;
    int endColumn = 0;
    bool operator==(const TerminalMatch&) const = default;
};

class TerminalLines {
public:
    [[nodiscard]] virtual int columns() const = 0;
    [[nodiscard]] virtual int rows() const = 0;
    [[nodiscard]] virtual std::size_t lineCount() const = 0;
    /// The cells of a line; screen lines have one cell per column, scrollback lines may be shorter.
    virtual void copyLine(std::size_t line, TerminalLine& out) const = 0;
    /// How many lines have left the top of the scrollback since the start.
    [[nodiscard]] virtual std::uint64_t droppedLines() const = 0;
    [[nodiscard]] virtual std::size_t viewportTop() const = 0;
    /// Scrolls the viewport so that the line shows, when it does not already.
    virtual void revealLine(std::size_t line) = 0;

    [[nodiscard]] std::uint64_t stableLine(std::size_t line) const { return droppedLines() + line; }
    /// Where a stable line is now; none once it has left the scrollback.
    [[nodiscard]] std::optional<std::size_t> lineIndex(std::uint64_t stableLine) const {
        if (stableLine < droppedLines())
            return std::nullopt;
        const std::uint64_t index = stableLine - droppedLines();
        if (index >= lineCount())
            return std::nullopt;
        return static_cast<std::size_t>(index);
    }

protected:
    TerminalLines() = default;
    TerminalLines(const TerminalLines&) = default;
    TerminalLines& operator=(const TerminalLines&) = default;
    ~TerminalLines() = default;
};

}  // namespace velmora
