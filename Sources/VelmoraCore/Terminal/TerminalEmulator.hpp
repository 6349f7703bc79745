#pragma once

// The display-free terminal: libvterm for escape sequences, cursor and modes, our framer in front of
// it, and our own screen cells, scrollback, viewport and key encoding; its link targets, selection
// and search are parts of their own over its lines. Bytes go in; cells, typed bytes and host
// replies come out. A view only paints what it reads here and forwards input.
//
// Not thread-safe: one thread (the GUI thread in the app) owns it. Callbacks run on that thread,
// after the operation that caused them has finished, so a callback may feed or resize again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Terminal/TerminalCell.hpp"
#include "VelmoraCore/Terminal/TerminalFramer.hpp"
#include "VelmoraCore/Terminal/TerminalHyperlinks.hpp"
#include "VelmoraCore/Terminal/TerminalLines.hpp"
#include "VelmoraCore/Terminal/TerminalModes.hpp"
#include "VelmoraCore/Terminal/TerminalScreen.hpp"
#include "VelmoraCore/Terminal/TerminalScrollback.hpp"
#include "VelmoraCore/Terminal/TerminalSearch.hpp"
#include "VelmoraCore/Terminal/TerminalSelection.hpp"

struct VTerm;

namespace velmora {

/// A place on the screen (row 0 at the top).
struct TerminalPosition {
    int row = 0;
    int column = 0;
    bool operator==(const TerminalPosition&) const = default;
};

enum class TerminalCursorShape { block, underline, bar };
/// How a line is drawn: DECDWL doubles its width, DECDHL its width and height, the top half on
/// one line and the bottom half on the next. Its cells hold half as many columns.
enum class TerminalLineSize { normal, doubleWidth, doubleHeightTop, doubleHeightBottom };
enum class TerminalMouseMode { none, click, drag, move };

struct TerminalModifiers {
    bool shift = false;
    bool alt = false;
    bool control = false;
};

enum class TerminalKey {
    enter,
    tab,
    backspace,
    escape,
    up,
    down,
    left,
    right,
    insert,
    deleteForward,
    home,
    end,
    pageUp,
    pageDown,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};

class TerminalEmulator final : private TerminalFramer::Sink, private TerminalLines {
public:
    struct Callbacks {
        std::function<void(std::string_view)> bytesTyped;  // keys, paste, mouse and focus reports
        std::function<void(std::string_view)> hostReply;   // answers to the program's queries
        std::function<void()> bell;
        std::function<void(std::string_view)> currentDirectoryReported;  // OSC 7 text, as sent
        std::function<void(std::string_view)> clipboardCopy;             // OSC 52, decoded
        std::function<void(std::string_view)> titleChanged;
    };

    static constexpr int minimumColumns = 2;

    // What a terminal user expects to scroll back through.
    static constexpr std::size_t defaultScrollbackLines = 10'000;

    TerminalEmulator(int columns, int rows, std::size_t scrollbackLines = defaultScrollbackLines);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    void setCallbacks(Callbacks callbacks);

    /// A colour in 16-bit components.
    struct ReportedColor {
        std::uint16_t red = 0;
        std::uint16_t green = 0;
        std::uint16_t blue = 0;
    };
    /// The colours the view draws default text and background with. A program that asks for them
    /// (OSC 10 and 11; vim picks its light or dark colours by the answer) gets them; before they
    /// are set such questions go unanswered.
    void setDefaultColors(ReportedColor foreground, ReportedColor background);

    /// Output of the program, one chunk per call, split anywhere; empty chunks are allowed.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes);

    /// At least 2 columns (libvterm 0.1.4 writes a wide character past the end of a one-column
    /// screen's buffer) and 1 row.
    void resize(int columns, int rows);
    [[nodiscard]] int columns() const override { return columns_; }
    [[nodiscard]] int rows() const override { return rows_; }

    [[nodiscard]] TerminalPosition cursorPosition() const;
    [[nodiscard]] bool cursorVisible() const { return cursorVisible_; }
    [[nodiscard]] bool cursorBlinks() const { return cursorBlinks_; }
    [[nodiscard]] TerminalCursorShape cursorShape() const { return cursorShape_; }
    [[nodiscard]] bool isAlternateScreen() const { return alternateScreen_; }
    [[nodiscard]] bool isReverseVideo() const { return reverseVideo_; }
    [[nodiscard]] TerminalMouseMode mouseMode() const { return mouseMode_; }
    /// Bracketed paste (mode 2004) as the program set it, and how often it switched it on: bash
    /// and zsh switch it on each time they are back at their prompt, reading a new line.
    [[nodiscard]] bool bracketedPaste() const { return bracketedPaste_; }
    [[nodiscard]] std::uint64_t bracketedPasteSwitchOns() const { return bracketedPasteSwitchOns_; }
    [[nodiscard]] const std::string& title() const { return title_; }

