/*
 * Carries a program's output through the framer into libvterm and turns libvterm's callbacks into
 * cells, modes and events. What the framer passes on goes through writeToEmulator, and the Glue
 * functions change screen, scrollback, selection and links while that write is still running.
 * Events meant for the owner are queued by post and handed out by deliverPending at the end of
 * feed and resize. Lines are numbered through the scrollback first and the screen after it, so
 * screen row r is line scrollback_.size() + r, and that number shifts whenever the history grows
 * or shrinks.
 */
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include <vterm.h>

#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

// The default test comes first because libvterm flags a default colour on top of its indexed or
// RGB type; tested later, it would be stored as a fixed colour and no longer follow the view's
// defaults.
std::uint32_t fromVTerm(const VTermColor& color, bool background) {
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&color) : VTERM_COLOR_IS_DEFAULT_FG(&color))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalPackedCell::packColor(TerminalCellColor::makeIndexed(color.indexed.idx));
    return TerminalPackedCell::packColor(
        TerminalCellColor::makeRgb(color.rgb.red, color.rgb.green, color.rgb.blue));
}

// Filled by position: both rows, then both columns. The ends are exclusive, so a single row r is
// written as r, r + 1.
TerminalRect fromVTerm(const VTermRect& rect) {
    return {rect.start_row, rect.end_row, rect.start_col, rect.end_col};
}

}  // namespace

