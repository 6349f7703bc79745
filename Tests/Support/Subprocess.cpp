/*
 * Starts helper programs directly from an argument list, either to completion with captured output
 * or as background children that log to a file, and offers scoped folders, environment changes,
 * file helpers and loopback port checks. Both ways of starting go through spawn, which puts the
 * child in a process group of its own, and both reap it with waitWithTimeout. The scoped types
 * undo their change in their destructors, except CleanHome, which leaves the variables it removes
 * unset.
 */
#include "Support/Subprocess.hpp"

#include "Support/TestAccount.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// Starts from this process's environment, removes names, then sets names, so a name given in both
// lists ends up set. The map keeps one entry per name, which makes a set value replace the
// inherited one.
std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line(*entry);
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const auto& name : options.unsetEnvironment)
        env.erase(name);
    for (const auto& [name, value] : options.setEnvironment)
        env[name] = value;
    std::vector<std::string> lines;
    lines.reserve(env.size());
    for (const auto& [name, value] : env)
        lines.push_back(name + "=" + value);
    return lines;
}

// Builds the null-terminated array that exec-style calls expect. The pointers lead into the given
// strings, so those must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Follows the shell's convention: an exit with code 3 gives 3, and a death by SIGKILL (signal 9)
// gives 128 + 9 = 137.
int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Reaps `pid`, waiting at most `timeout`; returns the raw status or nullopt when it still runs.
std::optional<int> waitWithTimeout(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return 0;
        // Checked after waitpid, so even a zero timeout looks at the child once. With WNOHANG a
        // running child gives 0, which leads here and then to another look 10 ms later.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Starts argv[0], looked up in PATH, with the given descriptors as its standard input and as both
// of its outputs. The caller keeps ownership of the descriptors and must reap the returned pid,
// which is also the id of the child's process group.
pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int stdinFd, int outFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = buildEnvironment(options);
    auto argPointers = pointers(args);
    auto envPointers = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps these three while the
    // originals, opened with O_CLOEXEC, vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a stop can reach grandchildren too.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group named after the child's own pid; this is what lets callers signal
    // the whole group with kill(-pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals are inherited through exec. An empty mask and default handling
    // of SIGPIPE and SIGHUP keep the test program's own settings from changing how the child
    // reacts.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(error) below.
    const int error =
        ::posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    return pid;
}

}  // namespace

