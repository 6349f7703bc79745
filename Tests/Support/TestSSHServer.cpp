/*
 * Runs a real sshd, and where needed an ssh-agent, for live tests, and finds or signals the
 * processes behind its connections. Constructing a server makes the host keys and an empty key
 * list, writes a configuration for a free port and waits until that very process listens there.
 * Connections are traced through /proc: the TCP table gives socket inodes, the open files of each
 * process give their holders, and parent links give the rest of the tree. The chroot folder and
 * its options prepare a server that only transfers files, and must be made before that server.
 */
#include "Support/TestSSHServer.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// The names serve both as ssh-keygen's -t argument and as part of the key file names, so changing
// one moves the files too. The last return covers a value outside the enumeration.
std::string typeName(KeyType type) {
    switch (type) {
        case KeyType::ed25519:
            return "ed25519";
        case KeyType::rsa:
            return "rsa";
        case KeyType::ecdsa:
            return "ecdsa";
    }
    return "ed25519";
}

/// The "socket:[inode]" links of the server's ends of its connections on 127.0.0.1:`port`.
std::set<std::string> connectionSockets(unsigned short port) {
    // The table prints the address as a hexadecimal word with its bytes reversed on little-endian
    // machines, and the port as four hexadecimal digits: port 40000 gives "0100007F:9C40".
    // Matching the local column picks the server's ends, as a client's end has this port in the
    // remote column.
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::set<std::string> found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // Fields are split by white space, so the inode is the tenth. The table's heading line
        // goes through the same code and matches no address.
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        // Inode 0: no process holds it any more.
        if (address == local && state != "0A" && !inode.empty() && inode != "0")
            found.insert("socket:[" + inode + "]");
    }
    return found;
}

/// Calls `visit` with the pid and /proc folder of every process.
template <typename Visit>
void forEachProcess(Visit&& visit) {
    // Processes come and go during the walk; the error_code overloads end it quietly where the
    // others would throw.
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        // Folders named by digits alone are processes; the rest of /proc is skipped, which also
        // keeps stoi from failing on a name such as "net".
        const std::string name = process->path().filename().string();
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            visit(static_cast<pid_t>(std::stoi(name)), process->path());
    }
}

/// Every process with one of `sockets` among its open files.
std::set<pid_t> holdersOf(const std::set<std::string>& sockets) {
    std::set<pid_t> holders;
    // With no socket to look for, the walk over the whole of /proc is saved.
    if (sockets.empty())
        return holders;
    forEachProcess([&](pid_t pid, const fs::path& folder) {
        // The error is kept per process: one that has exited, or whose fd folder we may not read,
        // is passed over and the walk goes on.
        std::error_code ignored;
        for (fs::directory_iterator fd(folder / "fd", ignored), end; !ignored && fd != end;
             fd.increment(ignored)) {
            // A descriptor closed in the meantime reads as an empty path, which matches no socket.
            // One match is enough, hence the break.
            if (sockets.contains(fs::read_symlink(fd->path(), ignored).string())) {
                holders.insert(pid);
                break;
            }
        }
    });
    return holders;
}

/// True when `pid` has a socket listening on 127.0.0.1:`port` among its open files.
bool holdsListeningSocket(pid_t pid, unsigned short port) {
    // /proc/net/tcp: "sl local_address rem_address st ... uid timeout inode"; 0A is LISTEN.
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::string inode;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (local == wanted && state == "0A")
            break;
        // Cleared after each line that does not match, so a non-empty inode after the loop means
        // that the listening line was found.
        inode.clear();
    }
    if (inode.empty())
        return false;
    const std::string target = "socket:[" + inode + "]";
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        if (fs::read_symlink(it->path(), error).string() == target)
            return true;
    }
    return false;
}

std::string firstLine(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

SSHKeyPair generateKey(const fs::path& folder, KeyType type, const std::string& passphrase,
                       const std::string& name) {
    // Without a name the file is called after its type, for example "id_rsa".
    const fs::path path = folder / (name.empty() ? "id_" + typeName(type) : name);
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t",           typeName(type), "-N",
                                  passphrase,   "-C", "velmora-test", "-f",           path.string()};
    if (type == KeyType::rsa) {
        // Position 4 is just behind the type: "-t rsa" is followed by "-b 3072" and then by "-N"
        // and the passphrase.
        argv.insert(argv.begin() + 4, {"-b", "3072"});
    }
    const auto result = runProcess(argv);
    if (result.exitStatus != 0)
        throw std::runtime_error("ssh-keygen failed: " + result.output);
    // ssh-keygen puts the public half beside the private one, with ".pub" added to the full name.
    SSHKeyPair pair{path, fs::path(path.string() + ".pub"), {}};
    pair.publicLine = firstLine(readFile(pair.publicKey));
    return pair;
}

// sshd may refuse to start without its privilege separation folder, /run/sshd. The result of mkdir
// is ignored because the folder usually exists already. Keys are made here and not in start(), so
// a retry on another port keeps them.
TestSSHServer::TestSSHServer(SSHServerOptions options) : options_(std::move(options)) {
    ::mkdir("/run/sshd", 0755);
    generateKey(folder(), KeyType::ed25519, "", "ssh_host_ed25519_key");
    for (const auto type : options_.extraHostKeys) {
        generateKey(folder(), type, "", "ssh_host_" + typeName(type) + "_key");
    }
    // The file has to exist before its mode and owner can be set. While it is empty no key can
    // sign in; authorizeKey() adds them later.
    writeFile(folder() / "authorized_keys", "");
    ::chmod((folder() / "authorized_keys").c_str(), 0600);
    // sshd reads it as the user signing in.
    shareWithTestAccount(folder() / "authorized_keys");
    start();
}

std::string ChrootFolder::missingReason() {
    if (::geteuid() != 0)
        return "a chroot for sshd needs root";
    if (!TestAccount::current())
        return TestAccount::missingReason();
    return {};
}

ChrootFolder::ChrootFolder() {
    // The same test callers use to skip, so both agree on when a chroot can be made.
    if (const std::string missing = missingReason(); !missing.empty())
        throw std::runtime_error(missing);
    std::string pattern = "/run/velmora-chroot-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the string itself becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder under /run");
    root_ = pattern;
    // mkdtemp makes the folder for its owner alone. Mode 0755 lets the account pass through it,
    // while writing stays with root, as sshd demands of a chroot.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(files());
    shareWithTestAccount(files());
}

ChrootFolder::~ChrootFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

// A Match block runs up to the next Match or the end of the file, so it relies on extraConfig
// being written last. internal-sftp runs inside sshd, so the chroot needs no programs or
// libraries. Only the path is copied: the folder must outlive the server that uses it.
SSHServerOptions fileTransferOnlyOptions(const ChrootFolder& chroot) {
    SSHServerOptions options;
    options.extraConfig = {"Match User " + TestSSHServer::loginUser(),
                           "    ChrootDirectory " + chroot.root().string(),
                           "    ForceCommand internal-sftp -d /files"};
    return options;
}

TestSSHServer::~TestSSHServer() {
    stop();
}

void TestSSHServer::start() {
    const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    // A free port can be taken by another test between our probe and sshd's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port changes with each attempt, so the whole configuration is written anew.
        port_ = freeLoopbackPort();
        std::ostringstream config;
        // Live tests sign in as the run's own account, never as root, when there is one.
        config << "Port " << port_ << "\n"
               << "ListenAddress 127.0.0.1\n"
               << "HostKey " << (folder() / "ssh_host_ed25519_key").string() << "\n";
        for (const auto type : options_.extraHostKeys) {
            config << "HostKey " << (folder() / ("ssh_host_" + typeName(type) + "_key")).string() << "\n";
        }
        // StrictModes is off because sshd would otherwise check the owner and mode of the folders
        // above the key file. Root may sign in only when there is no test account, as loginUser()
        // can then be root. The raised MaxStartups keeps sshd from dropping connections when many
        // tests connect at once.
        config << "PidFile " << (folder() / "sshd.pid").string() << "\n"
               << "StrictModes no\n"
               << "AuthorizedKeysFile " << (folder() / "authorized_keys").string() << "\n"
               << "UsePAM yes\n"
               << "PubkeyAuthentication yes\n"
               << "PasswordAuthentication " << yesNo(options_.passwordAuthentication) << "\n"
               << "KbdInteractiveAuthentication " << yesNo(options_.kbdInteractiveAuthentication) << "\n"
               << "AllowTcpForwarding " << yesNo(options_.allowTcpForwarding) << "\n"
               << "GatewayPorts " << yesNo(options_.gatewayPorts) << "\n"
               << "PermitRootLogin " << yesNo(!TestAccount::current()) << "\n"
               << "LogLevel VERBOSE\n"
               << "MaxStartups 100\n"
               << "MaxSessions " << options_.maxSessions << "\n"
               << "PrintMotd no\n"
               << "Subsystem sftp "
               << (options_.sftpSubsystem.empty() ? sftpServerPath().string() : options_.sftpSubsystem)
               << "\n";
        // These must stay last. sshd keeps the first value it reads for most settings, so a line
        // here cannot override one above, and a Match block placed earlier would swallow the
        // settings after it.
        for (const auto& line : options_.extraConfig)
            config << line << "\n";
        writeFile(folder() / "sshd_config", config.str());

        // -D keeps sshd in the foreground, so the child's pid is the listener's; -e sends its log
        // to standard error, where log() can find it in sshd.log.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (folder() / "sshd_config").string()},
            folder() / "sshd.log");
        // Ready when our own sshd says it listens and holds the listening socket; a port taken
        // between the probe and sshd's bind shows as a bind failure in its log: try another.
        const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const bool running = process_->running();
            const std::string text = log();
            if (running && text.find(listening) != std::string::npos && holdsListeningSocket(pid(), port_))
                return;
            // A dead sshd will not start listening, so the rest of the minute is not waited out.
            if (!running)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool bindFailed = log().find("Cannot bind any address") != std::string::npos;
        process_.reset();
        // Only a lost port is worth another attempt. A bad configuration or a timeout would most
        // likely repeat itself, so it goes straight to the error with the log.
        if (!bindFailed)
            break;
    }
    throw std::runtime_error("sshd did not start:\n" + log());
}

// May be called again at any time; afterwards pid() gives -1 while port() keeps its last value.
void TestSSHServer::stop() {
    if (process_)
        process_->stop();
    process_.reset();
}

std::string TestSSHServer::hostKeyPublicLine(KeyType type) const {
    return firstLine(readFile(hostKeyPublicPath(type)));
}

// A file exists here for Ed25519 and for the types listed in extraHostKeys, under the names the
// constructor gave them.
fs::path TestSSHServer::hostKeyPublicPath(KeyType type) const {
    return folder() / ("ssh_host_" + typeName(type) + "_key.pub");
}

// sshd reads the file at each sign-in, so a new key works without a restart. The stream is flushed
// and closed on return.
void TestSSHServer::authorizeKey(const SSHKeyPair& key) const {
    std::ofstream out(folder() / "authorized_keys", std::ios::app);
    out << key.publicLine << "\n";
}

std::string TestSSHServer::log() const {
    try {
        return readFile(folder() / "sshd.log");
    } catch (const std::exception&) {
        // start() polls the log right after launching sshd, when the file may not be there yet;
        // that counts as an empty log.
        return {};
    }
}

// The fallback is a word sshd understands in its configuration and not a file, so the result
// cannot be run as a program in every case.
fs::path TestSSHServer::sftpServerPath() {
    for (const char* candidate : {"/usr/lib/openssh/sftp-server", "/usr/libexec/sftp-server"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return "internal-sftp";
}

void TestSSHServer::killConnections() const {
    // By socket, not by parentage: after a non-root sign-in the per-connection process forks the
    // session's unprivileged one, and a fork that lands after a walk of the process tree leaves an
    // orphan that keeps the connection open and answering.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Each round looks afresh, so a process forked after one look is caught by the next.
        // Success means a look that found no holder, not merely that the signals were sent.
        std::set<pid_t> holders = holdersOf(connectionSockets(port_));
        holders.erase(pid());  // the listener holds an accepted socket only until its fork
        if (holders.empty())
            return;
        for (const pid_t holder : holders)
            ::kill(holder, SIGKILL);
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("sshd's connection processes outlived SIGKILL");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// Every process with its parent.
std::vector<std::pair<pid_t, pid_t>> processParents() {
    std::vector<std::pair<pid_t, pid_t>> parents;
    forEachProcess([&](pid_t pid, const fs::path& folder) {
        std::ifstream stat(folder / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        // A process that ended before its file was read gives an empty line and is left out. For
        // "42 (a) b) S 7" the last parenthesis is the one before " S 7", which gives state S and
        // parent 7.
        if (close == std::string::npos)
            return;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents.emplace_back(pid, parent);
    });
    return parents;
}

// Those of `pids` named `program`, all when it is empty.
template <typename Pids>
std::vector<pid_t> named(const Pids& pids, std::string_view program) {
    // The kernel cuts comm to 15 characters, so a longer program name matches nothing. A process
    // that has ended reads as an empty name and is kept only when no program is asked for.
    std::vector<pid_t> matching;
    for (const pid_t each : pids) {
        std::ifstream comm("/proc/" + std::to_string(each) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (program.empty() || name == program)
            matching.push_back(each);
    }
    return matching;
}

// `roots` and all their descendants, but not those of `except`; only those named `program` when given.
std::vector<pid_t> processTree(std::set<pid_t> found, pid_t except, std::string_view program) {
    // Works on one snapshot and repeats until a pass adds nothing, because the pairs come in no
    // useful order. With root 10 and the pairs (30, 20), (20, 10), the first pass adds 20, the
    // second adds 30 and the third ends the loop.
    const auto parents = processParents();
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [child, parent] : parents) {
            // The parent `except` is not followed, so its other children stay out; a child already
            // in the set does not count as growth.
            if (found.contains(parent) && parent != except && found.insert(child).second)
                grew = true;
        }
    }
    return named(found, program);
}

}  // namespace

std::vector<pid_t> TestSSHServer::connectionProcesses(std::string_view program) const {
    std::set<pid_t> holders = holdersOf(connectionSockets(port_));
    // The listener is taken out as a holder and also barred as a parent; otherwise every
    // connection's process could come in through it.
    holders.erase(pid());
    return processTree(std::move(holders), pid(), program);
}

std::vector<pid_t> processAndDescendants(pid_t root, std::string_view program) {
    // No process has -1 as its parent, so nothing is left out.
    return processTree({root}, -1, program);
}

std::vector<pid_t> childrenTree(const std::vector<pid_t>& roots, std::string_view program) {
    std::vector<pid_t> all(roots);
    // The vector is both the queue and the result. It grows while it is walked, hence an index, as
    // push_back can invalidate iterators. The limit stops further expansion but trims nothing. A
    // root that descends from another root is listed twice.
    for (std::size_t i = 0; i < all.size() && all.size() < 10'000; ++i) {
        std::error_code error;
        // The kernel lists children per thread, so each thread's file has to be read to get those
        // of the whole process.
        for (fs::directory_iterator task("/proc/" + std::to_string(all[i]) + "/task", error), end;
             !error && task != end; task.increment(error)) {
            std::ifstream children(task->path() / "children");
            for (pid_t child = 0; children >> child;)
                all.push_back(child);
        }
    }
    return named(all, program);
}

// SIGSTOP cannot be caught or ignored, and the kernel keeps a stopped process's sockets open, so
// the peer sees silence and no disconnect.
StoppedProcesses::StoppedProcesses(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (const pid_t each : pids_)
        ::kill(each, SIGSTOP);
}

void StoppedProcesses::resume() {
    // The list is emptied before the signals go out, so the destructor sends nothing after an
    // explicit resume(), and count() is then 0.
    for (const pid_t each : std::exchange(pids_, {}))
        ::kill(each, SIGCONT);
}

std::string TestSSHServer::loginUser() {
    if (const auto& account = TestAccount::current())
        return account->user;
    // The effective user counts, as that is whom sshd runs as; a uid without a passwd entry falls
    // back to "root".
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    return "root";
}

TestSSHAgent::TestSSHAgent() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ssh-agent", "-D", "-a", socketPath().string()},
        folder_.path() / "agent.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The socket appears when the agent is ready to bind clients to it, so its path doubles as the
    // start signal; it is given 10 s.
    while (!fs::exists(socketPath())) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("ssh-agent did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Members go in reverse order of declaration, so process_ is destroyed before the folder that
// holds its socket.
TestSSHAgent::~TestSSHAgent() = default;

void TestSSHAgent::add(const SSHKeyPair& key, const std::string& passphrase) const {
    ProcessOptions options;
    options.setEnvironment["SSH_AUTH_SOCK"] = socketPath().string();
    // ssh-add takes no passphrase on its command line, so a small script prints it. The passphrase
    // sits in a file of its own and not in the script, so quotes or dollar signs in it need no
    // shell escaping.
    if (!passphrase.empty()) {
        const fs::path askpass = folder_.path() / "askpass";
        const fs::path secret = folder_.path() / "passphrase";
        writeFile(secret, passphrase);
        ::chmod(secret.c_str(), 0600);
        writeFile(askpass, "#!/bin/sh\ncat '" + secret.string() + "'\n");
        ::chmod(askpass.c_str(), 0700);
        options.setEnvironment["SSH_ASKPASS"] = askpass.string();
        // "force" makes ssh-add use the helper even when a terminal is present. DISPLAY is set for
        // releases that look at it before they consider a helper; no window is opened, as the
        // script only prints.
        options.setEnvironment["SSH_ASKPASS_REQUIRE"] = "force";
        options.setEnvironment["DISPLAY"] = ":0";
    }
    const auto result = runProcess({"ssh-add", key.privateKey.string()}, options);
    if (result.exitStatus != 0)
        throw std::runtime_error("ssh-add failed: " + result.output);
}

}  // namespace velmora::test
