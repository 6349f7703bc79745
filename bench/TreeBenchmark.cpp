// A folder tree of many small files (--files, default 10,000, of --file-kib KiB, default 4, spread
// over --folders, default 100) moved up and back down through the transfer engine with the calls
// the remote file panel makes: a folder dropped onto the panel has its destination checked with
// `exists` and goes into the queue as one upload request; the folder's row downloaded from the
// panel has its local target checked and goes into the queue as one download request. The engine
// is made as the panel makes it (the process's configuration, a queue file, persistent requests).
// Against OpenSSH's `sftp -b` with `put -r` / `get -r`, and `rsync -a` over ssh when it is
// installed.
//
// Our time runs from the conflict check to the task's end; sftp's from handing it the batch after
// sign-in to its answer to a pwd behind it; rsync's is its whole run less its sign-in (below).
// Every timed step starts with the disk settled (sync). Our side also reports its own memory:
// resident before the upload (signed in, channel and engine made), its peak, and resident once the
// download has ended and the queue is idle, then once more after malloc_trim (which the program does
// not call), to tell freed memory the allocator keeps from memory still in use. Every copy is
// checked afterwards (count, sizes, bytes).

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "BenchHarness.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double kibibytesPerMebibyte = 1024.0;
// Far above any loopback run of the sizes allowed here; a stuck queue or client ends the run here.
constexpr auto runTimeout = std::chrono::minutes(30);

struct Shape {
    int files = 10'000;
    int folders = 100;
    std::uint64_t bytesEach = 4096;
    // The other writer's file; 0 for no run beside it.
    std::uint64_t writerMiB = 1024;
};

// Another program's writes: overwrites `path` (`mebibytes` long) round and round without syncing
// until it is destroyed, so that the disk always has pages of someone else's waiting.
class BusyWriter final {
public:
    BusyWriter(const fs::path& path, std::uint64_t mebibytes)
        : path_(path), thread_([this, mebibytes](std::stop_token stop) { run(stop, mebibytes); }) {
        // The disk is busy before the timed step starts: a first round is in the page cache.
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return rounds_ > 0 || ended_; });
    }
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;
    ~BusyWriter() {
        thread_.request_stop();
        thread_.join();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

private:
    void run(std::stop_token stop, std::uint64_t mebibytes) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> block(1024 * 1024, 'w');
        std::uint64_t written = 0;
        while (fd >= 0 && !stop.stop_requested()) {
            const auto offset = static_cast<off_t>((written % mebibytes) * block.size());
            if (::pwrite(fd, block.data(), block.size(), offset) != static_cast<ssize_t>(block.size()))
                break;
            ++written;
            if (written == mebibytes) {
                const std::lock_guard lock(mutex_);
                rounds_ = 1;
                started_.notify_all();
            }
        }
        if (fd >= 0)
            ::close(fd);
        const std::lock_guard lock(mutex_);
        ended_ = true;
        started_.notify_all();
    }

    fs::path path_;
    std::mutex mutex_;
    std::condition_variable started_;
    int rounds_ = 0;
    bool ended_ = false;
    std::jthread thread_;
};

std::string folderName(int index) {
    return "folder-" + std::to_string(index);
}

// File i lies in folder i % folders, so that every folder holds about the same number.
fs::path relativeFile(const Shape& shape, int index) {
    return fs::path(folderName(index % shape.folders)) / ("file-" + std::to_string(index) + ".bin");
}

void makeTree(const fs::path& root, const Shape& shape) {
    for (int folder = 0; folder < shape.folders; ++folder)
        fs::create_directories(root / folderName(folder));
    for (int i = 0; i < shape.files; ++i)
        writeRandomFile(root / relativeFile(shape, i), shape.bytesEach,
                        0x7000 + static_cast<std::uint64_t>(i));
}

