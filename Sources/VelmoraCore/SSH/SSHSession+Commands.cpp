// Session channels: one command on an exec channel, and the session's one pseudo-terminal.

#include <algorithm>
#include <chrono>
#include <cmath>

#include <poll.h>

#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

using Kind = SSHError::Kind;

constexpr unsigned channelWindowBytes = 2'097'152;
constexpr unsigned channelPacketBytes = 32'768;
constexpr std::size_t outputChunkBytes = 32'768;
// A command's output is held in memory; more than this per stream is refused.
constexpr std::size_t outputLimitBytes = 8 * 1024 * 1024;

std::string lastPathComponent(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text == "/")
        return text;
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

LIBSSH2_CHANNEL* SSHSession::openChannelLocked() {
    if (!session)
        throw SSHError(Kind::channel, -1, "打开 channel", "会话不存在");
    LIBSSH2_CHANNEL* channel = openChannelInTurnLocked([&] {
        return libssh2_channel_open_ex(session, "session", sizeof "session" - 1, channelWindowBytes,
                                       channelPacketBytes, nullptr, 0);
    });
    if (!channel)
        throw lastError("打开 channel", Kind::channel);
    return channel;
}

void SSHSession::retryChannelRequestLocked(const std::string& context,
                                           const std::function<int()>& operation) {
    if (retryingEAGAINLocked(operation) != 0)
        throw lastError(context, Kind::channel);
}

void SSHSession::closeChannelLocked(LIBSSH2_CHANNEL* channel) noexcept {
    try {
        // The close sends the end of stream when it was not sent yet, then waits for the peer's
        // close; the free answers "would block" until that came. A step given up half way would
        // leave its packet half sent or the channel allocated until the session ends.
        (void)retryingEAGAINLocked([&] { return libssh2_channel_close(channel); });
        (void)retryingEAGAINLocked([&] { return libssh2_channel_free(channel); });
    } catch (const SSHError&) {
        // The session is failing; its teardown frees the channel.
    }
}

void SSHSession::letGoOfChannelLocked(LIBSSH2_CHANNEL* channel) noexcept {
    // Only the call that started a packet can finish it: the close goes out whole before the lock
    // is given back, as long as the socket takes it.
    constexpr int kSendRounds = 300;
    int rc = libssh2_channel_close(channel);
    for (int round = 0; rc == LIBSSH2_ERROR_EAGAIN && outboundPendingLocked() && round < kSendRounds;
         ++round) {
        try {
            waitLocked(0.1);
        } catch (const SSHError&) {
            break;  // the session is failing; its teardown frees the channel
        }
        rc = libssh2_channel_close(channel);
    }
    closingChannels.push_back(channel);
    reapClosingChannelsLocked();
}

void SSHSession::reapClosingChannelsLocked() noexcept {
    // A free answers "would block" until the server's close has come; it never waits.
    std::erase_if(closingChannels, [](LIBSSH2_CHANNEL* channel) {
        return libssh2_channel_free(channel) != LIBSSH2_ERROR_EAGAIN;
    });
}

std::pair<std::string, std::string> SSHSession::drainOutputLocked(LIBSSH2_CHANNEL* channel,
                                                                  int answerSeconds) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point heardAt = Clock::now();
    std::string standardOutput;
    std::string standardError;
    bool overflow = false;
    const auto readStream = [&](int stream, std::string& into, const char* context) {
        const ssize_t n = libssh2_channel_read_ex(channel, stream, readBuffer.chars(), outputChunkBytes);
        if (n > 0) {
            if (into.size() + static_cast<std::size_t>(n) <= outputLimitBytes)
                into.append(readBuffer.chars(), static_cast<std::size_t>(n));
            else
                overflow = true;  // read on to the end, keep nothing more
            return true;
        }
        if (n != 0 && n != LIBSSH2_ERROR_EAGAIN)
            throw lastError(context, Kind::channel);
        return false;
    };
    while (true) {
        const bool outProgress = readStream(0, standardOutput, "读取 stdout");
        const bool errProgress = readStream(SSH_EXTENDED_DATA_STDERR, standardError, "读取 stderr");
        const bool progress = outProgress || errProgress;
        if (libssh2_channel_eof(channel) == 1) {
            if (progress)
                continue;
            if (overflow) {
                throw SSHError(Kind::protocolViolation, -1, "读取命令输出",
                               "服务端输出超过 " + std::to_string(outputLimitBytes / (1024 * 1024)) +
                                   " MB 上限，已中止");
            }
            return {std::move(standardOutput), std::move(standardError)};
        }
        if (progress) {
            heardAt = Clock::now();
            continue;
        }
        if (answerSeconds <= 0) {
            waitLocked();
            continue;
        }
        // Keepalive answers wake the wait without a word from the command: its silence counts.
        const double left =
            std::chrono::duration<double>(heardAt + std::chrono::seconds(answerSeconds) - Clock::now())
                .count();
        if (left <= 0) {
            throw SSHError(Kind::timeout, -1, "读取命令输出",
                           "服务器 " + std::to_string(answerSeconds) + " 秒没有应答命令");
        }
        try {
            waitLocked(std::min(left, socketWaitSeconds));
        } catch (const SSHError& error) {
            if (error.kind() != Kind::timeout || left >= socketWaitSeconds)
                throw;
        }
    }
}