// Feeds the input and collects the output in one poll loop, because writing all the input first
// could deadlock: the child may block on a full output pipe while this side blocks on a full input
// pipe. The loop ends when the output closes or the deadline passes; then the child is reaped.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int inPipe[2];
    int outPipe[2];
    // Close-on-exec keeps the child from inheriting this side's ends. If it held the write end of
    // its own input, it would not see that input end.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = -1;
    try {
        pid = spawn(argv, options, inPipe[0], outPipe[1]);
    } catch (...) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            ::close(fd);
        throw;
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);

    std::string input = options.standardInput.value_or("");
    std::size_t inputSent = 0;
    int inFd = inPipe[1];
    // Closing at once gives the child an immediate end of input. Otherwise the pipe is made
    // non-blocking, so a write larger than the free space sends a part and the loop goes on
    // reading.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool timedOut = false;
    while (true) {
        std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}}};
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            timedOut = true;
            break;
        }
        // With the input closed only the first entry is polled. The wait is bounded by the time
        // left, so a silent child cannot hold the loop past the deadline.
        const int ready = ::poll(fds.data(), inFd >= 0 ? 2 : 1, static_cast<int>(remaining.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, input.data() + inputSent, input.size() - inputSent);
            if (n > 0)
                inputSent += static_cast<std::size_t>(n);
            // After any other error the rest of the input is given up: counting it as sent closes
            // the pipe below, while output is still collected.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                inputSent = input.size();
            if (inputSent >= input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        // A hang-up can arrive with data still in the pipe, so it leads to a read too; only a read
        // of 0 bytes, or a real error, ends the loop. The end comes once every holder of the write
        // end has closed it, grandchildren included.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (inFd >= 0)
        ::close(inFd);
    ::close(outPipe[0]);
    if (timedOut)
        ::kill(-pid, SIGKILL);
    // A child may close its output and keep running, so it gets up to the full timeout again here
    // before its group is killed. A child that already timed out was sent SIGKILL and only needs
    // reaping.
    auto status = waitWithTimeout(pid, timedOut ? std::chrono::milliseconds(5000) : options.timeout);
    if (!status) {
        ::kill(-pid, SIGKILL);
        status = waitWithTimeout(pid, std::chrono::milliseconds(5000));
    }
    // 124 is the code the timeout command uses, and it replaces the 137 that the SIGKILL would
    // otherwise give.
    result.exitStatus = timedOut ? 124 : decodeStatus(status.value_or(0));
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& logFile,
                           const ProcessOptions& options) {
    // Appending keeps what an earlier child wrote to the same log.
    const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = -1;
    if (options.standardInput) {
        // A short input (a password) fits the pipe's buffer, so it is written whole before the
        // child starts and the child then sees its end.
        int inPipe[2];
        // An input above 4096 bytes leaves `in` at -1, so the constructor throws below instead of
        // blocking on a write that nobody reads yet.
        if (options.standardInput->size() <= 4096 && ::pipe2(inPipe, O_CLOEXEC) == 0) {
            const ssize_t written =
                ::write(inPipe[1], options.standardInput->data(), options.standardInput->size());
            ::close(inPipe[1]);
            in = inPipe[0];
            if (written != static_cast<ssize_t>(options.standardInput->size())) {
                ::close(in);
                in = -1;
            }
        }
    } else {
        in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (out < 0 || in < 0) {
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        throw std::runtime_error("cannot open " + logFile.string());
    }
    try {
        pid_ = spawn(argv, options, in, out);
    } catch (...) {
        ::close(out);
        ::close(in);
        throw;
    }
    ::close(out);
    ::close(in);
}

ChildProcess::~ChildProcess() {
    stop();
}

// SIGTERM goes to the child alone, and SIGKILL to its group only if the child outlasts the five
// seconds. Setting pid_ to -1 makes further calls, including the destructor's, do nothing.
void ChildProcess::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!waitWithTimeout(pid_, std::chrono::milliseconds(5000))) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitWithTimeout(pid_, std::chrono::milliseconds(5000));
    }
    pid_ = -1;
}

// Also reaps a child that has ended. Its pid may then be reused by the system, so pid_ is cleared
// to keep a later stop() from signalling a stranger.
bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(buffer.data());
    // mkdtemp makes the folder with mode 0700, which would shut out the account the server signs
    // in with; as root this hands the folder to that account.
    shareWithTestAccount(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        // is_directory follows links and so would a permission change, which could then reach a
        // folder outside this tree; links are therefore left out. The iterator enters a folder on
        // the next increment, after its permissions were widened.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(path_, error);
}

// previous_ stays empty when HOME was not set, which tells the destructor to unset it again rather
// than set it to an empty string.
TemporaryHome::TemporaryHome() {
    if (const char* home = std::getenv("HOME"))
        previous_ = home;
    ::setenv("HOME", folder_.path().c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    if (previous_) {
        ::setenv("HOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

// home_ is built before this body runs, so HOME already points at the new folder. The XDG
// variables would take precedence over it, and ENV and BASH_ENV name start-up files for shells.
CleanHome::CleanHome() {
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "ENV", "BASH_ENV"})
        ::unsetenv(name);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out << contents;
}

void setModified(const fs::path& path, std::chrono::system_clock::time_point time) {
    // File times may use another clock with another epoch than system_clock, so the time is
    // converted first.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(time));
}

std::string sha256OfFile(const fs::path& path) {
    // Hashed here rather than by a sha256sum per file: tests compare hundreds of files, and on a
    // busy machine starting a process each time took minutes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    std::array<char, 1 << 16> buffer{};
    // The last read usually comes up short and fails the stream, yet gcount still tells how much
    // arrived. A file of 100,000 bytes gives 65,536, then 34,464, then 0, which ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3c becomes "3" and then "c".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

unsigned short freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose a free port, and getsockname then reads back which one it
    // was. Closing the socket releases the port, so the caller should bind it soon.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitForPort(unsigned short port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each try uses a new socket, closed straight away, so the server sees a short connection that
    // sends nothing. A zero timeout returns false without a try.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace velmora::test
