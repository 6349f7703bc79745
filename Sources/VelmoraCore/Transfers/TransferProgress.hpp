#pragma once

// The progress of one transfer as the engine publishes it. A plain value.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "VelmoraCore/SFTP/SkippedRemoteEntries.hpp"

namespace velmora {

struct TransferProgress {
    std::uint64_t bytesDone = 0;
    std::optional<std::uint64_t> bytesTotal;
    int filesDone = 0;
    int filesTotal = 0;
    /// Links and special files (sockets, FIFOs, devices) the plan left out.
    int filesSkipped = 0;
    /// Files an earlier run of the same request (before a failure, a pause or a restart) had put
    /// in place whole, counted as done without moving them again.
    int filesAlreadyThere = 0;
    /// Entries of listed folders a download left out because their names cannot name a file.
    SkippedRemoteEntries namesSkipped;
    std::optional<std::string> currentFile;
    /// The partial file of the file under way ("/dir/.name.velmora-part"), on the server for an
    /// upload, on this computer for a download: what a cancelled transfer leaves for a later resume.
    std::optional<std::string> partialFile;
    /// Smoothed speed in bytes per second.
    double bytesPerSecond = 0;
    /// Estimated seconds left; absent when the speed is too low to tell.
    std::optional<double> eta;
    /// Whole seconds a running transfer has moved nothing, once that is long enough to mean the
    /// server is not answering; absent while it moves.
    std::optional<int> silentSeconds;

    bool operator==(const TransferProgress&) const = default;

    /// bytesDone / bytesTotal, capped at 1; absent without a total or with a total of 0.
    [[nodiscard]] std::optional<double> fractionCompleted() const {
        if (!bytesTotal || *bytesTotal == 0)
            return std::nullopt;
        return std::min(1.0, static_cast<double>(bytesDone) / static_cast<double>(*bytesTotal));
    }
};

}  // namespace velmora