SSHCommandResult SSHSession::execute(const std::string& command, int answerSeconds) {
    const auto guard = operation();
    if (state() != SessionState::ready)
        throw SSHError(Kind::notReady, -1, "执行命令", "SSH 会话尚未认证");
    reapClosingChannelsLocked();
    LIBSSH2_CHANNEL* const channel = openChannelLocked();
    std::pair<std::string, std::string> output;
    try {
        retryChannelRequestLocked("启动远端命令", [&] {
            return libssh2_channel_process_startup(channel, "exec", sizeof "exec" - 1, command.data(),
                                                   static_cast<unsigned>(command.size()));
        });
        output = drainOutputLocked(channel, answerSeconds);
        retryChannelRequestLocked("发送 channel EOF", [&] { return libssh2_channel_send_eof(channel); });
        retryChannelRequestLocked("关闭 channel", [&] { return libssh2_channel_close(channel); });
    } catch (const SSHError& error) {
        // A server that left the command unanswered would leave its close so too; the caller's
        // limit has passed already.
        if (error.kind() == Kind::timeout)
            letGoOfChannelLocked(channel);
        else
            closeChannelLocked(channel);
        throw;
    } catch (...) {
        closeChannelLocked(channel);
        throw;
    }
    const int exitStatus = libssh2_channel_get_exit_status(channel);
    (void)libssh2_channel_free(channel);
    return SSHCommandResult{Utf8::repairing(output.first), Utf8::repairing(output.second), exitStatus};
}

