/*
 * Runs the two sides of a benchmark in processes of their own and turns what they send back into
 * figures. OpenSSH's tools are forked and execed with pipes as their standard streams, while our
 * own measurement runs in a forked copy of the benchmark that reports through a pipe as text. Both
 * ways end in reap(), which bounds the wait, collects the exit status and takes the peak memory
 * from the kernel. Waits work against a steady-clock deadline, so an interrupted or split wait
 * does not extend the limit. Failures are thrown as exceptions, except inside the forked
 * measurement, where they travel to the parent as an error line.
 */
#include "BenchHarness.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/MallocArenas.hpp"

namespace velmora::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// errno is read here, not at the failing call, so whatever runs in between must leave it alone.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A passed deadline gives 0, so poll only looks and returns; a negative number would make it wait
// forever. The upper bound keeps a long deadline within an int.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Forks and execs `argv` with the given descriptors as standard input and output (and error).
pid_t spawn(const std::vector<std::string>& argv, int inFd, int outFd) {
    // Built before the fork, so the child has no memory to allocate. The pointers lead into
    // `argv`, and execvp needs the closing null.
    std::vector<char*> pointers;
    for (const auto& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    // dup2 clears close-on-exec on the three standard descriptors, so they survive the exec while
    // the pipe ends opened with O_CLOEXEC do not. An ignored SIGPIPE would be inherited through
    // exec, hence the reset. The own process group keeps a Ctrl-C at the terminal from reaching
    // the child directly.
    if (pid == 0) {
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(outFd, STDERR_FILENO);
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(pointers[0], pointers.data());
        // Reached only when execvp failed. 127 is the shell's status for a command that cannot be
        // run, and _exit leaves the parent's copied stream buffers unflushed.
        _exit(127);
    }
    return pid;
}

// Folds both kinds of ending into one number as shells do: exit 3 gives 3, death by SIGKILL (9)
// gives 137.
int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits until `pid` has ended or `deadline` passed; true when it has ended.
// Waits until `fd` is readable or `deadline` has passed; true when readable. One poll waits at
// most a minute, so a long deadline takes several rounds.
bool waitReadable(int fd, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        // The time left is worked out anew each round, so a signal that interrupts poll does not
        // restart the wait.
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        // A closed writing end also counts as ready; the read that follows then returns 0.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && Clock::now() >= deadline)
            return false;
    }
}

// Waits until `pid` has ended or `deadline` passed; true when it has ended.
bool waitForExit(pid_t pid, Clock::time_point deadline) {
    // A pidfd turns readable when its process ends. Waiting on it does not reap the process, so
    // its status and resource usage are still there for wait4 in reap().
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0)
        return false;
    const bool ended = waitReadable(pidFd, deadline);
    ::close(pidFd);
    return ended;
}

// Reaps `pid` (TERM after `deadline`, KILL two seconds later) and gives its status and peak RSS.
std::pair<int, long> reap(pid_t pid, Clock::time_point deadline) {
    // A process that has already ended passes at once and gets no signal. With a deadline in the
    // past a running one gets TERM immediately.
    if (!waitForExit(pid, deadline)) {
        ::kill(pid, SIGTERM);
        if (!waitForExit(pid, Clock::now() + std::chrono::seconds(2)))
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    // Blocks until the process is gone; only an interrupting signal makes it ask again.
    do {
        done = ::wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    if (done != pid)
        return {-1, 0};
    // Linux gives ru_maxrss in KiB. It is the largest single process among the child and the
    // descendants it waited for, not their sum.
    return {decodeStatus(status), usage.ru_maxrss};
}

// A missing figure and one that is not finite, such as a rate divided by zero seconds, both print
// as a dash. Six significant digits are kept: 1234.5678 becomes 1234.57.
std::string doubleText(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value))
        return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", *value);
    return buffer;
}

}  // namespace

Arguments::Arguments(int argc, char** argv) {
    // Arguments come in pairs: `--rounds 500` is stored as "rounds" with "500", and a name given
    // twice keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0)
            throw std::invalid_argument("expected --name value, got " + name);
        values[name.substr(2)] = argv[i + 1];
    }
}

