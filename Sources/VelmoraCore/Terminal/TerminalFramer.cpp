#include "VelmoraCore/Terminal/TerminalFramer.hpp"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

constexpr std::uint8_t esc = 0x1b;
constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t can = 0x18;
constexpr std::uint8_t sub = 0x1a;
constexpr std::uint8_t heldEscape[1] = {esc};
constexpr std::uint8_t heldEscapeSpace[2] = {esc, ' '};
constexpr std::uint8_t cancel[1] = {can};

// Parameter and intermediate bytes kept per CSI: enough for an SGR that sets two 24-bit colours
// and a few attributes; a longer SGR still works, only its faint switch is not seen.
constexpr std::size_t csiBytesCap = 64;

// Printable ASCII or any byte of a UTF-8 character.
bool isGraphic(std::uint8_t byte) {
    return byte >= 0x20 && byte != 0x7f;
}

bool isContinuationByte(std::uint8_t byte) {
    return (byte & 0xc0) == 0x80;
}

std::size_t sequenceLength(std::uint8_t lead) {
    return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
}

// How many bytes at the end of a run start a UTF-8 character that the run does not finish.
std::size_t incompleteTail(const std::uint8_t* start, const std::uint8_t* end) {
    const auto length = static_cast<std::size_t>(end - start);
    std::size_t continuation = 0;
    while (continuation < 3 && continuation < length && isContinuationByte(*(end - 1 - continuation)))
        ++continuation;
    if (continuation == length)
        return 0;
    const std::uint8_t lead = *(end - 1 - continuation);
    if (lead < 0xc0 || continuation + 1 >= sequenceLength(lead))
        return 0;
    return continuation + 1;
}

bool isEraseScrollbackParameter(const std::string& bytes) {
    // "3", also written with leading zeros.
    const auto first = bytes.find_first_not_of('0');
    return first != std::string::npos && bytes.substr(first) == "3";
}

}  // namespace

TerminalFramer::TerminalFramer(std::size_t stringCapBytes) : stringCapBytes_(stringCapBytes) {}

void TerminalFramer::reset() {
    state_ = State::ground;
    heldText_.clear();
    escapeAt_ = nullptr;
    string_.clear();
    stringOverflowed_ = false;
    csiBytes_.clear();
    csiOverflowed_ = false;
    runStart_ = nullptr;
    afterGraphic_ = false;
    graphicBeforeSequence_ = false;
}

void TerminalFramer::feed(std::span<const std::uint8_t> chunk, Sink& sink) {
    const std::uint8_t* position = chunk.data();
    const std::uint8_t* const end = position + chunk.size();
    position = completeHeldCharacter(position, end, sink);
    chunkStart_ = position;
    runStart_ = nullptr;
    while (position < end) {
        if ((state_ == State::ground || state_ == State::csi || state_ == State::designation) &&
            runStart_ == nullptr)
            runStart_ = position;
        if (state_ == State::ground) {
            // Most output is plain text: hand it over in one run up to the next ESC.
            const void* found = std::memchr(position, esc, static_cast<std::size_t>(end - position));
            const std::uint8_t* stop = found == nullptr ? end : static_cast<const std::uint8_t*>(found);
            if (stop > position)
                afterGraphic_ = isGraphic(*(stop - 1));
            if (found == nullptr) {
                position = end;
                break;
            }
            position = stop;
        } else if (state_ == State::csi) {
            // Parameter and intermediate bytes in one go, up to the byte that may end the sequence.
            const std::uint8_t* parameters = position;
            while (position < end && *position >= 0x20 && *position <= 0x3f)
                ++position;
            keepCsiBytes(parameters, position);
            if (position == end)
                break;
        }
        feedByte(*position, position, sink);
        ++position;
    }
    if (state_ == State::ground && runStart_ != nullptr) {
        // libvterm 0.1.4 turns a UTF-8 character split across two writes into replacement
        // characters, so a character the chunk does not finish waits for the next chunk.
        const std::size_t tail = incompleteTail(runStart_, end);
        flushRun(end - tail, sink);
        heldText_.assign(end - tail, end);
    }
    flushRun(end, sink);
    escapeAt_ = nullptr;
    chunkStart_ = nullptr;
}

const std::uint8_t* TerminalFramer::completeHeldCharacter(const std::uint8_t* position,
                                                          const std::uint8_t* end, Sink& sink) {
    if (heldText_.empty())
        return position;
    const std::size_t needed = sequenceLength(heldText_.front());
    while (heldText_.size() < needed && position < end && isContinuationByte(*position))
        heldText_.push_back(*position++);
    if (heldText_.size() < needed && position == end)
        return position;  // still not finished: wait for more
    // Whole, or broken by a byte that cannot continue it (the emulator shows a replacement).
    sink.passThrough(heldText_);
    afterGraphic_ = true;
    heldText_.clear();
    return position;
}

