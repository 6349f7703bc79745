/*
 * Carries out the sheet's commands by calling the manager first, then the log and the rule store,
 * and packs the result into an outcome. Exceptions from starting a rule or changing the store
 * become status lines. Each action ends by reading the saved rules again, so the outcome reflects
 * the store even after a failure.
 */
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetActions.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

namespace Texts = PortForwardSheetTexts;

PortForwardSheetActions::PortForwardSheetActions(std::shared_ptr<PortForwardManager> manager,
                                                 std::shared_ptr<const PortForwardRuleStore> store,
                                                 std::shared_ptr<OperationLog> log, std::string endpointKey)
    : manager_(std::move(manager)),
      store_(std::move(store)),
      log_(std::move(log)),
      endpointKey_(std::move(endpointKey)) {}

std::vector<PortForwardSpec> PortForwardSheetActions::savedSpecs() const {
    return store_->specs(endpointKey_);
}

// Does nothing without a log. The failure, when there is one, follows the endpoint and rule after
// a full-width bar.
void PortForwardSheetActions::record(std::string_view message, const PortForwardSpec& spec,
                                     const std::string& failure) const {
    if (log_)
        log_->record(OperationCategory::forwarding, message,
                     Texts::logDetail(endpointKey_, spec) + (failure.empty() ? "" : "｜" + failure),
                     std::chrono::system_clock::now());
}

// Must run after the failed start, since it asks the manager what it kept for this rule. If
// nothing was kept, the exception's text is shown but not logged.
PortForwardSheetStatus PortForwardSheetActions::startFailed(const PortForwardSpec& spec,
                                                            const std::exception& error) const {
    // The manager keeps what counts as the rule's failure (not a second copy of a running rule).
    if (const std::optional<std::string> failed = manager_->failedStart(spec)) {
        record(Texts::notStartedLog, spec, *failed);
        return Texts::failure(*failed);
    }
    return Texts::failure(forwardFailureText(error));
}

PortForwardSheetOutcome PortForwardSheetActions::add(const PortForwardSpec& spec) const {
    PortForwardSheetOutcome outcome;
    try {
        (void)manager_->start(spec);
        record(Texts::addedLog, spec);
        outcome.started = true;
        outcome.status = Texts::started(spec);
        outcome.startedLine = spec.displayText();
        // The inner try keeps a failed save away from the outer handler, which would report a
        // running rule as not started. `started` and `startedLine` are already set and stay so;
        // only the status is replaced.
        try {
            store_->remember(spec, endpointKey_);
        } catch (const std::exception& error) {
            outcome.status = Texts::startedButNotSaved(spec, error.what());
        }
    } catch (const std::exception& error) {
        outcome.status = startFailed(spec, error);
    }
    outcome.savedSpecs = savedSpecs();
    return outcome;
}

// Leaves `started` false even on success, because that flag is for typed rules and would let the
// input field be cleared.
PortForwardSheetOutcome PortForwardSheetActions::start(const PortForwardSheetRow& row) const {
    PortForwardSheetOutcome outcome;
    try {
        (void)manager_->start(row.spec);
        record(Texts::startedLog, row.spec);
        outcome.status = Texts::started(row.spec);
        outcome.startedLine = row.spec.displayText();
        try {
            store_->remember(row.spec, endpointKey_);
        } catch (const std::exception&) {
            // The row came from the store or already runs from it; the success stands as told.
        }
    } catch (const std::exception& error) {
        outcome.status = startFailed(row.spec, error);
    }
    outcome.savedSpecs = savedSpecs();
    return outcome;
}

PortForwardSheetOutcome PortForwardSheetActions::stop(const PortForwardSheetRow& row) const {
    PortForwardSheetOutcome outcome;
    // A row without a rule id is not running: nothing is stopped or logged, and the outcome
    // carries no status.
    if (row.ruleID) {
        manager_->stop(*row.ruleID);
        record(Texts::stoppedLog, row.spec);
        outcome.status = Texts::stopped(row.spec);
    }
    outcome.savedSpecs = savedSpecs();
    return outcome;
}

PortForwardSheetOutcome PortForwardSheetActions::remove(const PortForwardSheetRow& row) const {
    PortForwardSheetOutcome outcome;
    if (row.ruleID)
        manager_->stop(*row.ruleID);
    // Without this, the kept failure would bring the rule back as an unsaved row once the store
    // has forgotten it.
    manager_->forgetFailedStart(row.spec);
    try {
        // If this throws, the rule has already been stopped and its failure dropped, but no
        // deletion is logged and the status carries the error.
        store_->forget(row.spec, endpointKey_);
        record(Texts::deletedLog, row.spec);
        outcome.status = Texts::deleted(row.spec);
    } catch (const std::exception& error) {
        outcome.status = Texts::failure(error.what());
    }
    outcome.savedSpecs = savedSpecs();
    return outcome;
}

}  // namespace velmora
