#pragma once

// The pause gate of one running transfer and the byte and file counter it shares with the SFTP
// client's progress callback and the progress ticker. Both are safe to use from any thread.

#include <condition_variable>
#include <cstdint>
#include <map>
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
    /// A file under way, several at once when a transfer runs files side by side; the answer
    /// names it in the calls below. `partialFile`: the partial file it writes (on the server for
    /// an upload, on this computer for a download).
    /// `knownBytes`: what its partial file held when the last run stopped, shown until the client
    /// reports where this run stands.
    int beginFile(std::optional<std::string> name, std::optional<std::string> partialFile = std::nullopt,
                  std::uint64_t knownBytes = 0);
    /// The client's progress callback: the position within the file, resumed part included.
    void setFileBytes(int file, std::uint64_t bytes);
    /// A file begun and then left for another try, which begins it again.
    void abandonFile(int file);
    /// A file finished (`file` from beginFile) or skipped (nullopt), counted by its planned size.
    void finishFile(std::optional<int> file, std::uint64_t size, std::optional<std::string> name);

    [[nodiscard]] std::uint64_t totalBytes() const;
    [[nodiscard]] std::uint64_t bytesDone() const;
    [[nodiscard]] int filesDone() const;
    [[nodiscard]] int totalFiles() const;
    /// The file begun last of those under way, else the one finished last.
    [[nodiscard]] std::optional<std::string> currentFile() const;
    /// The partial file of the transfer begun last of those under way (a stopped one stays under way).
    [[nodiscard]] std::optional<std::string> partialFile() const;
    /// The position reached in each file under way, by its partial file.
    [[nodiscard]] std::map<std::string, std::uint64_t> partialBytes() const;

private:
    struct UnderWay {
        std::optional<std::string> name;
        std::optional<std::string> partialFile;
        std::uint64_t bytes = 0;
    };
    mutable std::mutex lock_;
    std::uint64_t completedBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
    int filesDone_ = 0;
    int totalFiles_ = 0;
    int nextFile_ = 0;
    // By the number beginFile gave: the highest is the one begun last.
    std::map<int, UnderWay> underWay_;
    std::optional<std::string> lastFinished_;
};

}  // namespace velmora
