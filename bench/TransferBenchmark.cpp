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
//
// Then many small files (--small-files, default 256, of --small-file-kib, default 16), a request
// per file, twice: with the engine as above, and on the path the program runs (the engine made as
// the remote panel makes it, with a queue file in a folder of its own, persistent requests and
// resume records on). Beside their speeds, the processor time our process spends per file on each
// path (every thread, until the queue file holds the last state).

#include <array>
#include <fstream>
#include <iostream>
#include <unordered_set>

#include <sys/resource.h>

#include "BenchHarness.hpp"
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
double runQueue(TransferEngine& engine, const std::vector<TransferRequest>& requests,
                bool persistent = false) {
    settleDisk();
    const auto start = Clock::now();
    std::unordered_set<TransferID> pending;
    for (const auto& request : requests)
        pending.insert(engine.enqueue(request, persistent));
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

// Processor seconds this process has used so far, every thread of it.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto secondsOf = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// One path of the small files: the engine, whether its requests persist and keep resume records.
struct SmallPath {
    std::shared_ptr<TransferEngine> engine;
    bool onProgramPath = false;
    std::string name;
};

// A request per file, up into a fresh remote folder; seconds, then processor milliseconds per
// file until the queue file (if any) holds the last state.
std::pair<double, double> timedRequests(SmallPath& path, const std::vector<TransferRequest>& requests) {
    const double cpuBefore = processCPUSeconds();
    const double taken = runQueue(*path.engine, requests, path.onProgramPath);
    path.engine->waitForPendingWrites();
    const double cpu = processCPUSeconds() - cpuBefore;
    return {taken, cpu * 1000.0 / static_cast<double>(requests.size())};
}

// Plain up, program path up, plain down, program path down (so that both paths meet the machine
// as alike as may be): seconds up and down, then milliseconds of processor per file up and down,
// of the plain path, then the same of the program path.
std::vector<double> measureSmall(const Target& target, const std::vector<fs::path>& files) {
    const auto session = readySession(target);
    const auto client = std::make_shared<SFTPClient>(session);
    (void)client->homeDirectory();
    const fs::path queueFolder = target.scratch / "ours-queue";
    fs::create_directories(queueFolder);
    std::vector<SmallPath> paths;
    paths.push_back({TransferEngine::create(client), false, "plain"});
    paths.push_back(
        {TransferEngine::create(client, std::nullopt, "bench",
                                std::make_shared<TransferQueueStore>(queueFolder / "transfers.json"),
                                TransferEngineConfiguration::fromProcessEnvironment()),
         true, "program"});
    std::vector<std::array<double, 4>> figures(paths.size());
    for (const bool up : {true, false}) {
        for (std::size_t index = 0; index < paths.size(); ++index) {
            SmallPath& path = paths[index];
            const fs::path remote = target.scratch / ("ours-small-remote-" + path.name);
            const fs::path local = target.scratch / ("ours-small-local-" + path.name);
            fs::create_directories(up ? remote : local);
            std::vector<TransferRequest> requests;
            for (const auto& file : files) {
                if (up)
                    requests.push_back(TransferRequest::upload({file}, RemotePath(remote.string()),
                                                               TransferConflictPolicy::overwrite,
                                                               path.onProgramPath));
                else
                    requests.push_back(
                        TransferRequest::download({RemotePath((remote / file.filename()).string())}, local,
                                                  TransferConflictPolicy::overwrite, path.onProgramPath));
            }
            const auto [taken, cpuPerFile] = timedRequests(path, requests);
            figures[index][up ? 0 : 1] = taken;
            figures[index][up ? 2 : 3] = cpuPerFile;
        }
    }
    for (auto& path : paths)
        path.engine->close();
    session->disconnect();
    std::vector<double> result;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const fs::path remote = target.scratch / ("ours-small-remote-" + paths[index].name);
        const fs::path local = target.scratch / ("ours-small-local-" + paths[index].name);
        for (const auto& file : files) {
            if (!sameContents(file, remote / file.filename()) || !sameContents(file, local / file.filename()))
                throw std::runtime_error("a copy differs from its source: " + file.filename().string());
        }
        fs::remove_all(remote);
        fs::remove_all(local);
        result.insert(result.end(), figures[index].begin(), figures[index].end());
    }
    fs::remove_all(queueFolder);
    return result;
}

struct TheirRun {
    std::optional<double> upload;
    std::optional<double> download;
    std::optional<double> downloadSynced;
    long rss = 0;
};

// sftp -b moving `files` up one by one, then down; MiB/s of the whole.
TheirRun measureTheirs(const Target& target, const std::vector<fs::path>& files, double mib,
                       const std::string& name) {
    TheirRun run;
    try {
        const fs::path remote = target.scratch / (name + "-remote");
        const fs::path local = target.scratch / (name + "-local");
        fs::create_directories(remote);
        fs::create_directories(local);
        std::string puts;
        std::string gets;
        for (const auto& file : files) {
            puts += "put " + sftpQuoted(file) + " " + sftpQuoted(remote / file.filename()) + "\n";
            gets += "get " + sftpQuoted(remote / file.filename()) + " " +
                    sftpQuoted(local / file.filename()) + "\n";
        }
        const double put = sftpBatchSeconds(target, puts, &run.rss);
        const double get = sftpBatchSeconds(target, gets, &run.rss);
        double sync = 0;
        for (const auto& file : files)
            sync += fsyncSeconds(local / file.filename());
        for (const auto& file : files) {
            if (!sameContents(file, remote / file.filename()) || !sameContents(file, local / file.filename()))
                throw std::runtime_error("a copy differs from its source: " + file.filename().string());
        }
        fs::remove_all(remote);
        fs::remove_all(local);
        run.upload = mib / put;
        run.download = mib / get;
        run.downloadSynced = mib / (get + sync);
    } catch (const std::exception& error) {
        note("transfer engine (OpenSSH): " + std::string(error.what()));
    }
    return run;
}