// The C callbacks of libvterm's state layer, forwarded to the emulator they were registered with.
// libvterm parses and keeps the cursor, modes and pen; the cells live in our own screen.
struct TerminalEmulator::Glue {
    // The pointer is the `this` given to libvterm in the constructor. The emulator can be neither
    // copied nor moved, so it stays valid as long as the terminal does.
    static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }

    // libvterm sends encoded keys and answers to queries through this one callback, so inInput_
    // has to be set around user input to tell them apart. The bytes are copied with their length,
    // as they are not a C string.
    static void output(const char* bytes, std::size_t length, void* user) {
        auto& emulator = self(user);
        emulator.post(emulator.inInput_ ? PendingEvent::Kind::typed : PendingEvent::Kind::reply,
                      std::string(bytes, length));
    }

    static int putGlyph(VTermGlyphInfo* info, VTermPos position, void* user) {
        auto& emulator = self(user);
        // Has to come before put: glyphWritten looks at the old cells to find a wide character
        // that is about to be cut in half.
        if (emulator.selection_.isActive()) [[unlikely]]
            emulator.glyphWritten(position.row, position.col, info->width);
        emulator.screen_.put(position.row, position.col, info->chars, info->width, info->protected_cell != 0);
        // The cell just written took the pen's link, so the link table is told that the link now
        // stands on this row.
        if (emulator.hyperlinks_.active() != 0) [[unlikely]]
            emulator.hyperlinks_.touch(emulator.hyperlinks_.active(), position.row, position.row + 1);
        return 1;
    }

    static int scrollRect(VTermRect rect, int downward, int rightward, void* user) {
        auto& emulator = self(user);
        TerminalScreen& screen = emulator.screen_;
        // Runs before the scroll, while the history still has its old size and the row-to-line
        // sums in cellsChanged match the text being moved.
        if (emulator.selection_.isActive()) [[unlikely]]
            emulator.textScrolled(fromVTerm(rect), downward, rightward);
        screen.scroll(
            fromVTerm(rect), downward, rightward,
            [&emulator](std::span<const TerminalPackedCell> line) { emulator.pushScrollback(line); });
        // Lines scrolled off the top keep their place in the whole text; links moved to other
        // lines by a region, inserted or deleted lines or the alternate screen live as long as
        // their new lines.
        const bool keepsLines = downward > 0 && rect.start_row == 0 && !screen.isAlternate();
        if (!emulator.hyperlinks_.empty() && downward != 0 && !keepsLines) {
            // The rows that hold moved text after the scroll. For rows 2 to 10 and downward 3, the
            // text of rows 5 to 9 now stands on rows 2 to 6, so first is 2 and last 7; for
            // downward -3 it is 5 and 10.
            const int first = downward > 0 ? rect.start_row : rect.start_row - downward;
            const int last = downward > 0 ? rect.end_row - downward : rect.end_row;
            for (int r = std::max(first, 0); r < std::min(last, screen.rows()); ++r) {
                // Touches a link once per run of cells, not once per cell: ids 4 4 0 4 give two
                // touches, since the gap resets previous to 0.
                std::uint32_t previous = 0;
                for (const TerminalPackedCell& cell : screen.row(r)) {
                    if (cell.link != 0 && cell.link != previous)
                        emulator.hyperlinks_.touch(cell.link, r, r + 1);
                    previous = cell.link;
                }
            }
        }
        // Nonzero tells libvterm the scroll is done. On 0 it would fall back to separate move and
        // erase calls, and stateCallbacks has no moverect.
        return 1;
    }

    // A selective erase spares the cells that putGlyph marked as protected. The selection is told
    // of the whole rectangle either way.
    static int erase(VTermRect rect, int selective, void* user) {
        auto& emulator = self(user);
        emulator.cellsChanged(fromVTerm(rect));
        emulator.screen_.erase(fromVTerm(rect), selective != 0);
        return 1;
    }

    static int initPen(void* user) {
        // The link, faintness and concealment are ours, not libvterm's pen: they stay.
        auto& emulator = self(user);
        TerminalPackedCell& pen = emulator.screen_.pen;
        const std::uint32_t faint = pen.glyph & TerminalPackedCell::faint;
        const std::uint32_t concealed = pen.foreground & TerminalPackedCell::concealed;
        const std::uint32_t link = pen.link;
        // Wipes every field of the pen, so the three values above must be read before this and put
        // back after it.
        pen = TerminalPackedCell{};
        pen.glyph |= faint;
        pen.foreground |= concealed;
        pen.link = link;
        return 1;
    }

    // Changes one bit and leaves the rest of the word alone; the faint bit, which libvterm knows
    // nothing of, lives in the same word.
    static void setFlag(TerminalPackedCell& pen, std::uint32_t flag, const VTermValue* value) {
        pen.glyph = value->boolean != 0 ? pen.glyph | flag : pen.glyph & ~flag;
    }

    // Changes the pen only; cells already on the screen keep their look, and cells written from
    // now on copy the new one.
    static int setPenAttribute(VTermAttr attribute, VTermValue* value, void* user) {
        TerminalPackedCell& pen = self(user).screen_.pen;
        switch (attribute) {
            case VTERM_ATTR_BOLD:
                setFlag(pen, TerminalPackedCell::bold, value);
                break;
            case VTERM_ATTR_UNDERLINE:
                // Underline is a two-bit number, not a flag. The old value is cleared first, or
                // going from 1 to 2 would give 3, and the clamp keeps a 4 from spilling into the
                // neighbouring bit.
                pen.glyph = (pen.glyph & ~(3u << TerminalPackedCell::underlineShift)) |
                            static_cast<std::uint32_t>(std::clamp(value->number, 0, 3))
                                << TerminalPackedCell::underlineShift;
                break;
            case VTERM_ATTR_ITALIC:
                setFlag(pen, TerminalPackedCell::italic, value);
                break;
            case VTERM_ATTR_BLINK:
                setFlag(pen, TerminalPackedCell::blink, value);
                break;
            case VTERM_ATTR_REVERSE:
                setFlag(pen, TerminalPackedCell::inverse, value);
                break;
            case VTERM_ATTR_STRIKE:
                setFlag(pen, TerminalPackedCell::strike, value);
                break;
            case VTERM_ATTR_FOREGROUND:
                // The concealed bit shares this word with the colour, so it is carried over;
                // without that, a colour change would make hidden text visible.
                pen.foreground =
                    fromVTerm(value->color, false) | (pen.foreground & TerminalPackedCell::concealed);
                break;
            case VTERM_ATTR_BACKGROUND:
                pen.background = fromVTerm(value->color, true);
                break;
            default:
                break;
        }
        return 1;
    }

    static int moveCursor(VTermPos position, VTermPos, int visible, void* user) {
        auto& emulator = self(user);
        emulator.cursor_ = {position.row, position.col};
        emulator.cursorVisible_ = visible != 0;
        return 1;
    }

    static int setTermProp(VTermProp property, VTermValue* value, void* user) {
        auto& emulator = self(user);
        switch (property) {
            case VTERM_PROP_CURSORVISIBLE:
                emulator.cursorVisible_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORBLINK:
                emulator.cursorBlinks_ = value->boolean != 0;
                break;
            case VTERM_PROP_ALTSCREEN:
                // What was selected is no longer shown.
                if (emulator.alternateScreen_ != (value->boolean != 0))
                    emulator.selection_.clear();
                // Updated only after the comparison above, which needs the old value to tell a
                // real switch from a mode set twice.
                emulator.alternateScreen_ = value->boolean != 0;
                emulator.screen_.useAlternate(emulator.alternateScreen_);
                // The offset counts lines of history above the screen being left, so the view goes
                // back to the live output.
                emulator.scrollOffset_ = 0;
                break;
            case VTERM_PROP_TITLE:
                emulator.title_ = value->string != nullptr ? value->string : "";
                // The event takes its own copy: two titles in one chunk arrive as two calls, while
                // title() already gives the last one.
                emulator.post(PendingEvent::Kind::title, emulator.title_);
                break;
            case VTERM_PROP_REVERSE:
                emulator.reverseVideo_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORSHAPE:
                // Shapes other than these two are shown as a block.
                emulator.cursorShape_ =
                    value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? TerminalCursorShape::underline
                    : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? TerminalCursorShape::bar
                                                                       : TerminalCursorShape::block;
                break;
            case VTERM_PROP_MOUSE:
                emulator.mouseMode_ = value->number == VTERM_PROP_MOUSE_CLICK  ? TerminalMouseMode::click
                                      : value->number == VTERM_PROP_MOUSE_DRAG ? TerminalMouseMode::drag
                                      : value->number == VTERM_PROP_MOUSE_MOVE ? TerminalMouseMode::move
                                                                               : TerminalMouseMode::none;
                break;
            default:
                break;
        }
        return 1;
    }

    static int bell(void* user) {
        self(user).post(PendingEvent::Kind::bell, {});
        return 1;
    }

    // A smaller screen first moves its text up into the history, as far as the rows below the
    // cursor are not enough; a taller one takes lines back from the history. `delta` tells libvterm
    // how far the cursor moved with the text.
    static int resize(int rows, int columns, VTermPos* delta, void* user) {
        auto& emulator = self(user);
        TerminalScreen& screen = emulator.screen_;
        const int oldRows = screen.rows();
        // Only the primary screen trades lines with the history; the alternate one is just cut or
        // extended.
        const bool primary = !screen.isAlternate();
        if (primary && rows < oldRows) {
            VTermPos cursor;
            vterm_state_get_cursorpos(vterm_obtain_state(emulator.terminal_.get()), &cursor);
            // Climbs from the bottom over blank rows until it meets text, the cursor or the new
            // height. From 24 to 10 rows with text and cursor down to row 14, it stops at 14:
            // firstBlankRow is 15, five lines move into the history and the cursor lands on row 9,
            // the new last row. With text down to row 3 only, nothing moves.
            int row = oldRows - 1;
            while (row >= rows && screen.isBlankFrom(row, 0) && cursor.row != row)
                --row;
            const int firstBlankRow = row + 1;
            if (firstBlankRow > rows) {
                // Uses scrollRect so that these lines reach the history the same way as ordinary
                // output. It must come before screen.resize, while the rows to be saved still
                // exist.
                scrollRect(VTermRect{0, oldRows, 0, screen.columns()}, firstBlankRow - rows, 0, user);
                delta->row -= firstBlankRow - rows;
            }
        }
        screen.resize(columns, rows);
        if (primary && rows > oldRows) {
            TerminalLine& line = emulator.pushBuffer_;
            // The newest line comes back first and is pushed down by the next older one: with
            // history A B C and two rows more, C is set on row 0, then B above it. The loop ends
            // early when the history runs out.
            for (int added = 0; added < rows - oldRows && emulator.scrollback_.popNewest(line); ++added) {
                screen.scroll(TerminalRect{0, rows, 0, columns}, -1, 0, {});
                screen.setRow(0, line);
                ++delta->row;
            }
            // Lines taken back have left the history, so an offset that reached to its top could
            // now be larger than the history is.
            emulator.scrollOffset_ = std::min(emulator.scrollOffset_, emulator.scrollback_.size());
        }
        return 1;
    }

    // libvterm keeps a line's double width or height only when this says yes.
    static int setLineInfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

    static constexpr VTermStateCallbacks stateCallbacks{
        .putglyph = putGlyph,
        .movecursor = moveCursor,
        .scrollrect = scrollRect,
        .moverect = nullptr,
        .erase = erase,
        .initpen = initPen,
        .setpenattr = setPenAttribute,
        .settermprop = setTermProp,
        .bell = bell,
        .resize = resize,
        .setlineinfo = setLineInfo,
    };
};

