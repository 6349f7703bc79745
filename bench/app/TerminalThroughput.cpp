// Terminal throughput: feeds a large mixed stream (text, 16/256/24-bit colours, cursor moves,
// line erases, wide characters, a title now and then) in channel-sized chunks and prints MB/s for
// the emulator alone and for the view painting into an offscreen image after every chunk.
// Usage: TerminalThroughput [megabytes, default 16]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "VelmoraApp/Terminal/TerminalView.hpp"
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

template <typename Feed>
double megabytesPerSecond(const std::string& stream, Feed&& feed) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t offset = 0; offset < stream.size(); offset += chunkBytes)
        feed(std::string_view(stream).substr(offset, chunkBytes));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(stream.size()) / (1024.0 * 1024.0) / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto megabytes = argc > 1 ? velmora::NumberParsing::parseInteger<int>(argv[1]).value_or(16) : 16;
    const std::string stream = mixedStream(static_cast<std::size_t>(std::clamp(megabytes, 1, 1024)) << 20);
    std::printf("stream: %.1f MB in %zu-byte chunks, 120x40 terminal\n",
                static_cast<double>(stream.size()) / (1024.0 * 1024.0), chunkBytes);

    velmora::TerminalEmulator emulator(120, 40);
    const double emulation =
        megabytesPerSecond(stream, [&](std::string_view chunk) { emulator.feed(chunk); });
    std::printf("emulation alone:             %8.1f MB/s\n", emulation);

    QFont font("DejaVu Sans Mono", 11);
    velmora::TerminalView view(QRect(0, 0, 1200, 800), font);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    int frames = 0;
    const double painted = megabytesPerSecond(stream, [&](std::string_view chunk) {
        view.feed(QByteArray(chunk.data(), static_cast<qsizetype>(chunk.size())));
        QPainter painter(&image);
        view.render(&painter);
        ++frames;
    });
    std::printf("with painting every chunk:   %8.1f MB/s (%d frames of %dx%d cells)\n", painted, frames,
                view.terminalColumns(), view.terminalRows());
    return 0;
}
