#pragma once

// The pause gate of one running transfer and the byte and file counter it shares with the SFTP
// client's progress callback and the progress ticker. Both are safe to use from any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace velmora {

class TransferGate final {
public:
    /// Paused parks the transfer at its next check; unpaused wakes every parked caller.
    void setPaused(bool paused);
    /// Returns at once when not paused; otherwise waits until the gate is opened (or `stop` is
    /// requested) and returns without looking at the gate again.
    void waitIfPaused(std::stop_token stop = {});
    [[nodiscard]] bool isPaused() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any opened_;
    bool paused_ = false;
    // Counts openings, so that a waiter knows it was released even if the gate closed again.
    std::uint64_t openings_ = 0;
};

class TransferCounter final {
public:
    void setTotals(std::uint64_t bytes, int files);
    /// `partialFile`: the partial file the transfer writes on the server (uploads).
    void beginFile(std::optional<std::string> name, std::optional<std::string> partialFile = std::nullopt);
    /// The client's progress callback: the position within the current file, resumed part included.
    void setCurrentBytes(std::uint64_t bytes);
    /// A file finished or skipped, counted by its planned size.
    void finishFile(std::uint64_t size, std::optional<std::string> name);

    [[nodiscard]] std::uint64_t totalBytes() const;
    [[nodiscard]] std::uint64_t bytesDone() const;
    [[nodiscard]] int filesDone() const;
    [[nodiscard]] int totalFiles() const;
    [[nodiscard]] std::optional<std::string> currentFile() const;
    [[nodiscard]] std::optional<std::string> partialFile() const;

private:
    mutable std::mutex lock_;
    std::uint64_t completedBytes_ = 0;
    std::uint64_t currentBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
    int filesDone_ = 0;
    int totalFiles_ = 0;
    std::optional<std::string> currentFile_;
    std::optional<std::string> partialFile_;
};

}  // namespace velmora