// Throws unless `copy` holds exactly the files of `source` with the same bytes.
void checkCopy(const fs::path& source, const fs::path& copy, const Shape& shape) {
    std::uintmax_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (entry.is_regular_file()) {
            ++files;
            bytes += entry.file_size();
        }
    }
    const auto wantedBytes = static_cast<std::uintmax_t>(shape.files) * shape.bytesEach;
    if (files != static_cast<std::uintmax_t>(shape.files) || bytes != wantedBytes)
        throw std::runtime_error(copy.filename().string() + " holds " + std::to_string(files) + " files of " +
                                 std::to_string(bytes) + " bytes, not " + std::to_string(shape.files) +
                                 " of " + std::to_string(wantedBytes));
    for (int i = 0; i < shape.files; ++i) {
        if (!sameContents(source / relativeFile(shape, i), copy / relativeFile(shape, i)))
            throw std::runtime_error("a copy differs from its source: " + relativeFile(shape, i).string());
    }
}

// Waits until task `id` has completed; throws when it ends otherwise.
void waitForTask(Stream<TransferEngine::Snapshot>& updates, const TransferID& id) {
    const auto deadline = Clock::now() + runTimeout;
    while (true) {
        for (const auto& task : nextSnapshot(updates, deadline)) {
            if (task.id != id)
                continue;
            if (task.state == TransferState::completed)
                return;
            requireNotStopped(task);
        }
    }
}

// Seconds up, seconds down, then KiB resident before, at the peak, after the run, and after that
// once the allocator has given its free pages back.
std::vector<double> measureOurs(const Target& target, const fs::path& tree, const Shape& shape) {
    const auto session = readySession(target);
    const auto client = std::make_shared<SFTPClient>(session);
    (void)client->homeDirectory();
    const fs::path remote = target.scratch / "ours-remote";
    const fs::path local = target.scratch / "ours-local";
    fs::create_directories(remote);
    fs::create_directories(local);
    const auto engine =
        TransferEngine::create(client, std::nullopt, "bench",
                               std::make_shared<TransferQueueStore>(target.scratch / "ours-queue.json"),
                               TransferEngineConfiguration::fromProcessEnvironment());
    auto updates = engine->updates();
    const MemoryUse before = ownMemory();

    // The drop: each dropped item's destination checked, then one upload of them all.
    settleDisk();
    auto start = Clock::now();
    const std::vector<fs::path> items{tree};
    const RemotePath remoteFolder(remote.string());
    for (const auto& destination : TransferConflicts::uploadDestinations(items, remoteFolder)) {
        if (destination && client->exists(*destination))
            throw std::runtime_error("the remote tree is there before the upload");
    }
    waitForTask(updates, engine->enqueue(TransferRequest::upload(items, remoteFolder,
                                                                 TransferConflictPolicy::overwrite, true),
                                         true));
    const double up = seconds(Clock::now() - start);

    // The download of the tree's row as the panel lists it (the listing is on screen already).
    std::vector<RemoteEntry> rows;
    for (auto& entry : client->list(remoteFolder, false).entries) {
        if (entry.name == tree.filename().string())
            rows.push_back(std::move(entry));
    }
    if (rows.size() != 1)
        throw std::runtime_error("the uploaded tree is not listed");
    settleDisk();
    start = Clock::now();
    if (!TransferConflicts::downloadConflicts(rows, local).empty())
        throw std::runtime_error("the local tree is there before the download");
    waitForTask(updates, engine->enqueue(TransferRequest::download({rows.front().path}, local,
                                                                   TransferConflictPolicy::overwrite, true),
                                         true));
    const double down = seconds(Clock::now() - start);

    // The window keeps its engine once the queue is idle; so does this.
    const auto idleDeadline = Clock::now() + std::chrono::seconds(30);
    while (engine->hasActiveTasks() && Clock::now() < idleDeadline)
        (void)updates.nextFor(std::chrono::milliseconds(100));
    engine->waitForPendingWrites();
    const MemoryUse after = ownMemory();
    // What of that is freed memory the allocator still holds rather than memory still in use.
    ::malloc_trim(0);
    const MemoryUse trimmed = ownMemory();

    checkCopy(tree, remote / tree.filename(), shape);
    checkCopy(tree, local / tree.filename(), shape);

    // Once more, beside another program's writes.
    double downBesideWriter = -1;
    if (shape.writerMiB > 0) {
        fs::remove_all(local / tree.filename());
        settleDisk();
        const BusyWriter writer(target.scratch / "other-writer.bin", shape.writerMiB);
        start = Clock::now();
        waitForTask(updates,
                    engine->enqueue(TransferRequest::download({rows.front().path}, local,
                                                              TransferConflictPolicy::overwrite, true),
                                    true));
        downBesideWriter = seconds(Clock::now() - start);
    }
    if (shape.writerMiB > 0)
        checkCopy(tree, local / tree.filename(), shape);
    engine->close();
    session->disconnect();
    fs::remove_all(remote);
    fs::remove_all(local);
    return {up,
            down,
            static_cast<double>(before.residentKiB),
            static_cast<double>(after.peakKiB),
            static_cast<double>(after.residentKiB),
            static_cast<double>(trimmed.residentKiB),
            downBesideWriter};
}

