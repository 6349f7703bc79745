#include "VelmoraCore/SSH/LocalPTYChannel.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

namespace velmora {

namespace {

// The size of one output chunk: large enough for a burst of output, small enough that the view
// gets it at once.
constexpr std::size_t kReadChunkBytes = 32'768;
// How long a shell gets to end after the hang-up, then after SIGKILL.
constexpr std::chrono::milliseconds kHangUpGrace{2'000};
constexpr std::chrono::milliseconds kKillGrace{1'000};

unsigned short clampedDimension(int value) {
    return static_cast<unsigned short>(std::clamp(value, 1, 65'535));
}

winsize windowSize(int cols, int rows) {
    winsize size{};
    size.ws_row = clampedDimension(rows);
    size.ws_col = clampedDimension(cols);
    return size;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<passwd> passwordEntry(std::vector<char>& storage) {
    storage.assign(16'384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return entry;
}

std::string resolveLoginShell() {
    std::vector<char> storage;
    if (const auto entry = passwordEntry(storage); entry && entry->pw_shell != nullptr) {
        const std::string shell(entry->pw_shell);
        if (isExecutableFile(shell))
            return shell;
    }
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && isExecutableFile(shell))
        return shell;
    // Debian installs no zsh by default; every system has a POSIX sh.
    if (isExecutableFile("/bin/zsh"))
        return "/bin/zsh";
    return "/bin/sh";
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    std::vector<char> storage;
    if (const auto entry = passwordEntry(storage);
        entry && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return "/";
}

/// The child's environment as sorted "NAME=value" strings.
std::vector<std::string> shellEnvironment(const std::string& shell) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view line(*entry);
        const auto equals = line.find('=');
        if (equals != std::string_view::npos && equals > 0)
            values.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    // Launch-time secrets are for this program only; a shell would hand them to every child.
    values.erase("VELMORA_PASSWORD");
    values.erase("VELMORA_KEY_PASSPHRASE");
    const auto missingOrEmpty = [&values](const std::string& name) {
        const auto found = values.find(name);
        return found == values.end() || found->second.empty();
    };
    // The terminal is ours whatever started the program: an inherited TERM (linux, screen, a
    // plain xterm) names another one and costs programs their colours and line drawing.
    values["TERM"] = "xterm-256color";
    values["COLORTERM"] = "truecolor";
    if (missingOrEmpty("LANG") && missingOrEmpty("LC_ALL"))
        values["LANG"] = "en_US.UTF-8";
    values["SHELL"] = shell;
    values["TERM_PROGRAM"] = "Velmora";

    std::vector<std::string> lines;
    lines.reserve(values.size());
    for (const auto& [name, value] : values)
        lines.push_back(name + "=" + value);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<char*> makeVector(std::vector<std::string>& strings) {
    std::vector<char*> vector;
    vector.reserve(strings.size() + 1);
    for (auto& text : strings)
        vector.push_back(text.data());
    vector.push_back(nullptr);
    return vector;
}

/// Reaps `pid` if it has ended within `timeout`. Waits on a pidfd where the kernel has one.
bool reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto reaped = [pid] {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        return result == pid || (result < 0 && errno == ECHILD);
    };
    if (reaped())
        return true;
    const int pidFD = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (pidFD >= 0) {
            pollfd ready{pidFD, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                break;
        } else {
            // No pidfd (old kernel or a sandbox): check in small steps until the deadline.
            constexpr std::chrono::milliseconds kStep{25};
            std::this_thread::sleep_for(std::min(left, kStep));
        }
        if (reaped()) {
            if (pidFD >= 0)
                ::close(pidFD);
            return true;
        }
    }
    if (pidFD >= 0)
        ::close(pidFD);
    return reaped();
}

/// Hang-up, then SIGKILL for a shell that ignores it; the shell is reaped when it has ended.
void endShell(pid_t pid) {
    ::kill(pid, SIGHUP);
    if (reapWithin(pid, kHangUpGrace))
        return;
    ::kill(pid, SIGKILL);
    if (!reapWithin(pid, kKillGrace))
        ::syslog(LOG_WARNING, "local shell %d did not end after SIGKILL", static_cast<int>(pid));
}

[[noreturn]] void runChild(const char* shell, const char* folder, char* const* argv, char* const* envp) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP})
        ::signal(signal, SIG_DFL);
    // Descriptors of other tabs and connections must not leak into the shell: a copy of another
    // tab's master would keep that tab's shell from ever seeing its hang-up.
    constexpr unsigned kCloseRangeCloexec = 1U << 2;
    ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
    if (::chdir(folder) != 0) {
        // Start in the inherited folder.
    }
    ::execve(shell, argv, envp);
    ::_exit(127);
}

}  // namespace

LocalPTYError::LocalPTYError(Kind kind, int code, std::string text)
    : kind_(kind), code_(code), text_(std::move(text)) {}

LocalPTYError LocalPTYError::writeFailed(int code) {
    return LocalPTYError(Kind::writeFailed, code, "写入本地终端失败（errno " + std::to_string(code) + "）");
}

LocalPTYError LocalPTYError::closed() {
    return LocalPTYError(Kind::closed, 0, "本地终端已关闭");
}

std::shared_ptr<LocalPTYChannel> LocalPTYChannel::make(int cols, int rows,
                                                       const std::optional<std::string>& workingDirectory) {
    std::string shell = resolveLoginShell();
    const std::string folder = workingDirectory ? *workingDirectory : homeFolder();
    winsize size = windowSize(cols, rows);

    // Everything the child needs exists before the fork: the child of a threaded program may
    // not allocate.
    std::vector<std::string> arguments{"-" + std::filesystem::path(shell).filename().string()};
    std::vector<std::string> environment = shellEnvironment(shell);
    const std::vector<char*> argv = makeVector(arguments);
    const std::vector<char*> envp = makeVector(environment);

    const int wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFD < 0)
        return nullptr;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0)
        runChild(shell.c_str(), folder.c_str(), argv.data(), envp.data());
    if (pid < 0 || master < 0) {
        if (master >= 0)
            ::close(master);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reapWithin(pid, kKillGrace);
        }
        ::close(wakeFD);
        return nullptr;
    }

    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    if (const int flags = ::fcntl(master, F_GETFL); flags >= 0)
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    ::ioctl(master, TIOCSWINSZ, &size);

