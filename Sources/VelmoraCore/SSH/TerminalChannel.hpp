#pragma once

// What a terminal tab talks to: a stream of output chunks, the reason the channel ended, and
// operations to write typed bytes, pass on a new size and close. The remote shell and the local
// login shell both implement it.
//
// Threads: `ChannelEndReason` is a plain value; `EndReasonBox` is safe from any thread. A channel
// is shared by four: its own reader fills `output()`, the tab's view drains it on the GUI thread,
// the tab's ordered writer (`TerminalChannelWriter`) writes and resizes on its thread, and a worker
// closes it when the tab lets go. `output()` and `endReason()` never block and may be called from
// any thread; `write`, `resize` and `close` can wait for the network and never run on the GUI
// thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VelmoraCore/SSH/TerminalOutput.hpp"

namespace velmora {

/// Why a terminal channel ended. Equal when the case is the same and, for `failed`, the texts are.
class ChannelEndReason final {
public:
    enum class Kind { failed, closedByUser, remoteExit };

    /// The channel broke; `message` says why (shown to the user).
    [[nodiscard]] static ChannelEndReason failed(std::string message) {
        return ChannelEndReason(Kind::failed, std::move(message));
    }
    /// Closed on request.
    [[nodiscard]] static ChannelEndReason closedByUser() { return ChannelEndReason(Kind::closedByUser, {}); }
    /// The other side ended the stream (the shell exited).
    [[nodiscard]] static ChannelEndReason remoteExit() { return ChannelEndReason(Kind::remoteExit, {}); }

    /// The reason reported for a channel whose stream ended without one being recorded.
    [[nodiscard]] static ChannelEndReason missing() { return failed(std::string(missingReasonMessage)); }
    static constexpr std::string_view missingReasonMessage = "通道结束但未记录原因";

    [[nodiscard]] Kind kind() const { return kind_; }
    /// The text of `failed`; empty for the other cases.
    [[nodiscard]] const std::string& message() const { return message_; }

    friend bool operator==(const ChannelEndReason&, const ChannelEndReason&) = default;

private:
    ChannelEndReason(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

/// The case name: "failed", "closedByUser" or "remoteExit".
[[nodiscard]] std::string_view toString(ChannelEndReason::Kind kind);

/// The printed form used in diagnostic lines and the operation log: the case name, and for
/// `failed` the message in parentheses and double quotes (`failed("连接已关闭")`).
[[nodiscard]] std::string toString(const ChannelEndReason& reason);

/// The recorded reason, or `ChannelEndReason::missing()` when there is none.
[[nodiscard]] inline ChannelEndReason endReasonOrMissing(const std::optional<ChannelEndReason>& reason) {
    return reason ? *reason : ChannelEndReason::missing();
}

/// Holds a channel's end reason: the first one recorded stays. Safe from any thread.
class EndReasonBox final {
public:
    /// Stores `reason` unless one is stored already; returns true when this call stored it.
    bool record(ChannelEndReason reason) {
        const std::lock_guard lock(mutex_);
        if (value_)
            return false;
        value_ = std::move(reason);
        return true;
    }

    [[nodiscard]] std::optional<ChannelEndReason> value() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<ChannelEndReason> value_;
};

/// The interface a terminal tab binds. Implementations are held by `std::shared_ptr`; the thread
/// rule is at the top of this file.
class TerminalChannel {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~TerminalChannel() = default;

    /// Output in the order it arrived, bounded: the reader waits while the consumer is the
    /// queue's capacity behind. Finishes once the channel has ended (after `endReason()` is set).
    /// One consumer; it must not outlive the channel.
    [[nodiscard]] virtual TerminalOutput& output() = 0;

    /// Absent while the channel runs; set once when it ends, before `output()` finishes.
    [[nodiscard]] virtual std::optional<ChannelEndReason> endReason() const = 0;

    /// Sends all bytes in order or throws. Concurrent writes never interleave their bytes.
    virtual void write(std::span<const std::uint8_t> data) = 0;

    /// Passes a new terminal size on. May throw.
    virtual void resize(int cols, int rows) = 0;

    /// Records `closedByUser` unless a reason is already recorded, stops reading, releases what
    /// the channel holds and finishes `output()`. Never throws; a second call does nothing more.
    virtual void close() noexcept = 0;

protected:
    TerminalChannel() = default;
    TerminalChannel(const TerminalChannel&) = delete;
    TerminalChannel& operator=(const TerminalChannel&) = delete;
};

}  // namespace velmora
