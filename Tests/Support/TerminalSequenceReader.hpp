#pragma once

// Reads what `seq` prints through a terminal channel while acting as a view that falls behind, to
// show that the channel's reader is held back without losing or reordering output.

#include <chrono>
#include <cstddef>
#include <string>

#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora::test {

struct SequenceRun {
    long last = 0;                        // the last number read, each one after the one before
    std::size_t mostQueued = 0;           // the most bytes the output queue held
    std::size_t bytesAfterInterrupt = 0;  // read after `interrupt` was typed
    bool sawEnd = false;
};

/// Reads the numbers `seq` prints after the line `start`, checking each follows the last, while the
/// consumer stops every 16 MiB until the queue is full. `interrupt` is typed once the queue was
/// first full, `afterInterrupt` once the numbers have stopped; reading ends when `end` shows or
/// after `limit`.
SequenceRun readSequence(TerminalChannel& channel, const std::string& start, const std::string& end,
                         const std::string& interrupt = {}, const std::string& afterInterrupt = {},
                         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace velmora::test
