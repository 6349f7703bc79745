#include "VelmoraCore/SFTP/SFTPLinkPace.hpp"

#include <algorithm>

namespace velmora {

namespace {

// Waiting that makes one measurement: a whole answer of 255 KiB takes seconds on a slow link, and
// a refill that found its bytes there already waited nothing.
constexpr auto kMeasuredWait = std::chrono::milliseconds(250);
// How long the bytes kept on their way take to cross the link: what another request waits behind
// them. Longer than the round trip of a link worth using, so that a transfer still fills it.
constexpr double kInFlightSeconds = 1.0;

}  // namespace

void SFTPLinkPace::count(std::uint64_t bytes, std::chrono::steady_clock::duration waited) {
    bytes_ += bytes;
    waited_ += std::max(waited, std::chrono::steady_clock::duration::zero());
    if (waited_ < kMeasuredWait)
        return;
    const double measured = static_cast<double>(bytes_) / std::chrono::duration<double>(waited_).count();
    // Half of each new measurement: a link that slows for another transfer is followed within a
    // few, a single odd one does not swing it.
    bytesPerSecond_ = bytesPerSecond_ == 0 ? measured : (bytesPerSecond_ + measured) / 2;
    bytes_ = 0;
    waited_ = {};
}

std::size_t SFTPLinkPace::inFlight(std::size_t least, std::size_t most) const {
    if (bytesPerSecond_ <= 0)
        return most;
    const double paced = bytesPerSecond_ * kInFlightSeconds;
    if (paced >= static_cast<double>(most))
        return most;
    return std::clamp(static_cast<std::size_t>(paced), least, most);
}

}  // namespace velmora
