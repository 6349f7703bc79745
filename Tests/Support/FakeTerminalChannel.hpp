#pragma once

// A terminal channel the test drives: it emits the output chunks and the end the test asks for
// and records what is written to it and every size change, in arrival order. Writes can be held
// at a gate to show that nothing overtakes a write that waits. Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora::test {

class FakeTerminalChannel final : public TerminalChannel {
public:
    struct Resize {
        int cols;
        int rows;
        bool operator==(const Resize&) const = default;
    };
    /// What reached the channel: written bytes as text, or a size change.
    using Event = std::variant<std::string, Resize>;

    FakeTerminalChannel();

    // TerminalChannel
    [[nodiscard]] TerminalOutput& output() override { return output_; }
    [[nodiscard]] std::optional<ChannelEndReason> endReason() const override { return endReason_.value(); }
    void write(std::span<const std::uint8_t> data) override;
    void resize(int cols, int rows) override;
    void close() noexcept override;

    // Driving it.
    void send(std::string_view bytes);
    /// Ends the output; with a reason, it is recorded first (none leaves the channel without one).
    void end(std::optional<ChannelEndReason> reason);
    /// While closed, writes wait at the gate (in order) until it opens again.
    void setGateOpen(bool open);
    /// Writes throw from now on.
    void failWrites(bool fail);

    // Looking at it.
    [[nodiscard]] std::vector<Event> events() const;
    /// Everything written, joined.
    [[nodiscard]] std::string written() const;
    [[nodiscard]] bool closed() const;
    /// Waits (bounded) until `bytes` bytes were written in all; true when they were.
    bool waitForWritten(std::size_t bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Waits (bounded) until `count` events arrived.
    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Waits (bounded) until a write is held at the closed gate.
    bool waitForHeldWrite(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    TerminalOutput output_;
    TerminalOutputFeed continuation_;
    EndReasonBox endReason_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t writtenBytes_ = 0;
    bool gateOpen_ = true;
    bool holding_ = false;
    bool failing_ = false;
    bool closed_ = false;
};

}  // namespace velmora::test
