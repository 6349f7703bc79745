/*
 * Waits on a background thread until a session reports closed, then queues a call that hands the
 * reason to the handler on the GUI thread. Other states are skipped, and destroying the watch
 * stops the wait.
 */
#include "VelmoraApp/Connection/SessionDropWatch.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

SessionDropWatch::SessionDropWatch(const std::shared_ptr<SSHSession>& session, ClosedHandler onClosed,
                                   QObject* parent)
    : QObject(parent), session_(session), onClosed_(std::move(onClosed)) {
    // The stream holds the session weakly: the watch never keeps a dropped connection alive.
    watcher_ = std::jthread([states = session->stateUpdates(), session = session_,
                             self = QPointer<SessionDropWatch>(this)](std::stop_token stop) mutable {
        while (const std::optional<SessionState> state = states.next(stop)) {
            if (*state != SessionState::closed)
                continue;
            const std::shared_ptr<SSHSession> closed = session.lock();
            std::optional<std::string> reason = closed ? closed->abandonReason() : std::nullopt;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, reason = std::move(reason)] {
                    // The handler is moved out before it runs, so it runs at most once and may
                    // destroy this watch.
                    if (self && self->onClosed_)
                        std::exchange(self->onClosed_, {})(reason);
                },
                Qt::QueuedConnection);
            return;
        }
    });
}

// Joins the watcher thread, so this blocks until the thread has left its loop.
SessionDropWatch::~SessionDropWatch() = default;

}  // namespace velmora