// Defined here because the header only declares VTerm. Freeing the terminal frees its state layer
// too, so the pointers from vterm_obtain_state are never freed on their own.
void TerminalEmulator::VTermDeleter::operator()(VTerm* terminal) const {
    vterm_free(terminal);
}

// columns_ and rows_ are declared ahead of screen_, so the screen is built from the clamped sizes:
// a request for 1 by 0 gives 2 by 1 here and in libvterm alike.
TerminalEmulator::TerminalEmulator(int columns, int rows, std::size_t scrollbackLines)
    : columns_(std::max(columns, minimumColumns)),
      rows_(std::max(rows, 1)),
      scrollbackLimit_(scrollbackLines),
      screen_(columns_, rows_) {
    terminal_.reset(vterm_new(rows_, columns_));
    // Without this libvterm would read bytes from 0x80 up as 8-bit characters, and one accented
    // letter would fill several cells.
    vterm_set_utf8(terminal_.get(), 1);
    vterm_output_set_callback(terminal_.get(), &Glue::output, this);
    VTermState* state = vterm_obtain_state(terminal_.get());
    vterm_state_set_callbacks(state, &Glue::stateCallbacks, this);
    // Comes last because the reset reports the initial pen, cursor properties and cleared screen
    // through the callbacks registered above.
    vterm_state_reset(state, 1);
}

