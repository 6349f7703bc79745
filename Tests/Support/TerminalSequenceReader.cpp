/*
 * Reads numbered lines from a terminal channel and checks that they count up without a gap, while
 * letting the output queue fill to act as a slow consumer. Bytes taken from the queue gather in a
 * pending string, are dropped up to the start marker and are then checked line by line. The run
 * ends at the end marker, a wrong number, the end of the output or the time limit, and only the
 * marker sets sawEnd.
 */
#include "Support/TerminalSequenceReader.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::test {

using namespace std::chrono_literals;

namespace {

void typeInto(TerminalChannel& channel, const std::string& text) {
    channel.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

SequenceRun readSequence(TerminalChannel& channel, const std::string& start, const std::string& end,
                         const std::string& interrupt, const std::string& afterInterrupt,
                         std::chrono::seconds limit) {
    SequenceRun run;
    TerminalOutput& output = channel.output();
    std::string pending;
    bool started = false;
    bool interrupted = false;
    bool typedAfter = false;
    std::size_t sinceFull = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!run.sawEnd && std::chrono::steady_clock::now() < deadline) {
        // Every 16 MiB the view falls behind: nothing is read until the reader has filled the
        // queue and waits.
        if (started && sinceFull == 0) {
            // Full means within 32,768 bytes of the capacity here, since the queue need not reach
            // its limit exactly.
            while (output.queuedBytes() + 32'768 < output.capacity() && !output.ended() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            if (!interrupt.empty() && !interrupted) {
                typeInto(channel, interrupt);
                interrupted = true;
            }
        }
        // Measured before the take below, which lowers the count.
        run.mostQueued = std::max(run.mostQueued, output.queuedBytes());
        const auto bytes = output.take(65'536);
        if (bytes.empty()) {
            if (output.ended())
                break;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        sinceFull = (sinceFull + bytes.size()) % (16u << 20);
        if (interrupted)
            run.bytesAfterInterrupt += bytes.size();
        pending.append(bytes.begin(), bytes.end());
        if (!started) {
            // The marker counts only right before a line end, so an echoed command with more text
            // after the marker does not start the run.
            const auto at = pending.find(start + "\r\n");
            if (at == std::string::npos)
                continue;
            pending.erase(0, at + start.size() + 2);
            started = true;
            sinceFull = 0;
        }
        // Only complete lines are checked. From "12\r\n13\r\n1" the final "1" stays pending, as
        // the next chunk may make it 14 or 140.
        std::size_t lineStart = 0;
        for (auto lineEnd = pending.find("\r\n"); lineEnd != std::string::npos;
             lineEnd = pending.find("\r\n", lineStart)) {
            const std::string line = pending.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (line.find(end) != std::string::npos) {
                run.sawEnd = true;
                break;
            }
            if (line.empty() ||
                !std::all_of(line.begin(), line.end(), [](char c) { return std::isdigit(c); })) {
                // Only the interrupted line may be cut short (or followed by the shell's ^C).
                EXPECT_TRUE(interrupted) << "not a number: " << line.substr(0, 40);
                if (!afterInterrupt.empty() && interrupted && !typedAfter) {
                    typeInto(channel, afterInterrupt);
                    typedAfter = true;
                }
                continue;
            }
            const long number = std::stol(line);
            // last starts at 0, so the first number has to be 1.
            if (number != run.last + 1) {
                ADD_FAILURE() << "after " << run.last << " came " << number;
                return run;
            }
            run.last = number;
        }
        pending.erase(0, lineStart);
    }
    return run;
}

}  // namespace velmora::test
