#pragma once

// The keyboard-interactive prompt: one row per question of a server's challenge, run
// application-modal, and the presenter through which a session's worker reaches it. A worker that
// gives up ends its own prompt only (or keeps it from ever showing).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/Connection/KeyboardInteractiveReply.hpp"

class QObject;

namespace velmora {

class AlertDialog;

/// Response code of a prompt ended by its worker.
inline constexpr int abandonedPromptResponse = -1001;

/// Shows the prompt for `challenge` (GUI thread) and answers completion once: the fields' texts in
/// prompt order for "继续", else nothing. Returns the alert shown.
AlertDialog* presentKeyboardInteractive(
    const KeyboardInteractiveChallenge& challenge,
    std::function<void(std::optional<std::vector<std::string>>)> completion);

/// Posts each prompt to the GUI thread. Create it on the GUI thread; any thread may use it.
class QtKeyboardPromptPresenter final : public KeyboardPromptPresenter {
public:
    QtKeyboardPromptPresenter();
    ~QtKeyboardPromptPresenter() override;
    QtKeyboardPromptPresenter(const QtKeyboardPromptPresenter&) = delete;
    QtKeyboardPromptPresenter& operator=(const QtKeyboardPromptPresenter&) = delete;

    void present(const KeyboardInteractiveChallenge& challenge,
                 const std::shared_ptr<KeyboardReplyBox>& replyBox) override;
    void abandon(const std::shared_ptr<KeyboardReplyBox>& replyBox) override;

private:
    // Lives on the GUI thread and parents the open prompts' trackers; only the GUI thread touches
    // it, the other threads only queue calls to it.
    QObject* const context;
};

}  // namespace velmora
