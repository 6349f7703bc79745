// Keystroke round trip through a remote pseudo-terminal: one byte written, its echo read back.
// Both sides open the user's login shell on a remote pseudo-terminal (ours through openPTY, OpenSSH
// through `ssh -tt`) and type the same line into it, `stty raw -echo; exec cat`, so that from then
// on every byte comes back exactly once from the same remote program. Median and 99th percentile
// of --rounds keystrokes after a warm-up.

#include <functional>
#include <iostream>

#include "BenchHarness.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int warmUpRounds = 20;
// One echo takes well under a millisecond on loopback; a lost one ends the run instead of hanging.
constexpr auto echoTimeout = std::chrono::seconds(5);
constexpr auto readyTimeout = std::chrono::seconds(15);
// The quotes keep the typed line (echoed by the shell) from matching what the command prints.
constexpr std::string_view setupLine = "stty raw -echo; echo RE''ADY; exec cat\r";
constexpr std::string_view readyMarker = "READY";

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

// Types the setup line, then measures one keystroke after another.
std::vector<double> measure(int rounds, const std::function<void(const std::string&)>& write,
                            const std::function<std::string(std::chrono::milliseconds)>& readSome) {
    write(std::string(setupLine));
    readUntil(readSome, readyMarker, Clock::now() + readyTimeout);
    std::vector<double> samples;
    for (int i = 0; i < warmUpRounds + rounds; ++i) {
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

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto rounds =
            static_cast<int>(std::clamp<long long>(arguments.integer("rounds", 500), 10, 100'000));
        const auto budget = std::chrono::seconds(60) + rounds * std::chrono::seconds(1);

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

        const bool oursOK = ours.error.empty() && !ours.values.empty();
        for (const auto& [label, fraction] : {std::pair{"median", 0.5}, std::pair{"p99", 0.99}}) {
            Result result{std::string("keystroke round trip, ") + label,
                          "ms",
                          {},
                          {},
                          "<= 1.5",
                          ours.maxRSSKiB,
                          theirRSS};
            if (oursOK)
                result.ours = percentile(ours.values, fraction);
            if (!theirs.empty())
                result.openSSH = percentile(theirs, fraction);
            printResult(result);
        }
    } catch (const std::exception& error) {
        note(std::string("KeystrokeBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
