#pragma once

// What the engine sees of one keyboard-interactive information request, and the responder that
// answers it for the user.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct KeyboardInteractivePrompt {
    std::string text;
    bool echo = false;

    /// A hidden prompt whose text mentions "password" in any case.
    [[nodiscard]] bool asksForPassword() const;
    bool operator==(const KeyboardInteractivePrompt&) const = default;
};

struct KeyboardInteractiveChallenge {
    std::string name;
    std::string instruction;
    std::vector<KeyboardInteractivePrompt> prompts;
    bool operator==(const KeyboardInteractiveChallenge&) const = default;
};

/// One answer per prompt, in order, or nullopt when the user declined. Called from any thread and
/// may block until the user answers.
using KeyboardInteractiveResponder =
    std::function<std::optional<std::vector<std::string>>(const KeyboardInteractiveChallenge&)>;

class KeyboardInteractiveBridge;

}  // namespace velmora
