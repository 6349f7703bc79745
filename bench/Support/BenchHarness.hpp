#pragma once

// What every benchmark program shares: its command line (the server bench/run started, the key,
// the cipher), OpenSSH's client options for the same server, child processes timed with their peak
// memory, our side of a measurement run in a forked child (so that its peak RSS is its own), simple
// statistics and the result line that bench/run turns into its table.
//
// Single-threaded until runOurs() forks; the measurements themselves may start threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "VelmoraCore/Transfers/TransferEngine.hpp"

namespace velmora {
class SSHSession;
}  // namespace velmora

namespace velmora::bench {

/// The server and the way both clients sign in to it.
struct Target {
    std::string host = "127.0.0.1";
    std::uint16_t port = 22;
    std::string user;
    std::filesystem::path key;         // Ed25519 private key, authorised on the server
    std::filesystem::path knownHosts;  // "[127.0.0.1]:port ssh-ed25519 ..."
    std::string cipher;                // the one cipher the server offers, or "default": each
                                       // client's own choice among the server's defaults
    std::filesystem::path scratch;     // a folder both sides may write to
    pid_t serverPID = 0;               // the sshd bench/run started (0 when not given)
};

/// `--name value` pairs after the program name.
class Arguments final {
public:
    Arguments(int argc, char** argv);
    [[nodiscard]] std::string text(const std::string& name, const std::string& fallback = "") const;
    [[nodiscard]] long long integer(const std::string& name, long long fallback) const;
    /// The server options; throws when one is missing.
    [[nodiscard]] Target target() const;
    /// `--order openssh-first` runs OpenSSH's side of each measurement first; ours goes first
    /// otherwise. bench/run alternates it between rounds, so that neither side always meets a
    /// colder or a warmer machine.
    [[nodiscard]] bool oursFirst() const;

private:
    std::map<std::string, std::string> values;
};

/// `ssh`/`sftp` options for `target` without the destination: no user configuration, only the given
/// key and known-hosts file, batch mode, the target's cipher.
[[nodiscard]] std::vector<std::string> openSSHOptions(const Target& target);
/// "user@host" for OpenSSH's command lines.
[[nodiscard]] std::string destination(const Target& target);

/// Runs both sides of a measurement in the order the command line asked for.
void inOrder(const Arguments& arguments, const std::function<void()>& ours,
             const std::function<void()>& openSSH);

/// Our session to `target`, connected and signed in with its key (ready); no keepalive unless
/// `keepaliveSeconds` is positive.
[[nodiscard]] std::shared_ptr<SSHSession> readySession(const Target& target, double keepaliveSeconds = 0);

/// Throws when the engine's `task` failed, was cancelled or was paused. Nothing in a benchmark
/// pauses a task: a paused one was parked by the engine and would wait forever.
void requireNotStopped(const TransferTask& task);
/// The next snapshot of `updates`; throws once `deadline` has passed (a stuck queue).
[[nodiscard]] TransferEngine::Snapshot nextSnapshot(Stream<TransferEngine::Snapshot>& updates,
                                                    std::chrono::steady_clock::time_point deadline);

/// Resident KiB of `pid` and every process below it, now (0 once it is gone).
[[nodiscard]] long processTreeRSSKiB(pid_t pid);
/// Processor seconds `pid` and every process below it still running have used so far; the
/// difference over a timed step shows how busy the server was (0 when `pid` is 0 or gone).
[[nodiscard]] double processTreeCPUSeconds(pid_t pid);
/// Seconds `commands` (one per line) take in one `sftp -b -` against `target`, from when the
/// batch is handed over after sign-in until sftp answers a pwd sent behind it, so that sftp's
/// start and sign-in do not count (as ours do not). Raises `maxRSSKiB` to the peak of sftp and the
/// ssh it runs together (sampled every 20 ms), which is what the pair holds at once, where the
/// peak of the process alone would count only the larger of the two. Throws when sftp fails.
[[nodiscard]] double sftpBatchSeconds(const Target& target, const std::string& commands, long* maxRSSKiB);
/// Writes every dirty page to disk, so that a timed step does not pay for the writeback of the
/// steps before it (either side's).
void settleDisk();
/// Seconds an fsync of `path` takes: what our downloads do before publishing a file and `sftp`
/// does not.
[[nodiscard]] double fsyncSeconds(const std::filesystem::path& path);
/// `path` in double quotes, as an sftp batch line takes it.
[[nodiscard]] std::string sftpQuoted(const std::filesystem::path& path);

/// A child run to its end by runChild().
struct ChildRun {
    int status = -1;     // exit status, 128 + signal when killed
    double seconds = 0;  // from its start to its end
    long peakKiB = 0;    // of it and the processes below it, sampled every 20 ms
    std::string output;  // standard output and error together
};
/// Runs `argv` (standard input /dev/null) until it ends; ended after `timeout`. Its start and
/// whatever it does before its work (an ssh sign-in) count in its time.
[[nodiscard]] ChildRun runChild(const std::vector<std::string>& argv, std::chrono::seconds timeout);

/// Resident memory of this process now and its peak so far, in KiB.
struct MemoryUse {
    long residentKiB = 0;
    long peakKiB = 0;
};
[[nodiscard]] MemoryUse ownMemory();

/// Writes all of `bytes` to `fd` (a pipe); throws when the other end is gone.
void writeToPipe(int fd, std::string_view bytes);

/// A child whose standard input and output are pipes we drive byte by byte (ssh -tt).
class InteractiveChild final {
public:
    explicit InteractiveChild(const std::vector<std::string>& argv);
    InteractiveChild(const InteractiveChild&) = delete;
    InteractiveChild& operator=(const InteractiveChild&) = delete;
    /// Kills and reaps the child if finish() was not called.
    ~InteractiveChild();

