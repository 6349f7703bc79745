#pragma once

// The persisted transfer queue, "~/.velmora/transfers.json": per endpoint key ("user@host" or
// "user@host:port") a list of entries, each enough to rebuild its request. Several engines share
// the file; every operation is one read-modify-write under a process-wide lock for that path.
// Reading is lenient (bad entries are dropped one by one); a file that does not parse (damaged,
// empty, too large) is moved aside under a name with a timestamp before anything is written over
// it, and one that cannot be read at all (a folder in its place, no permission) is never written
// over: the queue then lives in the engines' memory for the run. Any thread may call
// the operations; they block on file I/O, so never call them from the GUI thread.

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmoraCore/SFTP/PartialFileResume.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"
#include "VelmoraCore/Support/StoreError.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/FinishedFile.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

/// The persisted form of one queued transfer.
struct TransferQueueEntry {
    Uuid id;
    TransferDirection direction = TransferDirection::upload;
    std::vector<std::string> localPaths;
    std::vector<std::string> remotePaths;
    std::string remoteDirectory;
    std::string localDirectory;
    TransferConflictPolicy conflictPolicy = TransferConflictPolicy::overwrite;
    bool resumeEnabled = true;
    bool paused = false;
    /// When its engine last wrote it.
    std::chrono::system_clock::time_point queuedAt;
    std::optional<Uuid> ownerID;
    /// What identified each source when its partial file was begun, by the partial file's path
    /// (remote for an upload, local for a download). A partial file not named here is started
    /// afresh; entries written before this was kept have none.
    std::map<std::string, SourceIdentity> partialSources;
    /// The files the transfer already put in place whole, by destination (remote for an upload,
    /// local for a download), with what identified source and copy then: a run after a restart
    /// does not move them again while both still stand so. Entries written before this was kept
    /// have none, and a reader that does not know it ignores it.
    std::map<std::string, FinishedFile> finishedFiles;
    /// Nothing to run: it keeps only `partialSources` of the partial files that finished
    /// transfers (cancelled, failed) left, so that sending the same file again continues one
    /// after a restart too. Written without "paused", which an older reader requires: it drops
    /// such an entry rather than running a cancelled transfer again.
    bool leftPartialFiles = false;

    bool operator==(const TransferQueueEntry&) const = default;

    /// The entry that keeps what identified the sources of left partial files of one direction.
    [[nodiscard]] static TransferQueueEntry leftPartials(TransferDirection direction,
                                                         std::map<std::string, SourceIdentity> sources,
                                                         std::optional<Uuid> ownerID, Uuid id,
                                                         std::chrono::system_clock::time_point queuedAt);
    [[nodiscard]] static TransferQueueEntry make(const TransferRequest& request, bool paused,
                                                 std::optional<Uuid> ownerID, Uuid id,
                                                 std::chrono::system_clock::time_point queuedAt);
    /// Rebuilds the request; throws RemotePathError for a remote text that is not a valid path.
    [[nodiscard]] TransferRequest request() const;
    /// The id an entry stored without one gets: the same for the same content, every time.
    [[nodiscard]] static Uuid derivedID(const TransferQueueEntry& entry);
};

/// A write of the queue file failed. `what()` is the text the user sees.
class TransferQueueStoreError final : public StoreFileError {
public:
    TransferQueueStoreError(std::string path, std::string message)
        : StoreFileError(path, message, writeFailedText("传输队列", path, message)) {}
};

class TransferQueueStore final {
public:
    explicit TransferQueueStore(std::filesystem::path fileURL);
    /// A store on "/dev/null"; in memory it reads as empty and never writes.
    [[nodiscard]] static TransferQueueStore volatileStore(bool isInMemory = true);
    /// ~/.velmora/transfers.json
    [[nodiscard]] static std::filesystem::path defaultFileURL();

    [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }
    [[nodiscard]] bool isInMemory() const { return isInMemory_; }

    /// The valid entries under `endpoint`, in file order.
    [[nodiscard]] std::vector<TransferQueueEntry> entries(const std::string& endpoint) const;
    /// A file that does not parse is moved aside now (at start, before any engine reads it as
    /// empty); the copy, or nothing when the file reads or is missing. Throws SetAsideFileError
    /// when it cannot be moved: it stays where it is, and `save` refuses.
    [[nodiscard]] std::optional<SetAsideFile> setAsideFile() const;
    /// The file when it is there but cannot be read: it stays as it is; `save` throws and the
    /// other writers leave it.
    [[nodiscard]] std::optional<LeftAloneFile> unreadableFile() const;
    /// Replaces the caller's entries of `endpoint` (ids in `ownedIDs`, or stamped with `ownerID`)
    /// by `entries`, keeping everyone else's. Always writes; throws TransferQueueStoreError.
    void save(const std::vector<TransferQueueEntry>& entries, const std::set<Uuid>& ownedIDs,
              const std::optional<Uuid>& ownerID, const std::string& endpoint) const;
    /// Drops entries written more than `seconds` ago, under every endpoint. Write errors are ignored.
    void prune(double seconds) const;
    /// Folds entries stored under "endpoint#…" keys into `endpoint`; the number moved.
    int migrateLegacyKeys(const std::string& endpoint) const;

private:
    TransferQueueStore(std::filesystem::path fileURL, bool isInMemory);

    std::filesystem::path fileURL_;
    bool isInMemory_ = false;
};

}  // namespace velmora
