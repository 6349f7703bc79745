/*
 * Turns keyring status codes into Chinese texts and keeps secrets in a map keyed by the pair of
 * service and account. The five item operations follow one path: take the mutex, answer the forced
 * failure if one is set, and only then touch the map, so a forced failure leaves the items as they
 * were. Adding and updating are strict opposites, one refusing an existing key and the other a
 * missing one, so storing regardless takes both calls.
 */
#include "VelmoraCore/Stores/SecretBackend.hpp"

namespace velmora {

namespace KeychainStatus {

// A code outside these cases, such as -1, gives nullopt, so callers need their own fallback
// wording.
std::optional<std::string> text(std::int32_t status) {
    switch (status) {
        case success:
            return "没有错误";
        case userCanceled:
            return "用户取消了操作";
        case param:
            return "参数无效";
        case internalComponent:
            return "桌面密钥环内部错误";
        case noAccessForItem:
            return "没有访问该项目的权限";
        case notAvailable:
            return "无法连接桌面密钥环（Secret Service）";
        case authFailed:
            return "桌面密钥环拒绝了访问";
        case duplicateItem:
            return "密钥环中已有该项目";
        case itemNotFound:
            return "密钥环中找不到该项目";
        case interactionNotAllowed:
            return "桌面密钥环已锁定，需要先解锁";
        case decode:
            return "无法解码存储的数据";
        case missingEntitlement:
            return "缺少访问密钥环所需的授权";
        default:
            return std::nullopt;
    }
}

}  // namespace KeychainStatus

std::int32_t InMemorySecretBackend::update(const std::string& service, const std::string& account,
                                           std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (failure_)
        return *failure_;
    const auto it = items_.find({service, account});
    if (it == items_.end())
        return KeychainStatus::itemNotFound;
    // Replaces the whole value; an empty span leaves an item with zero bytes that still counts as
    // existing.
    it->second.assign(data.begin(), data.end());
    return KeychainStatus::success;
}

std::int32_t InMemorySecretBackend::add(const std::string& service, const std::string& account,
                                        std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (failure_)
        return *failure_;
    // try_emplace leaves the stored bytes alone when the key is taken, so a duplicate add changes
    // nothing.
    if (!items_.try_emplace({service, account}, data.begin(), data.end()).second)
        return KeychainStatus::duplicateItem;
    return KeychainStatus::success;
}

SecretBackend::DataResult InMemorySecretBackend::copyData(const std::string& service,
                                                          const std::string& account) {
    const std::lock_guard lock(mutex_);
    if (failure_)
        return {*failure_, {}};
    const auto it = items_.find({service, account});
    if (it == items_.end())
        return {KeychainStatus::itemNotFound, {}};
    // The bytes are copied under the lock, so the result stays valid after a later update or
    // remove.
    return {KeychainStatus::success, it->second};
}

std::int32_t InMemorySecretBackend::copyAttributes(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    if (failure_)
        return *failure_;
    return items_.contains({service, account}) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

std::int32_t InMemorySecretBackend::remove(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    if (failure_)
        return *failure_;
    // Keys are unique, so erase returns 1 or 0; removing twice gives success, then itemNotFound.
    return items_.erase({service, account}) > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

// Passing nullopt ends the forced failure, and items stored before it can be reached again.
void InMemorySecretBackend::setFailure(std::optional<std::int32_t> status) {
    const std::lock_guard lock(mutex_);
    failure_ = status;
}

std::vector<std::string> InMemorySecretBackend::accounts(const std::string& service) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    // The map orders by service, then account, so matches come out already sorted. A forced
    // failure is not consulted here.
    for (const auto& [key, data] : items_) {
        if (key.first == service)
            result.push_back(key.second);
    }
    return result;
}

}  // namespace velmora