std::string Arguments::text(const std::string& name, const std::string& fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

// The fallback covers only an absent name; text that does not start with a number makes stoll
// throw.
long long Arguments::integer(const std::string& name, long long fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : std::stoll(found->second);
}

Target Arguments::target() const {
    // An empty value counts as missing, so a script that passes an unset variable is told which
    // option it lacks.
    const auto required = [&](const std::string& name) {
        const auto found = values.find(name);
        if (found == values.end() || found->second.empty())
            throw std::invalid_argument("missing --" + name);
        return found->second;
    };
    Target target;
    target.port = static_cast<std::uint16_t>(std::stoul(required("port")));
    target.user = required("user");
    target.key = required("key");
    target.knownHosts = required("known-hosts");
    target.cipher = required("cipher");
    target.scratch = required("scratch");
    // Optional, unlike the rest: without it the pid is 0, for which processTreeCPUSeconds answers
    // 0.
    target.serverPID = static_cast<pid_t>(integer("server-pid", 0));
    return target;
}

// Only the exact text "openssh-first" turns the order round; any other value means ours first.
bool Arguments::oursFirst() const {
    return text("order", "ours-first") != "openssh-first";
}

// The sides run one after the other and never at the same time, so they do not compete for the
// machine. An exception from the first keeps the second from running.
void inOrder(const Arguments& arguments, const std::function<void()>& ours,
             const std::function<void()>& openSSH) {
    if (arguments.oursFirst()) {
        ours();
        openSSH();
    } else {
        openSSH();
        ours();
    }
}

std::vector<std::string> openSSHOptions(const Target& target) {
    // Shared by ssh and sftp, which is why the port is an -o option: their short flags for it
    // differ. The user's own configuration, agent keys and system-wide known hosts are shut out,
    // and BatchMode makes ssh fail where it would otherwise prompt and hang.
    std::vector<std::string> options{"-F", "/dev/null",
                                     "-o", "Port=" + std::to_string(target.port),
                                     "-i", target.key.string(),
                                     "-o", "IdentitiesOnly=yes",
                                     "-o", "IdentityAgent=none",
                                     "-o", "BatchMode=yes",
                                     "-o", "UserKnownHostsFile=" + target.knownHosts.string(),
                                     "-o", "GlobalKnownHostsFile=/dev/null",
                                     "-o", "StrictHostKeyChecking=yes",
                                     "-o", "LogLevel=ERROR"};
    // "default" adds no option and leaves the choice to ssh's own cipher list.
    if (target.cipher != "default")
        options.insert(options.end(), {"-o", "Ciphers=" + target.cipher});
    return options;
}

std::string destination(const Target& target) {
    return target.user + "@" + target.host;
}

std::shared_ptr<SSHSession> readySession(const Target& target, double keepaliveSeconds) {
    // Loopback connections take milliseconds; this only bounds one that hangs.
    constexpr double connectTimeoutSeconds = 10;
    // Uses the same known-hosts file and private key that openSSHOptions hands to ssh, so both
    // sides sign in with the same material.
    auto session = SSHSession::make(target.host, target.port, target.user,
                                    HostKeyStore(target.knownHosts.string()), keepaliveSeconds);
    session->connect(connectTimeoutSeconds);
    session->authenticate(SSHCredential::fromPrivateKey(target.key.string()));
    return session;
}

// Paused counts as stopped as well: a caller waiting for the task to complete gets an error
// instead of waiting on.
void requireNotStopped(const TransferTask& task) {
    if (task.state == TransferState::failed || task.state == TransferState::cancelled ||
        task.state == TransferState::paused)
        throw std::runtime_error("a transfer ended " + std::string(toString(task.state)) +
                                 (task.state == TransferState::paused ? " (parked by the engine)" : "") +
                                 (task.errorMessage ? ": " + *task.errorMessage : std::string()));
}

TransferEngine::Snapshot nextSnapshot(Stream<TransferEngine::Snapshot>& updates, Clock::time_point deadline) {
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline)
            throw std::runtime_error("transfer queue did not finish in time");
        // An empty answer is no error in itself; the loop asks again with whatever time is left
        // until the deadline.
        if (auto snapshot = updates.nextFor(deadline - now))
            return std::move(*snapshot);
    }
}

