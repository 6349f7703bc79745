// DEC modes and sequences that libvterm 0.1.4 gets wrong or leaves out: the alternate screen of
// mode 47 and a saved cursor per screen, character sets saved with the cursor, cursor position
// reports in origin mode, column mode, terminal parameters, the cursor after IL and DL, and SL/SR.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <vterm.h>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {

namespace {

// The numbers of a parameter string ("5;20", ";3"); an empty field is -1.
std::vector<int> numbersOf(std::string_view parameters) {
    std::vector<int> numbers;
    std::size_t start = 0;
    while (start <= parameters.size()) {
        auto end = parameters.find(';', start);
        if (end == std::string_view::npos)
            end = parameters.size();
        int value = end == start ? -1 : 0;
        for (std::size_t i = start; i < end; ++i)
            value = std::min(value * 10 + (parameters[i] - '0'), 100'000);
        numbers.push_back(value);
        start = end + 1;
    }
    return numbers;
}

bool isNumeric(std::string_view parameters) {
    return parameters.find_first_not_of("0123456789;") == std::string_view::npos;
}

}  // namespace

void TerminalEmulator::controlSequence(std::string_view parameters, std::uint8_t final) {
    switch (final) {
        case 'h':
        case 'l':
            if (isNumeric(parameters.substr(parameters.starts_with('?') ? 1 : 0)))
                setModes(parameters, final);
            else if (parameters.starts_with('?'))
                afterModeChange();  // too many modes to tell which: one may have switched screens
            break;
        case 'L':
        case 'M':
            if (isNumeric(parameters))
                afterLinesEdited();
            break;
        case '@':
        case 'A':
            // SL and SR; the framer hands these over only with their space.
            if (parameters.ends_with(' ') && isNumeric(parameters.substr(0, parameters.size() - 1)))
                scrollSideways(parameters.substr(0, parameters.size() - 1), final == '@');
            break;
        case 'n':
            if (parameters == "6" || parameters == "?6")
                correctPositionReport(parameters.starts_with('?'));
            break;
        case 'p':
            if (parameters == "!") {  // DECSTR, which libvterm takes for a soft reset
                modes_.softReset();
            } else if (parameters.size() > 2 && parameters.starts_with('?') && parameters.ends_with('$') &&
                       isNumeric(parameters.substr(1, parameters.size() - 2))) {
                correctModeReport(numbersOf(parameters.substr(1, parameters.size() - 2)).front());
            }
            break;
        case 'r':
        case 's':
            if (isNumeric(parameters))
                modes_.setMargins(numbersOf(parameters), final == 's', final == 's' ? columns_ : rows_);
            break;
        case 'x':
            // DECREQTPARM, answered as a VT100 on a fast line: no parity, eight bits, 38400 baud.
            if (parameters.empty() || parameters == "0" || parameters == "1")
                post(PendingEvent::Kind::reply,
                     std::string("\x1b[") + (parameters == "1" ? "3" : "2") + ";1;1;128;128;1;0x");
            break;
        default:
            break;
    }
}

void TerminalEmulator::setModes(std::string_view parameters, std::uint8_t final) {
    // libvterm 0.1.4 sets or resets only the first mode of a list ("CSI ? 1006;1000 h", as ncurses
    // turns the mouse on), and its bytes went through already: the others go to it one by one, in
    // order, each followed by what it needs of us.
    const bool decPrivate = parameters.starts_with('?');
    const std::vector<int> modes = numbersOf(parameters.substr(decPrivate ? 1 : 0));
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (i > 0 && modes[i] >= 0)
            writeToEmulator((decPrivate ? "\x1b[?" : "\x1b[") + std::to_string(modes[i]) +
                            static_cast<char>(final));
        if (decPrivate) {
            setPrivateMode(modes[i], final == 'h');
            afterModeChange();
        }
    }
}

void TerminalEmulator::afterModeChange() {
    // A mode change may have switched screens, and leaving the alternate screen restores a cursor
    // saved there.
    followScreenSwitch();
    keepCursorOnScreen();
}