std::string sizeText(std::uint64_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes / 1024) + " KiB";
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
        const auto smallCount =
            static_cast<int>(std::clamp<long long>(arguments.integer("small-files", 256), 0, 4096));
        const auto smallBytesEach = static_cast<std::uint64_t>(std::clamp<long long>(
                                        arguments.integer("small-file-kib", 16), 1, 1024)) *
                                    1024;
        const double smallMiB = static_cast<double>(smallBytesEach) * smallCount / mebibyte;

        const auto files = makeFiles(target.scratch / "sources", count, bytesEach);
        std::vector<fs::path> smallFiles;
        if (smallCount > 0)
            smallFiles = makeFiles(target.scratch / "small-sources", smallCount, smallBytesEach);

        OurRun ours;
        OurRun oursSmall;
        TheirRun theirs;
        TheirRun theirsSmall;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, files); }, std::chrono::seconds(7200));
            if (!ours.error.empty())
                note("transfer engine (Velmora): " + ours.error);
            if (smallCount == 0)
                return;
            oursSmall = runOurs([&] { return measureSmall(target, smallFiles); }, std::chrono::seconds(7200));
            if (!oursSmall.error.empty())
                note("transfer engine, small files (Velmora): " + oursSmall.error);
        };
        const auto runTheirSide = [&] {
            theirs = measureTheirs(target, files, mib, "openssh");
            if (smallCount > 0)
                theirsSmall = measureTheirs(target, smallFiles, smallMiB, "openssh-small");
        };
        inOrder(arguments, runOursSide, runTheirSide);
        fs::remove_all(target.scratch / "sources");
        fs::remove_all(target.scratch / "small-sources");

        const bool oursOK = ours.error.empty() && ours.values.size() == 4;
        const std::string label = std::to_string(count) + " x " + sizeText(bytesEach);
        const long theirRSS = theirs.rss;
        Result up{"engine upload " + label, "MiB/s", {}, theirs.upload, ">= 1.0", ours.maxRSSKiB, theirRSS};
        Result down{
            "engine download " + label, "MiB/s", {}, theirs.download, ">= 1.0", ours.maxRSSKiB, theirRSS};
        Result downSynced{"engine download " + label + ", both fsync",
                          "MiB/s",
                          {},
                          theirs.downloadSynced,
                          ">= 1.0",
                          ours.maxRSSKiB,
                          theirRSS};
        Result upTogether{"engine upload " + label + ", one request",
                          "MiB/s",
                          {},
                          theirs.upload,
                          ">= 2.0",
                          ours.maxRSSKiB,
                          theirRSS};
        Result downTogether{"engine download " + label + ", one request, both fsync",
                            "MiB/s",
                            {},
                            theirs.downloadSynced,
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
        if (smallCount == 0)
            return 0;

        // The small files: each path's speeds against sftp's, then processor time per file.
        const bool smallOK = oursSmall.error.empty() && oursSmall.values.size() == 8;
        const auto small = [&](std::size_t index) {
            return smallOK ? std::optional(oursSmall.values[index]) : std::nullopt;
        };
        const auto rate = [&](std::size_t index) {
            return smallOK ? std::optional(smallMiB / oursSmall.values[index]) : std::nullopt;
        };
        const std::string smallLabel = std::to_string(smallCount) + " x " + sizeText(smallBytesEach);
        const long smallRSS = oursSmall.maxRSSKiB;
        const long theirSmallRSS = theirsSmall.rss;
        for (const std::size_t path : {std::size_t{0}, std::size_t{4}}) {
            const std::string suffix = path == 0 ? ", a request each" : ", a request each, program path";
            printResult({"engine upload " + smallLabel + suffix, "MiB/s", rate(path), theirsSmall.upload,
                         ">= 1.0", smallRSS, theirSmallRSS});
            printResult({"engine download " + smallLabel + suffix + ", both fsync", "MiB/s", rate(path + 1),
                         theirsSmall.downloadSynced, ">= 1.0", smallRSS, theirSmallRSS});
        }
        for (const std::size_t direction : {std::size_t{2}, std::size_t{3}}) {
            const std::string way = direction == 2 ? "up" : "down";
            printResult({"engine CPU per file " + way + ", a request each", "ms", small(direction),
                         std::nullopt, "-", smallRSS, 0});
            printResult({"engine CPU per file " + way + ", program path", "ms", small(direction + 4),
                         std::nullopt, "-", smallRSS, 0});
            std::optional<double> ratio;
            if (smallOK && oursSmall.values[direction] > 0)
                ratio = oursSmall.values[direction + 4] / oursSmall.values[direction];
            printResult({"engine CPU per file " + way + ", program path / plain", "x", ratio, std::nullopt,
                         "ours <= 1.3", smallRSS, 0});
        }
    } catch (const std::exception& error) {
        note(std::string("TransferBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
