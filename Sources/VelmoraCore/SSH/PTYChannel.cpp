#include "VelmoraCore/SSH/PTYChannel.hpp"

#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/StopWake.hpp"

namespace velmora {

namespace {

constexpr int readChunkBytes = 32'768;
// An idle terminal sleeps until the socket, another reader or a stop wakes it; this is only a
// safety net.
constexpr double idleWaitSeconds = 2;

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
    const StopWake wake(stop);
    const std::shared_ptr<InboundNotice> notice = session->makeInboundNotice();
    bool socketWoke = false;
    while (!stop.stop_requested()) {
        PTYReadResult result;
        try {
            result = session->readPTY(pty, readChunkBytes);
        } catch (const std::exception& error) {
            reasons.record(ChannelEndReason::failed(error.what()));
            break;
        }
        if (result.kind == PTYReadResult::Kind::data) {
            socketWoke = false;
            // Waits while the view is far behind; the unread data then holds the SSH window shut.
            continuation.push(std::move(result.bytes), stop);
        } else if (result.kind == PTYReadResult::Kind::eof) {
            reasons.record(ChannelEndReason::remoteExit());
            break;
        } else {
            socketWoke = session->waitPTY(pty, *notice, wake.fd(), idleWaitSeconds, socketWoke);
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
