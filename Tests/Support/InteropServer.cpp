/*
 * Runs one of three SSH servers for a test, with a host key and a login account of its own.
 * `missingReason` tells beforehand what the machine lacks; the constructor then makes the host
 * key, keeps its public line and starts the server. Starting chooses a port, builds the command
 * from it and waits until the server listens, trying again if the process ends early.
 * `trustingStore` joins the public line and the final port into a known-hosts file, so a client
 * can know the server before it first connects.
 */
#include "Support/InteropServer.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDropbear = "/usr/sbin/dropbear";
constexpr const char* kDropbearKey = "/usr/bin/dropbearkey";
constexpr const char* kTinysshd = "/usr/sbin/tinysshd";
constexpr const char* kTinysshdMakeKey = "/usr/sbin/tinysshd-makekey";
constexpr const char* kTinysshdPrintKey = "/usr/sbin/tinysshd-printkey";
constexpr const char* kTcpserver = "/usr/bin/tcpserver";
// The system's own interpreter: the one its python3-asyncssh package is installed for.
constexpr const char* kPython = "/usr/bin/python3";

// Turns a non-zero exit into an exception carrying the program's output. `argv` must not be empty.
std::string run(const std::vector<std::string>& argv) {
    const ProcessResult result = runProcess(argv);
    if (result.exitStatus != 0)
        throw std::runtime_error(argv.front() + " failed:\n" + result.output);
    return result.output;
}

// The first line of `text` that starts with `prefix`.
std::string lineStartingWith(const std::string& text, const std::string& prefix) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without a newline still counts as a line.
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.starts_with(prefix))
            return line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Empty means no such line; the constructor treats that as a failure, `start` as not ready
    // yet.
    return {};
}

fs::path asyncsshScript() {
    return fs::path(VELMORA_SOURCE_DIR) / "Tests" / "Support" / "asyncssh_server.py";
}

}  // namespace

// Without a default case, a compiler's switch warning can point out a kind added later.
std::string_view toString(InteropServerKind kind) {
    switch (kind) {
        case InteropServerKind::dropbear:
            return "dropbear";
        case InteropServerKind::tinysshd:
            return "tinysshd";
        case InteropServerKind::asyncssh:
            return "asyncssh";
    }
    return "?";
}

std::string InteropServer::missingReason(InteropServerKind kind) {
    // Comes first, so an ordinary user gets this answer without a program being started.
    if (::geteuid() != 0)
        return "an interop server signs in an account of its own, made only as root";
    std::vector<const char*> programs;
    switch (kind) {
        case InteropServerKind::dropbear:
            programs = {kDropbear, kDropbearKey};
            break;
        case InteropServerKind::tinysshd:
            programs = {kTinysshd, kTinysshdMakeKey, kTinysshdPrintKey, kTcpserver};
            break;
        case InteropServerKind::asyncssh:
            // A Python module has no program file to probe, so the interpreter is asked to import
            // it.
            if (runProcess({kPython, "-c", "import asyncssh"}).exitStatus != 0)
                return "python3-asyncssh is not installed (./scripts/setup installs it)";
            break;
    }
    for (const char* program : programs) {
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is missing (./scripts/setup installs it)";
    }
    // Empty means the server can run. For asyncssh the program list is empty and the loop does
    // nothing.
    return {};
}

