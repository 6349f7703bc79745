#pragma once

// Blocking work on a worker thread whose answer comes back to the GUI thread, for an owner that
// may be gone by then.

#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

/// Runs `work` on `worker`; what it returns runs on the GUI thread if `owner` still exists.
template <typename Owner>
void runThenAnswer(BackgroundReaper& worker, Owner* owner,
                   std::function<std::function<void(Owner&)>()> work) {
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
