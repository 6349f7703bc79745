/*
 * Starts saved rules one by one through a small runner interface and turns each result into notice
 * text, undoing its own starts once the attach is no longer current. A separate notice object
 * remembers the rules that failed and, given the manager's current failures, works out which text
 * replaces the one shown. Both sides build failure text with the same function, so the texts can
 * be compared.
 */
#include "VelmoraCore/Interface/Forwarding/ForwardingRestore.hpp"

#include <algorithm>
#include <memory>

#include "VelmoraCore/Forwarding/PortForwardManager.hpp"

namespace velmora {

void UnrestoredRulesNotice::failed(const PortForwardSpec& spec, std::string notice) {
    // A rule that fails again moves to the end instead of being listed twice, so the last entry
    // matches the notice stored below.
    std::erase_if(unrestored_,
                  [&](const PortForwardSpec& other) { return other.displayText() == spec.displayText(); });
    unrestored_.push_back(spec);
    shown_ = std::move(notice);
}

std::optional<UnrestoredRulesNotice::Change> UnrestoredRulesNotice::update(
    const std::vector<PortForwardFailedStart>& failedStarts) {
    if (!shown_)
        return std::nullopt;
    // The manager names a failed start by its canonical line; a rule that left its list started
    // or was deleted.
    const auto failure = [&](const PortForwardSpec& spec) -> const PortForwardFailedStart* {
        const auto found = std::ranges::find_if(failedStarts, [&](const PortForwardFailedStart& failed) {
            return failed.spec.displayText() == spec.displayText();
        });
        return found == failedStarts.end() ? nullptr : &*found;
    };
    // Pruning comes before the lookup for the last entry: each rule that remains has a failure, so
    // the pointer dereferenced below cannot be null.
    std::erase_if(unrestored_, [&](const PortForwardSpec& spec) { return failure(spec) == nullptr; });
    std::optional<std::string> next;
    if (!unrestored_.empty())
        next = ForwardingRestore::failedNotice(unrestored_.back(), failure(unrestored_.back())->text);
    // Equal text means the named rule still fails for the same reason, even if older entries were
    // just dropped.
    if (next == shown_)
        return std::nullopt;
    // The old text is copied out before `shown_` is overwritten. An empty `next` clears `shown_`,
    // and later updates then return at once until another failure is reported.
    Change change{*shown_, next};
    shown_ = std::move(next);
    return change;
}

void UnrestoredRulesNotice::reset() {
    unrestored_.clear();
    shown_.reset();
}

}  // namespace velmora

namespace velmora::ForwardingRestore {

namespace {

class ManagerRunner final : public ForwardRuleRunner {
public:
    explicit ManagerRunner(std::shared_ptr<PortForwardManager> manager) : manager_(std::move(manager)) {}
    Uuid start(const PortForwardSpec& spec) override { return manager_->start(spec); }
    void stop(const Uuid& id) override { manager_->stop(id); }

private:
    std::shared_ptr<PortForwardManager> manager_;
};

}  // namespace

std::optional<std::string> startedNotice(const PortForwardSpec& spec) {
    const auto exposure = spec.networkExposureSummary();
    if (!exposure)
        return std::nullopt;
    return "端口转发已恢复：" + spec.displayText() + " —— " + *exposure +
           "。不需要时请在「会话 → 端口转发」里停止该规则。";
}

std::string failedNotice(const PortForwardSpec& spec, const std::string& message) {
    return "端口转发未恢复 " + spec.displayText() + "：" + message + "（可在「会话 → 端口转发」里重新添加）";
}

std::size_t run(const std::vector<PortForwardSpec>& specs, ForwardRuleRunner& runner,
                const std::function<bool()>& isCurrent, const std::function<void(const std::string&)>& notice,
                const std::function<void(const PortForwardSpec&, const std::string&)>& failed) {
    std::vector<Uuid> started;
    // Stops only the ids this run collected; rules started elsewhere on the same manager are left
    // alone.
    const auto stopStarted = [&] {
        for (const Uuid& id : started)
            runner.stop(id);
        started.clear();
    };
    for (const PortForwardSpec& spec : specs) {
        if (!isCurrent()) {
            stopStarted();
            return 0;
        }
        std::optional<std::string> text;
        std::optional<std::string> failure;
        try {
            // A start that throws adds no id, so the list holds just the rules that started, and
            // its size is the result.
            started.push_back(runner.start(spec));
            text = startedNotice(spec);
        } catch (const std::exception& error) {
            failure = forwardFailureText(error);
            text = failedNotice(spec, *failure);
        }
        // The tab may have let go of this manager while the rule was starting.
        if (!isCurrent()) {
            // This second check also covers the rule just started, whose id is already in the
            // list, and it comes before the callbacks so that a stale run reports nothing for it.
            stopStarted();
            return 0;
        }
        // The failure callback is optional and runs before the notice is shown; `notice` is called
        // without such a check and must be set.
        if (failure && failed)
            failed(spec, *failure);
        if (text)
            notice(*text);
    }
    return started.size();
}

std::unique_ptr<ForwardRuleRunner> runner(std::shared_ptr<PortForwardManager> manager) {
    return std::make_unique<ManagerRunner>(std::move(manager));
}

}  // namespace velmora::ForwardingRestore