// Times `commands` between two pwd answers. The first proves that sftp has signed in, the second,
// sent behind the commands, that they are done. If anything throws, the destructor of `child` ends
// sftp.
double sftpBatchSeconds(const Target& target, const std::string& commands, long* maxRSSKiB) {
    std::vector<std::string> argv = openSSHOptions(target);
    argv.insert(argv.begin(), {"sftp", "-b", "-"});
    argv.push_back(destination(target));
    InteractiveChild child(argv);
    // sftp answers every pwd with this line; the batch's end is the answer to a pwd after it.
    static constexpr std::string_view answer = "Remote working directory:";
    std::string output;
    std::size_t answers = 0;
    std::size_t scanned = 0;  // where the search for the next answer starts
    long peakKiB = 0;
    // `wanted` is a total over the whole session, since `answers` is not reset between calls: 1
    // after signing in, 2 after the batch.
    const auto waitForAnswers = [&](std::size_t wanted, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (answers < wanted) {
            if (Clock::now() >= deadline)
                throw std::runtime_error("sftp did not finish in time: " + output);
            const std::string more = child.read(std::chrono::milliseconds(20));
            // sftp stops at a failed command.
            if (child.outputEnded())
                throw std::runtime_error("sftp ended early: " + output);
            // sftp runs ssh as a process of its own, so the whole tree is added up; the figure
            // from wait4 covers only the largest single process.
            peakKiB = std::max(peakKiB, processTreeRSSKiB(child.processID()));
            output += more;
            // The answer text has 25 characters, so the last 24 of the output are searched again
            // next time: after 100 characters without a match the search resumes at 76. After a
            // match that ends at 100 it resumes at 100, so no answer is counted twice.
            for (auto at = output.find(answer, scanned); at != std::string::npos;
                 at = output.find(answer, scanned)) {
                ++answers;
                scanned = at + answer.size();
            }
            // An answer cut in two by a read is found whole after the next one.
            scanned = std::max(scanned, output.size() - std::min(output.size(), answer.size() - 1));
        }
    };
    child.write("pwd\n");
    waitForAnswers(1, std::chrono::seconds(60));
    // Comes after the sign-in and before the clock starts, so neither connecting nor older
    // writeback falls into the measured time.
    settleDisk();
    const auto start = Clock::now();
    child.write(commands + "pwd\n");
    waitForAnswers(2, std::chrono::seconds(3600));
    const double taken = seconds(Clock::now() - start);
    child.write("bye\n");
    const long rss = child.finish();
    // Keeps the larger of the old and new values, so an upload and a download that pass the same
    // variable share one peak. Null means the caller does not want it.
    if (maxRSSKiB)
        *maxRSSKiB = std::max({*maxRSSKiB, rss, peakKiB});
    return taken;
}

namespace {

// Calls `visit` with `pid` and every process below it that is still running.
void forEachInProcessTree(pid_t pid, const std::function<void(pid_t)>& visit) {
    visit(pid);
    std::error_code error;
    // The kernel lists children per thread, so each thread of the process is asked. A process that
    // has ended meanwhile gives an empty range through the error code instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;)
            forEachInProcessTree(child, visit);
    }
}

}  // namespace

long processTreeRSSKiB(pid_t pid) {
    long total = 0;
    forEachInProcessTree(pid, [&](pid_t process) {
        std::ifstream status("/proc/" + std::to_string(process) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                // Skips the six characters of the label; strtol passes over the blanks and stops
                // at the unit, so "VmRSS: 5120 kB" adds 5120. Memory shared between processes
                // counts once for each of them.
                total += std::strtol(line.c_str() + 6, nullptr, 10);
                break;
            }
        }
    });
    return total;
}

double processTreeCPUSeconds(pid_t pid) {
    if (pid <= 0)
        return 0;
    double total = 0;
    // Adds up the threads alive at the moment of the call; a reading of 1500000000 adds 1.5
    // seconds.
    forEachInProcessTree(pid, [&](pid_t process) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
            // The first field is the nanoseconds the thread has run, finer than the ticks in stat.
            std::ifstream schedstat(task.path() / "schedstat");
            if (double ran = 0; schedstat >> ran)
                total += ran / 1e9;
        }
    });
    return total;
}

// Covers the whole system, not one file. On Linux, sync returns only after the pending data has
// been written.
void settleDisk() {
    ::sync();
}

double fsyncSeconds(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path.string());
    // The clock starts after the open, so the result is the cost of the fsync alone and can be
    // added to a transfer's time.
    const auto start = Clock::now();
    const int rc = ::fsync(fd);
    const double taken = seconds(Clock::now() - start);
    ::close(fd);
    if (rc != 0)
        fail("fsync " + path.string());
    return taken;
}

// The quotes make a path with spaces a single argument in sftp's command language.
std::string sftpQuoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

