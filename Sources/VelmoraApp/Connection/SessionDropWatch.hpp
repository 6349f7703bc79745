#pragma once

// Watches a connection that no terminal channel watches (a tab kept for file transfer only): when
// the session closes, `onClosed` runs once on the GUI thread with why it was given up on, if the
// session knows. A terminal tab learns of a drop from its channel's end instead.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <QObject>

namespace velmora {

class SSHSession;

class SessionDropWatch final : public QObject {
    Q_OBJECT

public:
    using ClosedHandler = std::function<void(const std::optional<std::string>& reason)>;

    SessionDropWatch(const std::shared_ptr<SSHSession>& session, ClosedHandler onClosed,
                     QObject* parent = nullptr);
    ~SessionDropWatch() override;
    SessionDropWatch(const SessionDropWatch&) = delete;
    SessionDropWatch& operator=(const SessionDropWatch&) = delete;

    [[nodiscard]] const std::weak_ptr<SSHSession>& session() const { return session_; }

private:
    const std::weak_ptr<SSHSession> session_;
    ClosedHandler onClosed_;
    std::jthread watcher_;  // last: stops before the fields it uses go
};

}  // namespace velmora
