// What the framer hands over besides plain output: OSC 7, 8 and 52, DCS, SGR faint, cursor
// restores and resets, and the per-cell marks (links, faint) that libvterm keeps no room for.

#include <algorithm>
#include <string>

#include <vterm.h>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {

namespace {

// Links a program may define before new ones are ignored; ids live as long as the text using them.
constexpr std::size_t hyperlinkCap = 65'536;

std::optional<std::string> decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t index = 0;
    for (; index < text.size() && text[index] != '='; ++index) {
        const int v = value(text[index]);
        if (v < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    for (; index < text.size(); ++index) {
        if (text[index] != '=')
            return std::nullopt;
    }
    return out;
}

}  // namespace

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
        handleHyperlink(argument);
    } else if (command == "52") {
        handleClipboard(argument);
    } else {
        // Titles and the rest: libvterm gets the string whole, in one write.
        std::string sequence = "\x1b]";
        sequence.append(payload);
        sequence.append("\x1b\\");
        writeToEmulator({reinterpret_cast<const std::uint8_t*>(sequence.data()), sequence.size()});
    }
}

void TerminalEmulator::handleHyperlink(std::string_view argument) {
    // "params;uri"; an empty uri ends the link.
    const auto separator = argument.find(';');
    if (separator == std::string_view::npos) {
        activeLink_ = 0;
        return;
    }
    const std::string_view uri = argument.substr(separator + 1);
    if (uri.empty()) {
        activeLink_ = 0;
        return;
    }
    const std::string_view parameters = argument.substr(0, separator);
    if (!hyperlinks_.empty() && hyperlinks_.back().uri == uri &&
        hyperlinks_.back().parameters == parameters) {
        activeLink_ = static_cast<std::uint32_t>(hyperlinks_.size());
        return;
    }
    if (hyperlinks_.size() >= hyperlinkCap) {
        activeLink_ = 0;
        return;
    }
    hyperlinks_.push_back({std::string(uri), std::string(parameters)});
    activeLink_ = static_cast<std::uint32_t>(hyperlinks_.size());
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
    if (auto decoded = decodeBase64(data))
        post(PendingEvent::Kind::clipboard, std::move(*decoded));
}

void TerminalEmulator::markCells(int startRow, int endRow, int startColumn, int endColumn) {
    const std::uint32_t mark = activeMark();
    if (mark == 0 && screenMarks_.empty())
        return;
    if (screenMarks_.empty())
        screenMarks_.assign(static_cast<std::size_t>(rows_ * columns_), 0);
    for (int r = std::max(startRow, 0); r < std::min(endRow, rows_); ++r)
        for (int c = std::max(startColumn, 0); c < std::min(endColumn, columns_); ++c)
            screenMarks_[static_cast<std::size_t>(r * columns_ + c)] = mark;
}

TerminalCell TerminalEmulator::withMark(TerminalCell cell, int row, int column) const {
    if (screenMarks_.empty() || row >= rows_ || column >= columns_)
        return cell;
    const std::uint32_t mark = screenMarks_[static_cast<std::size_t>(row * columns_ + column)];
    cell.link = mark & ~faintMark;
    cell.faint = (mark & faintMark) != 0;
    return cell;
}

void TerminalEmulator::terminalReset() {
    // libvterm resets its pen and clears the screen; ours goes with it.
    faint_ = false;
    activeLink_ = 0;
    screenMarks_.clear();
}

void TerminalEmulator::cursorRestored() {
    keepCursorOnScreen();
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
    // Only faint matters here; libvterm keeps the rest. Parameters of 38, 48 and 58 (colours)
    // are skipped so that "38;5;2" is not taken for faint; colon sub-parameters stay with theirs.
    std::vector<int> values;
    std::size_t start = 0;
    while (start <= parameters.size()) {
        auto end = parameters.find(';', start);
        if (end == std::string_view::npos)
            end = parameters.size();
        const std::string_view field = parameters.substr(start, end - start);
        const std::string_view head = field.substr(0, field.find(':'));
        int value = 0;
        for (const char digit : head)
            value = std::min(value * 10 + (digit - '0'), 1000);
        values.push_back(field.find(':') != std::string_view::npos ? -value : value);
        start = end + 1;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int value = values[i];
        if (value == 0 || value == 22)
            faint_ = false;
        else if (value == 2)
            faint_ = true;
        else if ((value == 38 || value == 48 || value == 58) && i + 1 < values.size())
            i += values[i + 1] == 5 ? 2 : values[i + 1] == 2 ? 4 : 0;
    }
}

const TerminalHyperlink* TerminalEmulator::hyperlink(std::uint32_t id) const {
    if (id == 0 || id > hyperlinks_.size())
        return nullptr;
    return &hyperlinks_[id - 1];
}

}  // namespace velmora
