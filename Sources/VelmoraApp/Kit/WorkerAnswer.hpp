#pragma once

// Blocking work on a serial executor whose answer comes back to the GUI thread, for an owner that
// may be gone by then. Answers of one executor arrive in the order their work ran: each is posted
// to the application object as its work ends, and Qt delivers one sender's posts in order.

#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "VelmoraCore/Support/SerialExecutor.hpp"

namespace velmora {

/// Runs `work` on `worker`; what it returns runs on the GUI thread if `owner` still exists.
template <typename Owner>
void runThenAnswer(SerialExecutor& worker, Owner* owner, std::function<std::function<void(Owner&)>()> work) {
    worker.run([self = QPointer<Owner>(owner), work = std::move(work)] {
        std::function<void(Owner&)> answer = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, answer = std::move(answer)] {
                if (self && answer)
                    answer(*self);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace velmora
