#pragma once

// How fast the link moves one open file's bytes, and how many of them the file may keep on their
// way at that pace: about a second's worth. Every other request of the connection (a listing,
// another file's open) waits behind them on a slow link, so they are kept short there, while a
// fast link stays full. Measured over the time a step waited for the bytes, so that a caller busy
// elsewhere (a disk, a pause) does not read as a slow link. A plain value; the SFTP channel keeps
// one per open file under the session's operation lock.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmora {

class SFTPLinkPace final {
public:
    /// `bytes` came in (or were acknowledged) while a step waited `waited` for them.
    void count(std::uint64_t bytes, std::chrono::steady_clock::duration waited);
    /// What the file may keep on its way: `most`, held to about a second at the measured pace but
    /// never below `least`; `most` until a pace is measured.
    [[nodiscard]] std::size_t inFlight(std::size_t least, std::size_t most) const;
    /// Bytes a second; 0 until measured.
    [[nodiscard]] double bytesPerSecond() const { return bytesPerSecond_; }

private:
    double bytesPerSecond_ = 0;
    // Counted since the last measurement.
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::duration waited_{};
};

}  // namespace velmora
