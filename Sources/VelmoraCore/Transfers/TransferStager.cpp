/*
 * Writes downloaded small files into their partial files and syncs them a batch at a time. The
 * first batch is handled on the caller's thread; from the second on, files and batch ends pass
 * through one ordered queue to a thread of its own. Results gather under the mutex until `collect`
 * takes them, and one condition variable wakes both sides. The caller asks `waitForRoom` before a
 * batch, hands over its files, then ends it.
 */
#include "VelmoraCore/Transfers/TransferStager.hpp"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "VelmoraCore/SFTP/LocalFileReplacement.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Support/FileDurability.hpp"

namespace velmora {

TransferStager::TransferStager(mode_t umask) : umask_(umask) {}

TransferStager::~TransferStager() = default;

void TransferStager::handOver(PlannedItem item, std::vector<std::uint8_t> bytes,
                              PartialFileClaims::Claim claim) {
    if (!thread_.joinable()) {
        Job job{std::move(item), std::move(bytes), std::move(claim)};
        store(job);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(item), std::move(bytes), std::move(claim)});
    }
    changed_.notify_all();
}

void TransferStager::endBatch() {
    if (!thread_.joinable()) {
        syncBatch();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // A job without an item marks the batch's end: the queue keeps order, so the files handed
        // over before it are written when the sync starts.
        jobs_.push_back(Job{});
        ++endedBatches_;
    }
    changed_.notify_all();
}

// The first call only sets the flag, so a single batch needs no thread; the second starts it.
// Later calls block while two ended batches still wait for their sync, which bounds the bytes held
// in memory.
void TransferStager::waitForRoom() {
    if (!thread_.joinable()) {
        if (std::exchange(firstBatchBegun_, true))
            thread_ = std::jthread([this](const std::stop_token& stop) { work(stop); });
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return endedBatches_ <= 1; });
}

void TransferStager::collect(std::vector<Staged>& staged, std::vector<PlannedItem>& failed) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    for (Staged& each : staged_)
        staged.push_back(std::move(each));
    for (PlannedItem& each : failed_)
        failed.push_back(std::move(each));
    staged_.clear();
    failed_.clear();
    // `staged_` is empty again, so an old index would make the next sync skip new files.
    firstUnsynced_ = 0;
}

void TransferStager::work(const std::stop_token& stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // Asked to stop, it still writes what it was handed.
            if (!changed_.wait(lock, stop, [&] { return !jobs_.empty(); }))
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the lock that took the job, or `collect` could see an empty queue while a
            // file is still being written.
            busy_ = true;
        }
        if (job.item) {
            store(job);
        } else {
            syncBatch();
        }
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
            if (!job.item)
                --endedBatches_;
        }
        changed_.notify_all();
    }
}

void TransferStager::store(Job& job) {
    std::optional<Staged> staged = write(job);
    const std::lock_guard lock(mutex_);
    if (staged)
        staged_.push_back(std::move(*staged));
    else
        failed_.push_back(std::move(*job.item));
}

std::optional<TransferStager::Staged> TransferStager::write(Job& job) const {
    const PlannedItem& item = *job.item;
    const std::filesystem::path& local = *item.localURL;
    const std::filesystem::path part = TransferStaging::localPartURL(local);
    try {
        if (local.has_parent_path())
            std::filesystem::create_directories(local.parent_path());
        FileDescriptorHandle partial = LocalFiles::createPartialFile(part);
        LocalFiles::writeAll(partial.get(), job.bytes.data(), job.bytes.size(), part);
        // Permission bits only, and 0600 when there are none: 0664 under a umask of 022 gives
        // 0644.
        const std::uint16_t remoteMode = item.permissions.value_or(0) & 0777;
        (void)::fchmod(partial.get(), (remoteMode == 0 ? 0600 : remoteMode) & ~umask_);
        // On its way to disk while the rest of the batch is written: the sync then waits less.
        FileDurability::startWriteback(partial.get());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The claim moves only on success, and the item is copied, so `store` can still list it as
    // failed.
    return Staged{item, part, std::move(job.claim), false};
}

void TransferStager::syncBatch() {
    // Only the thread that writes (this one, or the run's before it starts) adds to `staged_`, and
    // `collect` waits until it is idle: the entries stay where they are while the lock is let go.
    std::vector<std::filesystem::path> parts;
    std::size_t first = 0;
    std::size_t end = 0;
    {
        const std::lock_guard lock(mutex_);
        first = firstUnsynced_;
        end = staged_.size();
        for (std::size_t index = first; index < end; ++index)
            parts.push_back(staged_[index].part);
    }
    const std::vector<bool> onDisk = FileDurability::syncFiles(parts);
    const std::lock_guard lock(mutex_);
    // `onDisk` counts from `first`: with 3 files synced before and 5 staged, its entry 0 belongs
    // to `staged_[3]`.
    for (std::size_t index = first; index < end; ++index)
        staged_[index].synced = onDisk[index - first];
    firstUnsynced_ = end;
}

}  // namespace velmora
