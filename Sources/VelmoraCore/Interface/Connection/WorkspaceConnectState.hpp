#pragma once

// What a connect attempt on its worker may read of its tab without asking the GUI thread: whether
// the tab still waits for this attempt (not closing, still on the attempt's generation) and the
// terminal's size. The tab writes it on the GUI thread; any thread reads it.

#include <atomic>
#include <cstdint>
#include <utility>

namespace velmora {

class WorkspaceConnectState final {
public:
    /// A new attempt on the tab; every earlier attempt is stale from now on.
    std::uint64_t beginAttempt() { return generation_.fetch_add(1) + 1; }
    /// The tab is closing: every attempt is stale, for good.
    void close() { closed_.store(true); }

    [[nodiscard]] bool isClosed() const { return closed_.load(); }
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const {
        return !closed_.load() && generation_.load() == generation;
    }

    void setTerminalSize(int columns, int rows) {
        size_.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(columns)) << 32) |
                    static_cast<std::uint32_t>(rows));
    }
    /// Columns and rows.
    [[nodiscard]] std::pair<int, int> terminalSize() const {
        const std::uint64_t packed = size_.load();
        return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu)};
    }

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> size_{(std::uint64_t{80} << 32) | 24};
};

}  // namespace velmora
