// What a full repaint of a shown terminal view costs, for a screen of ASCII and for screens of
// Chinese (drawn from the East Asian fallback font, cell by cell), each with normal and bold lines:
// the median time of one repaint, its processor time, and the process's peak memory. The screens
// take turns within each round. Offscreen unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb).
// The figures are for reading; nothing fails on them.
//
// Usage: TerminalRepaint [--width PX] [--height PX] [--repaints N] [--rounds N]
// (bench/run's server options are taken and ignored.)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QWindow>

#include "BenchHarness.hpp"
#include "VelmoraApp/Preferences/TerminalFonts.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Terminal/TerminalText.hpp"

using namespace velmora;
using namespace velmora::bench;

namespace {

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Screen {
    std::string name;
    std::string bytes;
};

// `columns` x `rows` cells, every odd line bold, made of words from `next` (each with its width
// in cells) until a line is full; the cursor hidden.
template <typename NextWord>
std::string screenOf(int columns, int rows, NextWord&& next) {
    std::string out = "\x1b[?25l\x1b[H\x1b[2J";
    for (int row = 0; row < rows; ++row) {
        out += row % 2 == 1 ? "\x1b[1m" : "\x1b[0m";
        int used = 0;
        for (;;) {
            const auto [word, cells] = next();
            // One cell short of the edge, so that no line wraps.
            if (used + cells + 1 >= columns)
                break;
            out += word;
            out += ' ';
            used += cells + 1;
        }
        if (row + 1 < rows)
            out += "\r\n";
    }
    return out + "\x1b[0m";
}

std::vector<Screen> screens(int columns, int rows) {
    std::uint32_t seed = 2024;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    static const char* const ascii[] = {"drwxr-xr-x", "build",  "README.md", "src/main.cpp", "total",
                                        "-rw-r--r--", "1.2K",   "Dec",       "14",           "09:12",
                                        "velmora",    "origin", "main",      "Makefile",     "x86_64"};
    static const char* const chinese[] = {"总计",     "文件",     "目录",     "你好，世界", "连接已断开",
                                          "正在传输", "权限不足", "远程主机", "下载完成",   "中文字体渲染"};
    std::vector<Screen> out;
    out.push_back({"ASCII", screenOf(columns, rows, [&] {
                       const std::string word = ascii[random() % std::size(ascii)];
                       return std::pair(word, static_cast<int>(word.size()));
                   })});
    // Words of both, about three cells of Chinese to one of ASCII.
    out.push_back({"CJK+ASCII", screenOf(columns, rows, [&] {
                       if (random() % 3 == 0) {
                           const std::string word = ascii[random() % std::size(ascii)];
                           return std::pair(word, static_cast<int>(word.size()));
                       }
                       const std::string word = chinese[random() % std::size(chinese)];
                       return std::pair(word, static_cast<int>(QString::fromStdString(word).size()) * 2);
                   })});
    // Every wide cell a different ideograph: the most a screen asks of the glyph caches.
    char32_t ideograph = 0x4e00;
    out.push_back({"CJK distinct", screenOf(columns, rows, [&] {
                       std::string word;
                       for (int i = 0; i < 8; ++i)
                           TerminalText::appendUtf8(word, ideograph++);
                       return std::pair(word, 16);
                   })});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const Arguments arguments(argc, argv);
    const int width = static_cast<int>(arguments.integer("width", 1200));
    const int height = static_cast<int>(arguments.integer("height", 800));
    const int repaints =
        static_cast<int>(std::clamp<long long>(arguments.integer("repaints", 100), 5, 10'000));
    const int rounds = static_cast<int>(std::clamp<long long>(arguments.integer("rounds", 5), 1, 100));

    // The program's own font: the system's monospaced font at the default size.
    const QFont font = TerminalFonts::font(TerminalAppearancePreferences());
    TerminalView view(QRect(0, 0, width, height), font);
    view.show();
    // Under X the window shows a little later, and a repaint paints nothing before it does.
    QElapsedTimer showing;
    showing.start();
    while (view.windowHandle() != nullptr && !view.windowHandle()->isExposed() && showing.elapsed() < 10'000)
        QApplication::processEvents();
    if (view.windowHandle() == nullptr || !view.windowHandle()->isExposed()) {
        std::fprintf(stderr, "TerminalRepaint: the window did not show, so a repaint would paint nothing\n");
        return 1;
    }
    QApplication::processEvents();
    const auto screenList = screens(view.terminalColumns(), view.terminalRows());
    std::printf("%dx%d cells of %.2fx%.0f px, font %s %d px, platform %s; %d repaints per screen and round\n",
                view.terminalColumns(), view.terminalRows(), view.cellSize().width(),
                view.cellSize().height(), qPrintable(QFontInfo(font).family()), font.pixelSize(),
                qPrintable(QApplication::platformName()), repaints);

    std::map<std::string, std::vector<double>> medians;  // per screen, one per round
    std::map<std::string, std::vector<double>> processor;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another screen, so that none always follows the same one.
        for (std::size_t turn = 0; turn < screenList.size(); ++turn) {
            const Screen& screen = screenList[(turn + static_cast<std::size_t>(round)) % screenList.size()];
            view.feed(QByteArray::fromStdString(screen.bytes));
            // The first paints fit the screen's glyphs; only repaints of a screen seen are timed.
            for (int i = 0; i < 3; ++i)
                view.repaint();
            std::vector<double> times;
            times.reserve(static_cast<std::size_t>(repaints));
            const double cpuStart = threadSeconds();
            for (int i = 0; i < repaints; ++i) {
                const auto start = std::chrono::steady_clock::now();
                view.repaint();
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count());
            }
            const double cpu = (threadSeconds() - cpuStart) * 1000 / repaints;
            const double median = percentile(times, 0.5);
            medians[screen.name].push_back(median);
            processor[screen.name].push_back(cpu);
            std::printf(
                "round %d, %-24s %8.3f ms per repaint (median; min %.3f, p90 %.3f), %.3f ms processor\n",
                round + 1, (screen.name + ":").c_str(), median, percentile(times, 0), percentile(times, 0.9),
                cpu);
        }
    }
    const long peak = ownMemory().peakKiB;
    const std::string size =
        std::to_string(view.terminalColumns()) + "x" + std::to_string(view.terminalRows());
    for (const Screen& screen : screenList) {
        // The median of the rounds' medians.
        printResult({"terminal repaint " + screen.name + " " + size,
                     "ms",
                     percentile(medians[screen.name], 0.5),
                     {},
                     "-",
                     peak,
                     0});
        std::printf("%-24s median of rounds %.3f ms per repaint, %.3f ms processor; peak RSS %.1f MiB\n",
                    (screen.name + ":").c_str(), percentile(medians[screen.name], 0.5),
                    percentile(processor[screen.name], 0.5), static_cast<double>(peak) / 1024);
    }
    return 0;
}
