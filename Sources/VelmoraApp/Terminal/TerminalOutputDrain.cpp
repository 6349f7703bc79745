#include "VelmoraApp/Terminal/TerminalOutputDrain.hpp"

#include <utility>

#include <QElapsedTimer>

namespace velmora {

namespace {

// Output read per slice, and how long the GUI thread reads before it lets input and paints in.
constexpr std::size_t drainSliceBytes = 64 * 1024;
constexpr qint64 drainBudgetMs = 8;

}  // namespace

TerminalOutputDrain::TerminalOutputDrain(TerminalEmulator& emulator, std::function<void()> fed)
    : emulator_(emulator), fed_(std::move(fed)) {}

TerminalOutputDrain::~TerminalOutputDrain() {
    // Waits for a ready call in progress; drains already posted die with the drain.
    if (channel_)
        channel_->output().setReadyHandler({});
}

void TerminalOutputDrain::show(std::shared_ptr<TerminalChannel> channel) {
    if (channel_)
        channel_->output().setReadyHandler({});
    channel_ = std::move(channel);
    outputEndReported_ = false;
    if (!channel_)
        return;
    // The handler runs on the reader's thread: it only posts a drain. It is cleared before the
    // drain dies, and clearing waits for a call in progress.
    channel_->output().setReadyHandler([this] { postDrain(); });
}

// Posts one drain until it runs; any thread.
void TerminalOutputDrain::postDrain() {
    if (!drainPosted_.exchange(true))
        QMetaObject::invokeMethod(this, &TerminalOutputDrain::drain, Qt::QueuedConnection);
}

void TerminalOutputDrain::drain() {
    drainPosted_.store(false);
    if (!channel_)
        return;
    TerminalOutput& output = channel_->output();
    QElapsedTimer spent;
    spent.start();
    bool fed = false;
    while (true) {
        const TerminalOutput::Bytes bytes = output.take(drainSliceBytes);
        if (bytes.empty())
            break;
        emulator_.feed(bytes);
        fed = true;
        if (spent.elapsed() >= drainBudgetMs) {
            postDrain();
            break;
        }
    }
    if (fed) {
        fed_();
        emit outputRead();
    }
    if (!outputEndReported_ && output.ended()) {
        outputEndReported_ = true;
        emit outputEnded();
    }
}

}  // namespace velmora