TerminalEmulator::~TerminalEmulator() = default;

void TerminalEmulator::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

void TerminalEmulator::feed(std::string_view bytes) {
    feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void TerminalEmulator::feed(std::span<const std::uint8_t> bytes) {
    framer_.feed(bytes, *this);
    // Makes up for a check that resize had to put off, with the first chunk that does not end
    // inside a control sequence.
    if (cursorCheckPending_ && !framer_.isInsideControlSequence()) {
        cursorCheckPending_ = false;
        keepCursorOnScreen();
    }
    // Last, because a callback may call feed or resize again and should find this chunk fully
    // processed.
    deliverPending();
}

// libvterm parses at once: the Glue callbacks have run by the time this returns, so callers can
// read the resulting state on their next line.
void TerminalEmulator::writeToEmulator(std::span<const std::uint8_t> bytes) {
    vterm_input_write(terminal_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TerminalEmulator::passThrough(std::span<const std::uint8_t> bytes) {
    writeToEmulator(bytes);
    // Sequences the framer does not single out can also put the cursor off the screen in libvterm
    // 0.1.4 (it skips stray bytes inside an escape, so "ESC \xad 8" restores a saved cursor).
    if (!framer_.isInsideControlSequence())
        keepCursorOnScreen();
}

void TerminalEmulator::post(PendingEvent::Kind kind, std::string text) {
    // A burst of bells in one chunk rings once.
    if (kind == PendingEvent::Kind::bell && std::any_of(pending_.begin(), pending_.end(), [](const auto& e) {
            return e.kind == PendingEvent::Kind::bell;
        }))
        return;
    // Consecutive bytes of one kind travel together.
    if ((kind == PendingEvent::Kind::typed || kind == PendingEvent::Kind::reply) && !pending_.empty() &&
        pending_.back().kind == kind) {
        // Joins only with the newest event, which keeps the order between kinds: reply, bell,
        // reply stays three events.
        pending_.back().text.append(text);
        return;
    }
    pending_.push_back({kind, std::move(text)});
}

void TerminalEmulator::deliverPending() {
    if (pending_.empty())
        return;
    // Takes the queue away before any handler runs. A handler that feeds again fills and delivers
    // a fresh queue, so this loop's events neither move nor arrive twice; the nested ones arrive
    // before the rest of these.
    const std::vector<PendingEvent> events = std::exchange(pending_, {});
    for (const auto& event : events) {
        using Kind = PendingEvent::Kind;
        const std::function<void(std::string_view)>* handler = nullptr;
        switch (event.kind) {
            case Kind::typed:
                handler = &callbacks_.bytesTyped;
                break;
            case Kind::reply:
                handler = &callbacks_.hostReply;
                break;
            case Kind::directory:
                handler = &callbacks_.currentDirectoryReported;
                break;
            case Kind::clipboard:
                handler = &callbacks_.clipboardCopy;
                break;
            case Kind::title:
                handler = &callbacks_.titleChanged;
                break;
            case Kind::bell:
                if (callbacks_.bell)
                    callbacks_.bell();
                // The bell has no text and was called above; this goes on with the next event, as
                // handler is still null here.
                continue;
        }
        // An event without a registered callback is dropped, not kept for later.
        if (*handler)
            (*handler)(event.text);
    }
}

void TerminalEmulator::resize(int columns, int rows) {
    // Clamped before the comparison, so asking for 1 column on a 2-column terminal counts as no
    // change and keeps the selection.
    columns = std::max(columns, minimumColumns);
    rows = std::max(rows, 1);
    if (columns == columns_ && rows == rows_)
        return;
    selection_.clear();
    // Both are set before vterm_set_size, which calls back into Glue::resize and from there into
    // code that reads columns_ and rows_.
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(terminal_.get(), rows, columns);
    // A move written now would cut a sequence the emulator has half read; then it waits.
    if (framer_.isInsideControlSequence())
        cursorCheckPending_ = true;
    else
        keepCursorOnScreen();
    scrollOffset_ = std::min(scrollOffset_, scrollback_.size());
    deliverPending();
}

void TerminalEmulator::cellsChanged(TerminalRect rect) {
    if (!selection_.isActive())
        return;
    // What reaches the right edge takes the cells kept past it along.
    const int endColumn = rect.endColumn >= columns_ ? std::numeric_limits<int>::max() : rect.endColumn;
    // Turns screen rows into lines of the whole text and clips the rectangle to the screen. Once a
    // row has ended the selection, the remaining rows need no look.
    for (int row = std::max(rect.startRow, 0); row < std::min(rect.endRow, rows_) && selection_.isActive();
         ++row)
        selection_.cellsChanged(scrollback_.size() + static_cast<std::size_t>(row), rect.startColumn,
                                endColumn);
}

void TerminalEmulator::glyphWritten(int row, int column, int width) {
    // libvterm's cursor can be off the screen for a moment, as keepCursorOnScreen explains, and
    // then there are no old cells to read.
    if (row < 0 || row >= screen_.rows())
        return;
    // A character written over half of a wide one blanks its other half too.
    const auto cells = screen_.row(row);
    const int size = static_cast<int>(cells.size());
    int start = column;
    int end = column + width;
    // A cell of width 0 is the right half of a wide character. With one on columns 4 and 5,
    // writing a narrow character on 5 widens the change to start at 4.
    if (start > 0 && start < size && cells[static_cast<std::size_t>(start)].width() == 0)
        --start;
    // The same at the other end: a narrow character written on 4 ends at 5, finds the orphaned
    // right half there and widens the change to end at 6.
    if (end < size && cells[static_cast<std::size_t>(end)].width() == 0)
        ++end;
    cellsChanged({row, row + 1, start, end});
}

void TerminalEmulator::textScrolled(TerminalRect rect, int downward, int rightward) {
    const int height = std::min(rect.endRow, rows_) - std::max(rect.startRow, 0);
    // Whole lines scrolled up off the top of the primary screen go into the history and keep their
    // place in the whole text, and so does a selection on them; the rows below a region that ends
    // above the bottom stay where they are while the lines above them move.
    const bool keepsLines = downward > 0 && rightward == 0 && rect.startRow == 0 && downward < height &&
                            rect.startColumn == 0 && rect.endColumn >= columns_ && !screen_.isAlternate();
    if (keepsLines) {
        cellsChanged({rect.endRow, rows_, 0, columns_});
        return;
    }
    cellsChanged(rect);
}

TerminalPosition TerminalEmulator::cursorPosition() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_.get()), &position);
    return {position.row, position.col};
}