void TerminalFramer::flushRun(const std::uint8_t* upTo, Sink& sink) {
    if (runStart_ != nullptr && upTo > runStart_)
        sink.passThrough({runStart_, upTo});
    runStart_ = nullptr;
}

void TerminalFramer::holdEscape(const std::uint8_t* position, Sink& sink) {
    // The ESC waits until the next byte tells whether a string starts; the emulator must not see
    // the introducer of a string that the framer collects itself.
    flushRun(position, sink);
    escapeAt_ = position;
    state_ = State::escape;
    graphicBeforeSequence_ = afterGraphic_;
    afterGraphic_ = false;
}

void TerminalFramer::releaseEscape(const std::uint8_t* position, Sink& sink) {
    // Continue the run from the held ESC when it lies in this chunk; else hand it over alone.
    if (escapeAt_ != nullptr) {
        runStart_ = escapeAt_;
    } else {
        sink.passThrough(heldEscape);
        runStart_ = position;
    }
    escapeAt_ = nullptr;
}

void TerminalFramer::feedByte(std::uint8_t byte, const std::uint8_t* position, Sink& sink) {
    switch (state_) {
        case State::ground:
            // Only reached for an ESC: the run before it was handed over by feed().
            holdEscape(position, sink);
            return;
        case State::escape:
            feedEscape(byte, position, sink);
            return;
        case State::csi:
            feedCsi(byte, position, sink);
            return;
        case State::designation:
            feedDesignation(byte, position, sink);
            return;
        case State::escapeSpace:
            feedEscapeSpace(byte, position, sink);
            return;
        case State::string:
            if (byte == esc) {
                state_ = State::stringEscape;
            } else if (byte == bel && stringKind_ != StringKind::dcs) {
                finishString(sink);
                state_ = State::ground;
            } else if (byte == can || byte == sub) {
                // Cancelled: the string is dropped.
                string_.clear();
                state_ = State::ground;
            } else {
                appendToString(byte);
            }
            return;
        case State::stringEscape:
            finishString(sink);
            if (byte == '\\') {
                state_ = State::ground;
                return;
            }
            // ESC followed by anything else ends the string and starts a new sequence.
            escapeAt_ = position > chunkStart_ ? position - 1 : nullptr;
            graphicBeforeSequence_ = false;
            state_ = State::escape;
            feedEscape(byte, position, sink);
            return;
    }
}

void TerminalFramer::feedEscape(std::uint8_t byte, const std::uint8_t* position, Sink& sink) {
    switch (byte) {
        case ']':
            startString(StringKind::osc);
            return;
        case 'P':
            startString(StringKind::dcs);
            return;
        case 'X':
        case '^':
        case '_':
            startString(StringKind::ignored);
            return;
        case '[':
            releaseEscape(position, sink);
            csiBytes_.clear();
            csiOverflowed_ = false;
            state_ = State::csi;
            return;
        case esc:
            // The first ESC is superseded; the emulator drops it just the same.
            releaseEscape(position, sink);
            holdEscape(position, sink);
            return;
        case 'c':  // RIS
        case '7':  // DECSC
        case '8':  // DECRC
            releaseEscape(position, sink);
            state_ = State::ground;
            flushRun(position + 1, sink);
            if (byte == 'c')
                sink.terminalReset();
            else if (byte == '7')
                sink.cursorSaved();
            else
                sink.cursorRestored();
            return;
        case ' ':
            // Held with its ESC until the final byte tells whether it is S8C1T.
            state_ = State::escapeSpace;
            return;
        case '(':
        case ')':
        case '*':
        case '+':
            releaseEscape(position, sink);
            designatedSet_ = byte == '(' ? 0 : byte == ')' ? 1 : byte == '*' ? 2 : 3;
            state_ = State::designation;
            return;
        default:
            releaseEscape(position, sink);
            state_ = State::ground;
            return;
    }
}

void TerminalFramer::feedEscapeSpace(std::uint8_t byte, const std::uint8_t* position, Sink& sink) {
    state_ = State::ground;
    if (byte == 'G') {
        // S8C1T: a VT100 has no 8-bit controls, and a reply starting with a raw C1 byte is not
        // UTF-8. xterm ignores it at this level too.
        escapeAt_ = nullptr;
        return;
    }
    if (escapeAt_ != nullptr) {
        runStart_ = escapeAt_;  // the ESC and the space lie in this chunk, before this byte
    } else {
        sink.passThrough(heldEscapeSpace);
        runStart_ = position;
    }
    escapeAt_ = nullptr;
    if (byte == esc)
        holdEscape(position, sink);
}

