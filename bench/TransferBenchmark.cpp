// Several files at once through the transfer engine (its default concurrency, one request per file,
// so that it runs them side by side on one connection; then all files as one request each way, as
// the file panels enqueue a selection), against OpenSSH's `sftp -b` moving the same files one after
// another. Upload of all files, then download of all files; MiB/s of the whole.
//
// As in SFTPBenchmark, only the transfer is timed: our engine starts on a signed-in session with
// the SFTP channel open; sftp is timed from handing it the batch after sign-in to its answer to a
// pwd sent behind it. Every timed step starts with the disk settled (sync).
// Our downloads end each file with an fsync that sftp does not do; a second download row adds the
// fsync of sftp's copies to its time. Every copy is compared with its source afterwards.

#include <fstream>
#include <iostream>
#include <unordered_set>

#include "BenchHarness.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;
// Far above any loopback transfer of the sizes bench/run allows; a stuck queue ends the run here.
constexpr auto queueTimeout = std::chrono::minutes(30);

std::vector<fs::path> makeFiles(const fs::path& folder, int count, std::uint64_t bytesEach) {
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder / ("file-" + std::to_string(i) + ".bin"));
        writeRandomFile(files.back(), bytesEach, 0x1000 + static_cast<std::uint64_t>(i));
    }
    return files;
}

// Enqueues one request per item and waits until each of them has finished; seconds taken. The
// engine keeps only its latest finished tasks, so a task of this run that left the snapshots has
// finished too (active tasks are never dropped). The subscription starts after the requests are
// in (its first snapshot is the current one): one made before would hold a snapshot of the whole
// queue per request until read, megabytes that the engine itself does not keep.
double runQueue(TransferEngine& engine, const std::vector<TransferRequest>& requests) {
    settleDisk();
    const auto start = Clock::now();
    std::unordered_set<TransferID> pending;
    for (const auto& request : requests)
        pending.insert(engine.enqueue(request, false));
    auto updates = engine.updates();
    const auto deadline = start + queueTimeout;
    while (true) {
        std::unordered_set<TransferID> listed;
        for (const auto& task : nextSnapshot(updates, deadline)) {
            requireNotStopped(task);
            if (task.state != TransferState::completed)
                listed.insert(task.id);
        }
        std::erase_if(pending, [&](const TransferID& id) { return !listed.contains(id); });
        if (pending.empty() && !engine.hasActiveTasks())
            return seconds(Clock::now() - start);
    }
}

