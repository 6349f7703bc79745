#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QIcon>
#include <QSessionManager>

#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Kit/QtTranslations.hpp"
#include "VelmoraApp/Shell/SignalQuitWatcher.hpp"
#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/MallocArenas.hpp"

namespace {

// After the event loop, closing the tabs' channels may take this long before the process ends
// anyway: a dead peer must never keep quit waiting.
constexpr std::chrono::seconds shutdownBound{5};

// Qt's file choosers format dates with the system locale, which Qt reads from the environment
// once, while the application starts. For that moment only the time category says Chinese; then
// the environment is as it was and the C library takes the user's locale again, so the shells the
// program starts and whatever it writes keep their own formats.
class ChineseDatesWhileQtStarts final {
public:
    ChineseDatesWhileQtStarts() {
        for (Saved& saved : saved_) {
            if (const char* value = std::getenv(saved.name))
                saved.value = value;
        }
        ::unsetenv("LC_ALL");
        ::setenv("LC_TIME", "zh_CN.UTF-8", 1);
    }
    ~ChineseDatesWhileQtStarts() {
        for (const Saved& saved : saved_) {
            if (saved.value)
                ::setenv(saved.name, saved.value->c_str(), 1);
            else
                ::unsetenv(saved.name);
        }
        std::setlocale(LC_ALL, "");
    }
    ChineseDatesWhileQtStarts(const ChineseDatesWhileQtStarts&) = delete;
    ChineseDatesWhileQtStarts& operator=(const ChineseDatesWhileQtStarts&) = delete;

private:
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    Saved saved_[2] = {{"LC_ALL", {}}, {"LC_TIME", {}}};
};

}  // namespace

int main(int argc, char* argv[]) {
    using namespace velmora;
    // Takes the launch secrets out of the environment while this is the only thread, before
    // anything (a terminal, a preview opener, a link) can start a program that inherits them.
    LaunchConnection::takeSecretsFromEnvironment();
    MallocArenas::shareOne();
    // Before anything that starts threads, so that the library's clean-up at exit comes after them.
    (void)Libssh2Runtime::initialize();
    // Before anything is written there: known hosts, sessions and logs are the user's alone.
    const auto tightened = ProgramFolders::makePrivate();
    // Dragging tabs between windows needs global window positions and the pointer outside our
    // windows, which Wayland does not give: prefer X11 (XWayland) unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    std::optional<ChineseDatesWhileQtStarts> chineseDates(std::in_place);
    QApplication app(argc, argv);
    chineseDates.reset();
    // Set once, before anything reads a setting: no setting may land under Qt's stand-in names.
    QApplication::setOrganizationName(QStringLiteral("com.velmora"));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    // The installed desktop entry and icon share this name; the built-in icon serves a program
    // that runs from its build tree.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.velmora.Velmora"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.velmora.Velmora"),
                                                    QIcon(QStringLiteral(":/com.velmora.Velmora.svg"))));
    QtTranslations::install();
    QtTranslations::useChineseLocale();

    int status = 0;
    {
        VelmoraAppDelegate::Environment environment;
        environment.tightened = tightened;
        VelmoraAppDelegate delegate(std::move(environment));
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