void TerminalEmulator::pushScrollback(std::span<const TerminalPackedCell> line) {
    scrollback_.push(line);
    // A user reading the history keeps seeing the same lines while output continues.
    if (scrollOffset_ > 0)
        ++scrollOffset_;
    // Trimmed after the push, so a full history loses its oldest line for each new one. A user at
    // the very top then sees the text move, as the offset is clamped to the history's size.
    if (scrollback_.size() > scrollbackLimit_)
        dropOldestLines(scrollback_.size() - scrollbackLimit_);
}

void TerminalEmulator::dropOldestLines(std::size_t count) {
    count = std::min(count, scrollback_.size());
    scrollback_.dropOldest(count);
    droppedLines_ += count;
    scrollOffset_ = std::min(scrollOffset_, scrollback_.size());
    hyperlinks_.linesDropped();
}

void TerminalEmulator::eraseScrollback() {
    // Goes through dropOldestLines so that erased lines are counted in droppedLines_ like those
    // that fell off the end.
    dropOldestLines(scrollback_.size());
    scrollOffset_ = 0;
    hyperlinks_.reclaim();
}

void TerminalEmulator::scrollBy(long lines) {
    // Signed on purpose: offset 3 and -10 lines give -7, which clamps to 0, where unsigned
    // arithmetic would wrap to a huge offset.
    const long target = static_cast<long>(scrollOffset_) + lines;
    scrollOffset_ = static_cast<std::size_t>(std::clamp(target, 0L, static_cast<long>(scrollback_.size())));
}

