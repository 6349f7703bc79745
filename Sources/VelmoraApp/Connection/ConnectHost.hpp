#pragma once

// What the connect coordinator needs of the program: where new remote tabs go and leave again,
// where a failure shows, and the shared log and reaper. GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class BackgroundReaper;
struct ConnectionDraft;
struct ConnectionFailure;
class OperationLog;
class Workspace;

class ConnectHost {
public:
    virtual ~ConnectHost() = default;

    /// The tab wherever it lives.
    [[nodiscard]] virtual Workspace* hostedWorkspace(const Uuid& id) const = 0;
    /// The main window's active tab, if any.
    [[nodiscard]] virtual std::optional<Uuid> activeWorkspaceID() const = 0;
    /// A new remote tab for `draft` (phase connecting, no session), placed after the main window's
    /// active tab and activated.
    virtual Workspace& insertRemoteWorkspace(const ConnectionDraft& draft) = 0;
    /// Drops a tab without asking, then brings back `previous` when it is still there and the
    /// dropped tab was the main window's active one.
    virtual void removeWorkspace(const Uuid& id, const std::optional<Uuid>& previous) = 0;
    /// Shows a failure in `workspace` (else the active tab) unless that tab still has a session or
    /// a channel.
    virtual void reportFailure(const ConnectionFailure& failure, Workspace* workspace) = 0;
    /// The host and port of the last host-key failure, for the forget-host-key command.
    virtual void noteHostKeyEndpoint(std::pair<std::string, std::uint16_t> endpoint) = 0;
    [[nodiscard]] virtual BackgroundReaper& reaper() const = 0;
    [[nodiscard]] virtual const std::shared_ptr<OperationLog>& operationLog() const = 0;
};

}  // namespace velmora
