#pragma once

// The updater's clock on the GUI thread's event loop: delayed and queued tasks run there, and none
// runs after the scheduler is gone. Made on the GUI thread; `onMain` may be called from any thread.

#include <functional>

#include <QObject>

#include "VelmoraCore/Interface/SoftwareUpdater.hpp"

namespace velmora {

class MainThreadUpdateScheduler final : public UpdateScheduler {
public:
    void after(double seconds, std::function<void()> task) override;
    void onMain(std::function<void()> task) override;

private:
    /// Owns the pending timers and queued calls.
    QObject context_;
};

}  // namespace velmora
