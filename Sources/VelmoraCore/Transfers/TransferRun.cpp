// One running transfer: plan the request, then move its items through the client (small files in
// batches, larger ones one by one) with resume offsets from the partial files, the conflict policy
// and a bounded retry.

#include "VelmoraCore/Transfers/TransferRun.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Transfers/TransferFailure.hpp"

namespace velmora {

namespace {

// Tries per loop: a file gets three attempts; waits of 300 and 600 ms lie between them.
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryStep{300};
// Small files move in batches of at most this many files and bytes (the bytes are held in memory).
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1024 * 1024;
// A plan of at most this many items is kept from the counting walk for the run.
constexpr std::size_t kKeptPlanItems = 64;
// Downloaded small files share one sync of the disk per this many files or bytes.
constexpr std::size_t kFilesPerSync = 1024;
constexpr std::uint64_t kBytesPerSync = 32 * 1024 * 1024;

// The client's pause check: a run stopped while it was parked ends here, before it moves one
// more chunk.
void waitAtGate(TransferGate& gate, const std::stop_token& stop) {
    gate.waitIfPaused(stop);
    if (stop.stop_requested())
        throw FileTransferError::cancelled();
}

std::optional<std::uint64_t> localFileSize(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

}  // namespace

TransferRun::TransferRun(TransferRunHost& host, SFTPTransferring& client, TransferClock& clock,
                         SharedFolderSyncs& folderSyncs, TransferID id, TransferRequest request,
                         TransferGate& gate, std::stop_token stop)
    : host_(host),
      client_(client),
      clock_(clock),
      folderSyncs_(folderSyncs),
      id_(std::move(id)),
      request_(std::move(request)),
      gate_(gate),
      stop_(std::move(stop)) {}

void TransferRun::perform() {
    const TransferRequest& request = request_;
    gate_.waitIfPaused(stop_);
    if (stop_.stop_requested())
        throw FileTransferError::cancelled();
    // What the server said of the path while the transfer waited, where that was a moment ago.
    std::optional<FileAttributes> known = host_.beginRun(id_);
    // Published by the ticker or with the totals, whichever comes first: a small transfer's plan
    // takes less than a tick, and every snapshot copies the whole queue.
    host_.watch(id_, nullptr);
    struct Unwatch {
        TransferRunHost& host;
        const TransferID& id;
        ~Unwatch() { host.unwatch(id); }
    } unwatch{host_, id_};

    // A walk that counts; the transfer walks again and moves what it finds. A small plan is kept
    // instead, so that a request of a few files asks the server about them once.
    std::uint64_t totalBytes = 0;
    int totalFiles = 0;
    int skipped = 0;
    SkippedRemoteEntries namesSkipped;
    std::optional<std::vector<PlannedItem>> plan;
    const auto walkAll = [&](std::optional<FileAttributes> answer) {
        totalBytes = 0;
        totalFiles = 0;
        skipped = 0;
        namesSkipped = {};
        plan.emplace();
        TransferWalk walk(client_, request);
        if (answer)
            walk.know(request.remotePaths.front(), std::move(*answer));
        walk.run(
            [&](const PlannedItem& item) {
                if (!item.isDirectory) {
                    ++totalFiles;
                    totalBytes += item.size;
                }
                if (plan && plan->size() < kKeptPlanItems)
                    plan->push_back(item);
                else
                    plan.reset();
            },
            stop_, [&] { ++skipped; }, [&](const SkippedRemoteEntries& names) { namesSkipped.add(names); });
    };
    if (known && request.remotePaths.size() == 1) {
        try {
            walkAll(known);
        } catch (const FileTransferError& error) {
            // The answer may be a second old (a folder replaced by a file since): the path is
            // asked about afresh, and only what it is now fails the transfer.
            if (error.kind() == FileTransferError::Kind::cancelled)
                throw;
            FileAttributes now = client_.attributes(request.remotePaths.front());
            if (now == *known)
                throw;
            walkAll(std::move(now));
        }
    } else {
        walkAll(std::nullopt);
    }
    counter_ = std::make_shared<TransferCounter>();
    counter_->setTotals(totalBytes, totalFiles);
    host_.planned(id_, totalBytes, totalFiles, skipped, std::move(namesSkipped));

    // The ticker publishes its progress until this function leaves; the end is published with
    // the outcome.
    host_.watch(id_, counter_);
    try {
        runItems(std::move(plan));
    } catch (...) {
        host_.leftPartialBytes(id_, counter_->partialBytes());
        throw;
    }
}

void TransferRun::runItems(std::optional<std::vector<PlannedItem>> plan) {
    const TransferRequest& request = request_;
    TransferCounter& counter = *counter_;
    // The connection's channel for transfers where it gives one, so that the file panels' listings
    // do not wait behind them.
    const std::unique_ptr<SFTPTransferring> worker = client_.makeWorker();
    SFTPTransferring& client = worker ? *worker : client_;
    const TransferCounter::Listening listening = counter.listenTo(client);
    // What an earlier run of this request put in place counts as done, as it would have after a
    // pause that kept the run.
    const std::map<std::string, FinishedFile> finished = host_.finishedFiles(id_);
    const bool together = client.movesSmallFilesTogether();
    std::vector<PlannedItem> batch;
    std::uint64_t batchBytes = 0;
    std::vector<Unpublished> unpublished;
    // Handed to the stager or waiting since the last publishing.
    std::size_t unpublishedFiles = 0;
    std::uint64_t unpublishedBytes = 0;
    // Downloaded files waiting for their sync hold their partial files: they are also put in
    // place before the run waits for a partial file another transfer holds.
    const auto publish = [&] {
        publishDownloads(&client, unpublished);
        unpublishedFiles = 0;
        unpublishedBytes = 0;
    };
    const auto flush = [&] {
        if (batch.empty())
            return;
        if (request.direction == TransferDirection::download) {
            downloadBatch(client, batch, unpublished);
            unpublishedFiles += batch.size();
            unpublishedBytes += batchBytes;
        } else {
            uploadBatch(client, batch);
        }
        batch.clear();
        batchBytes = 0;
        if (unpublishedFiles >= kFilesPerSync || unpublishedBytes >= kBytesPerSync)
            publish();
    };
    const auto take = [&](PlannedItem item) {
        if (stop_.stop_requested())
            throw FileTransferError::cancelled();
        gate_.waitIfPaused(stop_);
        const auto known =
            item.isDirectory ? finished.end() : finished.find(finishedKey(item, request.direction));
        // Asks the server about an upload's copy: tried again like every other step, so that
        // one hiccup does not end the run.
        bool inPlace = false;
        if (known != finished.end())
            runAttempts([&] { inPlace = known->second.stillInPlace(client, item, request.direction); });
        if (inPlace) {
            const bool upload = request.direction == TransferDirection::upload;
            // A partial file a killed run left beside it holds nothing the file lacks.
            if (!upload)
                host_.removeSupersededPartial(id_, {TransferDirection::download,
                                                    TransferStaging::localPartURL(*item.localURL).string()});
            counter.keepFile(item.size,
                             upload ? item.localURL->filename().string() : item.remotePath->lastComponent(),
                             true);
            return;
        }
        if (together && isSmallFile(item)) {
            batchBytes += item.size;
            batch.push_back(std::move(item));
            if (batch.size() >= kBatchFiles || batchBytes >= kBatchBytes)
                flush();
            return;
        }
        flush();
        if (request.direction == TransferDirection::download)
            performDownload(client, item, publish);
        else
            performUpload(client, item);
    };
    try {
        if (plan) {
            for (PlannedItem& item : *plan)
                take(std::move(item));
        } else {
            TransferWalk(client_, request).run(take, stop_);
        }
        flush();
        publishDownloads(&client, unpublished);
    } catch (...) {
        // The files already whole are published before the failure is reported.
        try {
            publishDownloads(nullptr, unpublished);
        } catch (const std::exception&) {
        }
        throw;
    }
}

template <typename Attempt>
void TransferRun::runAttempts(const Attempt& attempt) {
    for (int number = 0;; ++number) {
        try {
            attempt();
            return;
        } catch (const std::exception& error) {
            if (number + 1 >= kAttempts || !TransferFailure::isRetryable(error))
                throw;
        }
        if (!clock_.sleepFor(kRetryStep * (number + 1), stop_))
            throw FileTransferError::cancelled();
    }
}

void TransferRun::performUpload(SFTPTransferring& client, const PlannedItem& item) {
    TransferCounter& counter = *counter_;
    if (!item.localURL || !item.remotePath)
        return;
    const std::filesystem::path& local = *item.localURL;
    const RemotePath& remote = *item.remotePath;
    if (item.isDirectory) {
        // Asked every time, with the same recovery as a file: a folder removed behind our back
        // must not be reported as made.
        try {
            client.makeDirectory(remote, true);
        } catch (const FileTransferError& error) {
            if (error.kind() != FileTransferError::Kind::notFound)
                throw;
            client.forgetKnownFolders();
            client.makeDirectory(remote, true);
        }
        return;
    }
    const std::string name = local.filename().string();
    // Only a skip asks: an overwrite was asked about before it was queued, and the upload's own
    // open reports a destination it cannot write. A failure here ends the transfer.
    if (request_.conflictPolicy == TransferConflictPolicy::skip && client.exists(remote)) {
        counter.keepFile(item.size, name);
        return;
    }
    client.makeDirectoryUnlessKnown(remote.parent());
    // Taken before the first byte is read: a file edited while it goes out is sent again later.
    const std::optional<SourceIdentity> sentFrom = SourceIdentity::ofLocalFile(local);
    const PartialFileClaims::Key part{TransferDirection::upload,
                                      TransferStaging::remotePartPath(remote).raw()};
    counter.expectFile(name);
    const PartialFileClaims::Claim claim = host_.claimPartial(id_, part, stop_, {});
    const int file = counter.beginFile(name, part.path, host_.partialBytesLeft(id_, part.path));

    const auto progress = [&counter, file](std::uint64_t bytes) { counter.setFileBytes(file, bytes); };
    const auto pauseCheck = [this] { waitAtGate(gate_, stop_); };
    const auto attempt = [&] {
        // Resuming asks for the whole file: the client's own open finds how much of it the
        // partial file holds, so the server is not asked about it twice before the first byte.
        const std::uint64_t offset = request_.resumeEnabled ? localFileSize(local).value_or(0) : 0;
        PartialFileResume resume = host_.resumeFor(id_, part, name, offset);
        resume.startsAt = [&counter, file](std::uint64_t start) { counter.setFileStart(file, start); };
        client.upload(local, remote, resume, progress, pauseCheck, stop_);
    };
    try {
        runAttempts(attempt);
    } catch (const FileTransferError& error) {
        if (error.kind() != FileTransferError::Kind::notFound)
            throw;
        // The remote folder vanished (or was never there): forget what we believed and make it again.
        client.forgetKnownFolders();
        client.makeDirectoryUnlessKnown(remote.parent());
        runAttempts(attempt);
    }
    host_.forgetPartialSource(id_, part);
    if (sentFrom)
        host_.markFinished(id_, {{remote.raw(), FinishedFile::uploaded(*sentFrom)}});
    counter.finishFile(file, item.size, name);
}

void TransferRun::performDownload(SFTPTransferring& client, const PlannedItem& item,
                                  const std::function<void()>& beforeWaiting) {
    TransferCounter& counter = *counter_;
    if (!item.localURL || !item.remotePath)
        return;
    const std::filesystem::path& local = *item.localURL;
    const RemotePath& remote = *item.remotePath;
    if (item.isDirectory) {
        std::filesystem::create_directories(local);
        return;
    }
    if (local.has_parent_path())
        std::filesystem::create_directories(local.parent_path());
    const std::string name = remote.lastComponent();
    if (request_.conflictPolicy == TransferConflictPolicy::skip) {
        std::error_code error;
        // Anything there counts, a folder or a dangling link too.
        if (std::filesystem::exists(std::filesystem::symlink_status(local, error))) {
            counter.keepFile(item.size, name);
            return;
        }
    }
    const std::filesystem::path partPath = TransferStaging::localPartURL(local);
    const PartialFileClaims::Key part{TransferDirection::download, partPath.string()};
    counter.expectFile(name);
    const PartialFileClaims::Claim claim = host_.claimPartial(id_, part, stop_, beforeWaiting);
    const int file = counter.beginFile(name, part.path, host_.partialBytesLeft(id_, part.path));

    const auto progress = [&counter, file](std::uint64_t bytes) { counter.setFileBytes(file, bytes); };
    const auto pauseCheck = [this] { waitAtGate(gate_, stop_); };
    runAttempts([&] {
        const std::uint64_t offset =
            request_.resumeEnabled ? TransferResume::offset(localFileSize(partPath), item.size) : 0;
        PartialFileResume resume = host_.resumeFor(id_, part, name, offset);
        resume.startsAt = [&counter, file](std::uint64_t start) { counter.setFileStart(file, start); };
        client.download(remote, local, resume, progress, pauseCheck, stop_);
    });
    host_.forgetPartialSource(id_, part);
    if (item.source) {
        if (auto finished = FinishedFile::downloaded(*item.source, local))
            host_.markFinished(id_, {{local.string(), std::move(*finished)}});
    }
    counter.finishFile(file, item.size, name);
}

std::string TransferRun::finishedKey(const PlannedItem& item, TransferDirection direction) {
    if (direction == TransferDirection::upload)
        return item.remotePath ? item.remotePath->raw() : std::string();
    return item.localURL ? item.localURL->string() : std::string();
}

}  // namespace velmora
