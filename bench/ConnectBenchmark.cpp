// Connect plus sign-in with an Ed25519 key until the session is ready, against
// `ssh -o BatchMode=yes host true`. ssh also opens a session channel and runs `true`, which costs the
// server far more than the sign-in, so a second row holds the same work on both sides: our connect,
// sign-in and execute("true") against the same ssh run. Medians of --rounds of each, after one
// warm-up round.

#include <iostream>

#include "BenchHarness.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Each connection finishes in milliseconds on loopback; this bounds one that hangs.
constexpr double connectTimeoutSeconds = 10;

struct ConnectTimes {
    double ready = 0;    // ms from the start to `ready`
    double command = 0;  // ms from the start to the end of `true`
};

ConnectTimes connectOnce(const Target& target) {
    const auto start = Clock::now();
    auto session =
        SSHSession::make(target.host, target.port, target.user, HostKeyStore(target.knownHosts.string()), 0);
    session->connect(connectTimeoutSeconds);
    session->authenticate(SSHCredential::fromPrivateKey(target.key.string()));
    const auto ready = Clock::now();
    if (session->state() != SessionState::ready)
        throw std::runtime_error("session not ready after sign-in");
    const SSHCommandResult result = session->execute("true");
    const auto done = Clock::now();
    if (result.exitStatus != 0)
        throw std::runtime_error("true exited with " + std::to_string(result.exitStatus));
    session->disconnect();
    return {seconds(ready - start) * 1000, seconds(done - start) * 1000};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto rounds = static_cast<int>(std::clamp<long long>(arguments.integer("rounds", 20), 1, 1000));

        const OurRun ours = runOurs(
            [&] {
                (void)connectOnce(target);
                // Pairs: time to ready, time to the end of the command.
                std::vector<double> samples;
                for (int i = 0; i < rounds; ++i) {
                    const ConnectTimes times = connectOnce(target);
                    samples.push_back(times.ready);
                    samples.push_back(times.command);
                }
                return samples;
            },
            std::chrono::seconds(30 + rounds * 15));
        if (!ours.error.empty())
            note("connect (Velmora): " + ours.error);

        std::vector<std::string> argvSSH = openSSHOptions(target);
        argvSSH.insert(argvSSH.begin(), "ssh");
        argvSSH.push_back(destination(target));
        argvSSH.push_back("true");
        std::vector<double> theirs;
        long theirRSS = 0;
        for (int i = 0; i <= rounds; ++i) {
            const ChildResult run = runChild(argvSSH, std::chrono::seconds(15));
            if (run.exitStatus != 0) {
                note("connect (OpenSSH): ssh exited with " + std::to_string(run.exitStatus) + ": " +
                     run.output);
                theirs.clear();
                break;
            }
            theirRSS = std::max(theirRSS, run.maxRSSKiB);
            if (i > 0)
                theirs.push_back(run.wallSeconds * 1000);
        }

        std::vector<double> toReady;
        std::vector<double> toCommand;
        if (ours.error.empty()) {
            for (std::size_t i = 0; i + 1 < ours.values.size(); i += 2) {
                toReady.push_back(ours.values[i]);
                toCommand.push_back(ours.values[i + 1]);
            }
        }
        const auto row = [&](const std::string& name, const std::vector<double>& samples) {
            Result result{name, "ms", {}, {}, "<= 1.2", ours.maxRSSKiB, theirRSS};
            if (!samples.empty())
                result.ours = percentile(samples, 0.5);
            if (!theirs.empty())
                result.openSSH = percentile(theirs, 0.5);
            printResult(result);
        };
        row("connect to ready, median", toReady);
        row("connect + run true, median", toCommand);
    } catch (const std::exception& error) {
        note(std::string("ConnectBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
