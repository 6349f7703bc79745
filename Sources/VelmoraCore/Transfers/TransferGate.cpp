#include "VelmoraCore/Transfers/TransferGate.hpp"

namespace velmora {

void TransferGate::setPaused(bool paused) {
    {
        const std::lock_guard lock(mutex_);
        paused_ = paused;
        if (paused)
            return;
        ++openings_;
    }
    opened_.notify_all();
}

void TransferGate::waitIfPaused(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!paused_)
        return;
    const std::uint64_t seen = openings_;
    opened_.wait(lock, stop, [&] { return openings_ != seen; });
}

bool TransferGate::isPaused() const {
    const std::lock_guard lock(mutex_);
    return paused_;
}

void TransferCounter::setTotals(std::uint64_t bytes, int files) {
    const std::lock_guard lock(lock_);
    totalBytes_ = bytes;
    totalFiles_ = files;
}

int TransferCounter::beginFile(std::optional<std::string> name, std::optional<std::string> partialFile,
                               std::uint64_t knownBytes) {
    const std::lock_guard lock(lock_);
    const int file = nextFile_++;
    underWay_[file] = UnderWay{std::move(name), std::move(partialFile), knownBytes};
    return file;
}

void TransferCounter::setFileBytes(int file, std::uint64_t bytes) {
    const std::lock_guard lock(lock_);
    if (const auto found = underWay_.find(file); found != underWay_.end())
        found->second.bytes = bytes;
}

void TransferCounter::abandonFile(int file) {
    const std::lock_guard lock(lock_);
    underWay_.erase(file);
}

void TransferCounter::finishFile(std::optional<int> file, std::uint64_t size,
                                 std::optional<std::string> name) {
    const std::lock_guard lock(lock_);
    if (file)
        underWay_.erase(*file);
    completedBytes_ += size;
    ++filesDone_;
    lastFinished_ = std::move(name);
}

std::uint64_t TransferCounter::totalBytes() const {
    const std::lock_guard lock(lock_);
    return totalBytes_;
}

std::uint64_t TransferCounter::bytesDone() const {
    const std::lock_guard lock(lock_);
    std::uint64_t bytes = completedBytes_;
    for (const auto& [file, underWay] : underWay_)
        bytes += underWay.bytes;
    return bytes;
}

int TransferCounter::filesDone() const {
    const std::lock_guard lock(lock_);
    return filesDone_;
}

int TransferCounter::totalFiles() const {
    const std::lock_guard lock(lock_);
    return totalFiles_;
}

std::optional<std::string> TransferCounter::currentFile() const {
    const std::lock_guard lock(lock_);
    return underWay_.empty() ? lastFinished_ : underWay_.rbegin()->second.name;
}

std::optional<std::string> TransferCounter::partialFile() const {
    const std::lock_guard lock(lock_);
    return underWay_.empty() ? std::nullopt : underWay_.rbegin()->second.partialFile;
}

std::map<std::string, std::uint64_t> TransferCounter::partialBytes() const {
    const std::lock_guard lock(lock_);
    std::map<std::string, std::uint64_t> bytes;
    for (const auto& [file, underWay] : underWay_) {
        if (underWay.partialFile && underWay.bytes > 0)
            bytes[*underWay.partialFile] = underWay.bytes;
    }
    return bytes;
}

}  // namespace velmora
