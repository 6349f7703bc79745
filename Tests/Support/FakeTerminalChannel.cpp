/*
 * Plays the far end of a terminal in memory: the test's output goes through a feed into the stream
 * that readers get, while writes and resizes land in one event list. One mutex guards that list
 * and the flags, and a condition variable wakes held writes and waiting tests. A write waiting at
 * the gate releases the mutex, so resizes, closing and look-ups go on meanwhile.
 */
#include "Support/FakeTerminalChannel.hpp"

#include <stdexcept>

namespace velmora::test {

FakeTerminalChannel::FakeTerminalChannel() {
    // Tests send from their own thread and expect a send to return: the queue holds whatever a
    // test sends (the bound itself is tested on the real channels).
    auto [stream, continuation] = TerminalOutput::make(std::size_t{64} << 20);
    output_ = std::move(stream);
    continuation_ = std::move(continuation);
}

void FakeTerminalChannel::write(std::span<const std::uint8_t> data) {
    std::unique_lock lock(mutex_);
    // Announced before the wait, so `waitForHeldWrite` can see a write that is stuck at the gate.
    holding_ = !gateOpen_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return gateOpen_ || closed_; });
    holding_ = false;
    // Tested after the gate: a held write also fails if `failWrites` or `close` came while it
    // waited, and it leaves no event.
    if (failing_ || closed_)
        throw std::runtime_error("写入失败");
    events_.emplace_back(std::string(data.begin(), data.end()));
    writtenBytes_ += data.size();
    changed_.notify_all();
}

void FakeTerminalChannel::resize(int cols, int rows) {
    const std::lock_guard lock(mutex_);
    events_.emplace_back(Resize{cols, rows});
    changed_.notify_all();
}

void FakeTerminalChannel::close() noexcept {
    // Recorded before the output finishes, so a reader that sees the end can already ask for the
    // reason.
    endReason_.record(ChannelEndReason::closedByUser());
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    continuation_.finish();
}

void FakeTerminalChannel::send(std::string_view bytes) {
    continuation_.push(Bytes(bytes.begin(), bytes.end()));
}

// Ends only the output: `closed_` stays false, so writes still succeed afterwards.
void FakeTerminalChannel::end(std::optional<ChannelEndReason> reason) {
    if (reason)
        endReason_.record(*reason);
    continuation_.finish();
}

void FakeTerminalChannel::setGateOpen(bool open) {
    {
        const std::lock_guard lock(mutex_);
        gateOpen_ = open;
    }
    changed_.notify_all();
}

void FakeTerminalChannel::failWrites(bool fail) {
    const std::lock_guard lock(mutex_);
    failing_ = fail;
}

std::vector<FakeTerminalChannel::Event> FakeTerminalChannel::events() const {
    const std::lock_guard lock(mutex_);
    return events_;
}

std::string FakeTerminalChannel::written() const {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& event : events_) {
        if (const auto* bytes = std::get_if<std::string>(&event))
            text += *bytes;
    }
    return text;
}

bool FakeTerminalChannel::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

bool FakeTerminalChannel::waitForWritten(std::size_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return writtenBytes_ >= bytes; });
}

// Counts writes and resizes together.
bool FakeTerminalChannel::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

bool FakeTerminalChannel::waitForHeldWrite(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
}

}  // namespace velmora::test
