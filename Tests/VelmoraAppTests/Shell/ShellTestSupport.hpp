#pragma once

// Helpers for the shell's widget tests: running the GUI event loop until something happened
// (bounded), a monospaced font, and pictures of what the user sees.

#include <chrono>
#include <cstdlib>
#include <functional>

#include <QEventLoop>
#include <QFont>
#include <QTimer>
#include <QWidget>

namespace velmora::testing {

/// Runs the GUI event loop until the condition holds or the time is up; the condition's value.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (condition() || std::chrono::steady_clock::now() >= deadline)
            loop.quit();
    });
    tick.start(10);
    if (!condition())
        loop.exec();
    return condition();
}

/// Lets a timer's time run out now, as if it had fired.
inline void fire(QTimer* timer) {
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

/// What the user sees, kept as NAME.png when VELMORA_TEST_SHOTS names a folder.
inline void shot(QWidget& window, const char* name) {
    if (const char* folder = std::getenv("VELMORA_TEST_SHOTS"))
        window.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}

inline QFont terminalFont() {
    QFont font("DejaVu Sans Mono", 11);
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace velmora::testing