    // Lines: the scrollback, oldest first, then the screen's rows.
    [[nodiscard]] std::size_t scrollbackCount() const { return scrollback_.size(); }
    [[nodiscard]] std::size_t lineCount() const override {
        return scrollback_.size() + static_cast<std::size_t>(rows_);
    }
    /// The cells of a line; screen lines have one cell per column, scrollback lines may be shorter.
    /// Both may be longer: cells past the right edge of a screen since narrowed are kept.
    void copyLine(std::size_t line, TerminalLine& out) const override;
    /// Screen lines may be double width or height; the scrollback keeps only their text.
    [[nodiscard]] TerminalLineSize lineSize(std::size_t line) const;
    /// A line as UTF-8, trailing blanks removed.
    [[nodiscard]] std::string lineText(std::size_t line) const;
    /// The screen's rows as text joined by "\n", trailing blanks and empty last rows removed.
    [[nodiscard]] std::string screenText() const;
    /// The targets of the OSC 8 link ids in the cells.
    [[nodiscard]] const TerminalHyperlinks& hyperlinks() const { return hyperlinks_; }
    /// What the scrollback's lines hold.
    [[nodiscard]] std::size_t scrollbackBytes() const { return scrollback_.byteSize(); }
    /// The link under a point: an OSC 8 hyperlink, else a URL written in the text.
    [[nodiscard]] std::optional<TerminalHyperlink> linkAt(TerminalPoint point) const;
    void eraseScrollback() override;

    // Viewport: how far the user has scrolled back; 0 follows the output.
    [[nodiscard]] std::size_t scrollOffset() const { return scrollOffset_; }
    [[nodiscard]] std::size_t viewportTop() const override { return scrollback_.size() - scrollOffset_; }
    /// Positive scrolls back into the history; clamped to what there is.
    void scrollBy(long lines);
    void scrollToBottom() { scrollOffset_ = 0; }

    // Input from the user; the resulting bytes go to `bytesTyped`.
    void keyPress(TerminalKey key, TerminalModifiers modifiers = {});
    void typeCharacter(char32_t character, TerminalModifiers modifiers = {});
    void typeText(std::string_view utf8);
    /// Types a paste: `pasteBytes(pasteText(utf8), bracketedPaste())`.
    void paste(std::string_view utf8);
    /// What a paste of `utf8` types: line ends as Return, ESC left out (a pasted "ESC [201~" would
    /// end a bracketed paste early and let the rest run as typed commands).
    [[nodiscard]] static std::string pasteText(std::string_view utf8);
    /// The bytes of a paste's `text`, inside bracketed-paste marks when the program asked for them.
    [[nodiscard]] static std::string pasteBytes(std::string_view text, bool bracketed);
    void mouseMove(TerminalPosition position, TerminalModifiers modifiers = {});
    /// Buttons 1 to 3, 4 and 5 for the wheel.
    void mouseButton(int button, bool pressed, TerminalPosition position, TerminalModifiers modifiers = {});
    void focusChanged(bool focused);

    // Over the scrollback and the screen; a resize clears the selection.
    [[nodiscard]] TerminalSelection& selection() { return selection_; }
    [[nodiscard]] const TerminalSelection& selection() const { return selection_; }
    [[nodiscard]] TerminalSearch& search() { return search_; }
    [[nodiscard]] const TerminalSearch& search() const { return search_; }

private:
    struct Glue;
    friend struct Glue;
    struct VTermDeleter {
        void operator()(VTerm* terminal) const;
    };
    struct PendingEvent {
        enum class Kind { typed, reply, bell, directory, clipboard, title } kind;
        std::string text;
    };

