#include "VelmoraCore/SSH/PTYChannel.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

namespace {

constexpr int readChunkBytes = 32'768;
// An idle terminal polls this often; each poll holds the session lock only for one library call.
constexpr auto idlePause = std::chrono::milliseconds(10);

}  // namespace

std::shared_ptr<PTYChannel> PTYChannel::make(std::shared_ptr<SSHSession> session, std::uint64_t pty) {
    return std::make_shared<PTYChannel>(Token{}, std::move(session), pty);
}

PTYChannel::PTYChannel(Token, std::shared_ptr<SSHSession> session, std::uint64_t pty)
    : session(std::move(session)), pty(pty) {
    auto [stream, feed] = TerminalOutput::make();
    output_ = std::move(stream);
    continuation = feed;
    // The thread holds the session, the feed and the reasons, never the channel itself.
    readTask = std::jthread([session = this->session, pty, feed = continuation, reasons = reasonBox](
                                std::stop_token stop) { readLoop(stop, session, pty, feed, *reasons); });
}

PTYChannel::~PTYChannel() {
    readTask.request_stop();
    if (readTask.joinable())
        readTask.join();
    continuation.finish();
}

void PTYChannel::readLoop(std::stop_token stop, const std::shared_ptr<SSHSession>& session, std::uint64_t pty,
                          const TerminalOutputFeed& continuation, EndReasonBox& reasons) {
    std::mutex pauseMutex;
    std::condition_variable_any pause;
    while (!stop.stop_requested()) {
        PTYReadResult result;
        try {
            result = session->readPTY(pty, readChunkBytes);
        } catch (const std::exception& error) {
            reasons.record(ChannelEndReason::failed(error.what()));
            break;
        }
        if (result.kind == PTYReadResult::Kind::data) {
            // Waits while the view is far behind; the unread data then holds the SSH window shut.
            continuation.push(std::move(result.bytes), stop);
        } else if (result.kind == PTYReadResult::Kind::eof) {
            reasons.record(ChannelEndReason::remoteExit());
            break;
        } else {
            std::unique_lock lock(pauseMutex);
            pause.wait_for(lock, stop, idlePause, [] { return false; });
        }
    }
    continuation.finish();
}

void PTYChannel::write(std::span<const std::uint8_t> data) {
    session->writePTY(pty, data);
}

void PTYChannel::resize(int cols, int rows) {
    session->resizePTY(pty, cols, rows);
}

void PTYChannel::close() noexcept {
    reasonBox->record(ChannelEndReason::closedByUser());
    readTask.request_stop();
    session->closePTY(pty);
    if (readTask.joinable() && readTask.get_id() != std::this_thread::get_id())
        readTask.join();
    continuation.finish();
}

}  // namespace velmora
