#include "VelmoraCore/Transfers/PartialFileClaims.hpp"

#include <utility>

namespace velmora {

PartialFileClaims::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

PartialFileClaims::Claim& PartialFileClaims::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

PartialFileClaims::Claim::~Claim() {
    release();
}

void PartialFileClaims::Claim::release() noexcept {
    if (PartialFileClaims* owner = std::exchange(owner_, nullptr))
        owner->release(key_);
}

std::optional<PartialFileClaims::Claim> PartialFileClaims::acquire(const Key& key, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!released_.wait(lock, stop, [&] { return !held_.contains(key); }))
        return std::nullopt;
    held_.insert(key);
    return Claim(this, key);
}

std::optional<PartialFileClaims::Claim> PartialFileClaims::tryAcquire(const Key& key) {
    const std::lock_guard lock(mutex_);
    if (!held_.insert(key).second)
        return std::nullopt;
    return Claim(this, key);
}

std::optional<PartialFileClaims::Claim> PartialFileClaims::tryAcquireFor(
    const Key& key, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    if (!released_.wait_for(lock, limit, [&] { return !held_.contains(key); }))
        return std::nullopt;
    held_.insert(key);
    return Claim(this, key);
}

bool PartialFileClaims::isHeld(const Key& key) const {
    const std::lock_guard lock(mutex_);
    return held_.contains(key);
}

void PartialFileClaims::release(const Key& key) noexcept {
    {
        const std::lock_guard lock(mutex_);
        held_.erase(key);
    }
    released_.notify_all();
}

}  // namespace velmora