void TerminalFramer::keepCsiBytes(const std::uint8_t* start, const std::uint8_t* end) {
    const auto count = static_cast<std::size_t>(end - start);
    const std::size_t room = csiBytesCap - std::min(csiBytes_.size(), csiBytesCap);
    csiBytes_.append(reinterpret_cast<const char*>(start), std::min(count, room));
    if (count > room)
        csiOverflowed_ = true;
}

void TerminalFramer::feedCsi(std::uint8_t byte, const std::uint8_t* position, Sink& sink) {
    if (byte >= 0x20 && byte <= 0x3f) {
        keepCsiBytes(position, position + 1);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7e) {
        state_ = State::ground;
        if (byte == 'J' && !csiOverflowed_ && isEraseScrollbackParameter(csiBytes_)) {
            flushRun(position + 1, sink);
            sink.eraseScrollback();
        } else if (byte == 'u' && csiBytes_.empty()) {
            // SCORC.
            flushRun(position + 1, sink);
            sink.cursorRestored();
        } else if (csiOverflowed_ && (byte == 'l' || byte == 'h') && csiBytes_.starts_with('?')) {
            // Too many modes to tell which: one of them may have left the alternate screen.
            flushRun(position + 1, sink);
            sink.controlSequence("?", byte);
        } else if (byte == 'b' && !graphicBeforeSequence_ &&
                   csiBytes_.find_first_not_of("0123456789;") == std::string::npos) {
            // REP with no graphic character right before it: CAN instead of the final byte ends
            // the sequence in the emulator without effect.
            flushRun(position, sink);
            sink.passThrough(cancel);
        } else if (!csiOverflowed_ && (std::strchr("hlnprsxLM", byte) != nullptr ||
                                       ((byte == '@' || byte == 'A') && csiBytes_.ends_with(' ')))) {
            flushRun(position + 1, sink);
            sink.controlSequence(csiBytes_, byte);
        } else if (byte == 'm' && !csiOverflowed_ &&
                   csiBytes_.find_first_not_of("0123456789;:") == std::string::npos) {
            flushRun(position + 1, sink);
            sink.selectGraphicRendition(csiBytes_);
        }
        return;
    }
    if (byte == esc) {
        holdEscape(position, sink);
        return;
    }
    // Other controls run inside a CSI without ending it; CAN, SUB and non-ASCII bytes end it.
    if (byte == can || byte == sub || byte >= 0x7f)
        state_ = State::ground;
}

void TerminalFramer::feedDesignation(std::uint8_t byte, const std::uint8_t* position, Sink& sink) {
    if (byte >= 0x20 && byte <= 0x2f) {
        designatedSet_ = -1;  // a set named with intermediates, which nothing here tells apart
    } else if (byte >= 0x30 && byte <= 0x7e) {
        state_ = State::ground;
        if (designatedSet_ >= 0) {
            flushRun(position + 1, sink);
            sink.characterSetDesignated(designatedSet_, byte);
        }
    } else if (byte == esc) {
        holdEscape(position, sink);
    } else if (byte == can || byte == sub || byte >= 0x7f) {
        state_ = State::ground;
    }
}

void TerminalFramer::startString(StringKind kind) {
    escapeAt_ = nullptr;
    stringKind_ = kind;
    stringOverflowed_ = false;
    string_.clear();
    if (kind == StringKind::dcs)
        string_.assign("\x1bP");
    state_ = State::string;
}

void TerminalFramer::appendToString(std::uint8_t byte) {
    if (stringKind_ == StringKind::ignored || stringOverflowed_)
        return;
    if (string_.size() >= stringCapBytes_) {
        // Too long to be honest output: drop it, but keep consuming until its terminator.
        stringOverflowed_ = true;
        string_.clear();
        string_.shrink_to_fit();
        return;
    }
    string_.push_back(static_cast<char>(byte));
}

void TerminalFramer::finishString(Sink& sink) {
    const bool deliver = !stringOverflowed_;
    stringOverflowed_ = false;
    if (deliver && stringKind_ == StringKind::osc) {
        sink.operatingSystemCommand(string_);
    } else if (deliver && stringKind_ == StringKind::dcs) {
        string_.append("\x1b\\");
        sink.deviceControlString({reinterpret_cast<const std::uint8_t*>(string_.data()), string_.size()});
    }
    string_.clear();
}

}  // namespace velmora