    auto channel = std::make_shared<LocalPTYChannel>(Token{}, std::move(shell), master, pid, wakeFD);
    channel->startReadLoop();
    return channel;
}

LocalPTYChannel::LocalPTYChannel(Token, std::string shellPath, int masterFD, pid_t childPID, int wakeFD)
    : shellPath_(std::move(shellPath)),
      shellName_(std::filesystem::path(shellPath_).filename().string()),
      masterFD_(masterFD),
      childPID_(childPID),
      wakeFD_(wakeFD) {
    auto [stream, continuation] = TerminalOutput::make();
    output_ = std::move(stream);
    continuation_ = std::move(continuation);
}

LocalPTYChannel::~LocalPTYChannel() {
    int master = -1;
    pid_t pid = -1;
    {
        const std::lock_guard lock(lock_);
        closed_ = true;
        master = std::exchange(masterFD_, -1);
        pid = std::exchange(childPID_, -1);
    }
    reader_.request_stop();
    wake();
    if (reader_.joinable())
        reader_.join();
    if (master >= 0)
        ::close(master);
    ::close(wakeFD_);
    continuation_.finish();
    if (pid > 0) {
        // Released without close(): the hang-up ends an ordinary shell; no waiting here.
        ::kill(pid, SIGHUP);
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
    }
}

void LocalPTYChannel::wake() noexcept {
    const std::uint64_t one = 1;
    if (::write(wakeFD_, &one, sizeof one) < 0) {
        // The counter cannot overflow with one write per close; nothing else can fail here.
    }
}

