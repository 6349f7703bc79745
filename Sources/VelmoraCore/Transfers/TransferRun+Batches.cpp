// Small files in batches: their requests go out together on the transfer's channel, and the
// downloaded ones are synced together (their bytes, then their folders) around their renames into
// place. Whatever a batch did not finish goes the long way, file by file, with its retries and its
// own failure text.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/LocalFileReplacement.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/Support/FileDurability.hpp"
#include "VelmoraCore/Transfers/TransferRun.hpp"

namespace velmora {

namespace {

// Files up to one request of OpenSSH's server move whole, in batches; larger ones in chunks, one
// at a time, and resume where they stopped.
constexpr std::uint64_t kSmallFileBytes = 255 * 1024;

// The whole file, or nothing when it cannot be read as planned (the long way then says why).
std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path, std::uint64_t planned) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const FileDescriptorHandle file(fd);
    std::vector<std::uint8_t> bytes(planned + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    // Grown since the plan: the long way reads it in chunks.
    if (filled > planned)
        return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

}  // namespace

bool TransferRun::isSmallFile(const PlannedItem& item) const {
    const TransferRequest& request = request_;
    if (item.isDirectory || !item.localURL || !item.remotePath || item.size > kSmallFileBytes)
        return false;
    // An upload that skips existing files asks the server first, file by file.
    return request.direction == TransferDirection::download ||
           request.conflictPolicy == TransferConflictPolicy::overwrite;
}

void TransferRun::uploadBatch(SFTPTransferring& client, const std::vector<PlannedItem>& items) {
    TransferCounter& counter = *counter_;
    std::vector<SFTPSmallUpload> batch;
    std::vector<const PlannedItem*> batched;
    std::vector<SourceIdentity> sentFrom;
    std::vector<int> files;
    std::vector<PartialFileClaims::Claim> claims;
    std::vector<const PlannedItem*> longWay;
    batch.reserve(items.size());
    for (const PlannedItem& each : items) {
        const PlannedItem* item = &each;
        const RemotePath part = TransferStaging::remotePartPath(*item->remotePath);
        const PartialFileClaims::Key key{TransferDirection::upload, part.raw()};
        // A partial file another transfer writes goes the long way, which waits for it.
        std::optional<PartialFileClaims::Claim> claim = host_.tryClaimPartial(id_, key);
        // Taken before the bytes are read: a file edited meanwhile is sent again by a later run.
        const std::optional<SourceIdentity> identity =
            claim ? SourceIdentity::ofLocalFile(*item->localURL) : std::nullopt;
        std::optional<std::vector<std::uint8_t>> bytes =
            identity ? readWhole(*item->localURL, item->size) : std::nullopt;
        if (!bytes) {
            longWay.push_back(item);
            continue;
        }
        // Written afresh whole: nothing of an earlier partial file is kept.
        host_.forgetPartialSource(id_, key);
        claims.push_back(std::move(*claim));
        client.makeDirectoryUnlessKnown(item->remotePath->parent());
        files.push_back(counter.beginFile(item->localURL->filename().string(), part.raw()));
        batch.push_back(SFTPSmallUpload{part, *item->remotePath, std::move(*bytes),
                                        static_cast<long>(LocalFiles::modeOfFile(*item->localURL)), false,
                                        std::nullopt});
        batched.push_back(item);
        sentFrom.push_back(*identity);
    }
    // The files the server confirmed count, also when the batch ends in a failure.
    const auto count = [&] {
        std::vector<std::pair<std::string, FinishedFile>> finished;
        for (std::size_t index = 0; index < batch.size(); ++index) {
            const PlannedItem& item = *batched[index];
            if (batch[index].done)
                finished.emplace_back(item.remotePath->raw(), FinishedFile::uploaded(sentFrom[index]));
        }
        host_.markFinished(id_, std::move(finished));
        for (std::size_t index = 0; index < batch.size(); ++index) {
            const PlannedItem& item = *batched[index];
            if (batch[index].done) {
                counter.finishFile(files[index], batch[index].bytes.size(),
                                   item.localURL->filename().string());
            } else {
                counter.abandonFile(files[index]);
                longWay.push_back(&item);
            }
        }
    };
    if (!batch.empty()) {
        try {
            client.putFiles(batch, stop_);
        } catch (...) {
            count();
            throw;
        }
    }
    count();
    claims.clear();
    for (const PlannedItem* item : longWay)
        performUpload(client, *item);
}

void TransferRun::downloadBatch(SFTPTransferring& client, const std::vector<PlannedItem>& items,
                                std::vector<Unpublished>& unpublished) {
    const TransferRequest& request = request_;
    TransferCounter& counter = *counter_;
    std::vector<SFTPSmallDownload> batch;
    std::vector<const PlannedItem*> batched;
    std::vector<PartialFileClaims::Claim> claims;
    std::vector<const PlannedItem*> longWay;
    batch.reserve(items.size());
    for (const PlannedItem& item : items) {
        const std::filesystem::path& local = *item.localURL;
        if (request.conflictPolicy == TransferConflictPolicy::skip) {
            std::error_code error;
            // Anything there counts, a folder or a dangling link too.
            if (std::filesystem::exists(std::filesystem::symlink_status(local, error))) {
                counter.keepFile(item.size, item.remotePath->lastComponent());
                continue;
            }
        }
        const PartialFileClaims::Key key{TransferDirection::download,
                                         TransferStaging::localPartURL(local).string()};
        // A partial file another transfer writes goes the long way, which waits for it.
        std::optional<PartialFileClaims::Claim> claim = host_.tryClaimPartial(id_, key);
        if (!claim) {
            longWay.push_back(&item);
            continue;
        }
        host_.forgetPartialSource(id_, key);
        claims.push_back(std::move(*claim));
        batch.push_back(SFTPSmallDownload{*item.remotePath, item.size, {}, false, std::nullopt});
        batched.push_back(&item);
    }
    // Each file read whole goes to the stager as it arrives, which writes it into its partial
    // file with its mode while the server answers the rest; they are published later, together,
    // also when the batch ends in a failure. The batch before may still be being written.
    if (!stager_)
        stager_.emplace(LocalFiles::currentUmask());
    stager_->waitForRoom();
    std::vector<char> handed(batch.size(), 0);
    const auto handOver = [&](std::size_t index, bool whole) {
        handed[index] = 1;
        SFTPSmallDownload& file = batch[index];
        const PlannedItem& item = *batched[index];
        // Only the size the plan listed is the file asked for; anything else goes the long way,
        // which checks what it reads.
        if (whole && file.bytes.size() == item.size) {
            stager_->handOver(item, std::move(file.bytes), std::move(claims[index]));
        } else {
            claims[index] = PartialFileClaims::Claim();
            longWay.push_back(&item);
        }
        file.bytes = {};
    };
    const auto handOverRest = [&] {
        for (std::size_t index = 0; index < batch.size(); ++index) {
            if (!handed[index])
                handOver(index, batch[index].done);
        }
        stager_->endBatch();
    };
    if (!batch.empty()) {
        try {
            client.getFiles(batch, stop_, [&](std::size_t index) { handOver(index, true); });
        } catch (...) {
            handOverRest();
            throw;
        }
    }
    handOverRest();
    // The files staged so far are put in place before the run waits for another transfer.
    const auto publishFirst = [&] { publishDownloads(&client, unpublished); };
    for (const PlannedItem* item : longWay)
        performDownload(client, *item, publishFirst);
}

void TransferRun::syncUnpublished(std::vector<Unpublished>& unpublished) {
    std::vector<std::filesystem::path> parts;
    std::vector<Unpublished*> entries;
    for (Unpublished& entry : unpublished) {
        if (!entry.synced) {
            parts.push_back(entry.part);
            entries.push_back(&entry);
        }
    }
    const std::vector<bool> onDisk = FileDurability::syncFiles(parts);
    for (std::size_t index = 0; index < entries.size(); ++index)
        entries[index]->synced = onDisk[index];
}

void TransferRun::publishDownloads(SFTPTransferring* client, std::vector<Unpublished>& unpublished) {
    TransferCounter& counter = *counter_;
    std::vector<PlannedItem> unwritten;
    if (stager_)
        stager_->collect(unpublished, unwritten);
    // The waiting files' bytes go to disk first, then each into place, then the folders that
    // received them: no file is published before its bytes are on disk, and none counts as done
    // before its name is. Only our files are waited for, never the rest of the disk.
    syncUnpublished(unpublished);
    std::vector<const PlannedItem*> placed;
    std::vector<std::filesystem::path> placedFiles;
    std::vector<Unpublished> longWay;
    for (std::size_t index = 0; index < unpublished.size(); ++index) {
        Unpublished& entry = unpublished[index];
        try {
            if (!entry.synced)
                throw std::runtime_error("sync");
            LocalFileReplacement::commit(entry.part, *entry.item.localURL);
        } catch (const std::exception&) {
            longWay.push_back(std::move(entry));
            continue;
        }
        placed.push_back(&entry.item);
        placedFiles.push_back(*entry.item.localURL);
    }
    folderSyncs_.sync(FileDurability::foldersOf(placedFiles, request_.localDirectory));
    std::vector<std::pair<std::string, FinishedFile>> finished;
    finished.reserve(placed.size());
    for (const PlannedItem* item : placed) {
        if (!item->source)
            continue;
        if (auto file = FinishedFile::downloaded(*item->source, *item->localURL))
            finished.emplace_back(item->localURL->string(), std::move(*file));
    }
    host_.markFinished(id_, std::move(finished));
    for (const PlannedItem* item : placed)
        counter.finishFile(std::nullopt, item->size, item->remotePath->lastComponent());
    unpublished.clear();
    // A transfer that is ending leaves the rest in their partial files.
    if (client == nullptr)
        return;
    for (Unpublished& entry : longWay) {
        // Its claim goes first: the long way claims the partial file for itself.
        entry.claim = PartialFileClaims::Claim();
        performDownload(*client, entry.item);
    }
    for (const PlannedItem& item : unwritten)
        performDownload(*client, item);
}

}  // namespace velmora
