#include "VelmoraCore/Transfers/TransferQueueWriter.hpp"

#include <syslog.h>

namespace velmora {

TransferQueueWriter::TransferQueueWriter(std::shared_ptr<TransferQueueStore> store)
    : store_(std::move(store)), thread_([this](std::stop_token stop) { run(stop); }) {}

TransferQueueWriter::~TransferQueueWriter() {
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TransferQueueWriter::submit(Save save) {
    {
        const std::lock_guard lock(mutex_);
        pending_ = std::move(save);
    }
    changed_.notify_all();
}

void TransferQueueWriter::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !busy_; });
}

void TransferQueueWriter::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, stop, [this] { return pending_.has_value(); });
        if (!pending_)
            return;  // stopped with nothing left to write
        Save save = std::move(*pending_);
        pending_.reset();
        busy_ = true;
        lock.unlock();
        if (store_) {
            try {
                store_->save(save.entries, save.ownedIDs, save.ownerID, save.endpoint);
            } catch (const std::exception& failure) {
                // The queue in memory is unaffected and the next change writes it whole again.
                syslog(LOG_WARNING, "transfer: %s", failure.what());
            }
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmora
