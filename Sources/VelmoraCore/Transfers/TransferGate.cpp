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

void TransferCounter::beginFile(std::optional<std::string> name, std::optional<std::string> partialFile) {
    const std::lock_guard lock(lock_);
    currentBytes_ = 0;
    currentFile_ = std::move(name);
    partialFile_ = std::move(partialFile);
}

void TransferCounter::setCurrentBytes(std::uint64_t bytes) {
    const std::lock_guard lock(lock_);
    currentBytes_ = bytes;
}

void TransferCounter::finishFile(std::uint64_t size, std::optional<std::string> name) {
    const std::lock_guard lock(lock_);
    completedBytes_ += size;
    currentBytes_ = 0;
    ++filesDone_;
    currentFile_ = std::move(name);
    partialFile_.reset();
}

std::uint64_t TransferCounter::totalBytes() const {
    const std::lock_guard lock(lock_);
    return totalBytes_;
}

std::uint64_t TransferCounter::bytesDone() const {
    const std::lock_guard lock(lock_);
    return completedBytes_ + currentBytes_;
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
    return currentFile_;
}

std::optional<std::string> TransferCounter::partialFile() const {
    const std::lock_guard lock(lock_);
    return partialFile_;
}

}  // namespace velmora