bool rsyncInstalled() {
    return runChild({"rsync", "--version"}, std::chrono::seconds(10)).status == 0;
}

// rsync's remote shell: our ssh with OpenSSH's options for the target, each word quoted for rsync.
std::string rsyncShell(const Target& target) {
    std::string shell = "ssh";
    for (const auto& option : openSSHOptions(target))
        shell += " '" + option + "'";
    return shell;
}

struct TheirTimes {
    std::optional<double> up;
    std::optional<double> down;
    long peakKiB = 0;
};

// Moves the tree up into a fresh folder named after `client` and back down with `move`, which
// sets the times; then checks both copies and removes them.
TheirTimes measureClient(
    const Target& target, const fs::path& tree, const Shape& shape, const std::string& client,
    const std::function<void(const fs::path& remoteTree, const fs::path& localTree, TheirTimes&)>& move) {
    TheirTimes times;
    const fs::path remote = target.scratch / (client + "-remote");
    const fs::path local = target.scratch / (client + "-local");
    fs::create_directories(remote);
    fs::create_directories(local);
    move(remote / tree.filename(), local / tree.filename(), times);
    checkCopy(tree, remote / tree.filename(), shape);
    checkCopy(tree, local / tree.filename(), shape);
    fs::remove_all(remote);
    fs::remove_all(local);
    return times;
}

TheirTimes measureSFTP(const Target& target, const fs::path& tree, const Shape& shape) {
    return measureClient(
        target, tree, shape, "sftp",
        [&](const fs::path& remoteTree, const fs::path& localTree, TheirTimes& times) {
            times.up = sftpBatchSeconds(
                target, "put -r " + sftpQuoted(tree) + " " + sftpQuoted(remoteTree) + "\n", &times.peakKiB);
            times.down = sftpBatchSeconds(
                target, "get -r " + sftpQuoted(remoteTree) + " " + sftpQuoted(localTree) + "\n",
                &times.peakKiB);
        });
}

// A run of `argv`, throwing unless it succeeds; seconds taken.
double runToSuccess(const std::vector<std::string>& argv, long& peakKiB) {
    const ChildRun child = runChild(argv, runTimeout);
    if (child.status != 0)
        throw std::runtime_error(argv.front() + " failed (" + std::to_string(child.status) +
                                 "): " + child.output);
    peakKiB = std::max(peakKiB, child.peakKiB);
    return child.seconds;
}

