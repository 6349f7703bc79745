/*
 * Hands tasks to Qt's event loop with context_ as receiver, which fixes the thread they run on.
 */
#include "VelmoraApp/Shell/MainThreadUpdateScheduler.hpp"

#include <chrono>

#include <QMetaObject>
#include <QTimer>

namespace velmora {

void MainThreadUpdateScheduler::after(double seconds, std::function<void()> task) {
    const auto delay = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    QTimer::singleShot(delay, &context_, std::move(task));
}

// Queued even when called on the GUI thread, so the task runs after the caller returns to the
// event loop.
void MainThreadUpdateScheduler::onMain(std::function<void()> task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

}  // namespace velmora
