// Shows a file with `cat` in a terminal view on a local shell, as a tab does, and prints how long
// it took until the view had read the last byte and the process's peak memory. Run it on an X
// server (bench/terminal-cat-vs-xterm runs it beside xterm under Xvfb).
// Usage: TerminalCat FILE [columns rows]
//        TerminalCat --command 'COMMAND' [columns rows]   (runs COMMAND instead, e.g. for screenshots)

#include <cstdio>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QTimer>

#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"
#include "VelmoraCore/Support/MallocArenas.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"

namespace {

// The process's peak resident memory in KiB, from the kernel's own count.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does at its start.
    velmora::MallocArenas::shareOne();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: TerminalCat FILE [columns rows]\n");
        return 2;
    }
    const bool ownCommand = std::string(argv[1]) == "--command" && argc > 2;
    const int first = ownCommand ? 3 : 2;
    const int columns =
        argc > first + 1 ? velmora::NumberParsing::parseInteger<int>(argv[first]).value_or(109) : 109;
    const int rows =
        argc > first + 1 ? velmora::NumberParsing::parseInteger<int>(argv[first + 1]).value_or(35) : 35;

    const QFont font("DejaVu Sans Mono", 11);
    velmora::TerminalView probe(QRect(0, 0, 100, 100), font);
    const QSizeF cell = probe.cellSize();
    const int barWidth = 16;
    velmora::TerminalView view(QRect(0, 0, static_cast<int>(columns * cell.width()) + barWidth + 2,
                                     static_cast<int>(rows * cell.height())),
                               font);
    view.show();

    auto channel = velmora::LocalPTYChannel::make(view.terminalColumns(), view.terminalRows());
    if (!channel) {
        std::fprintf(stderr, "TerminalCat: no pseudo-terminal\n");
        return 1;
    }
    // Answers to the program's queries (vim asks for the cursor position) go back to it, and so
    // do keys typed into the window (a program run with --command may want them).
    auto toChannel = [&](const QByteArray& bytes) {
        channel->write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size())});
    };
    QObject::connect(&view, &velmora::TerminalView::hostReply, toChannel);
    QObject::connect(&view, &velmora::TerminalView::bytesTyped, toChannel);
    QObject::connect(&view, &velmora::TerminalView::sizeChanged,
                     [&](int columns, int rows) { channel->resize(columns, rows); });
    view.setFocus();
    QElapsedTimer timer;
    QObject::connect(&view.output(), &velmora::TerminalOutputDrain::outputEnded, &app, [&] {
        std::printf("seconds %.2f\npeak_rss_kib %ld\ncells %dx%d\n",
                    static_cast<double>(timer.nsecsElapsed()) / 1e9, peakResidentKiB(),
                    view.terminalColumns(), view.terminalRows());
        QApplication::quit();
    });
    view.output().show(channel);
    // The shell becomes cat: the output ends when cat has written the last byte and the view has
    // read it.
    const std::string command =
        "exec " + (ownCommand ? std::string(argv[2]) : "cat " + shellQuoted(argv[1])) + "\r";
    timer.start();
    channel->write({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()});
    const int status = QApplication::exec();
    view.output().show(nullptr);
    channel->close();
    return status;
}
