// Construction, binding a channel, the local shell, notices, the font and what the terminal view
// reports.

#include "VelmoraApp/Shell/Workspace.hpp"

#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/LinkOpener.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SSH/LocalPTYChannel.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/SSH/TerminalChannelWriter.hpp"
#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

// Members are built in the order the header declares them, whatever the order here: reaper_ exists
// before connection_ takes it, and container_ before card_ wraps it. Moving a declaration can
// therefore hand an unset member to the next one.
Workspace::Workspace(Kind kind, QString name, std::shared_ptr<PortForwardRuleStore> forwardStore,
                     const QFont& font, ThemeProviding* themeProvider, BackgroundReaper* reaper)
    : name(std::move(name)),
      reaper_(reaper != nullptr ? *reaper : BackgroundReaper::shared()),
      connection_(std::move(forwardStore), reaper_),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()),
      id_(Uuid::random()),
      kind_(kind),
      terminalView_(new TerminalView(QRect(QPoint(0, 0), initialTerminalFrame), font)),
      container_(new TerminalDropContainer(nullptr, themeProvider_)),
      card_(new PanelCardView(container_, nullptr, themeProvider_)),
      split_(new ThemedSplitView(Qt::Horizontal, nullptr, themeProvider_)),
      pane_(new QWidget),
      phase_(kind == Kind::local ? Phase::connected : Phase::connecting) {
    // What is typed while the first connection is made goes to its shell.
    if (kind_ == Kind::remote)
        typedInput_.hold();
    // Both callbacks capture this bare, which holds because connection_ is a member of the same
    // object.
    connection_.onNotice = [this](const QString& text) { feedSystem(text); };
    // A rule's "未恢复" notice goes once the rule runs, unless another notice took its place.
    connection_.onRestoreNoticeChanged = [this](const QString& shown, const std::optional<QString>& next) {
        // feedSystem shows the normalised form of a text, so the comparison needs that form too;
        // the raw text could differ and leave an outdated notice standing.
        if (!container_->subtitle().isShowingNotice(WorkspaceNotices::normalised(toStdString(shown))))
            return;
        if (next)
            feedSystem(*next);
        else
            container_->clearSystemNotice();
    };
    connectTerminalView();
    // The view was built before sizeChanged was connected, so its starting columns and rows are
    // copied by hand; later changes arrive through the signal.
    connectState_->setTerminalSize(terminalView_->terminalColumns(), terminalView_->terminalRows());
    container_->mount(terminalView_);
    // Straight to the container: no diagnostic line for the first text.
    container_->setEndpoint(
        toQString(kind == Kind::local ? WorkspaceNotices::localStarting : WorkspaceNotices::remoteConnecting),
        kind == Kind::local);
    installContextMenu();

    split_->setGap(1);
    // However narrow the window, the panels give way before the terminal does.
    card_->setMinimumWidth(static_cast<int>(WorkspaceLayout::terminalWidthMinimum));
    split_->addWidget(card_);
    auto* fill = new QVBoxLayout(pane_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(split_);
    pane_->resize(initialTerminalFrame);

    connect(themeProvider_, &ThemeProviding::themeDidChange, this, [this] { applyTheme(); });
    // themeDidChange tells only of later changes, so the current theme is applied once here.
    applyTheme();
}

// The closing signal goes out while the members are still whole, and a tab already torn down is
// not torn down twice.
Workspace::~Workspace() {
    markClosing();
    if (!tornDown_)
        tearDown(false, {});
    // pane_ turns null when its window has already deleted it, and a pane that still has a parent
    // is left to that parent. Deleting in either case would free the widget twice.
    if (pane_ && pane_->parent() == nullptr)
        delete pane_.data();
}

void Workspace::markClosing() {
    if (connectState_->isClosed())
        return;
    // The state is closed before the signal goes out, so a slot that asks isClosing() gets true
    // and a nested call returns at the check above.
    connectState_->close();
    emit closing();
}

// The session is copied first because forgetSession comes before the disconnect. The job's own
// copy keeps it alive until the disconnect has run, and the runtime is detached before that job is
// queued.
void Workspace::dropConnection() {
    const std::shared_ptr<SSHSession> old = connection_.session();
    detachRuntime(false);
    connection_.forgetSession();
    if (old)
        reaper_.run([old] { old->disconnect(); });
}

void Workspace::connectTerminalView() {
    // The size goes to two places: connectState_ remembers it even with no channel bound, while
    // resizeChannel reaches only a channel that has a writer.
    connect(terminalView_, &TerminalView::sizeChanged, this, [this](int c, int r) {
        connectState_->setTerminalSize(c, r);
        resizeChannel(c, r);
    });
    connect(terminalView_, &TerminalView::bytesTyped, this, [this](const QByteArray& b) { sendTyped(b); });
    connect(terminalView_, &TerminalView::textPasted, this, [this](const QByteArray& t) { sendPaste(t); });
    connect(terminalView_, &TerminalView::hostReply, this, [this](const QByteArray& b) { sendReply(b); });
    connect(terminalView_, &TerminalView::currentDirectoryReported, this,
            [this](const QString& text) { terminalDirectoryReported(text); });
    connect(terminalView_, &TerminalView::linkRequested, this,
            [](const QString& link, const QString&) { LinkOpener::open(link); });
    connect(terminalView_, &TerminalView::bell, this, [this] {
        container_->flashBell();
        QApplication::beep();
    });
    connect(terminalView_, &TerminalView::clipboardCopy, this,
            [this](const QByteArray& b) { clipboardCopy(b); });
    // The time comes from reporterClock because shellPrompt_ is given times of that same clock;
    // mixing in another would spoil its waits when the clock is replaced. The count runs on across
    // binds.
    connect(&terminalView_->output(), &TerminalOutputDrain::outputRead, this, [this] {
        lastOutputAt = reporterClock();
        ++outputReads_;
    });
    connect(&terminalView_->output(), &TerminalOutputDrain::outputEnded, this,
            [this] { channelOutputEnded(); });
}

// The first two steps come before the equality check, so they also run when the phase stays the
// same. That matters because channelOutputEnded and startLocalShell store phase_ themselves. Typed
// keys are kept while a channel is still bound, even for a failed phase.
void Workspace::setPhase(Phase phase) {
    // Keys typed for a connection that failed have no shell to go to.
    if ((phase == Phase::failed || phase == Phase::disconnected) && !channel_)
        forgetTypedInput();
    // A failure shown earlier does not describe a working connection.
    if (phase == Phase::connected)
        container_->endFailureNotice();
    if (phase == phase_)
        return;
    Diag::log([&] {
        return "setPhase " + std::string(toString(phase_)) + " → " + std::string(toString(phase)) + " [" +
               toStdString(name) + "]";
    });
    // Stored before onChange runs, so the owner reads the new phase.
    phase_ = phase;
    // A panel without its session says whether one is on its way.
    if (remotePanel_)
        remotePanel_->showConnecting(phase_ == Phase::connecting);
    if (onChange)
        onChange();
}

void Workspace::setEndpoint(const QString& text, bool isLocal) {
    Diag::log([&] { return "setEndpoint [" + toStdString(name) + "] " + toStdString(text); });
    container_->setEndpoint(text, isLocal);
}

void Workspace::setProgress(const QString& text) {
    Diag::log([&] { return "setEndpoint [" + toStdString(name) + "] " + toStdString(text); });
    container_->setProgress(text);
}

void Workspace::endFailureNotice() {
    container_->endFailureNotice();
}

// Gives up the view's source and the writer but leaves channel_ alone: bind overwrites it and
// channelOutputEnded resets it afterwards.
void Workspace::releaseChannel(bool closeChannel) {
    // The view stops taking output at once; the writer finishes (and the channel closes) in the
    // background.
    terminalView_->output().show(nullptr);
    TerminalChannelWriter::retire(std::move(writer_), closeChannel, reaper_);
}

// A null channel is allowed and leaves the tab unbound, with the times reset and the generation
// still counted up. An end kept from the earlier channel is cleared too, so it cannot be reported
// against the new one.
void Workspace::bind(std::shared_ptr<TerminalChannel> channel) {
    releaseChannel(false);
    channel_ = std::move(channel);
    isUserInitiatedDisconnect = false;
    lastOutputAt = Clock::time_point::min();
    lastBoundAt = Clock::now();
    channelEndKept_ = false;
    ++bindGeneration_;
    if (!channel_)
        return;
    writer_ = std::make_unique<TerminalChannelWriter>(channel_);
    terminalView_->output().show(channel_);
    // A program line still marked as running was sent to the earlier channel; left set, it would
    // hold back keys meant for this shell.
    programLineRuns_ = false;
    hookReports_ = false;
    // Built after lastOutputAt was reset, so the earlier channel's output time is not passed on.
    // The output and report counts are running totals, handed over at their current values.
    shellPrompt_.emplace(shellSignals(), reporterClock());
    if (kind_ == Kind::remote) {
        // The reporter's first line goes before anything the user types.
        typedInput_.hold();
        installDirectoryReporter(channel_);
    } else {
        typedInput_.release();
        // Lets kept keys go only when writer_ and shellPrompt_ are both set, so it has to follow
        // them.
        stepTypedLines();
    }
}

// A newer attempt replaces the awaited one: after begin(1) and begin(2), a late report of 1 is
// ignored and only the report of 2 runs what waits.
void Workspace::beginConnectAttempt(std::uint64_t attempt) {
    awaitedAttempt_ = attempt;
    restoreAfterReport_.reset();
}

void Workspace::connectAttemptReported(std::uint64_t attempt) {
    if (awaitedAttempt_ != attempt)
        return;
    // Cleared before the kept end is replayed below; otherwise channelOutputEnded would see an
    // awaited attempt and put the end aside again.
    awaitedAttempt_.reset();
    if (const auto endpoint = std::exchange(restoreAfterReport_, std::nullopt))
        connection_.restoreForwarding(connection_.forwardManager(), *endpoint);
    if (std::exchange(channelEndKept_, false))
        channelOutputEnded();
}

void Workspace::channelOutputEnded() {
    if (!channel_)
        return;
    if (awaitedAttempt_) {
        channelEndKept_ = true;
        return;
    }
    // Read while channel_ is still bound, since the release and reset below leave nothing to ask.
    const ChannelEndReason reason = endReasonOrMissing(channel_->endReason());
    forgetTypedInput();
    Diag::log([&] { return "channelOutputEnded [" + toStdString(name) + "] reason=" + toString(reason); });
    // Closing an ended channel releases what it still holds (a local shell is reaped).
    releaseChannel(true);
    channel_.reset();
    // Stored directly, so onChange runs even if the tab already counted as disconnected.
    // onChannelEnded comes last, with channel_ already null, so a channel bound by its handler is
    // not undone here.
    phase_ = Phase::disconnected;
    if (onChange)
        onChange();
    if (onChannelEnded)
        onChannelEnded(*this, reason);
}

// The shell starts at the view's present grid size. Success and failure both end in onChange, and
// the returned channel is shared with the tab, which has already bound it.
std::shared_ptr<LocalPTYChannel> Workspace::startLocalShell(
    const std::optional<std::string>& workingDirectory) {
    auto channel = LocalPTYChannel::make(terminalView_->terminalColumns(), terminalView_->terminalRows(),
                                         workingDirectory);
    if (channel) {
        bind(channel);
        phase_ = Phase::connected;
        setEndpoint(toQString(WorkspaceNotices::localEndpointPrefix) + toQString(channel->shellName()), true);
    } else {
        setEndpoint(toQString(WorkspaceNotices::localStartFailedEndpoint), true);
        feedSystem(toQString(WorkspaceNotices::localStartFailed));
        phase_ = Phase::disconnected;
    }
    if (onChange)
        onChange();
    return channel;
}

void Workspace::feedSystem(const QString& text) {
    const std::string normalised = WorkspaceNotices::normalised(toStdString(text));
    container_->showSystemNotice(toQString(normalised), WorkspaceNotices::isError(normalised));
}

// The grid is read after the font is set, because a new font can change how many columns and rows
// fit.
void Workspace::applyTerminalFont(const QFont& font) {
    terminalView_->setFont(font);
    if (channel_)
        resizeChannel(terminalView_->terminalColumns(), terminalView_->terminalRows());
}

// sendEvent delivers at once and does not take ownership, so the caller's event may live on its
// stack.
void Workspace::typeKey(QKeyEvent& key) {
    QCoreApplication::sendEvent(terminalView_, &key);
}

void Workspace::resizeChannel(int columns, int rows) {
    if (writer_)
        writer_->resize(columns, rows);
}

// Each accepted report counts, local tabs included, because shellSignals passes the count to
// shellPrompt_; empty or unparsable ones do not. Repeats are hidden only from the log: /srv, /srv,
// /tmp in a fresh remote tab with a handler gives three counts, three callbacks and two log lines.
void Workspace::terminalDirectoryReported(const QString& text) {
    if (text.isEmpty())
        return;
    const std::string raw = toStdString(text);
    const auto path = TerminalDirectoryReport::remotePath(raw);
    if (!path) {
        Diag::log([&] { return "终端目录上报被丢弃：" + raw; });
        return;
    }
    ++directoryReportCount;
    if (kind_ != Kind::remote || !onTerminalDirectory)
        return;
    if (lastReportedDirectory != path->raw()) {
        lastReportedDirectory = path->raw();
        Diag::log([&] { return "终端目录 → " + path->raw() + " [" + toStdString(name) + "]"; });
    }
    onTerminalDirectory(path->raw());
}

// The cap is 1,048,576 bytes: exactly that many are accepted, and one more drops the whole
// request, leaving the clipboard as it was.
void Workspace::clipboardCopy(const QByteArray& bytes) {
    // A program may set the clipboard (OSC 52) but never read it; a huge request is ignored.
    if (static_cast<std::size_t>(bytes.size()) > clipboardWriteCap)
        return;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(bytes));
}

}  // namespace velmora
