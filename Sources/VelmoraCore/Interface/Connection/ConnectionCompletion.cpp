/*
 * Turns a finished connection into notice texts and makes at most one keyring call: a save when
 * the secret is to be remembered, otherwise a lookup that only feeds a reminder. The sign-in
 * method decides which of the draft's two secrets is meant, and a std::exception from the store
 * comes back as a notice.
 */
#include "VelmoraCore/Interface/Connection/ConnectionCompletion.hpp"

#include <chrono>

#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora::ConnectionCompletion {

std::string connectedNotice(const ConnectionDraft& draft) {
    return "已连接 " + draft.username + "@" + draft.host + "。";
}

std::string recentFailedNotice(std::string_view description) {
    return "记录最近连接失败：" + std::string(description);
}

std::optional<std::string> reconcileStoredCredential(const ConnectionDraft& draft, bool remember,
                                                     const CredentialStore& store, OperationLog* log) {
    if (draft.authMode == SessionAuthMode::agent)
        return std::nullopt;
    const CredentialKind kind =
        draft.authMode == SessionAuthMode::password ? CredentialKind::password : CredentialKind::passphrase;
    // In key mode only the passphrase counts here: a fallback password in the draft is not saved.
    // The reference avoids another copy of the secret.
    const std::string& secret = kind == CredentialKind::password ? draft.password : draft.passphrase;
    try {
        if (remember) {
            if (!secret.empty())
                store.save(secret, draft.profile(), kind);
            return std::nullopt;
        }
        if (store.hasSecret(draft.profile(), kind))
            return "密钥环里已保存的" + std::string(title(kind)) +
                   "仍然保留；要移除请删除对应书签，或在系统的密钥环管理工具里删除该条目。";
    } catch (const std::exception& error) {
        if (log != nullptr)
            log->record(OperationCategory::connection, "密钥环操作失败",
                        draft.endpointDescription() + "｜" + error.what(), std::chrono::system_clock::now());
        return "密钥环操作失败：" + std::string(error.what());
    }
    return std::nullopt;
}

}  // namespace velmora::ConnectionCompletion
