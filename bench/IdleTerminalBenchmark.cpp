// What a quiet terminal costs: one remote login shell on a pseudo-terminal, nothing typed and
// nothing printed, for --idle-seconds. Ours through openPTY, OpenSSH's `ssh -tt`; the CPU time of
// the whole process in that window as a share of one core, and its context switches per second.
// Both sides send a keepalive every few seconds, so that the window spans several of them and
// their answers. Then ours again with the remote panel's part open: the shell changed folder and
// the SFTP channel listed it, as the panel does when it follows the terminal.

#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include "BenchHarness.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPChannelRoute.hpp"
#include "VelmoraCore/SSH/PTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;
using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Output stops once the shell has printed its prompt; a second without any counts as quiet.
constexpr auto quietGap = std::chrono::milliseconds(1000);
constexpr auto settleLimit = std::chrono::seconds(20);
// Far shorter than the program's 30 s, so that a window of the default 20 s sees four keepalives.
constexpr int keepaliveSeconds = 5;

struct Usage {
    double cpuSeconds = 0;
    double contextSwitches = 0;
};

void waitQuiet(const std::function<bool(std::chrono::milliseconds)>& readSome) {
    const auto deadline = Clock::now() + settleLimit;
    while (Clock::now() < deadline && readSome(quietGap)) {
    }
}

Usage ownUsage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// From /proc: fields 14 and 15 of stat (clock ticks) and the two switch counters of status.
Usage childUsage(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15)
            usage.cpuSeconds += std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            usage.contextSwitches += std::stod(line.substr(line.find(':') + 1));
    }
    return usage;
}

// Percent of a core, then context switches per second.
std::vector<double> rates(const Usage& before, const Usage& after, double window) {
    return {100 * (after.cpuSeconds - before.cpuSeconds) / window,
            (after.contextSwitches - before.contextSwitches) / window};
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The terminal alone, then with the panel's folder listed: percent of a core and switches per
// second for each.
std::vector<double> measureOurs(const Target& target, double window) {
    const auto session = readySession(target, keepaliveSeconds);
    const auto channel = session->openPTY("xterm-256color", 200, 50);
    const auto readSome = [&](std::chrono::milliseconds wait) {
        return channel->output().nextFor(wait).has_value();
    };
    waitQuiet(readSome);
    Usage before = ownUsage();
    sleepFor(window);
    std::vector<double> figures = rates(before, ownUsage(), window);

    const std::string folder = target.scratch.string();
    const std::string command = "cd '" + folder + "'\n";
    channel->write(std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
    (void)SFTPChannelRoute::of(session, SFTPChannelRoute::Use::browsing)->list(RemotePath(folder), false);
    waitQuiet(readSome);
    before = ownUsage();
    sleepFor(window);
    const std::vector<double> withPanel = rates(before, ownUsage(), window);
    figures.insert(figures.end(), withPanel.begin(), withPanel.end());
    channel->close();
    session->disconnect();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments(argc, argv);
        const Target target = arguments.target();
        const auto window =
            static_cast<double>(std::clamp<long long>(arguments.integer("idle-seconds", 20), 2, 600));
        const auto budget = std::chrono::seconds(120 + 2 * static_cast<long long>(window));

        OurRun ours;
        std::vector<double> theirs;
        long theirRSS = 0;
        const auto runOursSide = [&] {
            ours = runOurs([&] { return measureOurs(target, window); }, budget);
            if (!ours.error.empty())
                note("idle terminal (Velmora): " + ours.error);
        };
        const auto runTheirSide = [&] {
            std::vector<std::string> argvSSH = openSSHOptions(target);
            argvSSH.insert(argvSSH.begin(),
                           {"ssh", "-tt", "-o", "ServerAliveInterval=" + std::to_string(keepaliveSeconds)});
            argvSSH.push_back(destination(target));
            try {
                InteractiveChild ssh(argvSSH);
                waitQuiet([&](std::chrono::milliseconds wait) { return !ssh.read(wait).empty(); });
                const Usage before = childUsage(ssh.processID());
                sleepFor(window);
                const Usage after = childUsage(ssh.processID());
                theirs = rates(before, after, window);
                theirRSS = ssh.finish();
            } catch (const std::exception& error) {
                note(std::string("idle terminal (OpenSSH): ") + error.what());
                theirs.clear();
            }
        };
        inOrder(arguments, runOursSide, runTheirSide);

        const bool oursOK = ours.error.empty() && ours.values.size() == 4;
        const std::string label = " (" + std::to_string(static_cast<int>(window)) + " s, keepalive " +
                                  std::to_string(keepaliveSeconds) + " s)";
        Result cpu{"idle terminal CPU" + label, "% core", {}, {}, "ours <= 0.2", ours.maxRSSKiB, theirRSS};
        Result switches{"idle terminal switches" + label, "/s", {}, {}, "-", ours.maxRSSKiB, theirRSS};
        Result panelCPU{
            "idle terminal + remote panel CPU" + label, "% core", {}, {}, "ours <= 0.2", ours.maxRSSKiB, 0};
        Result panelSwitches{
            "idle terminal + remote panel switches" + label, "/s", {}, {}, "-", ours.maxRSSKiB, 0};
        if (oursOK) {
            cpu.ours = ours.values[0];
            switches.ours = ours.values[1];
            panelCPU.ours = ours.values[2];
            panelSwitches.ours = ours.values[3];
        }
        if (theirs.size() == 2) {
            cpu.openSSH = theirs[0];
            switches.openSSH = theirs[1];
        }
        printResult(cpu);
        printResult(switches);
        printResult(panelCPU);
        printResult(panelSwitches);
    } catch (const std::exception& error) {
        note(std::string("IdleTerminalBenchmark: ") + error.what());
        return 1;
    }
    return 0;
}
