#pragma once

// One tab: a terminal view fed by one terminal channel, the pane around it (header, notices,
// bell, find bar) and, for a remote tab, its connection (`WorkspaceConnection`) and remote card. Keys
// typed into a new remote tab wait until its shell is bound, the folder reporter's line has run and
// the shell is back at its prompt, and so do keys typed while any line of the program's own runs;
// then they go out as typed, a line at a time (`TypedInputGate`). Keys typed into a tab whose
// connection dropped are not kept. The program types its own lines only at the shell's main prompt
// (`ShellPrompt`). The bound channel has one ordered writer (typed bytes, answers, pastes and size
// changes never overtake each other); the view takes its output on the GUI thread and lets go of it
// on every rebind, so nothing of an old channel shows in a new one and an old channel's end is never
// reported. Lives on the GUI thread and never waits there for a channel.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include "VelmoraApp/Shell/WorkspaceConnection.hpp"
#include "VelmoraCore/Interface/Connection/WorkspaceConnectState.hpp"
#include "VelmoraCore/Interface/ShellPrompt.hpp"
#include "VelmoraCore/Interface/TypedInputGate.hpp"
#include "VelmoraCore/Interface/WorkspaceLayout.hpp"
#include "VelmoraCore/Interface/WorkspaceState.hpp"
#include "VelmoraCore/SSH/TerminalChannel.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

class QKeyEvent;
class QMenu;
class QTimer;

namespace velmora {

class BackgroundReaper;
class FilePanelController;
class LocalPTYChannel;
class PanelCardView;
class PortForwardRuleStore;
class RemoteDirectoryReporter;
class SSHSession;
class TerminalChannelWriter;
class TerminalDropContainer;
class TerminalFindBar;
class TerminalView;
class ThemeProviding;
class ThemedSplitView;

class Workspace final : public QObject {
    Q_OBJECT

public:
    using Kind = WorkspaceKind;
    using Phase = WorkspacePhase;
    using Clock = std::chrono::steady_clock;

    /// Clipboard text a program may set through the terminal; larger requests are ignored.
    static constexpr std::size_t clipboardWriteCap = 1u << 20;
    /// What the header shows, in the terminal's background colour, around the terminal view.
    static constexpr QSize initialTerminalFrame{900, 520};

    /// reaper: where channels are let go of without waiting (BackgroundReaper::shared() when null).
    Workspace(Kind kind, QString name, std::shared_ptr<PortForwardRuleStore> forwardStore, const QFont& font,
              ThemeProviding* themeProvider = nullptr, BackgroundReaper* reaper = nullptr);
    /// Tears down what `close` has not, keeping the transfer queue (quitting), off the GUI thread.
    ~Workspace() override;

    // Identity and views.
    [[nodiscard]] const Uuid& id() const { return id_; }
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] TerminalView* terminalView() const { return terminalView_; }
    [[nodiscard]] TerminalDropContainer* container() const { return container_; }
    [[nodiscard]] PanelCardView* card() const { return card_; }
    [[nodiscard]] ThemedSplitView* split() const { return split_; }
    /// The tab's root view; the owning window places it and owns it.
    [[nodiscard]] QWidget* pane() const { return pane_; }
    [[nodiscard]] PanelCardView* remoteCard() const { return remoteCard_; }
    [[nodiscard]] TerminalFindBar* findBar() const { return findBar_; }
    [[nodiscard]] QMenu* contextMenu() const { return contextMenu_; }
    [[nodiscard]] ThemeProviding* themeProvider() const { return themeProvider_; }

    // Connection state.
    [[nodiscard]] const std::shared_ptr<TerminalChannel>& channel() const { return channel_; }
    [[nodiscard]] Phase phase() const { return phase_; }
    /// Counts every bind; output and ends of an earlier bind are dropped.
    [[nodiscard]] std::uint64_t bindGeneration() const { return bindGeneration_; }

    /// The sessions, draft, endpoint key and forwarding (the session is set by `attach`).
    [[nodiscard]] WorkspaceConnection& connection() { return connection_; }
    [[nodiscard]] const WorkspaceConnection& connection() const { return connection_; }
    /// A key typed for this tab while the keyboard is elsewhere (its connection's form or host-key
    /// question): the terminal takes it as typed there, so it waits for the shell like any other.
    void typeKey(QKeyEvent& key);
    /// Typed keys wait for a shell that is not ready yet.
    [[nodiscard]] bool holdsTypedInput() const { return typedInput_.heldSince().has_value(); }
    /// Has a session or a channel: closing it interrupts something.
    [[nodiscard]] bool isBusy() const { return connection_.session() != nullptr || channel_ != nullptr; }

