#pragma once

// The port-forward sheet's actions on one connection: start a typed rule and save it, start,
// stop or delete a listed rule, each recorded in the operation log, each answering with the
// status line to show and the endpoint's saved rules read again. The calls block (a remote rule
// asks the server, the store rewrites its file): run them on a worker thread, never the GUI
// thread. Holds only shared, thread-safe parts; any thread.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"

namespace velmora {

class OperationLog;
class PortForwardManager;
class PortForwardRuleStore;

struct PortForwardSheetOutcome {
    std::optional<PortForwardSheetStatus> status;
    /// The endpoint's saved rules after the action.
    std::vector<PortForwardSpec> savedSpecs;
    /// A typed rule started: the field may be cleared.
    bool started = false;
    /// The canonical line of the rule the status says started, while that holds.
    std::optional<std::string> startedLine;
};

class PortForwardSheetActions final {
public:
    PortForwardSheetActions(std::shared_ptr<PortForwardManager> manager,
                            std::shared_ptr<const PortForwardRuleStore> store,
                            std::shared_ptr<OperationLog> log, std::string endpointKey);

    [[nodiscard]] const std::shared_ptr<PortForwardManager>& manager() const { return manager_; }
    [[nodiscard]] const std::string& endpointKey() const { return endpointKey_; }
    /// The same actions on another manager of the endpoint (the tab connected again).
    [[nodiscard]] PortForwardSheetActions onManager(std::shared_ptr<PortForwardManager> manager) const {
        return {std::move(manager), store_, log_, endpointKey_};
    }

    /// The endpoint's saved rules.
    [[nodiscard]] std::vector<PortForwardSpec> savedSpecs() const;

    /// Starts a typed (and, where needed, confirmed) rule; once it runs it is saved, and a
    /// failure to save is told beside the success. A rule that fails to start is not saved; its
    /// failure is logged and stays on its row until it starts or is deleted.
    [[nodiscard]] PortForwardSheetOutcome add(const PortForwardSpec& spec) const;
    /// Starts a listed rule and saves it again (a failure to save goes unmentioned: it was saved);
    /// a failure is logged and stays on its row.
    [[nodiscard]] PortForwardSheetOutcome start(const PortForwardSheetRow& row) const;
    /// Stops a running rule; a saved rule stays saved.
    [[nodiscard]] PortForwardSheetOutcome stop(const PortForwardSheetRow& row) const;
    /// Stops the rule when it runs and forgets it, its failed start included.
    [[nodiscard]] PortForwardSheetOutcome remove(const PortForwardSheetRow& row) const;

private:
    void record(std::string_view message, const PortForwardSpec& spec, const std::string& failure = {}) const;
    /// The status of a start that threw `error`; the manager's failed start is logged.
    [[nodiscard]] PortForwardSheetStatus startFailed(const PortForwardSpec& spec,
                                                     const std::exception& error) const;

    std::shared_ptr<PortForwardManager> manager_;
    std::shared_ptr<const PortForwardRuleStore> store_;
    std::shared_ptr<OperationLog> log_;
    std::string endpointKey_;
};

}  // namespace velmora
