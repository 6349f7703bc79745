// The remote folder reporting of a tab: the hook installer of each bound remote channel, stepped
// by a timer on the GUI thread, and the one-time report of the panel's sync command. Both write
// through the channel's ordered writer, so they never interleave with typed input; keys typed before
// the installer's first line follow it, keys typed while one of its lines runs wait for the shell's
// prompt, and neither types into a line the user has begun.

#include <algorithm>
#include <string_view>

#include <QTimer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/RemoteDirectoryReporter.hpp"
#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"
#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"

namespace velmora {

namespace {

constexpr std::string_view oneShotLineBusyNotice =
    "命令行上还有未执行的输入，未同步终端目录；按回车执行或清空这一行后再试。";

TerminalChannel::Bytes bytesOf(const std::string& text) {
    return TerminalChannel::Bytes(text.begin(), text.end());
}

std::optional<Workspace::Clock::time_point> unlessDistantPast(Workspace::Clock::time_point at) {
    if (at == Workspace::Clock::time_point::min())
        return std::nullopt;
    return at;
}

}  // namespace

class Workspace::DirectoryReporterHost final : public RemoteDirectoryReporter::Host {
public:
    DirectoryReporterHost(Workspace& tab, std::weak_ptr<TerminalChannel> channel)
        : tab_(tab), channel_(std::move(channel)) {}

    RemoteDirectoryReporter::TabState tabState() override {
        RemoteDirectoryReporter::TabState state;
        state.channelIsCurrent = isCurrent();
        state.lastOutputAt = unlessDistantPast(tab_.lastOutputAt);
        state.lastUserInputAt = unlessDistantPast(tab_.lastUserInputAt);
        state.heldInputSince = tab_.typedInput_.heldSince();
        state.userLineIsEmpty = tab_.typedInput_.lineIsEmpty();
        state.directoryReportCount = tab_.directoryReportCount;
        const TerminalEmulator& emulator = tab_.terminalView_->emulator();
        state.bracketedPaste = emulator.bracketedPaste();
        state.bracketedPasteSwitchOns = emulator.bracketedPasteSwitchOns();
        state.columns = tab_.terminalView_->terminalColumns();
        state.cursorColumn = tab_.terminalView_->cursorPosition().column;
        return state;
    }
    void write(const std::string& payload) override {
        // Never into a channel bound after this one.
        if (!isCurrent() || !tab_.writer_)
            return;
        // The keys that waited for this line follow it in the same write, so they reach the shell
        // with it, before it runs and turns the terminal's own echo back on; keys typed after it
        // wait for the prompt.
        TerminalChannel::Bytes bytes = bytesOf(payload);
        const TerminalChannel::Bytes held = tab_.takeTypedInput();
        bytes.insert(bytes.end(), held.begin(), held.end());
        (void)tab_.writer_->write(std::move(bytes));
    }
    void showNotice(const std::string& text) override { tab_.feedSystem(toQString(text)); }
    void diag(const std::string& line) override {
        Diag::log([&] { return line; });
    }

private:
    bool isCurrent() const {
        const auto channel = channel_.lock();
        return channel && channel == tab_.channel_;
    }

    Workspace& tab_;
    const std::weak_ptr<TerminalChannel> channel_;
};

void Workspace::installDirectoryReporter(const std::shared_ptr<TerminalChannel>& channel) {
    if (reporterTimer_ == nullptr) {
        reporterTimer_ = new QTimer(this);
        reporterTimer_->setSingleShot(true);
        connect(reporterTimer_, &QTimer::timeout, this, [this] { stepDirectoryReporter(); });
    }
    reporterTimer_->stop();
    reporterHost_ = std::make_shared<DirectoryReporterHost>(*this, channel);
    reporter_ = std::make_shared<RemoteDirectoryReporter>(loginShell, toStdString(name), *reporterHost_,
                                                          reporterClock);
    stepDirectoryReporter();
}

void Workspace::stepDirectoryReporter() {
    if (!reporter_)
        return;
    // Held for the step: a notice it shows may not end it, but a rebind replaces it.
    const auto reporter = reporter_;
    const auto host = reporterHost_;
    const auto next = reporter->step();
    if (reporter != reporter_)
        return;
    if (!next || !reporter->holdsInput())
        releaseTypedInput();
    else
        typedInput_.hold();  // its line just went with the keys that waited: the next ones wait again
    if (next) {
        reporterTimer_->start(static_cast<int>(next->count()));
        return;
    }
    reporter_.reset();
    reporterHost_.reset();
}

void Workspace::stopDirectoryReporter() {
    // Its channel goes: what waited for its line has no shell to go to.
    forgetTypedInput();
    if (reporterTimer_ != nullptr)
        reporterTimer_->stop();
    reporter_.reset();
    reporterHost_.reset();
}

void Workspace::writeOneShotDirectoryReport() {
    // While the hook's line is pending it reports anyway.
    if (kind_ != Kind::remote || !channel_ || !writer_ || typedInput_.isHolding())
        return;
    if (!typedInput_.lineIsEmpty()) {
        // Typed into a line the user has begun, it would run as part of the user's command.
        Diag::log(
            [&] { return "手动同步终端目录：命令行上有未执行的输入，未写入 [" + toStdString(name) + "]"; });
        feedSystem(toQString(std::string(oneShotLineBusyNotice)));
        return;
    }
    const int columns = std::max(terminalView_->terminalColumns(), RemoteDirectoryReporter::minimumColumns);
    const std::string payload = TerminalDirectoryReport::oneShotReportPayload(
        loginShell.value_or(""), columns, terminalView_->cursorPosition().column);
    Diag::log([&] { return "手动同步终端目录：写一次性 OSC 7 上报 [" + toStdString(name) + "]"; });
    (void)writer_->write(bytesOf(payload));
}

}  // namespace velmora