    QString name;
    std::function<void()> onChange;
    /// The remote panel took the keyboard focus.
    std::function<void(FilePanelController&)> onFilePanelFocus;
    /// The folder the local panel shows; the remote panel's choosers start there.
    std::function<std::optional<std::filesystem::path>()> localPanelFolder;
    std::function<void(Workspace&, const ChannelEndReason&)> onChannelEnded;
    /// Ctrl+R typed in a remote tab that has no channel (the shell would have it otherwise).
    std::function<void(Workspace&)> onReconnectRequested;
    /// Stands in for the remote panel until it exists: gets each accepted directory report.
    std::function<void(const std::string& path)> onTerminalDirectory;
    bool isUserInitiatedDisconnect = false;
    bool isRemotePanelVisible = false;
    std::optional<std::string> loginShell;
    /// The clock the program's own lines and the keys held around them wait by, and that stamps
    /// `lastOutputAt` (tests hold it still).
    std::function<Clock::time_point()> reporterClock = [] { return Clock::now(); };
    std::optional<std::string> lastReportedDirectory;
    int directoryReportCount = 0;
    Clock::time_point lastUserInputAt = Clock::time_point::min();
    Clock::time_point lastOutputAt = Clock::time_point::min();
    /// When the current channel was bound.
    Clock::time_point lastBoundAt = Clock::time_point::min();
    double lastRemoteWidth = WorkspaceLayout::initialRemoteWidth;
    double lastTerminalWidth = WorkspaceLayout::initialTerminalWidth;

    /// Shared with the tab's connect attempts on their workers.
    [[nodiscard]] const std::shared_ptr<WorkspaceConnectState>& connectState() const { return connectState_; }
    /// The tab is going away: every connect attempt on it is stale from now on. Idempotent.
    void markClosing();
    [[nodiscard]] bool isClosing() const { return connectState_->isClosed(); }

    /// Takes over a connect attempt's signed-in target and jump sessions (first hop first): a new
    /// forwarding manager, the remote panel attached under the endpoint key (the draft's endpoint,
    /// else the tab's name, when `endpoint` is empty) and the endpoint's saved rules restored (once
    /// the connect attempt under way has reported).
    void attach(std::shared_ptr<SSHSession> target, std::vector<std::shared_ptr<SSHSession>> jumps,
                const std::string& endpoint);
    /// Lets go of the whole connection, keeping the persisted transfer queue: the runtime stops
    /// and every session disconnects off the GUI thread.
    void dropConnection();
    /// Stops forwarding, the view's output and the channel (closing it off the GUI thread; its end is
    /// not reported), detaches the remote panel (keeping or discarding its persisted queue) and
    /// marks the tab disconnected. The sessions stay.
    void detachRuntime(bool discardQueue);
    /// Closes the tab for good: its views leave their window at once; then, off the GUI thread,
    /// forwarding stops, the remote panel's queue is written (or discarded), the target session and
    /// the jump sessions (last to first) disconnect and the channel closes, in that order. `done`
    /// runs on the GUI thread after all of it, if this object still exists.
    void close(bool preserveQueue, std::function<void()> done = {});

    /// Stores the phase and tells the owner; nothing when it is the current one.
    void setPhase(Phase phase);
    void setEndpoint(const QString& text, bool isLocal);
    /// A remote endpoint text for something under way (a countdown, an attempt): shown at once,
    /// ahead of any notice.
    void setProgress(const QString& text);
    /// A new attempt began: a failure notice of an earlier one no longer says how things stand.
    void endFailureNotice();
    /// Binds a channel: the view lets go of the previous one (its end is not reported) and its writer
    /// finishes in the background.
    void bind(std::shared_ptr<TerminalChannel> channel);
    /// Connect attempt `attempt` runs on the tab. Until it has reported its outcome, the end of a
    /// channel it bound and the restore of the endpoint's saved forwarding wait, so that the log
    /// tells the connection's success first (a shell that exits at once, a rule the server refuses).
    void beginConnectAttempt(std::uint64_t attempt);
    /// Attempt `attempt` reported: what waited for it runs now.
    void connectAttemptReported(std::uint64_t attempt);
    /// Starts the user's login shell in the folder (home when none); null when it cannot start.
    std::shared_ptr<LocalPTYChannel> startLocalShell(const std::optional<std::string>& workingDirectory);
    /// Shows a notice in the header for two seconds; nothing reaches the terminal.
    void feedSystem(const QString& text);
    void applyTerminalFont(const QFont& font);

