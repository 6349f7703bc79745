#pragma once

// What finishing a successful connection says and does to the stored secret: the tab's notice,
// the notice when the recent could not be kept, and reconciling the keyring with the form's
// "remember" choice. The keyring calls block; callers run them off the GUI thread.

#include <optional>
#include <string>
#include <string_view>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"

namespace velmora {

class CredentialStore;
class OperationLog;

namespace ConnectionCompletion {

/// "已连接 user@host。"
[[nodiscard]] std::string connectedNotice(const ConnectionDraft& draft);
/// "记录最近连接失败：" and the error's text.
[[nodiscard]] std::string recentFailedNotice(std::string_view description);

/// Agent sign-in: nothing. Remember on: a non-empty password (or passphrase for key sign-in) is
/// saved; an empty one changes nothing. Remember off: an item saved earlier is never deleted, only
/// named. Answers the notice to show, if any; never throws. A keyring failure is also written to
/// `log`: the user who ticked the box must be able to find that nothing was saved.
[[nodiscard]] std::optional<std::string> reconcileStoredCredential(const ConnectionDraft& draft,
                                                                   bool remember,
                                                                   const CredentialStore& store,
                                                                   OperationLog* log = nullptr);

}  // namespace ConnectionCompletion

}  // namespace velmora
