#pragma once

// A keyring that keeps its callers waiting, as one whose D-Bus calls time out does: every call
// blocks until `release()` or until `hold` has passed, then answers from an in-memory keyring.
// Any thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "VelmoraCore/Stores/SecretBackend.hpp"

namespace velmora::test {

class BlockingSecretBackend final : public SecretBackend {
public:
    explicit BlockingSecretBackend(std::chrono::milliseconds hold) : hold_(hold) {}

    /// Lets every waiting and later call through.
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] int calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    /// Calls that have begun and not returned yet.
    [[nodiscard]] int waiting() const {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }
    /// Waits (at most `bound`) until `count` calls have begun.
    bool awaitCalls(int count, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return calls_ >= count; });
    }

    const std::shared_ptr<InMemorySecretBackend> items = std::make_shared<InMemorySecretBackend>();

    std::int32_t update(const std::string& service, const std::string& account,
                        std::span<const std::uint8_t> data) override {
        block();
        return items->update(service, account, data);
    }
    std::int32_t add(const std::string& service, const std::string& account,
                     std::span<const std::uint8_t> data) override {
        block();
        return items->add(service, account, data);
    }
    DataResult copyData(const std::string& service, const std::string& account) override {
        block();
        return items->copyData(service, account);
    }
    std::int32_t copyAttributes(const std::string& service, const std::string& account) override {
        block();
        return items->copyAttributes(service, account);
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        block();
        return items->remove(service, account);
    }

private:
    void block() {
        std::unique_lock lock(mutex_);
        ++calls_;
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, hold_, [this] { return released_; });
        --waiting_;
    }

    const std::chrono::milliseconds hold_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int calls_ = 0;
    int waiting_ = 0;
};

}  // namespace velmora::test
