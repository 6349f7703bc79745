// Keystroke round trip through a remote pseudo-terminal: one byte written, its echo read back.
// Both sides open the user's login shell on a remote pseudo-terminal (ours through openPTY, OpenSSH
// through `ssh -tt`) and type the same line into it, `stty raw -echo; exec cat`, so that from then
// on every byte comes back exactly once from the same remote program. Median and 99th percentile
// of --rounds keystrokes after a warm-up.
//
// Then the same while an upload of --size-mib (0: not measured) runs on the same connection as the
// terminal: ours through the transfer engine on the terminal's session, OpenSSH's through `sftp`
// multiplexed over the `ssh -tt` connection (its control socket). The upload is repeated until the
// keystrokes are done (at most maxUploads times); keystrokes are counted only while it runs.

#include <functional>
#include <iostream>
#include <memory>
#include <tuple>

#include <poll.h>

#include "BenchHarness.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Transfers/TransferEngine.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int warmUpRounds = 20;
// One echo takes well under a millisecond on loopback; a lost one ends the run instead of hanging.
constexpr auto echoTimeout = std::chrono::seconds(5);
constexpr auto readyTimeout = std::chrono::seconds(15);
// The quotes keep the typed line (echoed by the shell) from matching what the command prints.
constexpr std::string_view setupLine = "stty raw -echo; echo RE''ADY; exec cat\r";
constexpr std::string_view readyMarker = "READY";
// Enough uploads of any allowed size to outlast the keystrokes; the budget bounds them as well.
constexpr int maxUploads = 50;
constexpr auto uploadStartTimeout = std::chrono::seconds(10);
// sftp answers a pwd with this line; its answer to the pwd behind the uploads means they are done.
constexpr std::string_view sftpAnswer = "Remote working directory:";

// Reads with `readSome` (at most the given wait per call) until `wanted` shows up; throws at `deadline`.
void readUntil(const std::function<std::string(std::chrono::milliseconds)>& readSome, std::string_view wanted,
               Clock::time_point deadline) {
    std::string seen;
    while (seen.find(wanted) == std::string::npos) {
        const auto now = Clock::now();
        if (now >= deadline)
            throw std::runtime_error("no echo of \"" + std::string(wanted) + "\" in time");
        seen += readSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        // Only the tail can still complete a match.
        if (seen.size() > 4096)
            seen.erase(0, seen.size() - wanted.size());
    }
}

// Types the setup line, then measures one keystroke after another as long as `going()` (asked
// before each one) holds.
std::vector<double> measure(
    int rounds, const std::function<void(const std::string&)>& write,
    const std::function<std::string(std::chrono::milliseconds)>& readSome,
    const std::function<bool()>& going = [] { return true; }) {
    write(std::string(setupLine));
    readUntil(readSome, readyMarker, Clock::now() + readyTimeout);
    std::vector<double> samples;
    for (int i = 0; i < warmUpRounds + rounds && going(); ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));
        const auto start = Clock::now();
        write(key);
        readUntil(readSome, key, start + echoTimeout);
        if (i >= warmUpRounds)
            samples.push_back(seconds(Clock::now() - start) * 1000);
    }
    return samples;
}

std::vector<double> measureOurs(const Target& target, int rounds) {
    const auto session = readySession(target);
    const auto channel = session->openPTY("xterm-256color", 200, 50);
    const auto write = [&](const std::string& bytes) {
        channel->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    const auto readSome = [&](std::chrono::milliseconds wait) {
        const auto chunk = channel->output().nextFor(wait);
        return chunk ? std::string(chunk->begin(), chunk->end()) : std::string();
    };
    auto samples = measure(rounds, write, readSome);
    channel->close();
    session->disconnect();
    return samples;
}

// Waits until a file in `folder` has bytes in it: the upload started (under whatever name it
// writes first).
void waitForUploadStart(const fs::path& folder) {
    const auto deadline = Clock::now() + uploadStartTimeout;
    while (Clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.is_regular_file(error) && entry.file_size(error) > 0)
                return;
        }
        ::poll(nullptr, 0, 5);
    }
    throw std::runtime_error("the upload did not start");
}