// Seconds for the uploads, then for the downloads.
std::vector<double> measureOurs(const Target& target, const std::vector<fs::path>& files) {
    const auto session = readySession(target);
    const auto client = std::make_shared<SFTPClient>(session);
    (void)client->homeDirectory();
    const fs::path remote = target.scratch / "ours-remote";
    const fs::path local = target.scratch / "ours-local";
    fs::create_directories(remote);
    fs::create_directories(local);

    const auto engine = TransferEngine::create(client);
    std::vector<TransferRequest> uploads;
    std::vector<TransferRequest> downloads;
    for (const auto& file : files) {
        uploads.push_back(TransferRequest::upload({file}, RemotePath(remote.string()),
                                                  TransferConflictPolicy::overwrite, false));
        downloads.push_back(TransferRequest::download({RemotePath((remote / file.filename()).string())},
                                                      local, TransferConflictPolicy::overwrite, false));
    }
    const double upload = runQueue(*engine, uploads);
    const double download = runQueue(*engine, downloads);

    // The same files as one request each way, as the file panels enqueue a selection or a drop.
    const fs::path remoteTogether = target.scratch / "ours-remote-together";
    const fs::path localTogether = target.scratch / "ours-local-together";
    fs::create_directories(remoteTogether);
    fs::create_directories(localTogether);
    std::vector<RemotePath> uploaded;
    for (const auto& file : files)
        uploaded.emplace_back((remoteTogether / file.filename()).string());
    const double uploadTogether =
        runQueue(*engine, {TransferRequest::upload(files, RemotePath(remoteTogether.string()),
                                                   TransferConflictPolicy::overwrite, true)});
    const double downloadTogether = runQueue(
        *engine,
        {TransferRequest::download(uploaded, localTogether, TransferConflictPolicy::overwrite, true)});
    engine->close();
    session->disconnect();

    for (const auto& file : files) {
        if (!sameContents(file, remote / file.filename()) || !sameContents(file, local / file.filename()) ||
            !sameContents(file, remoteTogether / file.filename()) ||
            !sameContents(file, localTogether / file.filename()))
            throw std::runtime_error("a copy differs from its source: " + file.filename().string());
    }
    fs::remove_all(remote);
    fs::remove_all(local);
    fs::remove_all(remoteTogether);
    fs::remove_all(localTogether);
    return {upload, download, uploadTogether, downloadTogether};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto sizeMiB = std::clamp<long long>(arguments.integer("size-mib", 1024), 1, 65'536);
        const auto count = static_cast<int>(std::clamp<long long>(arguments.integer("files", 8), 1, 256));
        const auto bytesEach =
            static_cast<std::uint64_t>(sizeMiB) * 1024 * 1024 / static_cast<unsigned>(count);
        const double mib = static_cast<double>(bytesEach) * count / mebibyte;

        const auto files = makeFiles(target.scratch / "sources", count, bytesEach);

        OurRun ours;
        std::optional<double> theirUpload;
        std::optional<double> theirDownload;
        std::optional<double> theirDownloadSynced;
        long theirRSS = 0;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, files); }, std::chrono::seconds(7200));
            if (!ours.error.empty())
                note("transfer engine (Velmora): " + ours.error);
        };
        const auto runTheirSide = [&] {
            try {
                const fs::path remote = target.scratch / "openssh-remote";
                const fs::path local = target.scratch / "openssh-local";
                fs::create_directories(remote);
                fs::create_directories(local);
                std::string puts;
                std::string gets;
                for (const auto& file : files) {
                    puts += "put " + sftpQuoted(file) + " " + sftpQuoted(remote / file.filename()) + "\n";
                    gets += "get " + sftpQuoted(remote / file.filename()) + " " +
                            sftpQuoted(local / file.filename()) + "\n";
                }
                const double put = sftpBatchSeconds(target, puts, &theirRSS);
                const double get = sftpBatchSeconds(target, gets, &theirRSS);
                double sync = 0;
                for (const auto& file : files)
                    sync += fsyncSeconds(local / file.filename());
                for (const auto& file : files) {
                    if (!sameContents(file, remote / file.filename()) ||
                        !sameContents(file, local / file.filename()))
                        throw std::runtime_error("a copy differs from its source: " +
                                                 file.filename().string());
                }
                fs::remove_all(remote);
                fs::remove_all(local);
                theirUpload = mib / put;
                theirDownload = mib / get;
                theirDownloadSynced = mib / (get + sync);
            } catch (const std::exception& error) {
                note(std::string("transfer engine (OpenSSH): ") + error.what());
            }
        };
        inOrder(arguments, runOursSide, runTheirSide);
        fs::remove_all(target.scratch / "sources");

        const bool oursOK = ours.error.empty() && ours.values.size() == 4;
        const std::string each = bytesEach % (1024 * 1024) == 0
                                     ? std::to_string(bytesEach / (1024 * 1024)) + " MiB"
                                     : std::to_string(bytesEach / 1024) + " KiB";
        const std::string label = std::to_string(count) + " x " + each;
        Result up{"engine upload " + label, "MiB/s", {}, theirUpload, ">= 1.0", ours.maxRSSKiB, theirRSS};
        Result down{
            "engine download " + label, "MiB/s", {}, theirDownload, ">= 1.0", ours.maxRSSKiB, theirRSS};
        Result downSynced{"engine download " + label + ", both fsync",
                          "MiB/s",
                          {},
                          theirDownloadSynced,
                          ">= 1.0",
                          ours.maxRSSKiB,
                          theirRSS};
        Result upTogether{"engine upload " + label + ", one request",
                          "MiB/s",
                          {},
                          theirUpload,
                          ">= 2.0",
                          ours.maxRSSKiB,
                          theirRSS};
        Result downTogether{"engine download " + label + ", one request, both fsync",
                            "MiB/s",
                            {},
                            theirDownloadSynced,
                            ">= 2.0",
                            ours.maxRSSKiB,
                            theirRSS};
        if (oursOK) {
            up.ours = mib / ours.values[0];
            down.ours = mib / ours.values[1];
            downSynced.ours = down.ours;
            upTogether.ours = mib / ours.values[2];
            downTogether.ours = mib / ours.values[3];
        }
        printResult(up);
        printResult(down);
        printResult(downSynced);
        printResult(upTogether);
        printResult(downTogether);
    } catch (const std::exception& error) {
        note(std::string("TransferBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