    void write(const std::string& bytes);
    /// What the child wrote within `timeout` (empty on timeout or end of output).
    [[nodiscard]] std::string read(std::chrono::milliseconds timeout);
    /// True once a read found the end of the child's output.
    [[nodiscard]] bool outputEnded() const { return outputEnded_; }
    /// Ends the child (TERM, then KILL after two seconds) and returns its peak RSS in KiB.
    long finish();
    [[nodiscard]] pid_t processID() const { return pid; }

private:
    pid_t pid = -1;
    int inFd = -1;
    int outFd = -1;
    bool outputEnded_ = false;
};

struct OurRun {
    std::vector<double> values;
    long maxRSSKiB = 0;
    std::string error;  // non-empty when the measurement failed
};

/// Runs `measure` in a forked child and hands back the numbers it returned and the child's peak
/// RSS. An exception in the child comes back as `error`; a child still running after `timeout` is
/// killed.
[[nodiscard]] OurRun runOurs(const std::function<std::vector<double>()>& measure,
                             std::chrono::seconds timeout);

/// A free TCP port on 127.0.0.1 at the time of the call.
[[nodiscard]] std::uint16_t freeLoopbackPort();
/// Waits until 127.0.0.1:`port` accepts a connection; false after `timeout`.
[[nodiscard]] bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout);

/// The `fraction` (0…1) quantile by nearest rank; 0 for no samples.
[[nodiscard]] double percentile(std::vector<double> samples, double fraction);

/// One row of bench/run's table. `goal` says how the ratio ours/OpenSSH is judged (">= 1.0"), or a
/// bound on our own figure ("ours <= 0.2"), or "-" for none.
struct Result {
    std::string name;
    std::string unit;
    std::optional<double> ours;
    std::optional<double> openSSH;
    std::string goal;
    long oursRSSKiB = 0;
    long openSSHRSSKiB = 0;
};

/// Prints the tab-separated line bench/run reads ("RESULT\tname\tunit\tours\topenssh\tgoal\trss\trss").
void printResult(const Result& result);
/// A note for the reader (why a side is missing); goes to standard error.
void note(const std::string& text);

/// Writes `bytes` of pseudo-random data to `path` (fast, not cryptographic; enough to defeat any
/// compression on the way).
void writeRandomFile(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t seed);
/// True when both files have the same size and bytes.
[[nodiscard]] bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b);

[[nodiscard]] double seconds(std::chrono::steady_clock::duration duration);

}  // namespace velmora::bench
