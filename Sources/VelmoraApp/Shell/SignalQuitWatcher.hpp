#pragma once

// Turns SIGTERM and SIGINT into a call on the GUI thread: the signal handler only writes a byte
// into a pipe, and a socket notifier on its other end runs the callback. One per process.
// Construct and destroy on the GUI thread.

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace velmora {

class SignalQuitWatcher final : public QObject {
    Q_OBJECT

public:
    explicit SignalQuitWatcher(std::function<void()> onSignal, QObject* parent = nullptr);
    /// Puts the previous handlers back.
    ~SignalQuitWatcher() override;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    int readFD_ = -1;
};

}  // namespace velmora
