#pragma once

// Starting an endpoint's saved forwarding rules when its tab connects, in their stored order. The
// run belongs to one attach of the tab: before each start it asks whether that attach is still
// current, and once it is not, every rule this run started is stopped again, so no listener
// outlives its tab. Blocking; run off the GUI thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class PortForwardManager;

/// What the restore needs of a forwarding manager.
class ForwardRuleRunner {
public:
    virtual ~ForwardRuleRunner() = default;
    /// Throws when the rule cannot run.
    virtual Uuid start(const PortForwardSpec& spec) = 0;
    virtual void stop(const Uuid& id) = 0;
};

struct PortForwardFailedStart;

/// The header notice of the saved rules a restore could not start. The notice shown names the
/// newest of them; it lasts while that rule has not started, then names the newest one still not
/// started, and goes once every one has started or been deleted.
class UnrestoredRulesNotice final {
public:
    /// The header's notice in place of `shown`: `next`, or none.
    struct Change {
        std::string shown;
        std::optional<std::string> next;
        bool operator==(const Change&) const = default;
    };

    /// The restore could not start `spec` and showed `notice` for it.
    void failed(const PortForwardSpec& spec, std::string notice);
    /// The manager's failed starts changed to `failedStarts`: what the header shows instead, when
    /// the rule it named has started (or was deleted) or failed anew.
    [[nodiscard]] std::optional<Change> update(const std::vector<PortForwardFailedStart>& failedStarts);
    /// A new connection: nothing is pending.
    void reset();

private:
    /// In the order the restore met them.
    std::vector<PortForwardSpec> unrestored_;
    std::optional<std::string> shown_;
};

namespace ForwardingRestore {

/// The notice after a rule started, when it listens on every interface.
[[nodiscard]] std::optional<std::string> startedNotice(const PortForwardSpec& spec);
/// The notice after a rule failed to start with `message`.
[[nodiscard]] std::string failedNotice(const PortForwardSpec& spec, const std::string& message);

/// Starts each rule while `isCurrent()` holds; `notice` gets the texts to show and `failed` each
/// rule that did not start with its failure's text. A rule that fails is reported and the next one
/// is tried. Answers how many rules it left running.
std::size_t run(const std::vector<PortForwardSpec>& specs, ForwardRuleRunner& runner,
                const std::function<bool()>& isCurrent, const std::function<void(const std::string&)>& notice,
                const std::function<void(const PortForwardSpec&, const std::string&)>& failed = {});

/// The real manager behind the runner's interface.
[[nodiscard]] std::unique_ptr<ForwardRuleRunner> runner(std::shared_ptr<PortForwardManager> manager);

}  // namespace ForwardingRestore

}  // namespace velmora
