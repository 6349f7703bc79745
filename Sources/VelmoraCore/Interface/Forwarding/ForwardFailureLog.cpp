/*
 * Decides under the mutex whether a failure is written or just counted, then formats and writes
 * the line after unlocking, so a slow log write does not hold up other callers.
 */
#include "VelmoraCore/Interface/Forwarding/ForwardFailureLog.hpp"

#include <optional>
#include <utility>

#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

ForwardFailureLog::ForwardFailureLog(std::shared_ptr<OperationLog> log, std::string endpointKey, Clock clock)
    : log_(std::move(log)), endpointKey_(std::move(endpointKey)), clock_(std::move(clock)) {}

void ForwardFailureLog::record(const PortForwardSpec& spec, const std::string& failure) {
    if (!log_)
        return;
    const auto now = clock_();
    int leftOut = 0;
    {
        const std::lock_guard guard(mutex_);
        // An existing entry is left untouched, so a rule's first failure is written at once. With
        // failures at 0, 3, 7 and 12 seconds, those at 0 and 12 are written, and the latter
        // reports 2 left out.
        const auto [it, first] = recent_.try_emplace(spec.displayText(), Recent{now, 0});
        if (!first) {
            if (now - it->second.written < interval) {
                ++it->second.leftOut;
                return;
            }
            leftOut = std::exchange(it->second.leftOut, 0);
            it->second.written = now;
        }
    }
    std::string detail = PortForwardSheetTexts::logDetail(endpointKey_, spec) + "｜" + failure;
    if (leftOut > 0)
        detail += "（此前 " + std::to_string(leftOut) + " 次同一规则的失败未逐条记录）";
    log_->record(OperationCategory::forwarding, PortForwardSheetTexts::failedLog, detail,
                 std::chrono::system_clock::now());
}

}  // namespace velmora
