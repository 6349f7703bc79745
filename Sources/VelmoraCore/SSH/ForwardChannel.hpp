#pragma once

// Handles of the forwarding objects a session makes: a direct TCP/IP (or server-forwarded)
// channel and a server-side listener. A handle only names the library object; its session frees
// it (explicitly, under the operation lock), and cleaning up the libssh2 session frees every one
// of them. Each handle records the session generation it was made in, so a handle that outlived
// its libssh2 session is recognised as stale and never reaches the library. The fields are read
// and written by SSHForwarding only, under its operation lock.

#include <cstdint>
#include <utility>
#include <vector>

#include <libssh2.h>

namespace velmora {

class SSHForwarding;

/// What one read from a forwarding channel gave.
struct ForwardReadResult {
    enum class Kind { data, wouldBlock, eof };
    Kind kind = Kind::wouldBlock;
    std::vector<std::uint8_t> bytes;  // 1 to 32,768 bytes for `data`

    [[nodiscard]] static ForwardReadResult data(std::vector<std::uint8_t> bytes) {
        return {Kind::data, std::move(bytes)};
    }
    [[nodiscard]] static ForwardReadResult wouldBlock() { return {Kind::wouldBlock, {}}; }
    [[nodiscard]] static ForwardReadResult eof() { return {Kind::eof, {}}; }
};

class ForwardChannelHandle final {
public:
    ForwardChannelHandle(LIBSSH2_CHANNEL* pointer, std::uint64_t generation)
        : pointer_(pointer), generation_(generation) {}
    ForwardChannelHandle(const ForwardChannelHandle&) = delete;
    ForwardChannelHandle& operator=(const ForwardChannelHandle&) = delete;

private:
    friend class SSHForwarding;
    LIBSSH2_CHANNEL* pointer_;
    const std::uint64_t generation_;
    bool eofSent_ = false;
    bool closed_ = false;
};

class RemoteListenerHandle final {
public:
    RemoteListenerHandle(LIBSSH2_LISTENER* pointer, std::uint16_t boundPort, std::uint64_t generation)
        : pointer_(pointer), boundPort_(boundPort), generation_(generation) {}
    RemoteListenerHandle(const RemoteListenerHandle&) = delete;
    RemoteListenerHandle& operator=(const RemoteListenerHandle&) = delete;

    /// The port the server reports it bound (the chosen one when 0 was asked for).
    [[nodiscard]] std::uint16_t boundPort() const { return boundPort_; }

private:
    friend class SSHForwarding;
    LIBSSH2_LISTENER* pointer_;
    const std::uint16_t boundPort_;
    const std::uint64_t generation_;
    bool cancelled_ = false;
};

}  // namespace velmora
