/*
 * Parks a running transfer while it is paused, and adds up its bytes and files for readers on
 * other threads. The gate pairs a paused flag with a count of openings, and a parked caller waits
 * for that count to move. In the counter, beginFile hands out a number, setFileStart and
 * setFileBytes update that entry, and finishFile folds it into the running sums or abandonFile
 * drops it. Readers add the sums to the entries still under way. Each class guards its state with
 * its own mutex, taken anew in each public call, so two getters called in a row may see different
 * moments.
 */
#include "VelmoraCore/Transfers/TransferGate.hpp"

#include <algorithm>

#include "VelmoraCore/SFTP/SFTPTransferring.hpp"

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
    // With 4 openings seen, an opening makes it 5 and a new pause leaves it at 5, so the waiter
    // still gets out. A stop request ends the wait as well, and nothing returned tells the two
    // apart: the caller must check its token.
    opened_.wait(lock, stop, [&] { return openings_ != seen; });
}

bool TransferGate::isPaused() const {
    const std::lock_guard lock(mutex_);
    return paused_;
}

TransferCounter::Listening::Listening(TransferCounter& counter, const SFTPTransferring& client)
    : counter_(counter) {
    const std::lock_guard lock(counter_.lock_);
    counter_.listened_ = &client;
}

// Taking the lock waits out a serverHeard call that is still using the client, so the client may
// be destroyed once this returns. It must live until then.
TransferCounter::Listening::~Listening() {
    const std::lock_guard lock(counter_.lock_);
    counter_.listened_ = nullptr;
}

void TransferCounter::setTotals(std::uint64_t bytes, int files) {
    const std::lock_guard lock(lock_);
    totalBytes_ = bytes;
    totalFiles_ = files;
}

void TransferCounter::expectFile(std::optional<std::string> name) {
    const std::lock_guard lock(lock_);
    expected_ = std::move(name);
}

int TransferCounter::beginFile(std::optional<std::string> name, std::optional<std::string> partialFile,
                               std::uint64_t knownBytes) {
    const std::lock_guard lock(lock_);
    const int file = nextFile_++;
    // Position and start both begin at knownBytes, so a file resumed at 400 shows 400 bytes done
    // and 0 moved.
    underWay_[file] = UnderWay{std::move(name), std::move(partialFile), knownBytes, knownBytes, 0, false};
    expected_.reset();
    return file;
}

void TransferCounter::setFileStart(int file, std::uint64_t start) {
    const std::lock_guard lock(lock_);
    if (const auto found = underWay_.find(file); found != underWay_.end()) {
        UnderWay& underWay = found->second;
        // Must come before the two assignments, which overwrite what moved() reads. Start 400 and
        // position 1000 bank 600; a new call from 900 that reaches 1200 then gives 600 + 300 =
        // 900.
        underWay.movedBefore = underWay.moved();
        underWay.start = start;
        underWay.bytes = start;
    }
}

void TransferCounter::setFileBytes(int file, std::uint64_t bytes) {
    const std::lock_guard lock(lock_);
    // A report for a number already finished or abandoned finds no entry and changes nothing.
    if (const auto found = underWay_.find(file); found != underWay_.end()) {
        found->second.bytes = bytes;
        found->second.reported = true;
    }
}

void TransferCounter::abandonFile(int file) {
    const std::lock_guard lock(lock_);
    underWay_.erase(file);
}

// The caller must hold lock_, which is not recursive.
void TransferCounter::countFinishedLocked(std::uint64_t bytes, std::uint64_t moved,
                                          std::optional<std::string> name) {
    completedBytes_ += bytes;
    movedBytes_ += moved;
    ++filesDone_;
    lastFinished_ = std::move(name);
}

void TransferCounter::finishFile(std::optional<int> file, std::uint64_t size,
                                 std::optional<std::string> name) {
    const std::lock_guard lock(lock_);
    const auto found = file ? underWay_.find(*file) : underWay_.end();
    if (found == underWay_.end()) {
        countFinishedLocked(size, size, std::move(name));
        return;
    }
    UnderWay underWay = std::move(found->second);
    underWay_.erase(found);
    // The size a listing gave may be out of date: what the client wrote is what counts.
    if (!underWay.reported)
        underWay.bytes = std::max(underWay.bytes, size);
    // moved() runs after the position is settled: with start 400, size 1000 and no report, 1000
    // bytes count as done and 600 as moved.
    countFinishedLocked(underWay.bytes, underWay.moved(), std::move(name));
}

void TransferCounter::keepFile(std::uint64_t size, std::optional<std::string> name, bool finishedBefore) {
    const std::lock_guard lock(lock_);
    countFinishedLocked(size, 0, std::move(name));
    if (finishedBefore)
        ++filesFinishedBefore_;
}

int TransferCounter::filesFinishedBefore() const {
    const std::lock_guard lock(lock_);
    return filesFinishedBefore_;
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

std::uint64_t TransferCounter::bytesMoved() const {
    const std::lock_guard lock(lock_);
    std::uint64_t bytes = movedBytes_;
    for (const auto& [file, underWay] : underWay_)
        bytes += underWay.moved();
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
    if (!underWay_.empty())
        return underWay_.rbegin()->second.name;
    return expected_ ? expected_ : lastFinished_;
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

std::uint64_t TransferCounter::serverHeard() const {
    const std::lock_guard lock(lock_);
    // Kept once the client goes: a count falling back would read as news.
    if (listened_ != nullptr)
        heard_ = listened_->serverHeard();
    return heard_;
}

}  // namespace velmora
