#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"

#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

TerminalChannelWriter::TerminalChannelWriter(std::shared_ptr<TerminalChannel> channel)
    : channel_(std::move(channel)), thread_([this] { loop(); }) {}

TerminalChannelWriter::~TerminalChannelWriter() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool TerminalChannelWriter::write(Bytes bytes) {
    {
        const std::lock_guard lock(mutex_);
        if (finished_ || bytes.size() > pendingByteCap - pendingBytes_)
            return false;
        pendingBytes_ += bytes.size();
        queue_.push_back({.bytes = std::move(bytes)});
    }
    changed_.notify_all();
    return true;
}

bool TerminalChannelWriter::resize(int cols, int rows) {
    {
        const std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        queue_.push_back({.bytes = {}, .resize = true, .cols = cols, .rows = rows});
    }
    changed_.notify_all();
    return true;
}

void TerminalChannelWriter::retire(std::unique_ptr<TerminalChannelWriter> writer, bool closeChannel,
                                   BackgroundReaper& reaper) {
    if (!writer)
        return;
    std::shared_ptr<TerminalChannelWriter> held(std::move(writer));
    reaper.run([held = std::move(held), closeChannel]() mutable {
        if (closeChannel)
            held->channel_->close();
        held.reset();  // drains and joins here
    });
}

void TerminalChannelWriter::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || finished_; });
        if (queue_.empty())
            return;
        Operation operation = std::move(queue_.front());
        queue_.pop_front();
        pendingBytes_ -= operation.bytes.size();
        lock.unlock();
        try {
            if (operation.resize)
                channel_->resize(operation.cols, operation.rows);
            else if (!operation.bytes.empty())
                channel_->write(operation.bytes);
        } catch (...) {
            // A failed write or resize is not reported: the channel's end says what broke.
        }
        lock.lock();
    }
}

}  // namespace velmora
