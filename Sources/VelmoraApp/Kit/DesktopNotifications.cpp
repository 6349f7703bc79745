/*
 * Sends notifications as asynchronous D-Bus calls, holding them back until the server's
 * capabilities are known. The first post or prepare asks for these; posts made meanwhile queue in
 * waiting_ and go out in order once the reply, or an error, has set capabilities_. From then on
 * post calls send directly. A missing connection or a failed Notify call ends in requestAttention.
 */
#include "VelmoraApp/Kit/DesktopNotifications.hpp"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>
#include <QWidget>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferNotifier.hpp"

namespace velmora {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// The session bus only when the desktop session names one: libdbus would otherwise try to start
// a bus of its own, which outlives the program.
QDBusConnection sessionBusIfAny() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // With no address set and XDG_RUNTIME_DIR at /run/user/1000, the bus counts as present only if
    // /run/user/1000/bus exists. Otherwise the connection returned carries a name that was never
    // connected, so isConnected() is false.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"))))
        return QDBusConnection(QStringLiteral("velmora-no-session-bus"));
    return QDBusConnection::sessionBus();
}

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, service, method);
}

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent)
    : DesktopNotifications(sessionBusIfAny(), parent) {}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

DesktopNotifications& DesktopNotifications::shared() {
    // The application object owns the instance, so call this only after QApplication exists and do
    // not use the reference once it is gone.
    static auto* instance = new DesktopNotifications(qApp);
    return *instance;
}

bool DesktopNotifications::isApplicationActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive &&
           QGuiApplication::focusWindow() != nullptr;
}

void DesktopNotifications::prepare() {
    if (asked_)
        return;
    // Set before the reply arrives, so that posts made in the meantime do not ask again.
    asked_ = true;
    if (!bus_.isConnected()) {
        // An empty list, unlike none, means the question is settled: post then goes on to send
        // instead of queueing for a reply that will not come.
        capabilities_ = QStringList();
        return;
    }
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<QStringList> reply = *done;
        // No answer: the posts below find no server either and fall back to attention.
        capabilities_ = reply.isError() ? QStringList() : reply.value();
        // send reads capabilities_, so the queue is emptied only after that is set.
        for (auto& [title, body] : std::exchange(waiting_, {}))
            send(title, body);
        done->deleteLater();
    });
}

void DesktopNotifications::post(const QString& title, const QString& body) {
    prepare();
    if (!capabilities_) {
        waiting_.emplace_back(title, body);
        return;
    }
    send(title, body);
}

void DesktopNotifications::send(const QString& title, const QString& body) {
    if (!bus_.isConnected()) {
        requestAttention();
        return;
    }
    // Only a server that reads markup gets an escaped body; another would show the escapes as
    // text.
    const bool markup = capabilities_ && capabilities_->contains(QStringLiteral("body-markup"));
    QDBusMessage notify = call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer"));
    // The order and types must match the Notify signature. The unsigned 0 replaces no earlier
    // notification, and -1 leaves the display time to the server.
    notify << QApplication::applicationName() << 0u << QString() << title
           << (markup ? toQString(TransferNotifier::escapeMarkup(toStdString(body))) : body) << QStringList()
           << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* done) {
        if (done->isError())
            requestAttention();
        done->deleteLater();
    });
}

void DesktopNotifications::requestAttention() {
    // Alerts the first visible window found and stops; with none visible nothing happens.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) {
            QApplication::alert(window);
            return;
        }
    }
}

}  // namespace velmora