void LocalPTYChannel::startReadLoop() {
    int master = -1;
    {
        const std::lock_guard lock(lock_);
        master = masterFD_;
    }
    // The thread holds only what it needs, never the channel: the channel joins it before the
    // descriptor, the stream or the reason box go away.
    reader_ = std::jthread([master, wakeFD = wakeFD_, continuation = continuation_,
                            &reasons = endReason_](std::stop_token stop) {
        std::vector<std::uint8_t> buffer(kReadChunkBytes);
        while (!stop.stop_requested()) {
            pollfd ready[2] = {{master, POLLIN, 0}, {wakeFD, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                reasons.record(ChannelEndReason::failed(SystemErrorText::describe(errno)));
                break;
            }
            if (ready[1].revents != 0)
                break;
            if (ready[0].revents == 0)
                continue;
            const ssize_t count = ::read(master, buffer.data(), buffer.size());
            if (count > 0) {
                // Waits while the view is far behind: the program then waits on the full terminal.
                continuation.push(Bytes(buffer.begin(), buffer.begin() + count), stop);
                continue;
            }
            // Linux reports the last close of the terminal's slave side (the shell has ended) as
            // EIO on the master, after all output has been read.
            if (count == 0 || errno == EIO) {
                reasons.record(ChannelEndReason::remoteExit());
                break;
            }
            if (errno == EINTR || errno == EAGAIN)
                continue;
            reasons.record(ChannelEndReason::failed(SystemErrorText::describe(errno)));
            break;
        }
        continuation.finish();
    });
}

void LocalPTYChannel::write(std::span<const std::uint8_t> data) {
    const std::lock_guard writing(writeMutex_);
    int master = -1;
    {
        const std::lock_guard lock(lock_);
        if (closed_ || masterFD_ < 0)
            throw LocalPTYError::closed();
        master = masterFD_;
    }
    std::size_t offset = 0;
    while (offset < data.size()) {
        const ssize_t written = ::write(master, data.data() + offset, data.size() - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0)
            throw LocalPTYError::closed();
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            throw LocalPTYError::writeFailed(errno);
        // The terminal's input buffer is full until the shell reads; close() wakes us.
        pollfd ready[2] = {{master, POLLOUT, 0}, {wakeFD_, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR)
            throw LocalPTYError::writeFailed(errno);
        if (ready[1].revents != 0)
            throw LocalPTYError::closed();
    }
}

void LocalPTYChannel::resize(int cols, int rows) {
    const winsize size = windowSize(cols, rows);
    // The ioctl runs under the lock so that close() cannot release the descriptor meanwhile; it
    // does not block.
    const std::lock_guard lock(lock_);
    if (!closed_ && masterFD_ >= 0)
        ::ioctl(masterFD_, TIOCSWINSZ, &size);
}

void LocalPTYChannel::close() noexcept {
    int master = -1;
    pid_t pid = -1;
    {
        const std::lock_guard lock(lock_);
        if (closed_)
            return;
        closed_ = true;
        master = std::exchange(masterFD_, -1);
        pid = std::exchange(childPID_, -1);
    }
    endReason_.record(ChannelEndReason::closedByUser());
    reader_.request_stop();
    wake();
    if (reader_.joinable())
        reader_.join();
    {
        // A writer waiting for room has been woken and is leaving; only then is the master free.
        const std::lock_guard writing(writeMutex_);
        if (master >= 0)
            ::close(master);
    }
    continuation_.finish();
    if (pid > 0)
        endShell(pid);
}

std::optional<std::string> LocalPTYChannel::currentWorkingDirectory() const {
    // Under the lock: while the channel is open the shell is our unreaped child, so its process
    // id cannot have been reused.
    const std::lock_guard lock(lock_);
    if (closed_ || childPID_ <= 0)
        return std::nullopt;
    const std::string link = "/proc/" + std::to_string(childPID_) + "/cwd";
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error || target.empty() || !target.is_absolute())
        return std::nullopt;
    // A removed folder reads as "<path> (deleted)"; only a path that still names the same folder
    // is an answer.
    struct stat linked {};
    struct stat named {};
    if (::stat(link.c_str(), &linked) != 0 || ::stat(target.c_str(), &named) != 0 ||
        linked.st_dev != named.st_dev || linked.st_ino != named.st_ino)
        return std::nullopt;
    return target.string();
}

}  // namespace velmora