InteropServer::InteropServer(InteropServerKind kind) : kind_(kind) {
    if (!account_.account())
        throw std::runtime_error("no account of its own for the " + std::string(toString(kind)) + " server");
    const fs::path folder = folder_.path();
    switch (kind_) {
        case InteropServerKind::dropbear:
            run({kDropbearKey, "-t", "ed25519", "-f", (folder / "host_key").string()});
            // The key tool prints other lines around the public key, so only the one with the key
            // type is kept.
            hostKeyLine_ = lineStartingWith(run({kDropbearKey, "-y", "-f", (folder / "host_key").string()}),
                                            "ssh-ed25519 ");
            break;
        case InteropServerKind::tinysshd:
            run({kTinysshdMakeKey, (folder / "keys").string()});
            hostKeyLine_ =
                lineStartingWith(run({kTinysshdPrintKey, (folder / "keys").string()}), "ssh-ed25519 ");
            break;
        case InteropServerKind::asyncssh:
            hostKeyLine_ = generateKey(folder, KeyType::ed25519, "", "host_key").publicLine;
            // The server gets the path of this file, which keeps the password itself out of its
            // arguments.
            writeFile(folder / "password", account().password + "\n");
            break;
    }
    // Without this check `trustingStore` would write an entry that has no key.
    if (hostKeyLine_.empty())
        throw std::runtime_error("no Ed25519 host key for the " + std::string(toString(kind)) + " server");
    // Comes last because the command names the key and password files made above.
    start();
}

// Stops the process before the members, its folder and account among them, are destroyed.
InteropServer::~InteropServer() {
    if (process_)
        process_->stop();
}

std::vector<std::string> InteropServer::command() const {
    const fs::path folder = folder_.path();
    const std::string port = std::to_string(port_);
    switch (kind_) {
        case InteropServerKind::dropbear:
            // -F: stay in the foreground; -E: log to standard error; -m: no message of the day.
            return {kDropbear, "-F",
                    "-E",      "-m",
                    "-p",      "127.0.0.1:" + port,
                    "-r",      (folder / "host_key").string(),
                    "-P",      (folder / "dropbear.pid").string()};
        case InteropServerKind::tinysshd:
            // -H, -R: no look-ups of the peer; -l0: no look-up of our own name.
            return {kTcpserver,
                    "-HRDl0",
                    "127.0.0.1",
                    port,
                    kTinysshd,
                    "-v",
                    "-x",
                    "sftp=" + TestSSHServer::sftpServerPath().string(),
                    (folder / "keys").string()};
        // No port is passed; `start` reads the one the server chose from its log.
        case InteropServerKind::asyncssh:
            return {kPython, asyncsshScript().string(), (folder / "host_key").string(), account().user,
                    (folder / "password").string()};
    }
    return {};
}

void InteropServer::start() {
    // A free port can be taken by another test between our probe and the server's bind: the
    // server then ends at once, and another port is tried. The asyncssh server picks its own.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Set before `command()` runs, which puts the port into the arguments.
        port_ = kind_ == InteropServerKind::asyncssh ? 0 : freeLoopbackPort();
        process_ = std::make_unique<ChildProcess>(command(), folder_.path() / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (process_->running() && std::chrono::steady_clock::now() < deadline) {
            if (kind_ == InteropServerKind::asyncssh) {
                const std::string line = lineStartingWith(log(), "listening ");
                if (!line.empty()) {
                    // "listening " is 10 characters long, so "listening 40213" gives 40213.
                    port_ = static_cast<unsigned short>(std::stoi(line.substr(10)));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (waitForPort(port_, std::chrono::milliseconds(200)) && process_->running()) {
                return;
            }
        }
        // Read before `stop()`, which would make either case look ended. A process that ended gets
        // another attempt, up to five in all; one still running after 30 seconds without listening
        // is given up on.
        const bool ended = !process_->running();
        process_->stop();
        process_.reset();
        if (!ended)
            break;
    }
    throw std::runtime_error(std::string(toString(kind_)) + " did not start:\n" + log());
}

HostKeyStore InteropServer::trustingStore(const fs::path& folder) const {
    const fs::path file = folder / "known_hosts";
    // The bracketed form is how known-hosts files name a host with a port of its own.
    writeFile(file, "[" + host() + "]:" + std::to_string(port_) + " " + hostKeyLine_ + "\n");
    return HostKeyStore(file.string());
}

// An unreadable log gives an empty string, so polling before the file exists sees no line yet, and
// the failure message in `start` is not replaced by a read error.
std::string InteropServer::log() const {
    try {
        return readFile(folder_.path() / "server.log");
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace velmora::test
