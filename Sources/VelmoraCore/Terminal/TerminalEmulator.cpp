#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include <vterm.h>

#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

// libvterm marks the right half of a wide character with this value.
constexpr std::uint32_t wideContinuation = 0xffffffff;

TerminalCellColor fromVTerm(const VTermColor& color, bool background) {
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&color) : VTERM_COLOR_IS_DEFAULT_FG(&color))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalCellColor::makeIndexed(color.indexed.idx);
    return TerminalCellColor::makeRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

VTermColor toVTerm(const TerminalCellColor& color, const VTermColor& defaultColor, std::uint8_t defaultFlag) {
    VTermColor result = defaultColor;
    switch (color.kind) {
        case TerminalCellColor::Kind::defaultColor:
            result.type = static_cast<std::uint8_t>(result.type | defaultFlag);
            break;
        case TerminalCellColor::Kind::indexed:
            vterm_color_indexed(&result, color.index);
            break;
        case TerminalCellColor::Kind::rgb:
            vterm_color_rgb(&result, color.red, color.green, color.blue);
            break;
    }
    return result;
}

// libvterm leaves the right half of a wide character with the pen it had before; the character's
// own background, underline and link cover both halves.
void coverRightHalves(TerminalLine& line) {
    for (std::size_t column = 1; column < line.size(); ++column) {
        if (line[column].width != 0 || line[column - 1].width != 2)
            continue;
        TerminalCell half = line[column - 1];
        half.character = 0;
        half.combining = 0;
        half.width = 0;
        line[column] = half;
    }
}

TerminalCell fromVTerm(const VTermScreenCell& cell) {
    TerminalCell result;
    if (cell.chars[0] == wideContinuation) {
        result.width = 0;
    } else {
        result.character = cell.chars[0];
        result.combining = cell.chars[0] != 0 ? cell.chars[1] : 0;
        result.width = static_cast<std::uint8_t>(std::clamp<int>(cell.width, 1, 2));
    }
    result.bold = cell.attrs.bold != 0;
    result.underline = static_cast<std::uint8_t>(cell.attrs.underline);
    result.italic = cell.attrs.italic != 0;
    result.blink = cell.attrs.blink != 0;
    result.inverse = cell.attrs.reverse != 0;
    result.strike = cell.attrs.strike != 0;
    result.foreground = fromVTerm(cell.fg, false);
    result.background = fromVTerm(cell.bg, true);
    return result;
}

}  // namespace