void TerminalEmulator::setPrivateMode(int mode, bool on) {
    // libvterm has seen the mode: it has switched screens for 1047 and 1049 (and saved or restored
    // its one cursor for 1049), not for 47, which it does not know.
    const bool wasAlternate = savedCursorIsAlternate_;
    switch (mode) {
        case 3:  // DECCOLM: a pane cannot always change its width, so only the rest of it
            if (modes_.columnModeAllowed) {
                modes_.columnMode = on;
                clearForColumnMode();
            }
            break;
        case 4:
            modes_.smoothScroll = on;
            break;
        case 6:
            modes_.originMode = on;
            break;
        case 9:  // X10 mouse, which libvterm does not know: its click reports, presses only
            writeToEmulator(on ? "\x1b[?1000h" : "\x1b[?1000l");
            x10Mouse_ = on;
            break;
        case 1000:
        case 1002:
        case 1003:
            x10Mouse_ = false;
            break;
        case 40:
            modes_.columnModeAllowed = on;
            break;
        case 47:  // the alternate screen as it is: no clearing, no saving
            if (on && !alternateScreen_)
                enterAlternateScreenAsItIs();
            else if (!on)
                writeToEmulator("\x1b[?1047l");
            break;
        case 69:
            modes_.leftRightMarginMode = on;
            break;
        case 2004:  // libvterm keeps it too, but does not tell
            bracketedPaste_ = on;
            if (on)
                ++bracketedPasteSwitchOns_;
            break;
        case 1047:  // 47, but the alternate screen is cleared on the way out
            if (!on && wasAlternate)
                clearAlternateScreen();
            break;
        case 1048:
            if (on)
                cursorSaved();
            else
                restoreCharacterSets();
            break;
        case 1049:  // the primary screen's cursor saved, then a cleared alternate screen
            if (on && !wasAlternate)
                savedCursors_[0] = currentCursor();
            if (!on && wasAlternate) {
                followScreenSwitch();
                // libvterm restored the alternate screen's save; the primary screen's is in place now.
                writeToEmulator(
                    "\x1b"
                    "8");
                restoreCharacterSets();
            }
            break;
        default:
            break;
    }
}

std::optional<int> TerminalEmulator::privateModeState(int mode) const {
    // DECRQM answers: 1 set, 2 reset, 3 permanently set, 4 permanently reset.
    const auto flag = [](bool set) { return set ? 1 : 2; };
    switch (mode) {
        case 3:
            return flag(modes_.columnMode);
        case 4:
            return flag(modes_.smoothScroll);
        case 8:  // keys repeat as the desktop repeats them
            return 3;
        case 9:
            return flag(x10Mouse_);
        case 1000:
            return x10Mouse_ ? std::optional(2) : std::nullopt;
        case 40:
            return flag(modes_.columnModeAllowed);
        case 47:
        case 1047:
        case 1049:
            return flag(alternateScreen_);
        case 1048:  // as xterm answers: a cursor can always be saved
            return 1;
        default:
            return std::nullopt;  // libvterm's answer stands
    }
}

void TerminalEmulator::correctModeReport(int mode) {
    // libvterm 0.1.4 answers "not recognised" for modes it leaves to us, or knows only in part.
    const std::optional<int> state = privateModeState(mode);
    if (!state || pending_.empty() || pending_.back().kind != PendingEvent::Kind::reply)
        return;
    std::string& reply = pending_.back().text;
    const std::string prefix = "\x1b[?" + std::to_string(mode) + ";";
    const auto at = reply.rfind(prefix);
    if (at == std::string::npos || !reply.ends_with("$y"))
        return;
    reply.replace(at, std::string::npos, prefix + std::to_string(*state) + "$y");
}

void TerminalEmulator::followScreenSwitch() {
    const bool alternate = alternateScreen_;
    if (alternate == savedCursorIsAlternate_)
        return;
    savedCursorIsAlternate_ = alternate;
    // libvterm's one saved cursor takes the new screen's: go there with its pen, save, come back.
    const SavedCursor& saved = savedCursors_[alternate ? 1 : 0];
    writeToEmulator(moveSequence(saved.position) + saved.pen + "\x1b" + "7" + moveSequence(cursorPosition()) +
                    penSequence());
}

TerminalEmulator::SavedCursor TerminalEmulator::currentCursor() const {
    return {cursorPosition(), penSequence(), modes_.characterSets};
}

std::string TerminalEmulator::penSequence() const {
    const VTermState* state = vterm_obtain_state(terminal_.get());
    VTermValue value;
    auto has = [&](VTermAttr attribute) { return vterm_state_get_penattr(state, attribute, &value) != 0; };
    std::string sequence = "\x1b[0";
    for (const auto& [attribute, code] :
         {std::pair{VTERM_ATTR_BOLD, ";1"}, std::pair{VTERM_ATTR_ITALIC, ";3"},
          std::pair{VTERM_ATTR_BLINK, ";5"}, std::pair{VTERM_ATTR_REVERSE, ";7"},
          std::pair{VTERM_ATTR_STRIKE, ";9"}}) {
        if (has(attribute) && value.boolean != 0)
            sequence += code;
    }
    if (has(VTERM_ATTR_UNDERLINE) && value.number != 0)
        sequence += value.number == 2 ? ";21" : value.number == 3 ? ";4:3" : ";4";
    if (has(VTERM_ATTR_FONT) && value.number > 0 && value.number < 10)
        sequence += ";1" + std::to_string(value.number);
    for (const bool background : {false, true}) {
        if (!has(background ? VTERM_ATTR_BACKGROUND : VTERM_ATTR_FOREGROUND))
            continue;
        const VTermColor& color = value.color;
        if (background ? VTERM_COLOR_IS_DEFAULT_BG(&color) : VTERM_COLOR_IS_DEFAULT_FG(&color))
            continue;
        sequence += background ? ";48" : ";38";
        sequence += VTERM_COLOR_IS_INDEXED(&color)
                        ? ";5;" + std::to_string(color.indexed.idx)
                        : ";2;" + std::to_string(color.rgb.red) + ";" + std::to_string(color.rgb.green) +
                              ";" + std::to_string(color.rgb.blue);
    }
    return sequence + "m";
}

