// Terminal throughput: feeds a large mixed stream (text, 16/256/24-bit colours, cursor moves,
// line erases, wide characters, a title now and then) and prints MB/s for the emulator alone and
// for a shown view taking the stream from a channel's bounded output queue, as a tab does, with
// painting coalesced to the screen's refresh, for two chunk sizes; beside each view's figure, how
// late a 5-ms timer on the GUI thread ran meanwhile.
// Usage: TerminalThroughput [megabytes, default 16] [--emulation-only]
// (--emulation-only skips the views, e.g. to count the emulator's instructions under callgrind.)

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/SSH/TerminalChannel.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace {

// What a channel read hands over at most.
constexpr std::size_t chunkBytes = 32'768;

std::string mixedStream(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    std::uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    static const char* const words[] = {"drwxr-xr-x", "build", "README.md",  "src/main.cpp",
                                        "总计",       "文件",  "-rw-r--r--", "1.2K",
                                        "Dec",        "14",    "09:12",      "velmora"};
    for (std::size_t line = 0; out.size() < bytes; ++line) {
        switch (next() % 8) {
            case 0:
                out +=
                    "\x1b[" + std::to_string(next() % 40 + 1) + ";" + std::to_string(next() % 100 + 1) + "H";
                break;
            case 1:
                out += "\x1b[38;5;" + std::to_string(next() % 256) + "m";
                break;
            case 2:
                out += "\x1b[38;2;" + std::to_string(next() % 256) + ";" + std::to_string(next() % 256) +
                       ";" + std::to_string(next() % 256) + "m";
                break;
            case 3:
                out += "\x1b[1;3" + std::to_string(next() % 8) + "m";
                break;
            case 4:
                out += "\x1b[K";
                break;
            default:
                break;
        }
        const int count = static_cast<int>(next() % 12) + 1;
        for (int i = 0; i < count; ++i) {
            out += words[next() % std::size(words)];
            out += ' ';
        }
        out += "\x1b[0m\r\n";
        if (line % 500 == 0)
            out += "\x1b]0;user@host: ~/src\x07";
    }
    return out;
}

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// MB/s by the clock and by the thread's own processor time, which a busy machine disturbs less.
template <typename Feed>
std::pair<double, double> megabytesPerSecond(const std::string& stream, Feed&& feed) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadSeconds();
    for (std::size_t offset = 0; offset < stream.size(); offset += chunkBytes)
        feed(std::string_view(stream).substr(offset, chunkBytes));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double megabytes = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
    return {megabytes / elapsed.count(), megabytes / (threadSeconds() - cpuStart)};
}

// A channel that only produces: a thread pushes the stream into the output queue in chunks.
class ProducingChannel final : public velmora::TerminalChannel {
public:
    ProducingChannel(const std::string& stream, std::size_t chunk) {
        auto [output, feed] = velmora::TerminalOutput::make();
        output_ = std::move(output);
        producer_ = std::jthread([&stream, chunk, feed = feed](std::stop_token stop) {
            for (std::size_t offset = 0; offset < stream.size() && !stop.stop_requested(); offset += chunk) {
                const auto end =
                    stream.begin() + static_cast<std::ptrdiff_t>(std::min(offset + chunk, stream.size()));
                feed.push(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(offset), end), stop);
            }
            feed.finish();
        });
    }
    ~ProducingChannel() override {
        producer_.request_stop();
        output_.cancel();
    }
    velmora::TerminalOutput& output() override { return output_; }
    std::optional<velmora::ChannelEndReason> endReason() const override {
        return velmora::ChannelEndReason::remoteExit();
    }
    void write(std::span<const std::uint8_t>) override {}
    void resize(int, int) override {}
    void close() noexcept override {}

private:
    velmora::TerminalOutput output_;
    std::jthread producer_;
};

// How late a 5-ms timer on the GUI thread runs while the view takes the stream: the room input
// and other widgets get.
class TimerLateness final {
public:
    TimerLateness() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(period.count());
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (last_)
                late_.push_back(std::chrono::duration<double, std::milli>(now - *last_ - period).count());
            last_ = now;
        });
        timer_.start();
    }
    /// The median, the 99th percentile and the worst, in milliseconds.
    [[nodiscard]] std::array<double, 3> summary() {
        if (late_.empty())
            return {0, 0, 0};
        std::sort(late_.begin(), late_.end());
        return {late_[late_.size() / 2], late_[late_.size() * 99 / 100], late_.back()};
    }

private:
    static constexpr std::chrono::milliseconds period{5};
    QTimer timer_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::vector<double> late_;
};

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto megabytes = argc > 1 ? velmora::NumberParsing::parseInteger<int>(argv[1]).value_or(16) : 16;
    const bool emulationOnly = argc > 2 && std::string_view(argv[2]) == "--emulation-only";
    const std::string stream = mixedStream(static_cast<std::size_t>(std::clamp(megabytes, 1, 1024)) << 20);
    const double size = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
    std::printf("stream: %.1f MB, 120x40 terminal\n", size);

    // Three rounds, each on a fresh emulator, with the processor each ran on: the virtual
    // processors of one machine can differ by half in speed.
    for (int round = 1; round <= 3; ++round) {
        velmora::TerminalEmulator emulator(120, 40);
        const auto [emulation, emulationCpu] =
            megabytesPerSecond(stream, [&](std::string_view chunk) { emulator.feed(chunk); });
        std::printf("emulation alone, round %d (processor %d):  %8.1f MB/s (%.1f MB/s of processor time)\n",
                    round, ::sched_getcpu(), emulation, emulationCpu);
    }
    if (emulationOnly)
        return 0;

    QFont font("DejaVu Sans Mono", 11);
    for (const std::size_t chunk : {std::size_t{4'096}, std::size_t{32'768}}) {
        velmora::TerminalView view(QRect(0, 0, 1200, 800), font);
        PaintCounter counter;
        view.installEventFilter(&counter);
        view.show();
        QEventLoop loop;
        QObject::connect(&view.output(), &velmora::TerminalOutputDrain::outputEnded, &loop,
                         &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        TimerLateness lateness;
        view.output().show(std::make_shared<ProducingChannel>(stream, chunk));
        loop.exec();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const auto [median, p99, worst] = lateness.summary();
        std::printf(
            "shown view, %5zu-byte chunks:          %8.1f MB/s (%d paints in %.2f s, %dx%d cells; "
            "a 5-ms timer late by %.1f ms median, %.1f p99, %.1f worst)\n",
            chunk, size / seconds, counter.paints, seconds, view.terminalColumns(), view.terminalRows(),
            median, p99, worst);
        view.output().show(nullptr);
    }
    return 0;
}
