/*
 * Runs LocalPTYChannel against a real shell: the tests type commands, read the output stream until
 * a marker or the end of the stream, and compare what the shell printed or wrote to a temporary
 * folder. Environment and home folder are set up before make(), since the shell takes them over
 * when it starts. Files are read only after a marker has shown that the commands writing them are
 * done. The later tests cover ending the shell, concurrent writers and a program that prints
 * faster than the output is read.
 */
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/Subprocess.hpp"
#include "Support/TerminalSequenceReader.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Sets and unsets environment variables for one test and puts the old values back.
class ScopedEnvironment final {
public:
    ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name.c_str());
            // Copied before apply() runs, because setenv may invalidate the pointer getenv
            // returned. A variable that wasn't set is kept as nullopt, so the destructor removes
            // it again.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Adds no newline: a command runs only if `text` brings its own line end.
void type(LocalPTYChannel& channel, const std::string& text) {
    channel.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Where `needle` stands in `text` as a whole field: not right after a digit (bash may put mode
/// switches such as bracketed paste right before a command's output).
std::size_t findField(const std::string& text, const std::string& needle) {
    // For example, "1 1\r\n" is found at index 1 of "11 1\r\n", but the digit before it rules that
    // match out and the search goes on one character later.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        if (at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1])))
            return at;
    return std::string::npos;
}

/// Output until `done` accepts it (or the stream ends, or 20 s pass).
template <typename Done>
std::string readUntilAccepted(LocalPTYChannel& channel, Done done) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // `done` sees all the text so far, not just the newest chunk, so a marker split over two
    // chunks is still found.
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
        // An empty result means either that 200 ms passed without output or that the stream is
        // over; only ended() tells them apart. The short wait also lets the loop check its
        // deadline while the shell is silent.
        const auto chunk = channel.output().nextFor(200ms);
        if (chunk)
            text.append(chunk->begin(), chunk->end());
        else if (channel.output().ended())
            break;
    }
    // Returned whether or not `done` accepted it, so callers have to check the text themselves. It
    // may also run past the marker, as chunks are appended whole.
    return text;
}

std::string readUntil(LocalPTYChannel& channel, const std::string& marker) {
    return readUntilAccepted(
        channel, [&marker](const std::string& text) { return text.find(marker) != std::string::npos; });
}

/// The digits of "PID=<digits>\r" in `text`, when complete.
std::optional<pid_t> printedProcessID(const std::string& text) {
    const auto at = text.find("PID=");
    if (at == std::string::npos)
        return std::nullopt;
    // The carriage return proves the number is complete: "PID=12" could be the first part of
    // "PID=1234\r".
    const auto end = text.find('\r', at);
    if (end == std::string::npos || end == at + 4)
        return std::nullopt;
    const std::string digits = text.substr(at + 4, end - at - 4);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(digits));
}

/// The shell's process id, which `command` prints.
pid_t shellProcessID(LocalPTYChannel& channel, const std::string& command) {
    type(channel, command);
    const std::string text =
        readUntilAccepted(channel, [](const std::string& t) { return printedProcessID(t).has_value(); });
    const auto pid = printedProcessID(text);
    if (!pid)
        ADD_FAILURE() << "no process id in: " << text;
    // Callers must stop on -1 before using it as a process id, because kill() takes -1 as every
    // process it may signal.
    return pid.value_or(-1);
}

/// Everything until the stream ends (bounded), checking the chunk size on the way.
std::string readToEnd(LocalPTYChannel& channel) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!channel.output().ended() && std::chrono::steady_clock::now() < deadline) {
        if (const auto chunk = channel.output().nextFor(200ms)) {
            EXPECT_LE(chunk->size(), 32'768U);
            text.append(chunk->begin(), chunk->end());
        }
    }
    EXPECT_TRUE(channel.output().ended()) << "the stream did not finish";
    return text;
}

// Each entry in /proc's environ and cmdline ends with a NUL, and getline adds no empty part after
// the last one: "A=1\0B=2\0" gives two parts.
std::vector<std::string> splitAtNul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(bytes);
    while (std::getline(in, part, '\0'))
        parts.push_back(part);
    return parts;
}

