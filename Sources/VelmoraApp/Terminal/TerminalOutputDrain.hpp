#pragma once

// Takes what a channel sends into a terminal emulator: on the GUI thread, as fast as the emulator
// reads it, in slices that leave room for input and paints. The bounded queue in between holds
// the channel's reader back while the view is behind. GUI thread only; the reader's thread only
// posts a drain here.

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>

#include "VelmoraCore/SSH/TerminalChannel.hpp"
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {

class TerminalOutputDrain final : public QObject {
    Q_OBJECT

public:
    /// `fed` runs after output was read into `emulator`, before `outputRead`.
    TerminalOutputDrain(TerminalEmulator& emulator, std::function<void()> fed);
    ~TerminalOutputDrain() override;

    /// Shows what `channel` sends from now on; `outputEnded` follows its last bytes. Null detaches.
    void show(std::shared_ptr<TerminalChannel> channel);

signals:
    /// Output of the channel was read into the emulator (at most once per slice).
    void outputRead();
    /// The channel ended and all its output is read.
    void outputEnded();

private:
    void drain();
    void postDrain();

    TerminalEmulator& emulator_;
    std::function<void()> fed_;
    std::shared_ptr<TerminalChannel> channel_;
    std::atomic<bool> drainPosted_{false};
    bool outputEndReported_ = false;
};

}  // namespace velmora
