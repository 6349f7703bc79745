// The remote folder reporting of a tab: the hook installer of each bound remote channel, stepped
// with the tab's typed lines on the GUI thread, and the one-time report of the panel's sync command.
// Both write through the channel's ordered writer, so they never interleave with typed input, and
// only while the shell waits at its main prompt with an empty line; keys typed meanwhile wait in
// the tab's gate until the shell is back at its prompt.

#include <algorithm>
#include <string_view>

#include <QTimer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/RemoteDirectoryReporter.hpp"
#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"

namespace velmora {

namespace {

constexpr std::string_view oneShotBusyNotice =
    "终端里正在运行程序或有未完成的输入，未同步终端目录；回到空的命令提示符后再试。";

}  // namespace

class Workspace::DirectoryReporterHost final : public RemoteDirectoryReporter::Host {
public:
    DirectoryReporterHost(Workspace& tab, std::weak_ptr<TerminalChannel> channel)
        : tab_(tab), channel_(std::move(channel)) {}

    RemoteDirectoryReporter::TabState tabState() override {
        RemoteDirectoryReporter::TabState state;
        state.channelIsCurrent = isCurrent();
        state.shell = tab_.shellSignals();
        state.heldInputSince = tab_.typedInput_.heldSince();
        state.columns = tab_.terminalView_->terminalColumns();
        return state;
    }
    void write(const std::string& payload) override {
        // Never into a channel bound after this one.
        if (isCurrent())
            tab_.writeProgramLine(payload);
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
    reporterHost_ = std::make_shared<DirectoryReporterHost>(*this, channel);
    reporter_ = std::make_shared<RemoteDirectoryReporter>(loginShell, toStdString(name), *reporterHost_,
                                                          reporterClock);
    stepTypedLines();
}

std::optional<std::chrono::milliseconds> Workspace::stepDirectoryReporter() {
    if (!reporter_)
        return std::nullopt;
    // Held for the step: a notice it shows may not end it, but a rebind replaces it.
    const auto reporter = reporter_;
    const auto host = reporterHost_;
    const auto next = reporter->step();
    if (reporter != reporter_)
        return RemoteDirectoryReporter::receiptPoll;
    if (next)
        return next;
    hookReports_ = reporter->isInstalled();
    reporter_.reset();
    reporterHost_.reset();
    return std::nullopt;
}

void Workspace::stopDirectoryReporter() {
    // Its channel goes: what waited for its line has no shell to go to.
    forgetTypedInput();
    programLineRuns_ = false;
    if (linesTimer_ != nullptr)
        linesTimer_->stop();
    reporter_.reset();
    reporterHost_.reset();
}

bool Workspace::writeOneShotDirectoryReport() {
    if (kind_ != Kind::remote || !channel_ || !writer_ || !shellPrompt_)
        return true;
    // While the hook is on its way its line reports anyway.
    if (reporter_)
        return true;
    const auto now = reporterClock();
    // Keys still waiting to go are a line begun; the last line let go of was taken once the shell
    // is back at its prompt after it.
    if (programLineRuns_ || typedInput_.heldSince() ||
        !shellPrompt_->atMainPrompt(shellSignals(), now, hookReports_)) {
        // Typed anywhere else, the line would go into a running program or the user's command.
        Diag::log(
            [&] { return "手动同步终端目录：shell 不在空的提示符，未写入 [" + toStdString(name) + "]"; });
        feedSystem(toQString(std::string(oneShotBusyNotice)));
        return false;
    }
    const int columns = std::max(terminalView_->terminalColumns(), RemoteDirectoryReporter::minimumColumns);
    const std::string payload = TerminalDirectoryReport::oneShotReportPayload(
        loginShell.value_or(""), columns, terminalView_->cursorPosition().column);
    Diag::log([&] { return "手动同步终端目录：写一次性 OSC 7 上报 [" + toStdString(name) + "]"; });
    writeProgramLine(payload);
    stepTypedLines();
    return true;
}

}  // namespace velmora
