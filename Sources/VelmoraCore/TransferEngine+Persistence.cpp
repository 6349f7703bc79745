// The engine's side of the persisted queue.

#include "VelmoraCore/TransferEngine.hpp"

namespace velmora {

void TransferEngine::persistLocked() {
    if (!endpointKey_ || !queueStore_)
        return;
}

void TransferEngine::discardPersistedEntriesLocked() {
    if (!endpointKey_ || !queueStore_)
        return;
}

}  // namespace velmora