// The C callbacks of libvterm, forwarded to the emulator they were registered with.
struct TerminalEmulator::Glue {
    static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }

    static void output(const char* bytes, std::size_t length, void* user) {
        auto& emulator = self(user);
        emulator.post(emulator.inInput_ ? PendingEvent::Kind::typed : PendingEvent::Kind::reply,
                      std::string(bytes, length));
    }

    static int damage(VTermRect rect, void* user) {
        self(user).markCells(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }

    static int moveRect(VTermRect destination, VTermRect source, void* user) {
        auto& emulator = self(user);
        auto& links = emulator.screenMarks_;
        if (links.empty())
            return 1;
        const int columns = emulator.columns_;
        const int height = source.end_row - source.start_row;
        const int width = source.end_col - source.start_col;
        std::vector<std::uint32_t> moved(static_cast<std::size_t>(height * width));
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                moved[static_cast<std::size_t>(r * width + c)] =
                    links[static_cast<std::size_t>((source.start_row + r) * columns + source.start_col + c)];
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                links[static_cast<std::size_t>((destination.start_row + r) * columns + destination.start_col +
                                               c)] = moved[static_cast<std::size_t>(r * width + c)];
        // Links moved to other lines (inserted or deleted lines, a scroll region) live as long as
        // their new lines.
        if (!emulator.hyperlinks_.empty() && destination.start_row != source.start_row) {
            for (int r = 0; r < height; ++r) {
                std::uint32_t last = 0;
                for (int c = 0; c < width; ++c) {
                    const std::uint32_t id = moved[static_cast<std::size_t>(r * width + c)] & ~faintMark;
                    if (id != 0 && id != last)
                        emulator.touchHyperlink(id, destination.start_row + r, destination.start_row + r + 1);
                    last = id;
                }
            }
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
                emulator.alternateScreen_ = value->boolean != 0;
                // The other buffer's cells carry none of these links.
                emulator.screenMarks_.clear();
                emulator.scrollOffset_ = 0;
                break;
            case VTERM_PROP_TITLE:
                emulator.title_ = value->string != nullptr ? value->string : "";
                emulator.post(PendingEvent::Kind::title, emulator.title_);
                break;
            case VTERM_PROP_REVERSE:
                emulator.reverseVideo_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORSHAPE:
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

    static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
        auto& emulator = self(user);
        // Most lines end in blanks; converting only up to the last used cell halves the cost of
        // scrolling output.
        int used = columns;
        while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg) &&
               cells[used - 1].attrs.reverse == 0 &&
               (emulator.screenMarks_.empty() || used > emulator.columns_ ||
                emulator.screenMarks_[static_cast<std::size_t>(used - 1)] == 0))
            --used;
        TerminalLine& line = emulator.pushBuffer_;
        line.resize(static_cast<std::size_t>(used));
        for (int c = 0; c < used; ++c)
            line[static_cast<std::size_t>(c)] = emulator.withMark(fromVTerm(cells[c]), 0, c);
        coverRightHalves(line);
        emulator.pushScrollback(line);
        return 1;
    }

    static int popLine(int columns, VTermScreenCell* cells, void* user) {
        auto& emulator = self(user);
        TerminalLine& line = emulator.pushBuffer_;
        if (!emulator.scrollback_.popNewest(line))
            return 0;
        emulator.scrollOffset_ = std::min(emulator.scrollOffset_, emulator.scrollback_.size());
        VTermColor defaultForeground;
        VTermColor defaultBackground;
        vterm_state_get_default_colors(vterm_obtain_state(emulator.terminal_.get()), &defaultForeground,
                                       &defaultBackground);
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell& cell = cells[c];
            cell = VTermScreenCell{};
            const TerminalCell source = static_cast<std::size_t>(c) < line.size()
                                            ? line[static_cast<std::size_t>(c)]
                                            : TerminalCell{};
            cell.chars[0] = source.width == 0 ? wideContinuation : source.character;
            cell.chars[1] = source.width == 0 ? 0 : source.combining;
            cell.width = static_cast<char>(source.width == 2 ? 2 : 1);
            cell.attrs.bold = source.bold ? 1 : 0;
            cell.attrs.underline = source.underline & 3u;
            cell.attrs.italic = source.italic ? 1 : 0;
            cell.attrs.blink = source.blink ? 1 : 0;
            cell.attrs.reverse = source.inverse ? 1 : 0;
            cell.attrs.strike = source.strike ? 1 : 0;
            cell.fg = toVTerm(source.foreground, defaultForeground, VTERM_COLOR_DEFAULT_FG);
            cell.bg = toVTerm(source.background, defaultBackground, VTERM_COLOR_DEFAULT_BG);
        }
        return 1;
    }

    static constexpr VTermScreenCallbacks screenCallbacks{
        .damage = damage,
        .moverect = moveRect,
        .movecursor = moveCursor,
        .settermprop = setTermProp,
        .bell = bell,
        .resize = nullptr,
        .sb_pushline = pushLine,
        .sb_popline = popLine,
    };
};

void TerminalEmulator::VTermDeleter::operator()(VTerm* terminal) const {
    vterm_free(terminal);
}