void TerminalEmulator::copyLine(std::size_t line, TerminalLine& out) const {
    // Checked in debug builds only, so callers make sure of the range themselves, as linkAt does.
    assert(line < lineCount());
    if (line < scrollback_.size()) {
        scrollback_.copyLine(line, out);
        return;
    }
    screen_.copyRow(static_cast<int>(line - scrollback_.size()), out);
}

// Accepts any line number: the history and lines past the end count as normal, so libvterm is
// asked only about rows it has.
TerminalLineSize TerminalEmulator::lineSize(std::size_t line) const {
    if (line < scrollback_.size() || line >= lineCount())
        return TerminalLineSize::normal;
    const VTermLineInfo* info = vterm_state_get_lineinfo(vterm_obtain_state(terminal_.get()),
                                                         static_cast<int>(line - scrollback_.size()));
    // Height is looked at first because libvterm marks double-height lines as double width as
    // well.
    switch (info->doubleheight) {
        case 1:
            return TerminalLineSize::doubleHeightTop;
        case 2:
            return TerminalLineSize::doubleHeightBottom;
        default:
            return info->doublewidth != 0 ? TerminalLineSize::doubleWidth : TerminalLineSize::normal;
    }
}

std::string TerminalEmulator::lineText(std::size_t line) const {
    TerminalLine cells;
    copyLine(line, cells);
    std::string text = TerminalText::utf8(cells, 0, static_cast<int>(cells.size()));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Reads the live screen whatever the scroll offset is. Empty rows between text stay as empty
// lines, and a blank screen gives an empty string.
std::string TerminalEmulator::screenText() const {
    std::vector<std::string> lines;
    for (int row = 0; row < rows_; ++row)
        lines.push_back(lineText(scrollback_.size() + static_cast<std::size_t>(row)));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text.push_back('\n');
        text.append(lines[i]);
    }
    return text;
}

void TerminalEmulator::revealLine(std::size_t line) {
    const std::size_t top = viewportTop();
    if (line >= top && line < top + static_cast<std::size_t>(rows_))
        return;
    // Put the line in the middle of the viewport, as far as the history allows.
    const std::size_t half = static_cast<std::size_t>(rows_) / 2;
    const std::size_t newTop = std::min(line > half ? line - half : 0, scrollback_.size());
    scrollOffset_ = scrollback_.size() - newTop;
}

std::optional<TerminalHyperlink> TerminalEmulator::linkAt(TerminalPoint point) const {
    if (point.line >= lineCount())
        return std::nullopt;
    TerminalLine cells;
    copyLine(point.line, cells);
    // Lines from the history can be shorter than the screen, so a valid point may lie past their
    // last cell; the search for a written URL is still tried then.
    if (point.column >= 0 && point.column < static_cast<int>(cells.size())) {
        // A link set by the program wins over a URL in the text. It is returned as a copy, so the
        // result does not depend on the table keeping its entry.
        if (const TerminalHyperlink* link =
                hyperlinks_.find(cells[static_cast<std::size_t>(point.column)].link))
            return *link;
    }
    if (auto url = search_.urlAt(point))
        return TerminalHyperlink{std::move(*url), {}};
    return std::nullopt;
}

}  // namespace velmora
