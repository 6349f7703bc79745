#pragma once

// Everything the engine knows of one transfer, as the transfer table keeps it under its lock:
// its published task, its request while it may still run, its place in the queue, its run, and
// what continues it later (the partial files it began, the files it put in place). Finishing or
// dropping a transfer erases one. Plain values; the table's lock guards them.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"
#include "VelmoraCore/Transfers/FinishedFile.hpp"
#include "VelmoraCore/Transfers/TransferGate.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

/// A running transfer's last measure of its speed.
struct TransferSample {
    // The bytes this run had moved when the speed was last measured.
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point time;
    double speed = 0;
    // The last bytes and files counted and the server's count of answers heard, and when
    // one of them last changed.
    std::uint64_t lastBytes = 0;
    int lastFiles = 0;
    std::uint64_t lastHeard = 0;
    std::chrono::steady_clock::time_point movedAt;
};

struct TransferRecord {
    TransferTask task;
    // Kept while the task may still run or be retried; gone once it completed or was cancelled.
    std::optional<TransferRequest> request;
    // What a row names before its first file begins: what was asked for first. Kept here, not
    // worked out from the request for every snapshot.
    std::string firstItem;
    bool persistent = true;
    // Waiting for a slot: the lowest position starts next.
    std::optional<std::uint64_t> queuePosition;
    bool paused = false;
    // Ended because the connection went away: paused, kept in the queue file as not paused
    // (the next engine continues it), and resumable by the user.
    bool parked = false;
    // What the run's cancellation means when it ends: back to the queue, or paused.
    bool requeueOnCancel = false;
    bool suspendOnCancel = false;
    // Pruned from the list while its (cancelled) run still winds down; erased when it ends.
    bool dropped = false;
    // What identified each source when its partial file was begun, by the partial file's
    // path: a partial file is continued only for the same source. Kept in the queue file.
    std::map<std::string, SourceIdentity> partialSources;
    // When the task stopped being active: the partial files it left age from then.
    std::optional<std::chrono::system_clock::time_point> finishedAt;
    // The files of the request already in place (by destination), so that a run after one that
    // ended (the server fell silent, no free slot on resume, a failure retried, a restart)
    // sends only what is missing or changed since. Kept in the queue file.
    std::map<std::string, FinishedFile> finishedFiles;
    // When finished files last had the queue file written for them.
    std::optional<std::chrono::steady_clock::time_point> finishedWrittenAt;
    // How far the last run got in each file it left under way, by partial file: shown for
    // that file until the next run hears where it stands (a server that is silent again).
    std::map<std::string, std::uint64_t> partialBytes;
    std::shared_ptr<TransferGate> gate;
    std::optional<TransferSample> lastSample;
    // Stops the running transfer; set while it runs.
    std::optional<std::stop_source> run;
    // What the server said of a queued download's one path shortly before its turn, and when:
    // its walk takes it while it is fresh.
    std::optional<std::pair<FileAttributes, std::chrono::steady_clock::time_point>> prefetched;
    bool prefetching = false;

    [[nodiscard]] bool isRunning() const { return run.has_value(); }
};

/// What identified the source of a partial file that a finished transfer whose row is gone
/// (pruned, or an earlier engine's) left: kept in the queue file for the transfer that takes it
/// over, until then or until the partial file is deleted.
struct TransferLeftPartial {
    SourceIdentity source;
    // When its transfer left it; kept as it was through every later write of the queue file.
    std::chrono::system_clock::time_point leftAt;
};

/// What became of a request to delete the partial file a finished transfer left.
enum class PartialFileRemoval {
    removed,
    /// A later transfer of the same destination has taken it over: it is not this row's.
    takenOver,
    /// A running or waiting transfer may write it.
    inUse,
};

}  // namespace velmora