InteractiveChild::InteractiveChild(const std::vector<std::string>& argv) {
    // Both pipes are close-on-exec so that children started later do not inherit their ends; a
    // stray writer would keep the end of the output from ever showing.
    int inPipe[2];
    int outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        fail("pipe");
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        fail("pipe");
    }
    // Standard error shares the output pipe. The parent then closes the child's ends, since its
    // own copy of the writing end would also hide the end of output.
    pid = spawn(argv, inPipe[0], outPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    inFd = inPipe[1];
    outFd = outPipe[0];
}

// Harmless after an explicit finish(), which leaves no pid behind.
InteractiveChild::~InteractiveChild() {
    finish();
}

ChildRun runChild(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    // The child sees the end of its input at once and cannot wait for any.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0)
        fail("open /dev/null");
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(input);
        fail("pipe");
    }
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    ChildRun run;
    pid_t pid = -1;
    try {
        pid = spawn(argv, input, outPipe[1]);
    } catch (...) {
        ::close(input);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw;
    }
    ::close(input);
    ::close(outPipe[1]);
    std::array<char, 4096> buffer{};
    // Each round samples the memory of the process tree, then waits up to 20 ms for output.
    // Reading on also keeps the child from blocking on a full pipe.
    while (Clock::now() < deadline) {
        run.peakKiB = std::max(run.peakKiB, processTreeRSSKiB(pid));
        pollfd entry{outPipe[0], POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(outPipe[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // every writer is gone: the child has ended or is ending
        run.output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(outPipe[0]);
    // The deadline is the same one, so a child that used up its time gets TERM straight away;
    // dying from it gives status 143 (128 + 15).
    const auto [status, rss] = reap(pid, deadline);
    run.seconds = seconds(Clock::now() - start);
    run.status = status;
    // Samples can miss a short spike, and the kernel's peak leaves out processes running side by
    // side, so the larger one is kept.
    run.peakKiB = std::max(run.peakKiB, rss);
    return run;
}

// Reads the current and the highest resident size of the calling process; inside runOurs that is
// the forked child. The scan has no early exit because it wants both lines.
MemoryUse ownMemory() {
    MemoryUse use;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            use.residentKiB = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("VmHWM:", 0) == 0)
            use.peakKiB = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return use;
}

void writeToPipe(int fd, std::string_view bytes) {
    std::size_t offset = 0;
    // A pipe may take only part of the bytes, so the rest is offered again from `offset`. With a
    // full pipe the write blocks until the reader catches up.
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write to pipe");
        offset += static_cast<std::size_t>(n);
    }
}

void InteractiveChild::write(const std::string& bytes) {
    writeToPipe(inFd, bytes);
}

// An empty string means either that nothing came in time or that the child closed its output;
// outputEnded() tells them apart. One call returns at most 4096 bytes, and a timeout of 0 only
// looks.
std::string InteractiveChild::read(std::chrono::milliseconds timeout) {
    pollfd entry{outFd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return {};
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(outFd, buffer.data(), buffer.size());
    if (n == 0)
        outputEnded_ = true;
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

long InteractiveChild::finish() {
    if (pid < 0)
        return 0;
    ::close(inFd);
    ::close(outFd);
    ::kill(pid, SIGTERM);
    // The deadline is already reached, so a child that does not end on TERM has about two seconds
    // before KILL. The status says nothing here, as the end is forced.
    const auto [status, rss] = reap(pid, Clock::now());
    (void)status;
    // Marks the child as reaped: a later call returns 0 and neither closes the descriptors again
    // nor signals a pid the system may have reused.
    pid = -1;
    return rss;
}

// Runs `measure` in a forked process, so that its peak memory can be read from the kernel and a
// crash there does not end the benchmark. The values come back as text, one per line.
OurRun runOurs(const std::function<std::vector<double>()>& measure, std::chrono::seconds timeout) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        fail("pipe");
    // Text still buffered would be copied by the fork and could then be printed by both processes.
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        ::close(pipeFds[0]);
        // As the program does at its start.
        MallocArenas::shareOne();
        std::ostringstream message;
        int code = 0;
        try {
            // Seventeen significant digits bring a double back unchanged from its text form.
            message.precision(17);
            for (const double value : measure())
                message << value << "\n";
        } catch (const std::exception& error) {
            // The error replaces the whole message, so the parent finds either values or "error "
            // at the very start.
            message.str("");
            message << "error " << error.what() << "\n";
            code = 1;
        }
        const std::string text = message.str();
        std::size_t offset = 0;
        while (offset < text.size()) {
            const ssize_t n = ::write(pipeFds[1], text.data() + offset, text.size() - offset);
            if (n <= 0)
                break;
            offset += static_cast<std::size_t>(n);
        }
        // Skip static destructors and atexit handlers of the parent's image.
        _exit(code);
    }
    ::close(pipeFds[1]);
    const auto deadline = Clock::now() + timeout;
    std::string text;
    std::array<char, 4096> buffer{};
    // Reads to the end before reaping: a child with more text than the pipe holds would otherwise
    // block in its write and never exit.
    while (true) {
        if (!waitReadable(pipeFds[0], deadline))
            break;  // past the deadline: reap() ends it
        const ssize_t n = ::read(pipeFds[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    const auto [status, rss] = reap(pid, deadline);
    OurRun run;
    run.maxRSSKiB = rss;
    if (text.rfind("error ", 0) == 0) {
        run.error = text.substr(6);
        while (!run.error.empty() && run.error.back() == '\n')
            run.error.pop_back();
        return run;
    }
    std::istringstream lines(text);
    double value = 0;
    while (lines >> value)
        run.values.push_back(value);
    // Covers a child that ended without an error line, for example through a signal. Values may be
    // present all the same, so callers look at `error` first.
    if (status != 0)
        run.error = "measurement ended with status " + std::to_string(status);
    return run;
}

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is 0, which lets the kernel pick a free one; getsockname then reads it
    // back. The socket is closed afterwards so that a server can bind the port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        fail("bind");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // A new socket for each try, because one whose connect failed cannot be relied on for
        // another. A successful probe is closed at once, so the server sees a short connection
        // without data.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (accepted)
            return true;
        // Nothing to wait on until the listener exists; probe again shortly, up to the deadline.
        ::poll(nullptr, 0, 20);
    }
    return false;
}

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, counted from 1: of 10 samples the median is ceil(5.0), the 5th smallest at
    // index 4, and p99 is ceil(9.9), the 10th. The clamp keeps a fraction of 0 on the first
    // sample.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

void printResult(const Result& result) {
    // One line of tab-separated fields in a fixed order, flushed at once; a side without a figure
    // shows a dash and keeps its column.
    std::cout << "RESULT\t" << result.name << "\t" << result.unit << "\t" << doubleText(result.ours) << "\t"
              << doubleText(result.openSSH) << "\t" << result.goal << "\t" << result.oursRSSKiB << "\t"
              << result.openSSHRSSKiB << std::endl;
}

// Goes to standard error, which keeps messages apart from the RESULT lines on standard output.
void note(const std::string& text) {
    std::cerr << text << std::endl;
}

// The same seed and size give the same file each time. The state must not be 0, since xorshift
// would then yield only zeros; setting the lowest bit ensures that, and makes seeds 4 and 5
// equivalent.
void writeRandomFile(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    // xorshift64*: a few nanoseconds per eight bytes, so a gibibyte takes about a second.
    std::uint64_t state = seed | 1;
    // A small file needs no more than its own size of words.
    std::vector<std::uint64_t> block(std::min<std::uint64_t>(131'072, (bytes + 7) / 8));
    std::uint64_t left = bytes;
    while (left > 0) {
        // The state carries on from block to block, so a large file does not repeat its first
        // mebibyte.
        for (auto& word : block) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            word = state * 0x2545F4914F6CDD1DULL;
        }
        // Cuts the last block to size: 13 bytes need two words (16 bytes), of which 13 are
        // written. For 0 bytes the loop does not run and the file stays empty.
        const auto chunk = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
        left -= chunk;
    }
    // Buffered data may fail only when it reaches the disk, so a full disk shows up here at the
    // latest.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

bool sameContents(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // A size that cannot be read comes back as the largest value. If both fail the sizes match,
    // and the error code still makes the answer false.
    if (fs::file_size(a, error) != fs::file_size(b, error) || error)
        return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    // Sized to the file when it is small: thousands of small files are compared in a row.
    const auto size = static_cast<std::size_t>(std::min<std::uintmax_t>(fs::file_size(a, error), 1 << 20));
    // At least one byte, even for empty files: a read of zero bytes would never reach the end of
    // the file, and the loop would not stop.
    std::vector<char> x(std::max<std::size_t>(size, 1));
    std::vector<char> y(std::max<std::size_t>(size, 1));
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    // The loop also stops on a read error; only when both streams reached their end were the files
    // compared in full.
    return left.eof() && right.eof();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace velmora::bench