TerminalEmulator::TerminalEmulator(int columns, int rows, std::size_t scrollbackLines)
    : columns_(std::max(columns, minimumColumns)),
      rows_(std::max(rows, 1)),
      scrollbackLimit_(scrollbackLines) {
    terminal_.reset(vterm_new(rows_, columns_));
    vterm_set_utf8(terminal_.get(), 1);
    vterm_output_set_callback(terminal_.get(), &Glue::output, this);
    screen_ = vterm_obtain_screen(terminal_.get());
    vterm_screen_set_callbacks(screen_, &Glue::screenCallbacks, this);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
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
    if (cursorCheckPending_ && !framer_.isInsideControlSequence()) {
        cursorCheckPending_ = false;
        keepCursorOnScreen();
    }
    deliverPending();
}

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
        pending_.back().text.append(text);
        return;
    }
    pending_.push_back({kind, std::move(text)});
}

void TerminalEmulator::deliverPending() {
    if (pending_.empty())
        return;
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
                continue;
        }
        if (*handler)
            (*handler)(event.text);
    }
}

void TerminalEmulator::resize(int columns, int rows) {
    columns = std::max(columns, minimumColumns);
    rows = std::max(rows, 1);
    if (columns == columns_ && rows == rows_)
        return;
    screenMarks_.clear();
    clearSelection();
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(terminal_.get(), rows, columns);
    vterm_screen_flush_damage(screen_);
    // A move written now would cut a sequence the emulator has half read; then it waits.
    if (framer_.isInsideControlSequence())
        cursorCheckPending_ = true;
    else
        keepCursorOnScreen();
    scrollOffset_ = std::min(scrollOffset_, scrollback_.size());
    deliverPending();
}

TerminalPosition TerminalEmulator::cursorPosition() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_.get()), &position);
    return {position.row, position.col};
}

void TerminalEmulator::pushScrollback(const TerminalLine& line) {
    scrollback_.push(line);
    // A user reading the history keeps seeing the same lines while output continues.
    if (scrollOffset_ > 0)
        ++scrollOffset_;
    if (scrollback_.size() > scrollbackLimit_)
        dropOldestLines(scrollback_.size() - scrollbackLimit_);
}

void TerminalEmulator::dropOldestLines(std::size_t count) {
    count = std::min(count, scrollback_.size());
    scrollback_.dropOldest(count);
    droppedLines_ += count;
    scrollOffset_ = std::min(scrollOffset_, scrollback_.size());
    // Amortised: a sweep over the links at most once per as many dropped lines as there are links.
    if (!hyperlinks_.empty() &&
        droppedLines_ - linksSweptAt_ >= std::max<std::size_t>(hyperlinks_.size(), 256))
        reclaimHyperlinks();
}

void TerminalEmulator::eraseScrollback() {
    dropOldestLines(scrollback_.size());
    scrollOffset_ = 0;
    reclaimHyperlinks();
}

void TerminalEmulator::scrollBy(long lines) {
    const long target = static_cast<long>(scrollOffset_) + lines;
    scrollOffset_ = static_cast<std::size_t>(std::clamp(target, 0L, static_cast<long>(scrollback_.size())));
}

TerminalCell TerminalEmulator::screenCell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return withMark(fromVTerm(cell), row, column);
}

void TerminalEmulator::copyLine(std::size_t line, TerminalLine& out) const {
    assert(line < lineCount());
    if (line < scrollback_.size()) {
        scrollback_.copyLine(line, out);
        return;
    }
    const int row = static_cast<int>(line - scrollback_.size());
    out.resize(static_cast<std::size_t>(columns_));
    for (int column = 0; column < columns_; ++column)
        out[static_cast<std::size_t>(column)] = screenCell(row, column);
    coverRightHalves(out);
}

std::string TerminalEmulator::lineText(std::size_t line) const {
    TerminalLine cells;
    copyLine(line, cells);
    std::string text = TerminalText::utf8(cells, 0, static_cast<int>(cells.size()));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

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

std::optional<std::size_t> TerminalEmulator::lineIndex(std::uint64_t stableLine) const {
    if (stableLine < droppedLines_)
        return std::nullopt;
    const std::uint64_t index = stableLine - droppedLines_;
    if (index >= lineCount())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

TerminalEmulator::StablePoint TerminalEmulator::stable(TerminalPoint point) const {
    return {droppedLines_ + point.line, point.column};
}

}  // namespace velmora