std::string TerminalEmulator::moveSequence(TerminalPosition position) const {
    // CUP counts from the margins in origin mode.
    int row = std::clamp(position.row, 0, rows_ - 1);
    int column = std::clamp(position.column, 0, columns_ - 1);
    if (modes_.originMode) {
        row = std::max(row - modes_.topMargin, 0);
        column = std::max(column - modes_.leftEdge(), 0);
    }
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void TerminalEmulator::enterAlternateScreenAsItIs() {
    // libvterm clears the alternate screen on the way in; what it showed comes back.
    std::vector<TerminalLine> kept(static_cast<std::size_t>(rows_));
    screen_.useAlternate(true);
    for (int row = 0; row < rows_; ++row)
        screen_.copyRow(row, kept[static_cast<std::size_t>(row)]);
    screen_.useAlternate(false);
    writeToEmulator("\x1b[?1047h");
    for (int row = 0; row < rows_; ++row)
        screen_.setRow(row, kept[static_cast<std::size_t>(row)]);
}

void TerminalEmulator::clearAlternateScreen() {
    const bool shown = screen_.isAlternate();
    if (shown)
        cellsChanged({0, rows_, 0, columns_});
    screen_.useAlternate(true);
    screen_.erase({0, rows_, 0, columns_}, false);
    screen_.useAlternate(shown);
}

void TerminalEmulator::afterLinesEdited() {
    // IL and DL leave the cursor at the left margin (DEC terminals and xterm; libvterm 0.1.4 leaves
    // it in its column), unless the cursor was outside the margins and nothing happened.
    if (insideMargins(cursorPosition()))
        writeToEmulator("\x1b[" + std::to_string(modes_.leftEdge() + 1) + "G");
}

void TerminalEmulator::scrollSideways(std::string_view count, bool toLeft) {
    // SL and SR move the text within the margins by whole columns and leave the cursor where it is:
    // DECDC or DECIC, which libvterm knows, from the left margin.
    const TerminalPosition cursor = cursorPosition();
    if (!insideMargins(cursor))
        return;
    writeToEmulator("\x1b[" + std::to_string(modes_.leftEdge() + 1) + "G\x1b[" + std::string(count) +
                    (toLeft ? "'~" : "'}") + "\x1b[" + std::to_string(cursor.column + 1) + "G");
}

void TerminalEmulator::cursorSaved() {
    savedCursors_[alternateScreen_ ? 1 : 0] = currentCursor();
}

void TerminalEmulator::characterSetDesignated(int set, std::uint8_t final) {
    modes_.characterSets[static_cast<std::size_t>(set)] = final;
}

void TerminalEmulator::restoreCharacterSets() {
    static constexpr char intermediates[] = "()*+";
    const std::array<std::uint8_t, 4>& saved = savedCursors_[alternateScreen_ ? 1 : 0].characterSets;
    std::string designations;
    for (std::size_t set = 0; set < modes_.characterSets.size(); ++set) {
        if (modes_.characterSets[set] != saved[set])
            designations += {'\x1b', intermediates[set], static_cast<char>(saved[set])};
    }
    modes_.characterSets = saved;
    writeToEmulator(designations);
}

void TerminalEmulator::correctPositionReport(bool decPrivate) {
    // libvterm counts from the screen's top left; in origin mode the report counts from the margins.
    if (!modes_.originMode || pending_.empty() || pending_.back().kind != PendingEvent::Kind::reply)
        return;
    const TerminalPosition position = cursorPosition();
    const std::string prefix = decPrivate ? "\x1b[?" : "\x1b[";
    const std::string sent =
        prefix + std::to_string(position.row + 1) + ";" + std::to_string(position.column + 1) + "R";
    std::string& reply = pending_.back().text;
    if (!reply.ends_with(sent))
        return;
    const int left = modes_.leftEdge();
    reply.replace(reply.size() - sent.size(), sent.size(),
                  prefix + std::to_string(std::max(position.row - modes_.topMargin, 0) + 1) + ";" +
                      std::to_string(std::max(position.column - left, 0) + 1) + "R");
}

void TerminalEmulator::clearForColumnMode() {
    // What the mode does besides the width: margins reset, cursor home, screen cleared.
    writeToEmulator("\x1b[r\x1b[s\x1b[H\x1b[2J");
    modes_.resetMargins();
}

}  // namespace velmora
