/*
 * Asks the desktop's file manager over D-Bus to show the given items, without waiting for the
 * reply. If there is no bus or the call fails, it opens a single folder through the desktop's
 * default handler.
 */
#include "VelmoraApp/Kit/FileManagerReveal.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace fs = std::filesystem;

void revealInFileManager(const std::vector<fs::path>& items) {
    if (items.empty())
        return;
    QStringList uris;
    for (const fs::path& item : items)
        uris.append(QUrl::fromLocalFile(pathToQString(item)).toString());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Without a file manager on the session bus, open the folder that holds the first item.
    const fs::path& first = items.front();
    // For /home/a/x.txt this is /home/a; the root / has no relative part and is opened itself.
    const QUrl folder =
        QUrl::fromLocalFile(pathToQString(first.has_relative_path() ? first.parent_path() : first));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The reply arrives after this function has returned, so the application owns the watcher and
    // the lambda holds its own copy of the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [folder](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             QDesktopServices::openUrl(folder);
                         done->deleteLater();
                     });
}

}  // namespace velmora
