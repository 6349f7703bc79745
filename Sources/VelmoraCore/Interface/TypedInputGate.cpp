#include "VelmoraCore/Interface/TypedInputGate.hpp"

#include <utility>

namespace velmora {

void TypedInputGate::hold() {
    holding_ = true;
}

bool TypedInputGate::keep(const Bytes& bytes, Clock::time_point now) {
    if (bytes.size() > heldByteCap - held_.size())
        return false;
    if (!heldSince_ && !bytes.empty())
        heldSince_ = now;
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return true;
}

TypedInputGate::Bytes TypedInputGate::release() {
    holding_ = false;
    heldSince_.reset();
    return std::exchange(held_, {});
}

void TypedInputGate::discard() {
    (void)release();
}

void TypedInputGate::pass(const Bytes& bytes) {
    for (const std::uint8_t byte : bytes) {
        // Return and Ctrl+C end the line at a prompt; any other key (an arrow that recalls a
        // command, a paste) may have put something on it.
        lineIsEmpty_ = byte == '\r' || byte == '\n' || byte == 0x03;
    }
}

void TypedInputGate::startLine() {
    lineIsEmpty_ = true;
}

}  // namespace velmora
