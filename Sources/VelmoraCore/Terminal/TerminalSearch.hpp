#pragma once

// Search over a terminal's scrollback and screen with ICU regular expressions (a literal term is
// a pattern with UREGEX_LITERAL). The current match stays on its text while the scrollback moves;
// finding one scrolls the viewport to it.
// Not thread-safe: its emulator's thread owns it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VelmoraCore/Terminal/TerminalLines.hpp"

namespace velmora {

struct TerminalSearchOptions {
    bool caseSensitive = false;
    bool regularExpression = false;
    bool wholeWord = false;
};

struct TerminalSearchSummary {
    std::size_t position = 0;  // of the current match among those counted, from 1; 0: not counted
    std::size_t count = 0;
    bool operator==(const TerminalSearchSummary&) const = default;
};

class TerminalSearch final {
public:
    explicit TerminalSearch(TerminalLines& lines) : lines_(lines) {}
    TerminalSearch(const TerminalSearch&) = delete;
    TerminalSearch& operator=(const TerminalSearch&) = delete;

    // An invalid regular expression finds nothing.
    bool findNext(std::string_view term, TerminalSearchOptions options);
    bool findPrevious(std::string_view term, TerminalSearchOptions options);
    void clear() { currentMatch_.reset(); }
    [[nodiscard]] TerminalSearchSummary summary(std::string_view term, TerminalSearchOptions options,
                                                std::size_t limit) const;
    [[nodiscard]] std::optional<TerminalMatch> currentMatch() const;
    /// Why a regular expression does not compile in this search (ICU syntax), empty when it does,
    /// so that a find bar judges a pattern exactly as the search will.
    [[nodiscard]] static std::optional<std::string> regularExpressionError(std::string_view pattern);

    /// A URL written as text under a point, without the punctuation that closes a sentence.
    [[nodiscard]] std::optional<std::string> urlAt(TerminalPoint point) const;

private:
    struct StableMatch {
        std::uint64_t line = 0;
        int startColumn = 0;
        int endColumn = 0;
    };

    bool find(std::string_view term, TerminalSearchOptions options, bool forward);

    TerminalLines& lines_;
    std::optional<StableMatch> currentMatch_;
};

}  // namespace velmora
