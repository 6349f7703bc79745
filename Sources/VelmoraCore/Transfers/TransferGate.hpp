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

class SFTPTransferring;

class TransferCounter final {
public:
    /// While it lives, what the client hears of its server counts as this run's (see serverHeard).
    class Listening final {
    public:
        Listening(TransferCounter& counter, const SFTPTransferring& client);
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening();

    private:
        TransferCounter& counter_;
    };
    [[nodiscard]] Listening listenTo(const SFTPTransferring& client) { return Listening(*this, client); }

    void setTotals(std::uint64_t bytes, int files);
    /// The file the run is about to begin, named while it waits to (for a partial file another
    /// transfer writes); the next beginFile replaces it.
    void expectFile(std::optional<std::string> name);
    /// A file under way, several at once when a transfer runs files side by side; the answer
    /// names it in the calls below. `partialFile`: the partial file it writes (on the server for
    /// an upload, on this computer for a download).
    /// `knownBytes`: what its partial file held when the last run stopped, shown until the client
    /// reports where this run stands.
    int beginFile(std::optional<std::string> name, std::optional<std::string> partialFile = std::nullopt,
                  std::uint64_t knownBytes = 0);
    /// Where the client's call begins in the file: what was there before it is not moved by it.
    void setFileStart(int file, std::uint64_t start);
    /// The client's progress callback: the position within the file, resumed part included.
    void setFileBytes(int file, std::uint64_t bytes);
    /// A file begun and then left for another try, which begins it again.
    void abandonFile(int file);
    /// A file this run wrote (`file` from beginFile, or nullopt for one written outside the
    /// counter): counted by the position its client reported last, else by its planned size.
    void finishFile(std::optional<int> file, std::uint64_t size, std::optional<std::string> name);
    /// A file already in place (skipped, or finished by an earlier run: `finishedBefore`): done,
    /// moved nothing.
    void keepFile(std::uint64_t size, std::optional<std::string> name, bool finishedBefore = false);

    [[nodiscard]] std::uint64_t totalBytes() const;
    [[nodiscard]] std::uint64_t bytesDone() const;
    /// The bytes this run moved itself, without those already in place when it began: what its
    /// speed is measured on.
    [[nodiscard]] std::uint64_t bytesMoved() const;
    [[nodiscard]] int filesDone() const;
    /// Of those, the files an earlier run of the same request had put in place.
    [[nodiscard]] int filesFinishedBefore() const;
    [[nodiscard]] int totalFiles() const;
    /// The file begun last of those under way, else the one the run waits to begin, else the one
    /// finished last.
    [[nodiscard]] std::optional<std::string> currentFile() const;
    /// The partial file of the transfer begun last of those under way (a stopped one stays under way).
    [[nodiscard]] std::optional<std::string> partialFile() const;
    /// The position reached in each file under way, by its partial file.
    [[nodiscard]] std::map<std::string, std::uint64_t> partialBytes() const;
    /// Moves each time the client listened to hears its server, also between the bytes this run
    /// counts: a slow link brings a large answer in for seconds before its bytes count, and a
    /// transfer waiting for its turn on a shared channel counts none. Stands still while the
    /// server sends nothing, and while no client is listened to.
    [[nodiscard]] std::uint64_t serverHeard() const;

private:
    struct UnderWay {
        std::optional<std::string> name;
        std::optional<std::string> partialFile;
        std::uint64_t bytes = 0;
        // Where the client's current call began, and what its earlier calls moved.
        std::uint64_t start = 0;
        std::uint64_t movedBefore = 0;
        bool reported = false;

        [[nodiscard]] std::uint64_t moved() const {
            return movedBefore + (bytes > start ? bytes - start : 0);
        }
    };
    void countFinishedLocked(std::uint64_t bytes, std::uint64_t moved, std::optional<std::string> name);

    mutable std::mutex lock_;
    std::uint64_t completedBytes_ = 0;
    std::uint64_t movedBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
    int filesDone_ = 0;
    int filesFinishedBefore_ = 0;
    int totalFiles_ = 0;
    int nextFile_ = 0;
    // By the number beginFile gave: the highest is the one begun last.
    std::map<int, UnderWay> underWay_;
    std::optional<std::string> expected_;
    std::optional<std::string> lastFinished_;
    const SFTPTransferring* listened_ = nullptr;
    mutable std::uint64_t heard_ = 0;
};

}  // namespace velmora
