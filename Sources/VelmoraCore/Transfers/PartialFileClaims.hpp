#pragma once

// Who is writing each partial file now. A partial file has one writer at a time: a transfer that
// reaches a partial file another transfer is writing waits until that one lets go (two writers
// would mix their bytes in it), and a partial file is deleted only while nobody writes it. The
// claims of every engine meet in one process-wide table, so two tabs on one server, or two tabs
// downloading into one folder, take turns too. Any thread; a wait ends when the claim is given
// back or the stop is requested.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

class PartialFileClaims final {
public:
    /// An upload's partial file is a remote path, a download's a local one.
    struct Key {
        TransferDirection direction = TransferDirection::upload;
        std::string path;

        auto operator<=>(const Key&) const = default;
    };

    /// `server` names the server an upload's partial files live on (its host and port): uploads
    /// of two engines meet only on the same server. Downloads' partial files are local and meet
    /// whatever the server.
    explicit PartialFileClaims(std::string server);
    PartialFileClaims(const PartialFileClaims&) = delete;
    PartialFileClaims& operator=(const PartialFileClaims&) = delete;

    /// The right to write (or delete) one partial file, given back when it goes.
    class Claim final {
    public:
        /// Holds nothing.
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();

    private:
        friend class PartialFileClaims;
        Claim(PartialFileClaims* owner, Key key) : owner_(owner), key_(std::move(key)) {}
        void release() noexcept;

        PartialFileClaims* owner_ = nullptr;
        Key key_;
    };

    /// Waits while someone else holds `key`; nullopt only when `stop` was requested first.
    [[nodiscard]] std::optional<Claim> acquire(const Key& key, std::stop_token stop);
    /// Without waiting: nullopt while someone else holds `key`.
    [[nodiscard]] std::optional<Claim> tryAcquire(const Key& key);
    /// Waits at most `limit` while someone else holds `key`.
    [[nodiscard]] std::optional<Claim> tryAcquireFor(const Key& key,
                                                     std::chrono::steady_clock::duration limit);
    [[nodiscard]] bool isHeld(const Key& key) const;

private:
    // A key as the process-wide table holds it: uploads' paths with their server.
    using Place = std::pair<std::string, Key>;
    struct Table {
        std::mutex mutex;
        std::condition_variable_any released;
        std::set<Place> held;
    };
    [[nodiscard]] static Table& table();
    [[nodiscard]] Place placeOf(const Key& key) const;
    void release(const Key& key) noexcept;

    const std::string server_;
};

}  // namespace velmora
