// Each row is searched on its own: libvterm 0.1.4 does not tell which rows continue a wrapped line.

#include "VelmoraCore/Terminal/TerminalSearch.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

// A row as UTF-16 for ICU, with the column of each code unit (and the end column after the last).
struct SearchableLine {
    icu::UnicodeString text;
    std::vector<int> columns;
};

// Walks the cells left to right and keeps text and columns in step, so a match in UTF-16 units can
// be mapped back to cells. For "a", a two-column character and blanks, text ends up with two units
// and columns is {0, 1, 3}.
SearchableLine searchable(const TerminalLine& cells) {
    SearchableLine line;
    std::vector<int> ends;  // end column of each unit's cell
    for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
        const TerminalCell& cell = cells[static_cast<std::size_t>(column)];
        // The right half of a wide character adds no unit; its column is covered by the width of
        // the cell before it.
        if (cell.width == 0)
            continue;
        // A blank cell becomes a space so that words on either side stay apart. The combining
        // character follows its base and shares its column.
        for (const char32_t character : {cell.character == 0 ? U' ' : cell.character, cell.combining}) {
            if (character == 0)
                continue;
            const int before = line.text.length();
            line.text.append(static_cast<UChar32>(character));
            const auto units = static_cast<std::size_t>(line.text.length() - before);
            // A character beyond U+FFFF takes two UTF-16 units. Both get the same column, which
            // keeps one entry per unit.
            line.columns.insert(line.columns.end(), units, column);
            ends.insert(ends.end(), units, column + std::max<int>(cell.width, 1));
        }
    }
    // Trailing blanks are not text the program wrote.
    int length = line.text.length();
    while (length > 0 && line.text.charAt(length - 1) == u' ')
        --length;
    line.text.truncate(length);
    line.columns.resize(static_cast<std::size_t>(length));
    // The extra entry lets a match that reaches the end of the text find its end column. It comes
    // from ends because the last character may be two columns wide; a blank row gets 0.
    line.columns.push_back(length > 0 ? ends[static_cast<std::size_t>(length - 1)] : 0);
    return line;
}

// Narrower than TerminalText::isWordCharacter: '-', '/' and '.' are boundaries here, so "log" is a
// whole word in "log-2" but not in "log2".
bool isWordUnit(UChar32 character) {
    return character == '_' || u_isalnum(character);
}

// Leaves the reason for a failure in status, which regularExpressionError() reports; the overload
// below drops it.
std::unique_ptr<icu::RegexPattern> compile(std::string_view term, const TerminalSearchOptions& options,
                                           UErrorCode& status) {
    std::uint32_t flags = options.regularExpression ? 0 : UREGEX_LITERAL;
    if (!options.caseSensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(term.data(), static_cast<std::int32_t>(term.size()))),
        flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return pattern;
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view term, const TerminalSearchOptions& options) {
    // An empty term yields no pattern, so LineSearcher becomes invalid and the search finds
    // nothing.
    if (term.empty())
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    return compile(term, options, status);
}

// Finds matches row by row with one matcher.
class LineSearcher {
public:
    // An empty or malformed term leaves matcher_ null. Callers learn of it through valid(), since
    // a constructor has no result to return.
    LineSearcher(const TerminalLines& lines, std::string_view term, const TerminalSearchOptions& options)
        : lines_(lines), pattern_(compile(term, options)), wholeWord_(options.wholeWord) {
        if (pattern_) {
            UErrorCode status = U_ZERO_ERROR;
            matcher_.reset(pattern_->matcher(status));
            if (U_FAILURE(status))
                matcher_.reset();
        }
    }

    [[nodiscard]] bool valid() const { return matcher_ != nullptr; }

    // Needs valid() to be true, as matcher_ is used unchecked. Matches come back from left to
    // right, an order find() and summary() rely on.
    std::vector<TerminalMatch> matches(std::size_t line) {
        std::vector<TerminalMatch> found;
        lines_.copyLine(line, cells_);
        const SearchableLine text = searchable(cells_);
        // The matcher refers to this string without copying it, so the string has to stay alive
        // and unchanged until the loop ends.
        matcher_->reset(text.text);
        UErrorCode status = U_ZERO_ERROR;
        // A matching error ends the loop, and the matches found up to then are still returned.
        while (matcher_->find(status) && U_SUCCESS(status)) {
            const std::int32_t start = matcher_->start(status);
            const std::int32_t end = matcher_->end(status);
            // A pattern such as "x*" also matches the empty string, which covers no cell to show.
            // ICU moves on by itself after an empty match, so skipping it cannot loop forever.
            if (U_FAILURE(status) || start == end)
                continue;
            if (wholeWord_ && !isWholeWord(text.text, start, end))
                continue;
            // A match ends where the cell of its last unit ends.
            found.push_back({line, text.columns[static_cast<std::size_t>(start)],
                             end < text.text.length() ? text.columns[static_cast<std::size_t>(end)]
                                                      : text.columns.back()});
        }
        return found;
    }

private:
    // Looks just at the characters touching the match, not at the match itself. The start and end
    // of the row count as boundaries.
    static bool isWholeWord(const icu::UnicodeString& text, std::int32_t start, std::int32_t end) {
        if (start > 0 && isWordUnit(text.char32At(text.getChar32Start(start - 1))))
            return false;
        return end >= text.length() || !isWordUnit(text.char32At(end));
    }

