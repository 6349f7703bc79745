// What the framer hands over besides plain output: OSC 7, 8, 10, 11 and 52, DCS, SGR faint, cursor
// restores and resets.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <vterm.h>

#include "VelmoraCore/Support/Base64.hpp"
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {

void TerminalEmulator::deviceControlString(std::span<const std::uint8_t> sequence) {
    writeToEmulator(sequence);
}

void TerminalEmulator::operatingSystemCommand(std::string_view payload) {
    const auto separator = payload.find(';');
    const std::string_view command = payload.substr(0, separator);
    const std::string_view argument =
        separator == std::string_view::npos ? std::string_view{} : payload.substr(separator + 1);
    if (command == "7") {
        post(PendingEvent::Kind::directory, std::string(argument));
    } else if (command == "8") {
        hyperlinks_.handle(argument);
        screen_.pen.link = hyperlinks_.active();
    } else if (command == "52") {
        handleClipboard(argument);
    } else if ((command == "10" || command == "11") && argument == "?") {
        reportDefaultColor(command);
    } else {
        // Titles and the rest: libvterm gets the string whole, in one write.
        std::string sequence = "\x1b]";
        sequence.append(payload);
        sequence.append("\x1b\\");
        writeToEmulator({reinterpret_cast<const std::uint8_t*>(sequence.data()), sequence.size()});
    }
}

void TerminalEmulator::setDefaultColors(ReportedColor foreground, ReportedColor background) {
    defaultForeground_ = foreground;
    defaultBackground_ = background;
}

void TerminalEmulator::reportDefaultColor(std::string_view command) {
    const std::optional<ReportedColor>& color = command == "10" ? defaultForeground_ : defaultBackground_;
    if (!color)
        return;
    // The form xterm answers in; BEL ends it, as vim's own question is ended.
    char text[64];
    std::snprintf(text, sizeof text, "\x1b]%.2s;rgb:%04x/%04x/%04x\x07", command.data(), color->red,
                  color->green, color->blue);
    post(PendingEvent::Kind::reply, text);
}

void TerminalEmulator::handleClipboard(std::string_view argument) {
    // "targets;data". A "?" asks to read the clipboard: programs get no answer, so a remote host
    // cannot read what the user copied.
    const auto separator = argument.find(';');
    if (separator == std::string_view::npos)
        return;
    const std::string_view data = argument.substr(separator + 1);
    if (data == "?")
        return;
    if (const auto decoded = Base64::decodeLoosely(data))
        post(PendingEvent::Kind::clipboard, std::string(decoded->begin(), decoded->end()));
}

void TerminalEmulator::terminalReset() {
    // libvterm resets its pen and clears the screen it shows; ours goes with it. It leaves the
    // screen reversed, the mouse reporting and the alternate screen shown, which xterm resets:
    // back on the primary screen, that one is cleared too.
    selection_.clear();
    x10Mouse_ = false;
    bracketedPaste_ = false;
    writeToEmulator("\x1b[?5l\x1b[?1000l\x1b[?1006l");
    if (alternateScreen_)
        writeToEmulator("\x1b[?1047l\x1b[2J");
    modes_ = TerminalModes{};
    savedCursors_ = {};
    savedCursorIsAlternate_ = alternateScreen_;
    setFaint(false);
    setConcealed(false);
    hyperlinks_.reset();
    screen_.pen.link = 0;
}

void TerminalEmulator::cursorRestored() {
    keepCursorOnScreen();
    restoreCharacterSets();
}

void TerminalEmulator::keepCursorOnScreen() {
    // libvterm 0.1.4 can leave the cursor outside the screen: a cursor saved on a larger screen is
    // restored unchecked, and shrinking the screen does not always move it. Text written there
    // would be lost, so the cursor moves onto the screen at once.
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_.get()), &position);
    if (position.row >= 0 && position.row < rows_ && position.col >= 0 && position.col < columns_)
        return;
    const std::string move = "\x1b[" + std::to_string(std::clamp(position.row, 0, rows_ - 1) + 1) + ";" +
                             std::to_string(std::clamp(position.col, 0, columns_ - 1) + 1) + "H";
    writeToEmulator({reinterpret_cast<const std::uint8_t*>(move.data()), move.size()});
}

void TerminalEmulator::selectGraphicRendition(std::string_view parameters) {
    // Only faint and concealed matter here; libvterm 0.1.4 keeps the rest and ignores these.
    // Parameters of 38, 48 and 58 (colours) are skipped so that "38;5;2" is not taken for faint;
    // colon sub-parameters stay with theirs. The framer hands over at most a few dozen parameter bytes.
    const bool concealed = (screen_.pen.foreground & TerminalPackedCell::concealed) != 0;
    if (!faint_ && !concealed && parameters.find_first_of("28") == std::string_view::npos)
        return;  // nothing on that could go off, nor anything that could be taken for one
    std::array<int, 64> values{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= parameters.size() && count < values.size()) {
        auto end = parameters.find(';', start);
        if (end == std::string_view::npos)
            end = parameters.size();
        const std::string_view field = parameters.substr(start, end - start);
        const std::string_view head = field.substr(0, field.find(':'));
        int value = 0;
        for (const char digit : head)
            value = std::min(value * 10 + (digit - '0'), 1000);
        values[count++] = field.find(':') != std::string_view::npos ? -value : value;
        start = end + 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        switch (values[i]) {
            case 0:
                setFaint(false);
                setConcealed(false);
                break;
            case 2:
                setFaint(true);
                break;
            case 22:
                setFaint(false);
                break;
            case 8:
                setConcealed(true);
                break;
            case 28:
                setConcealed(false);
                break;
            case 38:
            case 48:
            case 58:
                if (i + 1 < count)
                    i += values[i + 1] == 5 ? 2 : values[i + 1] == 2 ? 4 : 0;
                break;
            default:
                break;
        }
    }
}

}  // namespace velmora
