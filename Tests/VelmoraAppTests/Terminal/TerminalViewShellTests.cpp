// A real login shell on a pseudo-terminal, shown in a TerminalView: `ls --color` and vim.
// With VELMORA_TERMINAL_SCREENSHOTS naming a folder, screenshots of both are written there
// (scripts/terminal-demo runs this under Xvfb to look at them).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Wires a view to a channel as a tab does: the view shows the channel's output; typed bytes,
// answers and size changes go back to the channel.
class ShellSession {
public:
    ShellSession(TerminalView& view, std::shared_ptr<LocalPTYChannel> channel)
        : view_(&view), channel_(std::move(channel)) {
        QObject::connect(&view, &TerminalView::bytesTyped, [this](const QByteArray& b) { write(b); });
        QObject::connect(&view, &TerminalView::hostReply, [this](const QByteArray& b) { write(b); });
        QObject::connect(&view, &TerminalView::sizeChanged, [this](int c, int r) { channel_->resize(c, r); });
        view.output().show(channel_);
    }

    ~ShellSession() {
        // close() may wait for the shell to end.
        std::jthread closer([channel = channel_] { channel->close(); });
        closer.join();
        if (view_)
            view_->output().show(nullptr);
    }

    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    void type(const QString& text) { view_->emulator().typeText(text.toStdString()); }

private:
    void write(const QByteArray& bytes) {
        try {
            channel_->write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size())});
        } catch (const LocalPTYError& error) {
            ADD_FAILURE() << error.what();
        }
    }

    QPointer<TerminalView> view_;
    std::shared_ptr<LocalPTYChannel> channel_;
};

using testing::waitUntil;

void saveScreenshot(TerminalView& view, const char* name) {
    const char* folder = std::getenv("VELMORA_TERMINAL_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0')
        return;
    const auto path = std::filesystem::path(folder) / name;
    // On a real X server (scripts/terminal-demo runs Xvfb) take what the server shows.
    QImage image;
    if (QGuiApplication::platformName() == "xcb") {
        EXPECT_TRUE(waitUntil(
            [&] { return view.windowHandle() != nullptr && view.windowHandle()->isExposed(); }, 30s));
        view.repaint();
        QCoreApplication::processEvents();
        image = view.screen()->grabWindow(view.winId()).toImage();
    } else {
        image = view.grab().toImage();
    }
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
}

bool screenContains(const TerminalView& view, const std::string& text) {
    return view.emulator().screenText().find(text) != std::string::npos;
}

TEST(TerminalViewShell, RunsLsWithColoursAndVim) {
    VELMORA_REQUIRE_FIXTURE(std::filesystem::exists("/usr/bin/vim"),
                            "vim is not installed (scripts/setup installs it)");
    test::TemporaryDirectory folder;
    std::filesystem::create_directory(folder.path() / "folder");
    std::ofstream(folder.path() / "notes.txt") << "第一行 first line\nsecond line\n";
    std::ofstream(folder.path() / "demo.c") << "#include <stdio.h>\n\nint main(void) {\n    /* 你好 */\n"
                                               "    printf(\"hello %d\\n\", 42);\n    return 0;\n}\n";

    QFont font("DejaVu Sans Mono", 11);
    TerminalView view(QRect(0, 0, 900, 520), font);
    view.show();
    auto channel = LocalPTYChannel::make(view.terminalColumns(), view.terminalRows(), folder.path().string());
    ASSERT_NE(channel, nullptr) << "the pseudo-terminal could not be created";
    ShellSession session(view, channel);

    // A known prompt, so the test can tell when the shell is ready again.
    session.type("export PS1='demo$ '; cd '" + QString::fromStdString(folder.path().string()) + "'; clear\r");
    ASSERT_TRUE(waitUntil([&] { return view.emulator().screenText().starts_with("demo$"); }))
        << view.emulator().screenText();

    session.type("ls --color -F\r");
    ASSERT_TRUE(waitUntil([&] {
        return screenContains(view, "notes.txt") && screenContains(view, "folder/");
    })) << view.emulator().screenText();
    // The folder's name is coloured; the plain file's is not.
    TerminalLine cells;
    const std::size_t line = view.emulator().scrollbackCount() + 1;
    view.emulator().copyLine(line, cells);
    const std::string text = view.emulator().lineText(line);
    const auto folderColumn = static_cast<int>(text.find("folder"));
    ASSERT_GE(folderColumn, 0) << text;
    EXPECT_NE(cells[static_cast<std::size_t>(folderColumn)].foreground.kind,
              TerminalCellColor::Kind::defaultColor);
    EXPECT_EQ(cells[static_cast<std::size_t>(text.find("notes.txt"))].foreground.kind,
              TerminalCellColor::Kind::defaultColor);
    saveScreenshot(view, "terminal-ls.png");

    session.type("vim -N -u NONE -c 'syntax on' -c 'set number' demo.c\r");
    ASSERT_TRUE(waitUntil([&] {
        // vim draws the text, then its file message on the last row.
        return view.emulator().isAlternateScreen() && screenContains(view, "printf") &&
               screenContains(view, "\"demo.c\"");
    })) << view.emulator().screenText();
    EXPECT_TRUE(screenContains(view, "你好"));
    saveScreenshot(view, "terminal-vim.png");

    session.type("\x1b:q!\r");
    ASSERT_TRUE(waitUntil([&] { return !view.emulator().isAlternateScreen(); }))
        << view.emulator().screenText();
    EXPECT_TRUE(screenContains(view, "notes.txt"));  // the shell's screen is back as it was
}

TEST(TerminalViewShell, MenuChordsNeverReachTheShell) {
    // With their commands disabled, Ctrl+Shift+D sent ^D and logged the shell out, and
    // Ctrl+Shift+M sent Enter and ran a half-typed command.
    TerminalView view(QRect(0, 0, 640, 320), QFont("DejaVu Sans Mono", 11));
    view.show();
    auto channel = LocalPTYChannel::make(view.terminalColumns(), view.terminalRows());
    ASSERT_NE(channel, nullptr) << "the pseudo-terminal could not be created";
    ShellSession session(view, channel);
    bool ended = false;
    QObject::connect(&view.output(), &TerminalOutputDrain::outputEnded, [&] { ended = true; });
    session.type("export PS1='demo$ '; clear\r");
    ASSERT_TRUE(waitUntil([&] { return view.emulator().screenText().starts_with("demo$"); }))
        << view.emulator().screenText();

    auto press = [&view](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(&view, &event);
    };
    session.type("echo ha");
    press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, "\r");
    press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04");
    session.type("lf-done\r");
    ASSERT_TRUE(waitUntil([&] { return screenContains(view, "\nhalf-done"); }))
        << view.emulator().screenText();
    EXPECT_FALSE(ended);
    EXPECT_FALSE(screenContains(view, "\nha\n"));

    // The plain Ctrl chord still ends the shell.
    press(Qt::Key_D, Qt::ControlModifier, "\x04");
    EXPECT_TRUE(waitUntil([&] { return ended; }));
}

}  // namespace
}  // namespace velmora