    // TerminalFramer::Sink
    void passThrough(std::span<const std::uint8_t> bytes) override;
    void operatingSystemCommand(std::string_view payload) override;
    void deviceControlString(std::span<const std::uint8_t> sequence) override;
    void selectGraphicRendition(std::string_view parameters) override;
    void cursorRestored() override;
    void cursorSaved() override;
    void characterSetDesignated(int set, std::uint8_t final) override;
    void controlSequence(std::string_view parameters, std::uint8_t final) override;
    void terminalReset() override;
    void setModes(std::string_view parameters, std::uint8_t final);
    void setPrivateMode(int mode, bool on);
    void afterModeChange();
    [[nodiscard]] std::optional<int> privateModeState(int mode) const;
    void correctModeReport(int mode);
    void afterLinesEdited();
    void scrollSideways(std::string_view count, bool toLeft);
    [[nodiscard]] bool insideMargins(TerminalPosition position) const {
        return modes_.insideMargins(position.row, position.column, columns_, rows_);
    }
    void enterAlternateScreenAsItIs();
    void clearAlternateScreen();
    void restoreCharacterSets();
    void correctPositionReport(bool decPrivate);
    void clearForColumnMode();
    void keepCursorOnScreen();

    void writeToEmulator(std::span<const std::uint8_t> bytes);
    void writeToEmulator(std::string_view bytes) {
        writeToEmulator({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    void reportDefaultColor(std::string_view command);
    void handleClipboard(std::string_view payload);
    void post(PendingEvent::Kind kind, std::string text);
    void deliverPending();
    void emitInput(std::string_view bytes);

    // TerminalLines
    [[nodiscard]] std::uint64_t droppedLines() const override { return droppedLines_; }
    void revealLine(std::size_t line) override;

    // The text under screen cells changes: a selection over them ends.
    void cellsChanged(TerminalRect rect);
    void glyphWritten(int row, int column, int width);
    void textScrolled(TerminalRect rect, int downward, int rightward);

    void pushScrollback(std::span<const TerminalPackedCell> line);
    void dropOldestLines(std::size_t count);

    int columns_;
    int rows_;
    std::size_t scrollbackLimit_;
    std::unique_ptr<VTerm, VTermDeleter> terminal_;
    TerminalScreen screen_;
    TerminalFramer framer_;
    Callbacks callbacks_;
    std::optional<ReportedColor> defaultForeground_;
    std::optional<ReportedColor> defaultBackground_;
    std::vector<PendingEvent> pending_;
    bool inInput_ = false;             // emulator output now is typed input, not a reply
    bool cursorCheckPending_ = false;  // a resize came in the middle of a control sequence

    TerminalScrollback scrollback_;
    TerminalLine pushBuffer_;  // reused for every line taken back from the scrollback
    std::uint64_t droppedLines_ = 0;
    std::size_t scrollOffset_ = 0;

    TerminalModes modes_;

    // What DECSC saved: the place, the pen as an SGR sequence and the character sets. Each screen
    // keeps its own, as in xterm; libvterm 0.1.4 has one for both, which holds the current
    // screen's: the other screen's goes into it at every switch.
    struct SavedCursor {
        TerminalPosition position;
        std::string pen = "\x1b[m";
        std::array<std::uint8_t, 4> characterSets{'B', 'B', 'B', 'B'};
    };
    [[nodiscard]] SavedCursor currentCursor() const;
    [[nodiscard]] std::string penSequence() const;
    [[nodiscard]] std::string moveSequence(TerminalPosition position) const;
    void followScreenSwitch();
    std::array<SavedCursor, 2> savedCursors_;  // primary, alternate
    bool savedCursorIsAlternate_ = false;      // whose saved cursor libvterm holds

    TerminalPosition cursor_;
    bool cursorVisible_ = true;
    bool cursorBlinks_ = true;
    TerminalCursorShape cursorShape_ = TerminalCursorShape::block;
    bool alternateScreen_ = false;
    bool reverseVideo_ = false;
    TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
    bool x10Mouse_ = false;  // mode 9: libvterm reports clicks, we pass on presses only
    bool bracketedPaste_ = false;
    std::uint64_t bracketedPasteSwitchOns_ = 0;
    std::string title_;

    // OSC 8 links (by id) and faint text, which libvterm's pen does not carry: every cell written
    // while they are on takes them, as both also live in the screen's pen, which every written
    // cell copies.
    TerminalHyperlinks hyperlinks_{*this};
    bool faint_ = false;
    void setFaint(bool faint) {
        faint_ = faint;
        screen_.pen.glyph = faint ? screen_.pen.glyph | TerminalPackedCell::faint
                                  : screen_.pen.glyph & ~TerminalPackedCell::faint;
    }
    // Concealed text (SGR 8), which libvterm 0.1.4 ignores, lives only in the pen.
    void setConcealed(bool concealed) {
        screen_.pen.foreground = concealed ? screen_.pen.foreground | TerminalPackedCell::concealed
                                           : screen_.pen.foreground & ~TerminalPackedCell::concealed;
    }

    TerminalSelection selection_{*this};
    TerminalSearch search_{*this};
};

}  // namespace velmora