// rsync's time is its whole run less that of an `ssh … true` just before it, which stands for its
// sign-in (about a second on a server that signs in through PAM), as sftp's sign-in is not timed.
TheirTimes measureRsync(const Target& target, const fs::path& tree, const Shape& shape) {
    std::vector<std::string> signIn = openSSHOptions(target);
    signIn.insert(signIn.begin(), "ssh");
    signIn.insert(signIn.end(), {destination(target), "true"});
    const std::string remoteName = destination(target) + ":";
    return measureClient(
        target, tree, shape, "rsync",
        [&](const fs::path& remoteTree, const fs::path& localTree, TheirTimes& times) {
            const auto run = [&](const std::string& from, const std::string& to) {
                long unused = 0;
                const double signInSeconds = runToSuccess(signIn, unused);
                settleDisk();
                return std::max(
                    0.0, runToSuccess({"rsync", "-a", "-e", rsyncShell(target), from, to}, times.peakKiB) -
                             signInSeconds);
            };
            // The trailing slashes copy the folder's contents into a folder of the same name.
            times.up = run(tree.string() + "/", remoteName + remoteTree.string() + "/");
            times.down = run(remoteName + remoteTree.string() + "/", localTree.string() + "/");
        });
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        Shape shape;
        shape.files = static_cast<int>(std::clamp<long long>(arguments.integer("files", 10'000), 1, 200'000));
        shape.folders =
            static_cast<int>(std::clamp<long long>(arguments.integer("folders", 100), 1, shape.files));
        shape.bytesEach =
            static_cast<std::uint64_t>(std::clamp<long long>(arguments.integer("file-kib", 4), 0, 1024)) *
            1024;
        shape.writerMiB = static_cast<std::uint64_t>(
            std::clamp<long long>(arguments.integer("writer-mib", 1024), 0, 16384));

        const fs::path tree = target.scratch / "sources" / "tree";
        makeTree(tree, shape);

        OurRun ours;
        TheirTimes sftp;
        TheirTimes rsync;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, tree, shape); }, std::chrono::seconds(7200));
            if (!ours.error.empty())
                note("tree (Velmora): " + ours.error);
        };
        const auto runTheirSide = [&] {
            try {
                sftp = measureSFTP(target, tree, shape);
            } catch (const std::exception& error) {
                note(std::string("tree (sftp): ") + error.what());
            }
            if (!rsyncInstalled()) {
                note("tree (rsync): not installed");
                return;
            }
            try {
                rsync = measureRsync(target, tree, shape);
            } catch (const std::exception& error) {
                note(std::string("tree (rsync): ") + error.what());
            }
        };
        inOrder(arguments, runOursSide, runTheirSide);
        fs::remove_all(target.scratch / "sources");

        const bool oursOK = ours.error.empty() && ours.values.size() == 7;
        const auto value = [&](std::size_t index) {
            return oursOK ? std::optional(ours.values[index]) : std::nullopt;
        };
        const auto mebibytes = [&](std::size_t index) {
            return oursOK ? std::optional(ours.values[index] / kibibytesPerMebibyte) : std::nullopt;
        };
        const std::string label = std::to_string(shape.files) + " x " +
                                  std::to_string(shape.bytesEach / 1024) + " KiB in " +
                                  std::to_string(shape.folders) + " folders";
        const long oursRSS = ours.maxRSSKiB;
        printResult({"tree up " + label, "s", value(0), sftp.up, "<= 1.0", oursRSS, sftp.peakKiB});
        printResult({"tree down " + label, "s", value(1), sftp.down, "<= 1.0", oursRSS, sftp.peakKiB});
        printResult({"tree up, against rsync -a", "s", value(0), rsync.up, "-", oursRSS, rsync.peakKiB});
        printResult({"tree down, against rsync -a", "s", value(1), rsync.down, "-", oursRSS, rsync.peakKiB});
        if (shape.writerMiB > 0)
            printResult({"tree down beside a writer of " + std::to_string(shape.writerMiB) + " MiB", "s",
                         value(6), std::nullopt, "-", oursRSS, 0});
        printResult({"tree memory before the run", "MiB", mebibytes(2), std::nullopt, "-", oursRSS, 0});
        printResult({"tree memory at the peak", "MiB", mebibytes(3), std::nullopt, "-", oursRSS, 0});
        printResult({"tree memory after, queue idle", "MiB", mebibytes(4), std::nullopt, "-", oursRSS, 0});
        printResult({"tree memory after, malloc_trim", "MiB", mebibytes(5), std::nullopt, "-", oursRSS, 0});
        std::optional<double> kept;
        if (oursOK)
            kept = (ours.values[4] - ours.values[2]) / kibibytesPerMebibyte;
        printResult(
            {"tree memory kept (after - before)", "MiB", kept, std::nullopt, "ours <= 4", oursRSS, 0});
    } catch (const std::exception& error) {
        note(std::string("TreeBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