    const TerminalLines& lines_;
    // Declared before matcher_ so that it is destroyed after it: an ICU matcher uses its pattern
    // for as long as it lives.
    std::unique_ptr<icu::RegexPattern> pattern_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    bool wholeWord_;
    TerminalLine cells_;
};

}  // namespace

std::optional<std::string> TerminalSearch::regularExpressionError(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    // Calls the overload with status directly, because the error code is the result wanted here;
    // the compiled pattern is discarded at once.
    compile(pattern, {.caseSensitive = true, .regularExpression = true}, status);
    if (U_SUCCESS(status))
        return std::nullopt;
    return std::string(u_errorName(status));
}

bool TerminalSearch::findNext(std::string_view term, TerminalSearchOptions options) {
    return find(term, options, true);
}

bool TerminalSearch::findPrevious(std::string_view term, TerminalSearchOptions options) {
    return find(term, options, false);
}

std::optional<TerminalMatch> TerminalSearch::currentMatch() const {
    if (!currentMatch_)
        return std::nullopt;
    // The match is stored by stable line number, so its present index is looked up on each call. A
    // line that no longer has an index means there is no current match.
    const auto line = lines_.lineIndex(currentMatch_->line);
    if (!line)
        return std::nullopt;
    return TerminalMatch{*line, currentMatch_->startColumn, currentMatch_->endColumn};
}

// Starts at the current match, or at the edge of the viewport, and visits the lines in one
// direction until one yields a match. Success stores the match and scrolls to it; failure clears
// the current match.
bool TerminalSearch::find(std::string_view term, TerminalSearchOptions options, bool forward) {
    LineSearcher searcher(lines_, term, options);
    const auto current = currentMatch();
    if (!searcher.valid()) {
        currentMatch_.reset();
        return false;
    }
    const std::size_t total = lines_.lineCount();
    // Without a current match the search starts from what the user sees: the top of the viewport
    // going down, or its bottom going up.
    const std::size_t startLine =
        current   ? current->line
        : forward ? lines_.viewportTop()
                  : std::min(lines_.viewportTop() + static_cast<std::size_t>(lines_.rows()) - 1, total - 1);
    // On the start line a match has to lie strictly beyond this column. With the current match at
    // column 4, going down accepts column 5 onwards; -1 and INT_MAX let any column pass.
    const int pivot = current ? current->startColumn : forward ? -1 : INT_MAX;
    // One round over every line, coming back to the start line for matches on its other side.
    for (std::size_t step = 0; step <= total; ++step) {
        const std::size_t line =
            forward ? (startLine + step) % total : (startLine + total - step % total) % total;
        const auto matches = searcher.matches(line);
        std::optional<TerminalMatch> chosen;
        if (forward) {
            for (const auto& match : matches) {
                if (step > 0 || match.startColumn > pivot) {
                    chosen = match;
                    break;
                }
            }
        } else {
            // Going up, the rightmost match that qualifies is the nearest one, so the row is read
            // from its end.
            for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
                if (step > 0 || it->startColumn < pivot) {
                    chosen = *it;
                    break;
                }
            }
        }
        if (chosen) {
            // Saved with a stable line number, since an index would point at other text once old
            // lines leave the scrollback.
            currentMatch_ =
                StableMatch{lines_.stableLine(chosen->line), chosen->startColumn, chosen->endColumn};
            lines_.revealLine(chosen->line);
            return true;
        }
    }
    currentMatch_.reset();
    return false;
}

// Counts from the first line and stops at limit, which bounds the work on a long scrollback. If
// the current match is the 130th and limit is 100, count is 100 and position stays 0.
TerminalSearchSummary TerminalSearch::summary(std::string_view term, TerminalSearchOptions options,
                                              std::size_t limit) const {
    LineSearcher searcher(lines_, term, options);
    TerminalSearchSummary summary;
    if (!searcher.valid())
        return summary;
    const auto current = currentMatch();
    for (std::size_t line = 0; line < lines_.lineCount() && summary.count < limit; ++line) {
        for (const auto& match : searcher.matches(line)) {
            ++summary.count;
            // Compares line and columns, so a current match left by another term gets a position
            // only if this term matches the same cells.
            if (current && match == *current)
                summary.position = summary.count;
            if (summary.count == limit)
                break;
        }
    }
    return summary;
}

std::optional<std::string> TerminalSearch::urlAt(TerminalPoint point) const {
    if (point.line >= lines_.lineCount())
        return std::nullopt;
    // A scheme, "://" and everything up to a blank or a quote; a mail link has no "//", and its
    // scheme is the only one without it that may be opened.
    static constexpr std::string_view urlPattern =
        R"((?:[A-Za-z][A-Za-z0-9+.\-]*://|(?i:mailto):)[^\s<>"'`]+)";
    // Case-sensitive because the pattern spells out both cases itself where they matter.
    LineSearcher searcher(lines_, urlPattern, {.caseSensitive = true, .regularExpression = true});
    for (const auto& match : searcher.matches(point.line)) {
        // Tested against the whole match, before closing punctuation is cut, so a point on the
        // final "." still yields the URL.
        if (point.column >= match.startColumn && point.column < match.endColumn) {
            TerminalLine cells;
            lines_.copyLine(point.line, cells);
            std::string text = TerminalText::utf8(cells, match.startColumn, match.endColumn);
            // Closing punctuation after a URL in prose is rarely part of it.
            while (!text.empty() && std::string_view(".,;:!?)]}").find(text.back()) != std::string_view::npos)
                text.pop_back();
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace velmora
