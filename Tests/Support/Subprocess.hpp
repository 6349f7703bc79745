#pragma once

// Runs helper programs for tests (ssh-keygen, ssh, ssh-add, sshd) without a shell.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace velmora::test {

struct ProcessResult {
    int exitStatus = -1;  // exit code, or 128 + signal
    std::string output;   // standard output and standard error together
};

struct ProcessOptions {
    std::map<std::string, std::string> setEnvironment;  // added to (or replacing in) the current environment
    std::vector<std::string> unsetEnvironment;
    std::optional<std::string> standardInput;  // ChildProcess: at most 4 KiB
    std::chrono::milliseconds timeout{60'000};
};

/// Runs `argv` to completion (killed after the timeout) and returns its status and output.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// A started child whose standard output and error go to `logFile`. Killed (TERM, then KILL)
/// and reaped when destroyed.
class ChildProcess final {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                 const ProcessOptions& options = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    /// Sends SIGTERM, waits up to five seconds, then SIGKILL; reaps the child.
    void stop();
    [[nodiscard]] bool running();

private:
    pid_t pid_ = -1;
};

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryDirectory final {
public:
    explicit TemporaryDirectory(const std::string& prefix = "velmora-test");
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Sets the process's file-creation mask for its lifetime and restores the old one after.
class ScopedUmask final {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

/// Sets one environment variable (or removes it, given nothing) for its lifetime and restores the
/// old value after.
class ScopedVariable final {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name); old != nullptr)
            previous_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

/// Points HOME at a fresh folder for its lifetime and restores the old value after.
class TemporaryHome final {
public:
    TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    ~TemporaryHome();
    [[nodiscard]] const std::filesystem::path& path() const { return folder_.path(); }

private:
    TemporaryDirectory folder_{"velmora-home"};
    std::optional<std::string> previous_;
};

/// For a whole test program: HOME (and with it every XDG folder and a login shell's start-up
/// files) points at a fresh empty folder, so the machine's own dotfiles and settings never take
/// part in a test.
class CleanHome final {
public:
    CleanHome();
    CleanHome(const CleanHome&) = delete;
    CleanHome& operator=(const CleanHome&) = delete;
    ~CleanHome() = default;

private:
    TemporaryHome home_;
};

/// Reads a whole file; throws when it cannot be read.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);
/// Sets a file's time of modification; throws when it cannot.
void setModified(const std::filesystem::path& path, std::chrono::system_clock::time_point time);
/// The SHA-256 of a file as lower-case hex.
std::string sha256OfFile(const std::filesystem::path& path);

/// A free TCP port on 127.0.0.1 at the time of the call.
unsigned short freeLoopbackPort();
/// Waits (bounded) until 127.0.0.1:port accepts a connection.
bool waitForPort(unsigned short port, std::chrono::milliseconds timeout);

}  // namespace velmora::test