    // Layout, theme and terminal menu.
    void setTerminalVisible(bool visible);
    void setRemotePanelVisible(bool visible);
    void applyRemoteWidth();
    void reflow();
    void rememberPanelSizes();
    void collapseScroller();
    void applyTheme();
    void clearScrollback();
    void findFromMenu();
    void showFind(const std::optional<QString>& prefill = std::nullopt);
    /// Puts a remote card around `content` as the split's second pane, hidden until shown.
    void prepareRemoteCard(QWidget* content);
    /// Makes the remote tab's file panel the first time it is needed and puts it into the remote
    /// card; it takes the terminal's folder reports and drops on the terminal pane from then on.
    FilePanelController& prepareRemotePanel();
    /// Writes a one-time report of the shell's folder (the panel's sync command); nothing without a
    /// remote channel. Refused, with a notice saying why, unless the shell waits at its main prompt
    /// with an empty line: false then, and nothing is written.
    bool writeOneShotDirectoryReport();
    /// The remote file panel, null until prepared.
    [[nodiscard]] FilePanelController* remotePanel() const { return remotePanel_.get(); }

signals:
    /// Once, when the tab starts to go away (closed, removed or quitting).
    void closing();
    /// A connection was attached, with a forwarding manager of its own.
    void forwardingAttached();

private:
    /// The remote side's teardown in its order, as one job off the GUI thread.
    void tearDown(bool discardQueue, std::function<void()> done);
    void installContextMenu();
    void connectTerminalView();
    void releaseChannel(bool closeChannel);
    void channelOutputEnded();
    /// Answers to the program's queries: at once, never held.
    void sendReply(const QByteArray& bytes);
    /// What the user typed or pasted: to the shell now, or to wait in the gate.
    void sendTyped(const QByteArray& bytes);
    void sendPaste(const QByteArray& text);
    /// While keys may not pass, `bytes` (a paste's text with `paste`) wait in the gate, or are
    /// refused past its cap with a notice: true either way.
    bool waitsInGate(const QByteArray& bytes, bool paste);
    /// Writes typed bytes to the channel, if there is one.
    void writeTyped(TerminalChannel::Bytes bytes);
    /// The keys that waited are for a shell that is gone or never came.
    void forgetTypedInput();
    [[nodiscard]] ShellPrompt::Signals shellSignals() const;
    /// A line of the program's own: keys typed from now on wait until the shell is back at its prompt.
    void writeProgramLine(const std::string& line);
    /// The folder reporter, the wait after a line of the program's own and the keys let go of a line
    /// at a time, each run when due; the timer is set for what is due next.
    void stepTypedLines();
    void resizeChannel(int columns, int rows);
    void terminalDirectoryReported(const QString& text);
    void clipboardCopy(const QByteArray& bytes);
    class DirectoryReporterHost;
    /// Starts installing the folder-reporting hook on a just bound remote channel.
    void installDirectoryReporter(const std::shared_ptr<TerminalChannel>& channel);
    /// Steps the reporter; when it wants to be stepped next.
    std::optional<std::chrono::milliseconds> stepDirectoryReporter();
    void stopDirectoryReporter();
    void moveDivider(double position);

    BackgroundReaper& reaper_;
    /// The sessions and forwarding; declared first, so they go last.
    WorkspaceConnection connection_;
    QPointer<ThemeProviding> themeProvider_;
    const std::shared_ptr<WorkspaceConnectState> connectState_ = std::make_shared<WorkspaceConnectState>();
    const Uuid id_;
    const Kind kind_;
    TerminalView* terminalView_;           // child of container_
    TerminalDropContainer* container_;     // child of card_
    PanelCardView* card_;                  // child of split_
    ThemedSplitView* split_;               // child of pane_
    QPointer<QWidget> pane_;               // owned by the window that places it, else by us
    PanelCardView* remoteCard_ = nullptr;  // child of split_
    QMenu* contextMenu_ = nullptr;         // child of pane_
    TerminalFindBar* findBar_ = nullptr;   // child of container_
    std::unique_ptr<FilePanelController> remotePanel_;
    /// Detaches of the remote panel whose queue write a close still waits for.
    std::vector<std::shared_future<void>> suspensions_;
    bool tornDown_ = false;
    // The hook installer of the bound remote channel; replaced by the next bind.
    std::shared_ptr<DirectoryReporterHost> reporterHost_;
    std::shared_ptr<RemoteDirectoryReporter> reporter_;
    /// The hook reports at every prompt of the bound channel's shell.
    bool hookReports_ = false;
    /// What the bound channel's shell was sent last, and what its terminal showed since.
    std::optional<ShellPrompt> shellPrompt_;
    /// A line of the program's own runs: typed keys wait for the prompt after it.
    bool programLineRuns_ = false;
    /// Chunks of output read from bound channels.
    std::uint64_t outputReads_ = 0;
    QTimer* linesTimer_ = nullptr;  // child of this
    std::shared_ptr<TerminalChannel> channel_;
    Phase phase_;
    std::uint64_t bindGeneration_ = 0;
    /// The connect attempt whose report the channel's end and the forwarding restore wait for.
    std::optional<std::uint64_t> awaitedAttempt_;
    bool channelEndKept_ = false;
    /// The endpoint whose saved rules start once the attempt has reported.
    std::optional<std::string> restoreAfterReport_;
    std::unique_ptr<TerminalChannelWriter> writer_;
    /// Keys typed while the first connection is made or a line of the program's own is pending or
    /// runs, and on their way out a line at a time.
    TypedInputGate typedInput_;
};

}  // namespace velmora
