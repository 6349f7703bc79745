// SFTP upload and download of one large file through SFTPClient, against OpenSSH's `sftp -b` with
// the same file. The server runs on this machine, so the "remote" files sit in the scratch folder.
//
// Only the transfer is timed. Our side connects, signs in and opens the SFTP channel first; sftp
// gets its commands on standard input once it has signed in, and is timed from then until it
// answers a pwd sent behind them. Every timed step starts with the disk settled (sync), so no side
// pays for the other's writeback. Our download ends with an fsync before the file is put in
// place, which sftp does not do; a second download row adds the fsync of sftp's copy to its time.
// Every copy is compared with the source afterwards; a wrong copy voids the figure.

#include <fstream>
#include <iostream>

#include "BenchHarness.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

// Seconds for the upload, then for the download.
std::vector<double> measureOurs(const Target& target, const fs::path& source) {
    const auto session = readySession(target);
    SFTPClient client(session);
    (void)client.homeDirectory();  // opens the SFTP channel outside the timed part
    const fs::path uploaded = target.scratch / "ours-uploaded.bin";
    const fs::path downloaded = target.scratch / "ours-downloaded.bin";

    settleDisk();
    auto start = Clock::now();
    client.upload(source, RemotePath(uploaded.string()), {});
    const double upload = seconds(Clock::now() - start);
    settleDisk();
    start = Clock::now();
    client.download(RemotePath(uploaded.string()), downloaded, {});
    const double download = seconds(Clock::now() - start);
    session->disconnect();

    if (!sameContents(source, uploaded) || !sameContents(source, downloaded))
        throw std::runtime_error("a copy differs from the source");
    fs::remove(uploaded);
    fs::remove(downloaded);
    return {upload, download};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto sizeMiB = std::clamp<long long>(arguments.integer("size-mib", 1024), 1, 65'536);
        const auto bytes = static_cast<std::uint64_t>(sizeMiB) * 1024 * 1024;
        const double mib = static_cast<double>(bytes) / mebibyte;

        const fs::path source = target.scratch / "source.bin";
        writeRandomFile(source, bytes, 0x5eed);

        OurRun ours;
        std::optional<double> theirUpload;
        std::optional<double> theirDownload;
        std::optional<double> theirDownloadSynced;
        long theirRSS = 0;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, source); }, std::chrono::seconds(7200));
            if (!ours.error.empty())
                note("SFTP (Velmora): " + ours.error);
        };
        const auto runTheirSide = [&] {
            try {
                const fs::path uploaded = target.scratch / "openssh-uploaded.bin";
                const fs::path downloaded = target.scratch / "openssh-downloaded.bin";
                const double put = sftpBatchSeconds(
                    target, "put " + sftpQuoted(source) + " " + sftpQuoted(uploaded) + "\n", &theirRSS);
                const double get = sftpBatchSeconds(
                    target, "get " + sftpQuoted(uploaded) + " " + sftpQuoted(downloaded) + "\n", &theirRSS);
                const double sync = fsyncSeconds(downloaded);
                for (const fs::path& copy : {uploaded, downloaded}) {
                    if (!sameContents(source, copy))
                        throw std::runtime_error("a copy differs from the source: " +
                                                 copy.filename().string());
                    fs::remove(copy);
                }
                theirUpload = mib / put;
                theirDownload = mib / get;
                theirDownloadSynced = mib / (get + sync);
            } catch (const std::exception& error) {
                note(std::string("SFTP (OpenSSH): ") + error.what());
            }
        };
        inOrder(arguments, runOursSide, runTheirSide);
        fs::remove(source);

        const bool oursOK = ours.error.empty() && ours.values.size() == 2;
        const std::string size = std::to_string(sizeMiB) + " MiB";
        Result up{"SFTP upload " + size, "MiB/s", {}, theirUpload, ">= 1.0", ours.maxRSSKiB, theirRSS};
        Result down{"SFTP download " + size, "MiB/s", {}, theirDownload, ">= 1.0", ours.maxRSSKiB, theirRSS};
        Result downSynced{"SFTP download " + size + ", both fsync",
                          "MiB/s",
                          {},
                          theirDownloadSynced,
                          ">= 1.0",
                          ours.maxRSSKiB,
                          theirRSS};
        if (oursOK) {
            up.ours = mib / ours.values[0];
            down.ours = mib / ours.values[1];
            downSynced.ours = down.ours;
        }
        printResult(up);
        printResult(down);
        printResult(downSynced);
    } catch (const std::exception& error) {
        note(std::string("SFTPBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
