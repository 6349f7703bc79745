#pragma once

// The process-wide set of queue owners that are alive: an engine registers the id it stamps on
// its queue entries for as long as it serves its connection, so that another engine on the same
// server takes over only entries whose writer is gone. In memory only: after a restart no id is
// live. Any thread may call everything here.

#include <mutex>
#include <set>

#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class TransferQueueOwners final {
public:
    [[nodiscard]] static TransferQueueOwners& shared();

    void registerOwner(const Uuid& id);
    void unregister(const Uuid& id);
    [[nodiscard]] bool isLive(const Uuid& id) const;

private:
    TransferQueueOwners() = default;

    mutable std::mutex lock_;
    std::set<Uuid> live_;
};

/// Keeps one owner id registered from creation until `unregister()` or its end.
class TransferQueueOwnerToken final {
public:
    explicit TransferQueueOwnerToken(Uuid id);
    ~TransferQueueOwnerToken();
    TransferQueueOwnerToken(const TransferQueueOwnerToken&) = delete;
    TransferQueueOwnerToken& operator=(const TransferQueueOwnerToken&) = delete;

    [[nodiscard]] const Uuid& id() const { return id_; }
    /// Unregisters once; later calls do nothing.
    void unregister();

private:
    const Uuid id_;
    std::mutex lock_;
    bool isRegistered_ = true;
};

}  // namespace velmora
