#pragma once

// The interactive remote shell of an SSHSession, offered to a terminal tab as a TerminalChannel.
// It holds no channel handle, only the number of the pseudo-terminal it was made for: reads,
// writes, resizes and the close act on that one while the session holds it, each under the
// session's operation lock, and on nothing once the session reconnected or opened another. Owns
// the read thread. Any worker thread may call its operations.

#include <cstdint>
#include <memory>
#include <thread>

#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora {

class SSHSession;

class PTYChannel final : public TerminalChannel {
    struct Token {};

public:
    /// Made by SSHSession::openPTY while it holds the lock; the reader starts at once and waits its
    /// turn. The size is already with the server.
    [[nodiscard]] static std::shared_ptr<PTYChannel> make(std::shared_ptr<SSHSession> session,
                                                          std::uint64_t pty);
    PTYChannel(Token, std::shared_ptr<SSHSession> session, std::uint64_t pty);
    /// Stops the reader and finishes the output; leaves the session's pseudo-terminal alone.
    ~PTYChannel() override;

    [[nodiscard]] TerminalOutput& output() override { return output_; }
    [[nodiscard]] std::optional<ChannelEndReason> endReason() const override { return reasonBox->value(); }
    /// Throws SSHError ("PTY 已关闭" once this pseudo-terminal is gone).
    void write(std::span<const std::uint8_t> data) override;
    /// Throws SSHError; nothing happens once the pseudo-terminal is gone.
    void resize(int cols, int rows) override;
    void close() noexcept override;

private:
    static void readLoop(std::stop_token stop, const std::shared_ptr<SSHSession>& session, std::uint64_t pty,
                         const TerminalOutputFeed& feed, EndReasonBox& reasons);

    TerminalOutput output_;
    std::shared_ptr<SSHSession> session;
    const std::uint64_t pty;
    TerminalOutputFeed continuation;
    std::shared_ptr<EndReasonBox> reasonBox = std::make_shared<EndReasonBox>();
    std::jthread readTask;  // last: stops and joins before the fields above go
};

}  // namespace velmora