std::vector<double> measureOursDuringUpload(const Target& target, int rounds, const fs::path& source) {
    const auto session = readySession(target);
    const auto channel = session->openPTY("xterm-256color", 200, 50);
    const auto client = std::make_shared<SFTPClient>(session);
    (void)client->homeDirectory();
    const fs::path remote = target.scratch / "ours-uploads";
    fs::create_directories(remote);
    const auto engine = TransferEngine::create(client);
    const auto write = [&](const std::string& bytes) {
        channel->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    const auto readSome = [&](std::chrono::milliseconds wait) {
        const auto chunk = channel->output().nextFor(wait);
        return chunk ? std::string(chunk->begin(), chunk->end()) : std::string();
    };
    int uploads = 0;
    const auto uploading = [&] {
        if (engine->hasActiveTasks())
            return true;
        if (uploads == maxUploads)
            return false;
        engine->enqueue(TransferRequest::upload({source}, RemotePath(remote.string()),
                                                TransferConflictPolicy::overwrite, false),
                        false);
        if (uploads++ == 0)
            waitForUploadStart(remote);
        return true;
    };
    auto samples = measure(rounds, write, readSome, uploading);
    engine->cancelAll();
    engine->close();
    channel->close();
    session->disconnect();
    fs::remove_all(remote);
    return samples;
}

// OpenSSH's side while sftp uploads over the same connection; adds the peak RSS of ssh and sftp
// to `rss`.
std::vector<double> measureOpenSSHDuringUpload(const Target& target, int rounds, const fs::path& source,
                                               long& rss) {
    const fs::path control = target.scratch / "keystroke-control";
    const fs::path remote = target.scratch / "openssh-uploads";
    fs::create_directories(remote);
    std::vector<std::string> argvSSH = openSSHOptions(target);
    argvSSH.insert(argvSSH.begin(),
                   {"ssh", "-tt", "-o", "ControlMaster=yes", "-o", "ControlPath=" + control.string()});
    argvSSH.push_back(destination(target));
    // Port 1 has no server: should the control socket fail, sftp fails instead of quietly making a
    // connection of its own (ssh takes the first value given for an option).
    std::vector<std::string> argvSFTP{
        "sftp", "-b", "-", "-o", "Port=1", "-o", "ControlMaster=no", "-o", "ControlPath=" + control.string()};
    for (const auto& option : openSSHOptions(target))
        argvSFTP.push_back(option);
    argvSFTP.push_back(destination(target));

    InteractiveChild ssh(argvSSH);
    std::unique_ptr<InteractiveChild> sftp;
    std::string answers;
    const auto uploading = [&] {
        if (!sftp) {
            // The shell has answered, so the connection and its control socket are up.
            sftp = std::make_unique<InteractiveChild>(argvSFTP);
            std::string batch;
            for (int i = 0; i < maxUploads; ++i)
                batch += "put " + sftpQuoted(source) + " " + sftpQuoted(remote / source.filename()) + "\n";
            sftp->write(batch + "pwd\n");
            waitForUploadStart(remote);
            return true;
        }
        answers += sftp->read(std::chrono::milliseconds(0));
        if (sftp->outputEnded())
            throw std::runtime_error("sftp ended early: " + answers);
        // Only the tail can still hold the answer.
        if (answers.size() > 4096)
            answers.erase(0, answers.size() - sftpAnswer.size());
        return answers.find(sftpAnswer) == std::string::npos;
    };
    auto samples = measure(
        rounds, [&](const std::string& bytes) { ssh.write(bytes); },
        [&](std::chrono::milliseconds wait) { return ssh.read(wait); }, uploading);
    if (sftp)
        rss = std::max(rss, sftp->finish());
    rss = std::max(rss, ssh.finish());
    fs::remove_all(remote);
    return samples;
}

void printKeystrokeRows(const std::string& what, const OurRun& ours, const std::vector<double>& theirs,
                        long theirRSS, const std::string& medianGoal, const std::string& p99Goal) {
    const bool oursOK = ours.error.empty() && !ours.values.empty();
    for (const auto& [label, fraction, goal] :
         {std::tuple{"median", 0.5, medianGoal}, std::tuple{"p99", 0.99, p99Goal}}) {
        Result result{what + ", " + label, "ms", {}, {}, goal, ours.maxRSSKiB, theirRSS};
        if (oursOK)
            result.ours = percentile(ours.values, fraction);
        if (!theirs.empty())
            result.openSSH = percentile(theirs, fraction);
        printResult(result);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto rounds =
            static_cast<int>(std::clamp<long long>(arguments.integer("rounds", 500), 10, 100'000));
        const auto budget = std::chrono::seconds(60) + rounds * std::chrono::seconds(1);
        const auto uploadMiB = std::clamp<long long>(arguments.integer("size-mib", 256), 0, 65'536);

        OurRun ours;
        std::vector<double> theirs;
        long theirRSS = 0;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, rounds); },
                           std::chrono::duration_cast<std::chrono::seconds>(budget));
            if (!ours.error.empty())
                note("keystroke (Velmora): " + ours.error);
        };
        const auto runTheirSide = [&] {
            std::vector<std::string> argvSSH = openSSHOptions(target);
            argvSSH.insert(argvSSH.begin(), {"ssh", "-tt"});
            argvSSH.push_back(destination(target));
            try {
                InteractiveChild ssh(argvSSH);
                theirs = measure(
                    rounds, [&](const std::string& bytes) { ssh.write(bytes); },
                    [&](std::chrono::milliseconds wait) { return ssh.read(wait); });
                theirRSS = ssh.finish();
            } catch (const std::exception& error) {
                note(std::string("keystroke (OpenSSH): ") + error.what());
                theirs.clear();
            }
        };
        inOrder(arguments, runOursSide, runTheirSide);

        printKeystrokeRows("keystroke round trip", ours, theirs, theirRSS, "<= 1.5", "<= 1.5");
        if (uploadMiB == 0)
            return 0;

        // Under load: each side's keystrokes while its own upload runs on the terminal's connection.
        const fs::path source = target.scratch / "keystroke-upload.bin";
        writeRandomFile(source, static_cast<std::uint64_t>(uploadMiB) * 1024 * 1024, 0x4b);
        OurRun oursLoaded;
        std::vector<double> theirsLoaded;
        long theirLoadedRSS = 0;
        const auto uploadBudget = budget + maxUploads * std::chrono::seconds(uploadMiB / 16 + 1);
        inOrder(
            arguments,
            [&] {
                oursLoaded = runOurs([&] { return measureOursDuringUpload(target, rounds, source); },
                                     std::chrono::duration_cast<std::chrono::seconds>(uploadBudget));
                if (!oursLoaded.error.empty())
                    note("keystroke during upload (Velmora): " + oursLoaded.error);
                else if (static_cast<int>(oursLoaded.values.size()) < rounds)
                    note("keystroke during upload (Velmora): only " +
                         std::to_string(oursLoaded.values.size()) + " keystrokes while uploading");
            },
            [&] {
                try {
                    theirsLoaded = measureOpenSSHDuringUpload(target, rounds, source, theirLoadedRSS);
                    if (static_cast<int>(theirsLoaded.size()) < rounds)
                        note("keystroke during upload (OpenSSH): only " +
                             std::to_string(theirsLoaded.size()) + " keystrokes while uploading");
                } catch (const std::exception& error) {
                    note(std::string("keystroke during upload (OpenSSH): ") + error.what());
                    theirsLoaded.clear();
                }
            });
        fs::remove(source);
        printKeystrokeRows("keystroke in " + std::to_string(uploadMiB) + " MiB upload", oursLoaded,
                           theirsLoaded, theirLoadedRSS, "-", "ours <= 5");
    } catch (const std::exception& error) {
        note(std::string("KeystrokeBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