LoginShellAnswer SSHSession::detectLoginShell() {
    // A server may take the command and never answer it (a forced command that waits for input):
    // the tab opens without the shell's name rather than hanging at "connecting".
    const int limit = answerSeconds();
    const auto unanswered = [](const SSHError& error) -> std::optional<std::string> {
        if (error.kind() != Kind::timeout || error.context() != "读取命令输出")
            return std::nullopt;
        return error.message();
    };
    SSHCommandResult result;
    try {
        result = execute("echo $SHELL", limit);
    } catch (const SSHError& error) {
        // A server that takes one session channel per connection (tinysshd, sshd with MaxSessions
        // 1) refuses the command's channel beside the terminal: ask on a second connection.
        if (error.code() != LIBSSH2_ERROR_CHANNEL_FAILURE || error.context() != "打开 channel")
            return {std::nullopt, unanswered(error)};
        try {
            constexpr double kConnectSeconds = 30;
            const std::shared_ptr<SSHSession> second = openSecondConnection(kConnectSeconds);
            try {
                result = second->execute("echo $SHELL", limit);
            } catch (...) {
                second->disconnect();
                throw;
            }
            second->disconnect();
        } catch (const SSHError& secondError) {
            return {std::nullopt, unanswered(secondError)};
        } catch (const std::exception&) {
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return {loginShellName(result), std::nullopt};
}

std::optional<std::string> SSHSession::loginShellName(const SSHCommandResult& result) {
    if (result.exitStatus != 0)
        return std::nullopt;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::string text = result.stdout;
    while (!text.empty() && space(text.back()))
        text.pop_back();
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    // $SHELL is a path. OpenSSH's refusal of a command on a files-only account may reach us with
    // exit status 0 when our close overtakes its exit status.
    if (!text.starts_with('/') || std::any_of(text.begin(), text.end(), space))
        return std::nullopt;
    std::string name = lastPathComponent(text);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    if (name.empty())
        return std::nullopt;
    return name;
}

std::shared_ptr<PTYChannel> SSHSession::openPTY(const std::string& term, int cols, int rows) {
    const auto guard = operation();
    if (state() != SessionState::ready)
        throw SSHError(Kind::notReady, -1, "打开 PTY", "SSH 会话尚未认证");
    if (ptyChannel)
        throw SSHError(Kind::channel, -1, "打开 PTY", "当前会话已经有一个 PTY");
    LIBSSH2_CHANNEL* const channel = openChannelLocked();
    try {
        const int rc = retryingEAGAINLocked([&] {
            return libssh2_channel_request_pty_ex(channel, term.data(), static_cast<unsigned>(term.size()),
                                                  nullptr, 0, cols, rows, 0, 0);
        });
        if (rc != 0)
            throw lastError("申请 PTY", Kind::channel);
        retryChannelRequestLocked("启动远端 shell", [&] {
            return libssh2_channel_process_startup(channel, "shell", sizeof "shell" - 1, nullptr, 0);
        });
    } catch (...) {
        closeChannelLocked(channel);
        throw;
    }
    // The lock was given back while the server was asked: another terminal may have come first.
    if (ptyChannel) {
        closeChannelLocked(channel);
        throw SSHError(Kind::channel, -1, "打开 PTY", "当前会话已经有一个 PTY");
    }
    ptyChannel = channel;
    ptyAbortReason.reset();
    return PTYChannel::make(shared_from_this(), ++ptyNumber);
}

PTYReadResult SSHSession::readPTY(std::uint64_t pty, int maxLength) {
    const auto guard = operation();
    if (pty != ptyNumber)
        return {PTYReadResult::Kind::eof, {}};
    if (!ptyChannel) {
        if (ptyAbortReason)
            throw SSHError(Kind::channel, -1, "读取 PTY", *ptyAbortReason);
        return {PTYReadResult::Kind::eof, {}};
    }
    const auto wanted = static_cast<std::size_t>(std::clamp(maxLength, 1, static_cast<int>(readBufferBytes)));
    ssize_t n = libssh2_channel_read_ex(ptyChannel, 0, readBuffer.chars(), wanted);
    // A read may have started a window adjustment that the socket could not take yet; finish it
    // before giving the lock back.
    while (n == LIBSSH2_ERROR_EAGAIN && outboundPendingLocked()) {
        waitLocked();
        n = libssh2_channel_read_ex(ptyChannel, 0, readBuffer.chars(), wanted);
    }
    if (n > 0)
        return {PTYReadResult::Kind::data,
                std::vector<std::uint8_t>(readBuffer.data(), readBuffer.data() + n)};
    if (n == LIBSSH2_ERROR_EAGAIN)
        return {};
    if (n == 0)
        return {
            libssh2_channel_eof(ptyChannel) == 1 ? PTYReadResult::Kind::eof : PTYReadResult::Kind::wouldBlock,
            {}};
    throw lastError("读取 PTY", Kind::channel);
}

namespace {

// How long a terminal reader leaves a busy socket to the other operations before it looks again.
constexpr double busySocketPauseSeconds = 0.02;

}  // namespace

bool SSHSession::waitPTY(std::uint64_t pty, InboundNotice& notice, int wakeFD, double timeout,
                         bool socketWasOthers) {
    int sessionFD = -1;
    double seconds = std::isnan(timeout) ? 1 : std::clamp(timeout, 0.0, 60.0);
    {
        const auto guard = operation();
        // A read would find data, the end of stream or the failure at once. The probe answers
        // an error (not "readable") while a packet it cannot parse is queued.
        const auto readable = [this, pty] {
            return pty != ptyNumber || !ptyChannel || !session ||
                   libssh2_poll_channel_read(ptyChannel, 0) > 0 || libssh2_channel_eof(ptyChannel) == 1;
        };
        if (readable() || !socket)
            return false;
        notice.arm(readable);
        if (socketWasOthers && operationLock.waiterCount() > 0)
            seconds = std::min(seconds, busySocketPauseSeconds);
        else
            sessionFD = socket->fileDescriptor();
    }
    pollfd entries[3] = {{sessionFD, POLLIN, 0}, {notice.fd(), POLLIN, 0}, {wakeFD, POLLIN, 0}};
    const int ready = ::poll(entries, 3, static_cast<int>(seconds * 1000));
    notice.disarm();
    return ready > 0 && (entries[0].revents & POLLIN) != 0 && entries[1].revents == 0 &&
           entries[2].revents == 0;
}

void SSHSession::writePTY(std::uint64_t pty, std::span<const std::uint8_t> data) {
    const auto guard = operation();
    if (!ptyChannel || pty != ptyNumber)
        throw SSHError(Kind::channel, -1, "写入 PTY", "PTY 已关闭");
    std::size_t offset = 0;
    while (offset < data.size()) {
        const ssize_t n = libssh2_channel_write_ex(
            ptyChannel, 0, reinterpret_cast<const char*>(data.data() + offset), data.size() - offset);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
        } else if (n == 0 || n == LIBSSH2_ERROR_EAGAIN) {
            waitLocked();
        } else {
            throw lastError("写入 PTY", Kind::channel);
        }
    }
}

void SSHSession::resizePTY(std::uint64_t pty, int cols, int rows) {
    const auto guard = operation();
    if (!ptyChannel || pty != ptyNumber)
        return;
    const int rc = retryingEAGAINLocked(
        [&] { return libssh2_channel_request_pty_size_ex(ptyChannel, cols, rows, 0, 0); });
    if (rc != 0)
        throw lastError("调整 PTY 大小", Kind::channel);
}

void SSHSession::closePTY(std::uint64_t pty) {
    const auto guard = operation();
    if (pty != ptyNumber)
        return;
    if (LIBSSH2_CHANNEL* channel = std::exchange(ptyChannel, nullptr))
        closeChannelLocked(channel);
}

}  // namespace velmora
