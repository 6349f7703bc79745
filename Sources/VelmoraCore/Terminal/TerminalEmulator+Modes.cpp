// DEC modes and reports that libvterm 0.1.4 gets wrong or leaves out: character sets saved with
// the cursor, cursor position reports in origin mode, column mode, terminal parameters.

#include <algorithm>
#include <string>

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
            if (parameters.starts_with('?') && isNumeric(parameters.substr(1)))
                setModes(parameters.substr(1), final == 'h');
            // A mode change may have left the alternate screen, restoring a cursor saved there.
            if (parameters.starts_with('?'))
                keepCursorOnScreen();
            break;
        case 'n':
            if (parameters == "6" || parameters == "?6")
                correctPositionReport(parameters.starts_with('?'));
            break;
        case 'p':
            if (parameters == "!") {  // DECSTR, which libvterm takes for a soft reset
                const bool allowed = modes_.columnModeAllowed;
                modes_ = Modes{.savedCharacterSets = modes_.savedCharacterSets, .columnModeAllowed = allowed};
            }
            break;
        case 'r':
        case 's':
            if (isNumeric(parameters))
                setMargins(parameters, final == 's');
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

void TerminalEmulator::setModes(std::string_view parameters, bool on) {
    for (const int mode : numbersOf(parameters)) {
        switch (mode) {
            case 3:  // DECCOLM: a pane cannot always change its width, so only the rest of it
                if (modes_.columnModeAllowed)
                    clearForColumnMode();
                break;
            case 6:
                modes_.originMode = on;
                break;
            case 40:
                modes_.columnModeAllowed = on;
                break;
            case 69:
                modes_.leftRightMarginMode = on;
                break;
            case 1048:
            case 1049:
                if (on)
                    cursorSaved();
                else
                    restoreCharacterSets();
                break;
            default:
                break;
        }
    }
}

void TerminalEmulator::setMargins(std::string_view parameters, bool leftAndRight) {
    // As libvterm reads them: a margin pair that leaves no room resets both.
    const std::vector<int> numbers = numbersOf(parameters);
    const int size = leftAndRight ? columns_ : rows_;
    const int first = std::clamp(std::max(numbers[0], 1) - 1, 0, size);
    const int last = numbers.size() < 2 || numbers[1] < 0 ? size : std::min(numbers[1], size);
    (leftAndRight ? modes_.leftMargin : modes_.topMargin) = last <= first ? 0 : first;
}

void TerminalEmulator::cursorSaved() {
    modes_.savedCharacterSets = modes_.characterSets;
}

void TerminalEmulator::characterSetDesignated(int set, std::uint8_t final) {
    modes_.characterSets[static_cast<std::size_t>(set)] = final;
}

void TerminalEmulator::restoreCharacterSets() {
    static constexpr char intermediates[] = "()*+";
    std::string designations;
    for (std::size_t set = 0; set < modes_.characterSets.size(); ++set) {
        if (modes_.characterSets[set] != modes_.savedCharacterSets[set])
            designations += {'\x1b', intermediates[set], static_cast<char>(modes_.savedCharacterSets[set])};
    }
    modes_.characterSets = modes_.savedCharacterSets;
    writeToEmulator({reinterpret_cast<const std::uint8_t*>(designations.data()), designations.size()});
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
    const int left = modes_.leftRightMarginMode ? modes_.leftMargin : 0;
    reply.replace(reply.size() - sent.size(), sent.size(),
                  prefix + std::to_string(std::max(position.row - modes_.topMargin, 0) + 1) + ";" +
                      std::to_string(std::max(position.column - left, 0) + 1) + "R");
}

void TerminalEmulator::clearForColumnMode() {
    // What the mode does besides the width: margins reset, cursor home, screen cleared.
    static constexpr std::string_view clear = "\x1b[r\x1b[s\x1b[H\x1b[2J";
    writeToEmulator({reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()});
    modes_.topMargin = 0;
    modes_.leftMargin = 0;
}

}  // namespace velmora
