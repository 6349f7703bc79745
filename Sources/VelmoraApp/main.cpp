#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QSessionManager>

#include "VelmoraApp/Kit/QtTranslations.hpp"
#include "VelmoraApp/Shell/SignalQuitWatcher.hpp"
#include "VelmoraApp/Shell/VelmoraAppDelegate.hpp"
#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/MallocArenas.hpp"

namespace {

// After the event loop, closing the tabs' channels may take this long before the process ends
// anyway: a dead peer must never keep quit waiting.
constexpr std::chrono::seconds shutdownBound{5};

}  // namespace

int main(int argc, char* argv[]) {
    using namespace velmora;
    // Takes the launch secrets out of the environment while this is the only thread, before
    // anything (a terminal, a preview opener, a link) can start a program that inherits them.
    LaunchConnection::takeSecretsFromEnvironment();
    MallocArenas::shareOne();
    // Dragging tabs between windows needs global window positions and the pointer outside our
    // windows, which Wayland does not give: prefer X11 (XWayland) unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    QtTranslations::install();

    int status = 0;
    {
        VelmoraAppDelegate delegate;
        // Signals and the session manager end the program without asking.
        const SignalQuitWatcher signalWatcher([&delegate] { delegate.requestQuit(false); });
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                         [&delegate](QSessionManager&) { delegate.requestQuit(false); });
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
    }
    if (!BackgroundReaper::shared().drain(shutdownBound))
        std::_Exit(status);  // skips joining the channels that did not close in time
    return status;
}
