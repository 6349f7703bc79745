#pragma once

// The operation-log line for a transfer that stopped by itself because the server stopped
// answering: once when it stops, again only after it ran and stopped that way anew. Display-free;
// one owner thread.

#include <map>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/FilePanels/TransferNotifier.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class TransferPauseLog final {
public:
    /// Feed every snapshot in order; the lines to write now ("传输暂停").
    [[nodiscard]] std::vector<TransferNotifier::LogLine> handle(const std::vector<TransferTask>& snapshot);

private:
    /// The tasks that stand stopped with a reason, and the reason each was logged with.
    std::map<TransferID, std::string> stopped_;
};

}  // namespace velmora