// Signal 0 delivers nothing and only looks the process up. A zombie still counts as existing, so
// true means the process has been reaped as well as ended.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Markers are typed with an empty quote inside, so only the command's output, not its echo,
// holds the marker.
TEST(LocalPTYChannel, WindowSizeIsClampedToTheTerminalRange) {
    struct Case {
        int cols, rows;
        std::string expected;  // what `stty size` prints: rows, then columns
    };
    // Both sizes of the first case lie below 1 and are raised to it. In the second, 70,000 columns
    // drop to 65,535, the most the terminal's 16-bit size field holds, while 24 rows pass
    // unchanged.
    for (const Case& c : {Case{0, -5, "1 1"}, Case{70'000, 24, "24 65535"}}) {
        SCOPED_TRACE(c.expected);
        const auto channel = LocalPTYChannel::make(c.cols, c.rows, "/");
        ASSERT_TRUE(channel);
        type(*channel, "stty size; echo DO''NE\n");
        const std::string output = readUntil(*channel, "DONE");
        // The terminal turns the newline into "\r\n". Matching it too keeps "1 1" from being
        // accepted as the start of a longer number.
        EXPECT_NE(findField(output, c.expected + "\r\n"), std::string::npos) << output;
        channel->close();
    }
}

TEST(LocalPTYChannel, ShellGetsSortedEnvironmentWithoutSecrets) {
    const test::TemporaryDirectory folder;
    // TERM and COLORTERM of whatever started the program name another terminal.
    const ScopedEnvironment environment({{"TERM", "linux"},
                                         {"COLORTERM", "24bit"},
                                         {"LANG", std::nullopt},
                                         {"LC_ALL", "C"},
                                         {"TERM_PROGRAM", "Other"},
                                         {"VELMORA_PASSWORD", "s3cret"},
                                         {"VELMORA_KEY_PASSPHRASE", "phrase"}});
    const auto channel = LocalPTYChannel::make(80, 24, folder.path().string());
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->shellName(), fs::path(channel->shellPath()).filename().string());
    // The shell's environment and arguments as execve gave them, before its start-up files ran.
    type(*channel, "cp /proc/$$/environ env; cp /proc/$$/cmdline cmdline; echo DO''NE\n");
    readUntil(*channel, "DONE");
    channel->close();

    const auto entries = splitAtNul(test::readFile(folder.path() / "env"));
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    const auto has = [&entries](const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    EXPECT_TRUE(has("TERM=xterm-256color"));
    EXPECT_TRUE(has("COLORTERM=truecolor"));
    EXPECT_TRUE(has("LC_ALL=C"));
    EXPECT_TRUE(has("TERM_PROGRAM=Velmora"));
    EXPECT_TRUE(has("SHELL=" + channel->shellPath()));
    for (const auto& entry : entries) {
        // rfind with position 0 tests only the start of the entry, so other names that contain
        // "LANG=" further in don't count.
        EXPECT_NE(entry.rfind("LANG=", 0), 0U) << "LANG is set although LC_ALL is";
        EXPECT_EQ(entry.find("VELMORA_PASSWORD"), std::string::npos);
        EXPECT_EQ(entry.find("VELMORA_KEY_PASSPHRASE"), std::string::npos);
        EXPECT_EQ(entry.find("s3cret"), std::string::npos);
    }
    // One argument only, the shell's name with a leading dash, which is how a shell is told to act
    // as a login shell.
    EXPECT_EQ(splitAtNul(test::readFile(folder.path() / "cmdline")),
              std::vector<std::string>{"-" + channel->shellName()});
}

// The counterpart of the test above: there LC_ALL=C keeps LANG out, here LC_ALL is removed and the
// default has to appear.
TEST(LocalPTYChannel, LangIsFilledInOnlyWhenNoLocaleIsSet) {
    const test::TemporaryDirectory folder;
    const ScopedEnvironment environment({{"LANG", ""}, {"LC_ALL", std::nullopt}});
    const auto channel = LocalPTYChannel::make(80, 24, folder.path().string());
    ASSERT_TRUE(channel);
    type(*channel, "cp /proc/$$/environ env; echo DO''NE\n");
    readUntil(*channel, "DONE");
    channel->close();
    const auto entries = splitAtNul(test::readFile(folder.path() / "env"));
    EXPECT_NE(std::find(entries.begin(), entries.end(), "LANG=en_US.UTF-8"), entries.end());
}

TEST(LocalPTYChannel, FollowsTheShellsWorkingFolder) {
    const test::TemporaryHome home;
    // No folder is passed, so the shell must start in the home folder set up above.
    const auto channel = LocalPTYChannel::make(80, 24);
    ASSERT_TRUE(channel);
    type(*channel, "echo RE''ADY\n");
    readUntil(*channel, "READY");
    // canonical() resolves symbolic links, so the comparison holds even if the temporary folder is
    // reached through one.
    EXPECT_EQ(channel->currentWorkingDirectory(), fs::canonical(home.path()).string());

    // With `&&` the marker appears only once the change of folder has succeeded, so the query
    // below can't run too early.
    type(*channel, "cd /tmp && echo DO''NE\n");
    readUntil(*channel, "DONE");
    EXPECT_EQ(channel->currentWorkingDirectory(), fs::canonical("/tmp").string());

    channel->close();
    EXPECT_EQ(channel->currentWorkingDirectory(), std::nullopt);
}

TEST(LocalPTYChannel, ExitDeliversAllOutputInOrderThenRemoteExit) {
    const auto channel = LocalPTYChannel::make(80, 24, "/");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->endReason(), std::nullopt);
    // `exit` is on the same line, so the shell ends right behind its output. The end of the stream
    // must not overtake what is still queued.
    type(*channel, "seq 1 30000; exit\n");
    const std::string output = readToEnd(*channel);
    std::string expected;
    // Builds one unbroken text of 198,894 bytes: 138,894 digits and two line-end bytes for each
    // number. A lost, repeated or swapped chunk anywhere breaks the match.
    for (int i = 1; i <= 30'000; ++i)
        expected += std::to_string(i) + "\r\n";
    EXPECT_NE(findField(output, expected), std::string::npos) << output.size() << " bytes of output";
    EXPECT_EQ(channel->endReason(), ChannelEndReason::remoteExit());
    channel->close();
    EXPECT_EQ(channel->endReason(), ChannelEndReason::remoteExit());
}

TEST(LocalPTYChannel, CloseEndsTheShellAndLaterCallsDoNothing) {
    const auto channel = LocalPTYChannel::make(80, 24, "/");
    ASSERT_TRUE(channel);
    const pid_t pid = shellProcessID(*channel, "echo PI''D=$$\n");
    ASSERT_GT(pid, 0);

    channel->close();
    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());
    // Checked without any waiting, so close() itself must have ended and reaped the shell by the
    // time it returns.
    EXPECT_TRUE(processGone(pid)) << "the shell was not ended and reaped";
    readToEnd(*channel);
    channel->close();
    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());
    try {
        type(*channel, "echo\n");
        ADD_FAILURE() << "write after close succeeded";
    } catch (const LocalPTYError& error) {
        EXPECT_EQ(error.kind(), LocalPTYError::Kind::closed);
        EXPECT_STREQ(error.what(), "本地终端已关闭");
    }
    // Unlike write(), a resize after the close is ignored without an error.
    EXPECT_NO_THROW(channel->resize(100, 30));
}

