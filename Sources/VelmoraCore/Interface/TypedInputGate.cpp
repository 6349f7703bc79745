/*
 * Queues typed and pasted bytes and hands them out in portions that stop after a line end. Input
 * enters one queue in order; nextPortion takes from its front once the gate is released, and after
 * a portion that ends a line it gives nothing until the caller reports that line as taken. Holding
 * blocks only the way out, so input kept after release still lines up behind what waits.
 */
#include "VelmoraCore/Interface/TypedInputGate.hpp"

#include <algorithm>
#include <string_view>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {

namespace {

// Return, a line feed, and the keys a terminal in its usual mode acts on at once: Ctrl+C, Ctrl+D,
// Ctrl+Z and Ctrl+\. After any of them the shell or its program is somewhere else.
bool endsLine(std::uint8_t byte) {
    return byte == '\r' || byte == '\n' || byte == 0x03 || byte == 0x04 || byte == 0x1a || byte == 0x1c;
}

}  // namespace

void TypedInputGate::hold() {
    holding_ = true;
}

bool TypedInputGate::wait(const Bytes& bytes, bool paste, Clock::time_point now) {
    // Input larger than the room left is refused whole. The count grows only past this test, so it
    // stays within the cap and the subtraction does not go below zero.
    if (bytes.size() > heldByteCap - waitingBytes_)
        return false;
    if (bytes.empty())
        return true;
    if (!heldSince_)
        heldSince_ = now;
    waitingBytes_ += bytes.size();
    // Typed bytes join a typed entry at the back; a paste keeps its own entry because it is
    // encoded as a unit later.
    if (!paste && !waiting_.empty() && !waiting_.back().paste) {
        Bytes& last = waiting_.back().bytes;
        last.insert(last.end(), bytes.begin(), bytes.end());
    } else {
        waiting_.push_back({paste, bytes});
    }
    return true;
}

bool TypedInputGate::keep(const Bytes& bytes, Clock::time_point now) {
    return wait(bytes, false, now);
}

bool TypedInputGate::keepPaste(const Bytes& text, Clock::time_point now) {
    return wait(text, true, now);
}

void TypedInputGate::release() {
    holding_ = false;
}

void TypedInputGate::discard() {
    holding_ = false;
    waiting_.clear();
    waitingBytes_ = 0;
    heldSince_.reset();
    // Left set, this would hold back new input until a line is reported taken.
    awaitsTake_ = false;
}

std::optional<TypedInputGate::Portion> TypedInputGate::nextPortion(bool lastLineTaken, bool bracketedPaste) {
    if (lastLineTaken)
        awaitsTake_ = false;
    if (holding_ || awaitsTake_ || waiting_.empty())
        return std::nullopt;
    Portion portion;
    // With "ls\rpwd" typed, the first call gives "ls\r", and "pwd" follows once that line is
    // taken.
    while (!waiting_.empty() && !portion.endsLine) {
        Waiting& next = waiting_.front();
        if (next.paste) {
            // One paste goes whole. Outside bracketed-paste marks its line ends end lines too.
            const std::string_view text(reinterpret_cast<const char*>(next.bytes.data()), next.bytes.size());
            const std::string typed = TerminalEmulator::pasteBytes(text, bracketedPaste);
            portion.bytes.insert(portion.bytes.end(), typed.begin(), typed.end());
            portion.endsLine = !bracketedPaste && std::any_of(next.bytes.begin(), next.bytes.end(), endsLine);
            // Subtracts the raw size that wait added, not the encoded length.
            waitingBytes_ -= next.bytes.size();
            waiting_.pop_front();
            continue;
        }
        const auto end = std::find_if(next.bytes.begin(), next.bytes.end(), endsLine);
        const auto taken = end == next.bytes.end() ? end : end + 1;
        portion.bytes.insert(portion.bytes.end(), next.bytes.begin(), taken);
        portion.endsLine = end != next.bytes.end();
        waitingBytes_ -= static_cast<std::size_t>(taken - next.bytes.begin());
        next.bytes.erase(next.bytes.begin(), taken);
        if (next.bytes.empty())
            waiting_.pop_front();
    }
    awaitsTake_ = portion.endsLine;
    // While anything remains, the time of the first wait stands.
    if (waiting_.empty())
        heldSince_.reset();
    return portion;
}

}  // namespace velmora
