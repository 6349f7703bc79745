/*
 * Grants one claim at a time on each partial file, through a set of held places guarded by a
 * single mutex. Acquiring inserts a place, and destroying the Claim erases it and wakes the
 * waiters. A Claim keeps a plain pointer to the PartialFileClaims that issued it, so that object
 * must outlive it.
 */
#include "VelmoraCore/Transfers/PartialFileClaims.hpp"

#include <utility>

namespace velmora {

PartialFileClaims::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

PartialFileClaims::Claim& PartialFileClaims::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // The claim held so far is given back before the new one is taken over; the check above
        // keeps self-assignment from losing it.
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

PartialFileClaims::PartialFileClaims(std::string server) : server_(std::move(server)) {}

PartialFileClaims::Table& PartialFileClaims::table() {
    static Table shared;
    return shared;
}

PartialFileClaims::Place PartialFileClaims::placeOf(const Key& key) const {
    // Downloads get an empty server name, so the same local path is one place for every engine.
    return {key.direction == TransferDirection::upload ? server_ : std::string(), key};
}

std::optional<PartialFileClaims::Claim> PartialFileClaims::acquire(const Key& key, std::stop_token stop) {
    Table& claims = table();
    const Place place = placeOf(key);
    std::unique_lock lock(claims.mutex);
    // The wait gives up the mutex while asleep and holds it again when it returns, so nobody can
    // take the place before the insert below. If the place is free, the claim is granted even when
    // a stop was requested.
    if (!claims.released.wait(lock, stop, [&] { return !claims.held.contains(place); }))
        return std::nullopt;
    claims.held.insert(place);
    return Claim(this, key);
}

std::optional<PartialFileClaims::Claim> PartialFileClaims::tryAcquire(const Key& key) {
    Table& claims = table();
    const std::lock_guard lock(claims.mutex);
    // One insert both tests and takes the place.
    if (!claims.held.insert(placeOf(key)).second)
        return std::nullopt;
    return Claim(this, key);
}

std::optional<PartialFileClaims::Claim> PartialFileClaims::tryAcquireFor(
    const Key& key, std::chrono::steady_clock::duration limit) {
    Table& claims = table();
    const Place place = placeOf(key);
    std::unique_lock lock(claims.mutex);
    if (!claims.released.wait_for(lock, limit, [&] { return !claims.held.contains(place); }))
        return std::nullopt;
    claims.held.insert(place);
    return Claim(this, key);
}

// The answer may be outdated on return; to write or delete, take a claim instead.
bool PartialFileClaims::isHeld(const Key& key) const {
    Table& claims = table();
    const std::lock_guard lock(claims.mutex);
    return claims.held.contains(placeOf(key));
}

void PartialFileClaims::release(const Key& key) noexcept {
    Table& claims = table();
    {
        const std::lock_guard lock(claims.mutex);
        claims.held.erase(placeOf(key));
    }
    // Waiters for different places share this condition variable, so waking just one could pick
    // the wrong waiter and leave the right one asleep.
    claims.released.notify_all();
}

}  // namespace velmora
