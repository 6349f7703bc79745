/*
 * Keeps a mutex-guarded set of ids that tokens fill and empty: a token inserts its id when built
 * and erases it on `unregister` or, failing that, in its destructor.
 */
#include "VelmoraCore/Transfers/TransferQueueOwners.hpp"

namespace velmora {

TransferQueueOwners& TransferQueueOwners::shared() {
    static TransferQueueOwners registry;
    return registry;
}

void TransferQueueOwners::registerOwner(const Uuid& id) {
    const std::lock_guard lock(lock_);
    live_.insert(id);
}

void TransferQueueOwners::unregister(const Uuid& id) {
    const std::lock_guard lock(lock_);
    live_.erase(id);
}

bool TransferQueueOwners::isLive(const Uuid& id) const {
    const std::lock_guard lock(lock_);
    return live_.contains(id);
}

TransferQueueOwnerToken::TransferQueueOwnerToken(Uuid id) : id_(id) {
    TransferQueueOwners::shared().registerOwner(id_);
}

TransferQueueOwnerToken::~TransferQueueOwnerToken() {
    unregister();
}

void TransferQueueOwnerToken::unregister() {
    // The flag is cleared under the token's lock and the registry called after its release, so the
    // two locks never nest.
    bool wasRegistered = false;
    {
        const std::lock_guard lock(lock_);
        wasRegistered = isRegistered_;
        isRegistered_ = false;
    }
    if (wasRegistered)
        TransferQueueOwners::shared().unregister(id_);
}

}  // namespace velmora
