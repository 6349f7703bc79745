// What the user types and pastes on its way to the tab's channel: straight through, or held in the
// gate while the shell may not take it yet and let go of a line at a time once it may; the lines
// the program types itself, after which typed keys wait for the prompt; and the timer that steps
// all of it with the folder reporter.

#include <algorithm>

#include <QTimer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/Interface/RemoteDirectoryReporter.hpp"
#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"

namespace velmora {

namespace {

TerminalChannel::Bytes toBytes(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return TerminalChannel::Bytes(data, data + bytes.size());
}

}  // namespace

ShellPrompt::Signals Workspace::shellSignals() const {
    const TerminalEmulator& emulator = terminalView_->emulator();
    ShellPrompt::Signals shown;
    shown.outputs = outputReads_;
    if (lastOutputAt != Clock::time_point::min())
        shown.lastOutputAt = lastOutputAt;
    shown.reports = directoryReportCount;
    shown.promptSwitchOns = emulator.bracketedPasteSwitchOns();
    shown.bracketedPaste = emulator.bracketedPaste();
    shown.alternateScreen = emulator.isAlternateScreen();
    const TerminalPosition cursor = emulator.cursorPosition();
    shown.cursorColumn = cursor.column;
    shown.cursorRow = emulator.lineText(emulator.scrollbackCount() + static_cast<std::size_t>(cursor.row));
    return shown;
}

void Workspace::sendReply(const QByteArray& bytes) {
    if (writer_ && !writer_->write(toBytes(bytes)))
        Diag::log([&] {
            return "reply dropped [" + toStdString(name) + "] bytes=" + std::to_string(bytes.size());
        });
}

bool Workspace::waitsInGate(const QByteArray& bytes, bool paste) {
    if (typedInput_.passesNow())
        return false;
    const bool kept = paste ? typedInput_.keepPaste(toBytes(bytes), Clock::now())
                            : typedInput_.keep(toBytes(bytes), Clock::now());
    if (!kept) {
        Diag::log([&] {
            return "input dropped [" + toStdString(name) + "] bytes=" + std::to_string(bytes.size());
        });
        // Never dropped without a word: the user must know this paste did not reach the shell.
        feedSystem(QStringLiteral("连接就绪前输入过多（超过 16 MB），这部分输入没有发送给远端终端"));
    }
    return true;
}

void Workspace::sendTyped(const QByteArray& bytes) {
    if (waitsInGate(bytes, false))
        return;
    if (!writer_) {
        // No channel: the input is dropped, but Ctrl+R in a remote tab reconnects it.
        if (kind_ == Kind::remote && bytes == QByteArray(1, '\x12') && onReconnectRequested)
            onReconnectRequested(*this);
        return;
    }
    writeTyped(toBytes(bytes));
}

void Workspace::sendPaste(const QByteArray& text) {
    if (waitsInGate(text, true))
        return;
    const std::string typed = TerminalEmulator::pasteBytes(std::string_view(text.constData(), text.size()),
                                                           terminalView_->emulator().bracketedPaste());
    writeTyped(TerminalChannel::Bytes(typed.begin(), typed.end()));
}

void Workspace::writeTyped(TerminalChannel::Bytes bytes) {
    if (!writer_)
        return;
    lastUserInputAt = Clock::now();
    if (shellPrompt_)
        shellPrompt_->sent(ShellPrompt::Sender::user, shellSignals(), reporterClock());
    const std::size_t size = bytes.size();
    if (!writer_->write(std::move(bytes)))
        Diag::log([&] { return "input dropped [" + toStdString(name) + "] bytes=" + std::to_string(size); });
}

void Workspace::forgetTypedInput() {
    typedInput_.discard();
}

void Workspace::writeProgramLine(const std::string& line) {
    if (!writer_)
        return;
    (void)writer_->write(TerminalChannel::Bytes(line.begin(), line.end()));
    if (shellPrompt_)
        shellPrompt_->sent(ShellPrompt::Sender::program, shellSignals(), reporterClock());
    // Keys reaching the shell while the line runs would be echoed by the remote terminal, and the
    // echo would stay in front of the prompt.
    programLineRuns_ = true;
    typedInput_.hold();
}

void Workspace::stepTypedLines() {
    std::optional<std::chrono::milliseconds> next = stepDirectoryReporter();
    const auto now = reporterClock();
    if (programLineRuns_ && (!shellPrompt_ || shellPrompt_->backAtPrompt(shellSignals(), now)))
        programLineRuns_ = false;
    if ((reporter_ && reporter_->holdsInput()) || programLineRuns_) {
        typedInput_.hold();
    } else if (writer_ && shellPrompt_) {
        typedInput_.release();
        const bool taken = shellPrompt_->tookLine(shellSignals(), now);
        if (auto portion = typedInput_.nextPortion(taken, terminalView_->emulator().bracketedPaste()))
            writeTyped(std::move(portion->bytes));
    }
    if (programLineRuns_ || typedInput_.isReleasing())
        next = std::min(next.value_or(RemoteDirectoryReporter::receiptPoll),
                        RemoteDirectoryReporter::receiptPoll);
    if (linesTimer_ == nullptr) {
        linesTimer_ = new QTimer(this);
        linesTimer_->setSingleShot(true);
        connect(linesTimer_, &QTimer::timeout, this, [this] { stepTypedLines(); });
    }
    if (next)
        linesTimer_->start(static_cast<int>(next->count()));
    else
        linesTimer_->stop();
}

}  // namespace velmora
