#pragma once

// Keyring calls off the asker's thread. A keyring that does not answer holds a D-Bus call for up
// to 25 s, so the window hands every read, save and delete to this lookup's one worker, which
// runs them in order, and gets each answer back through `Post` on its own thread. Answers that
// arrive after the lookup is gone are dropped. Its owner's thread only (the GUI thread); the
// worker is joined off that thread, once its current keyring call returns.

#include <functional>
#include <memory>

#include "VelmoraCore/Stores/CredentialStore.hpp"

namespace velmora {

class CredentialLookup final {
public:
    /// Runs a job later on the asker's thread. Empty: every call runs at once on the asker's
    /// thread, for callers with nothing to wait on (an in-memory keyring).
    using Post = std::function<void(std::function<void()> job)>;

    CredentialLookup(CredentialStore store, Post post);
    /// Drops queued work and every answer not yet delivered; never waits for the worker.
    ~CredentialLookup();
    CredentialLookup(const CredentialLookup&) = delete;
    CredentialLookup& operator=(const CredentialLookup&) = delete;

    [[nodiscard]] const CredentialStore& store() const { return store_; }

    /// `work` runs on the worker with the store; the function it returns runs on the asker's
    /// thread, unless this lookup is gone by then.
    void run(std::function<std::function<void()>(const CredentialStore&)> work);
    void read(const SessionProfile& profile, CredentialKind kind,
              std::function<void(const CredentialReadResult&)> answer);

private:
    struct Worker;

    const CredentialStore store_;
    const Post post_;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace velmora
