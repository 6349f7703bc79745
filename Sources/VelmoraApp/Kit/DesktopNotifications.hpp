#pragma once

// Desktop notifications through org.freedesktop.Notifications on the session bus. The server's
// capabilities are asked once, before the first notification; when it reads bodies as markup the
// body is escaped, so a file name or an error text is shown as it is. When no server answers, the
// window asks for the user's attention instead. Never waits on the bus. GUI thread only.

#include <functional>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace velmora {

class DesktopNotifications final : public QObject {
    Q_OBJECT

public:
    /// Uses the session bus.
    explicit DesktopNotifications(QObject* parent = nullptr);
    /// Uses `bus` (a private bus in tests).
    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    /// The one instance on the session bus, shared by every panel.
    [[nodiscard]] static DesktopNotifications& shared();

    /// Asks the server for its capabilities unless that was done already.
    void prepare();
    /// Shows a notification; without a server, asks for attention through the active window.
    void post(const QString& title, const QString& body);

    /// Whether one of the program's windows has the keyboard: what "in the foreground" means for
    /// announcing finished transfers. Qt's application state alone stays active when the focused
    /// window (a closed dialog) is destroyed and, without a window manager, no other window of
    /// ours is activated: focus then leaves for another program without Qt noticing.
    [[nodiscard]] static bool isApplicationActive();

    /// What the server said it supports; none until it answered.
    [[nodiscard]] const std::optional<QStringList>& capabilities() const { return capabilities_; }

private:
    void send(const QString& title, const QString& body);
    static void requestAttention();

    QDBusConnection bus_;
    std::optional<QStringList> capabilities_;
    bool asked_ = false;
    std::vector<std::pair<QString, QString>> waiting_;
};

}  // namespace velmora