TEST(LocalPTYChannel, CloseKillsAShellThatIgnoresHangUp) {
    const auto channel = LocalPTYChannel::make(80, 24, "/");
    ASSERT_TRUE(channel);
    // An ignored SIGHUP stays ignored across exec, and sleep never reads the terminal, so only
    // SIGKILL ends it.
    const pid_t pid = shellProcessID(*channel, "trap '' HUP; echo PI''D=$$; exec sleep 60\n");
    // `exec` replaces the shell inside the same process, so this id is also that of the running
    // sleep.
    ASSERT_GT(pid, 0);

    channel->close();
    EXPECT_TRUE(processGone(pid)) << "a shell ignoring SIGHUP survived close()";
    EXPECT_EQ(channel->endReason(), ChannelEndReason::closedByUser());
}

TEST(LocalPTYChannel, ConcurrentWritesKeepEachBlockWhole) {
    const test::TemporaryDirectory folder;
    const auto channel = LocalPTYChannel::make(80, 24, folder.path().string());
    ASSERT_TRUE(channel);
    // Once READY shows, the line discipline is back in canonical mode and buffers for cat.
    type(*channel, "stty -echo; echo RE''ADY; cat > typed; echo DO''NE\n");
    readUntil(*channel, "READY");

    constexpr int kWriters = 4;
    // A block comes to 10 × 15 + 90 × 16 + 200 × 17 = 4,990 bytes, more than the 4,096 Linux keeps
    // per terminal. A write therefore can't go through in one piece, which gives the other writers
    // a chance to cut in.
    constexpr int kLines = 300;  // each block is larger than the terminal's input buffer
    std::vector<std::string> blocks(kWriters);
    for (int w = 0; w < kWriters; ++w)
        for (int line = 0; line < kLines; ++line)
            blocks[w] += "writer" + std::to_string(w) + " line " + std::to_string(line) + "\n";
    {
        // The scope matters: the threads are joined at its end, so all blocks are written before
        // the end-of-file character below.
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&channel, &blocks, w] { type(*channel, blocks[w]); });
    }
    // Ctrl-D ends cat's input only at the start of a line. Each block ends with a newline, so that
    // holds whichever writer came last.
    type(*channel, "\x04");
    readUntil(*channel, "DONE");
    channel->close();

    const std::string typed = test::readFile(folder.path() / "typed");
    std::size_t total = 0;
    for (const auto& block : blocks)
        total += block.size();
    // The blocks differ by writer number, so the exact total together with finding each block
    // whole means that the file holds the four blocks and nothing else. Their order is left open.
    ASSERT_EQ(typed.size(), total);
    for (const auto& block : blocks)
        EXPECT_NE(typed.find(block), std::string::npos) << "a block was split or reordered";
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(LocalPTYChannel, HoldsAFastProgramBackWithoutLosingOutputAndStillTakesCtrlC) {
    // Kept small on purpose would defeat nothing here: the size is irrelevant to the numbers,
    // which are printed one per line.
    auto channel = LocalPTYChannel::make(80, 24);
    ASSERT_NE(channel, nullptr);
    // The markers are typed with quotes in the middle so that the echoed command lines do not
    // contain them. About 100 MB of numbers.
    type(*channel, "echo SEQ-\"\"START; seq 1 11000000; echo SEQ-\"\"END\r");
    const test::SequenceRun whole = test::readSequence(*channel, "SEQ-START", "SEQ-END");
    EXPECT_TRUE(whole.sawEnd);
    EXPECT_EQ(whole.last, 11'000'000);
    EXPECT_LE(whole.mostQueued, channel->output().capacity());
    // A chunk holds at most 32,768 bytes, so the queue counts as full once less than one such
    // chunk of room is left.
    EXPECT_GT(whole.mostQueued + 32'768, channel->output().capacity());  // it did fill up

    // An endless program, held back by a full queue, still gets the interrupt at once: what
    // follows it is little more than the queue and the terminal's own buffer.
    type(*channel, "echo INT-\"\"START; seq 1 999999999999\r");
    // "\x03" is Ctrl-C, which the terminal turns into an interrupt for the running program. The
    // count is far too long to finish in the test, so the end marker can show up only if the
    // interrupt worked.
    const test::SequenceRun stopped =
        test::readSequence(*channel, "INT-START", "INT-END", "\x03", "echo INT-\"\"END\r");
    EXPECT_TRUE(stopped.sawEnd);
    EXPECT_GT(stopped.last, 0);
    // Allows one full queue plus 1 MiB. Had the interrupt waited behind the program's output, far
    // more than this would have followed it.
    EXPECT_LT(stopped.bytesAfterInterrupt, channel->output().capacity() + (1u << 20));
    channel->close();
}

}  // namespace
}  // namespace velmora
