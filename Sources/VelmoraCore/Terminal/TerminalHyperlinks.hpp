#pragma once

// The targets of OSC 8 links, by id, with the stable lines their cells were written on: once the
// last of them has left the scrollback, nothing shows a link any more and it is reclaimed. A
// program can define links faster than their text scrolls away; past the budget the oldest links
// are forgotten (their text stays, unlinked). A longer target is not taken as a link.
// Not thread-safe: its emulator's thread owns it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "VelmoraCore/Terminal/TerminalLines.hpp"

namespace velmora {

struct TerminalHyperlink {
    std::string uri;
    std::string parameters;
};

class TerminalHyperlinks final {
public:
    static constexpr std::size_t budgetBytes = std::size_t{4} << 20;
    static constexpr std::size_t targetMaxBytes = std::size_t{8} << 10;

    explicit TerminalHyperlinks(const TerminalLines& lines) : lines_(lines) {}
    TerminalHyperlinks(const TerminalHyperlinks&) = delete;
    TerminalHyperlinks& operator=(const TerminalHyperlinks&) = delete;

    /// The target of a link id; null once the link was reclaimed (its text has gone).
    [[nodiscard]] const TerminalHyperlink* find(std::uint32_t id) const;
    /// What the kept targets cost, never more than `budgetBytes`.
    [[nodiscard]] std::size_t bytes() const { return bytes_; }
    [[nodiscard]] bool empty() const { return links_.empty(); }
    /// The link the cells written now take; 0: none.
    [[nodiscard]] std::uint32_t active() const { return active_; }

    /// An OSC 8 argument, "params;uri": starts a link, or ends it when the uri is empty.
    void handle(std::string_view argument);
    /// Cells of link `id` were written on the screen's rows [startRow, endRow).
    void touch(std::uint32_t id, int startRow, int endRow);
    /// Forgets the links whose text has left the scrollback (all of them when `screenGone`: a full
    /// reset cleared the screen, so links written only there go too).
    void reclaim(bool screenGone = false);
    /// After old lines left the scrollback. Amortised: a sweep over the links at most once per as
    /// many dropped lines as there are links.
    void linesDropped();
    /// A full reset: no link is active, and links written only on the cleared screen go.
    void reset();

private:
    struct StoredHyperlink {
        TerminalHyperlink link;
        std::uint64_t firstLine = UINT64_MAX;
        std::uint64_t lastLine = 0;
    };

    // Ids stay below the top bit.
    static constexpr std::uint32_t idLimit = 1u << 31;

    void add(std::string_view uri, std::string_view parameters);
    void remove(std::map<std::uint32_t, StoredHyperlink>::iterator link);
    [[nodiscard]] std::uint64_t screenTop() const {
        return lines_.stableLine(lines_.lineCount() - static_cast<std::size_t>(lines_.rows()));
    }

    const TerminalLines& lines_;
    std::map<std::uint32_t, StoredHyperlink> links_;  // by id, oldest first
    std::size_t bytes_ = 0;
    std::uint32_t lastId_ = 0;
    std::uint64_t sweptAt_ = 0;  // dropped lines at the last reclaim
    std::uint32_t active_ = 0;
};

}  // namespace velmora
