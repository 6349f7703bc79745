#pragma once

// What a tab shows when its channel ended, and reconnecting a remote tab: the automatic attempts
// with their countdown, the reconnect command that supersedes them, and the disconnect command
// that stops them. Tabs are found by id wherever they live, so a tab dragged into another window
// keeps its countdown. GUI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "VelmoraCore/SSH/ReconnectPolicy.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class ChannelEndReason;
class ConnectionFlow;
class OperationLog;
class SSHSession;
class SessionDropWatch;
class WindowRegistry;
class Workspace;
struct ConnectOutcome;

class ReconnectController final : public QObject {
    Q_OBJECT

public:
    ReconnectController(WindowRegistry& windows, ConnectionFlow& connections,
                        std::shared_ptr<OperationLog> operationLog, ReconnectPolicy policy);
    ~ReconnectController() override;

    /// What a tab shows when its channel ended; a remote tab whose channel failed reconnects by
    /// itself.
    void channelEnded(Workspace& workspace, const ChannelEndReason& reason);
    /// Counts down to automatic attempt `attempt` (from 1) of a remote tab, or gives up after the
    /// policy's last one.
    void scheduleAutoReconnect(Workspace& workspace, std::int64_t attempt);
    void performAutoReconnect(Workspace& workspace, std::int64_t attempt);
    /// Stops a pending countdown or attempt of the tab; an attempt under way is stopped and what it
    /// made is torn down.
    void cancelAutoReconnect(const Uuid& id);
    /// Stops every pending reconnection (quitting).
    void cancelAll();
    /// A tab about to close: its countdown or attempt stops and its connection is no longer watched.
    void tabWillClose(const Uuid& id);
    [[nodiscard]] bool hasPendingReconnect(const Uuid& id) const { return autoReconnects_.contains(id); }
    /// Whether the tab's connection is watched for a drop as one kept for file transfer only.
    [[nodiscard]] bool watchesFileTransferLink(const Uuid& id) const {
        return fileTransferLinks_.contains(id);
    }
    /// The reconnect command: the key window's active remote tab connects anew at once,
    /// superseding any automatic attempt; without such a tab the connection form opens (nothing
    /// while it is open).
    void reconnectActive();
    /// Reconnects a remote tab that has a draft at once, wherever it lives.
    void reconnectTab(Workspace& workspace);
    /// The disconnect command: the key window's active remote tab lets go of its connection and stops
    /// reconnecting.
    void disconnectActive();
    [[nodiscard]] const ReconnectPolicy& policy() const { return policy_; }

private:
    struct PendingReconnect;
    void remoteChannelEnded(Workspace& workspace, const ChannelEndReason& reason);
    /// A shell that ended at once: the connection stays for the file panel when SFTP answers on it,
    /// else the end is told as usual. The check runs off the GUI thread.
    void checkFileTransferOnly(Workspace& workspace, const ChannelEndReason& reason);
    void keepForFileTransfer(Workspace& workspace);
    /// A connection kept for file transfer has no terminal channel whose end tells of a drop: its
    /// session is watched instead, and a drop ends the tab's connection as a failed channel would.
    void watchFileTransferLink(Workspace& workspace);
    void fileTransferLinkClosed(const Uuid& id, const std::weak_ptr<SSHSession>& watched,
                                const std::optional<std::string>& reason);
    /// The tab lets go of its connection, and the watch on it goes with it.
    void dropConnection(Workspace& workspace);
    void endRemoteChannel(Workspace& workspace, const ChannelEndReason& reason);
    void autoReconnectFinished(const Uuid& id, std::int64_t attempt, const ConnectOutcome& outcome);

    WindowRegistry& windows_;
    ConnectionFlow& connections_;
    std::shared_ptr<OperationLog> operationLog_;
    const ReconnectPolicy policy_;
    std::map<Uuid, std::shared_ptr<PendingReconnect>> autoReconnects_;
    std::map<Uuid, std::unique_ptr<SessionDropWatch>> fileTransferLinks_;
};

}  // namespace velmora
