#pragma once

#include <optional>
#include <string>

namespace velmora {

/// What asking for the login shell gave: its name, or none; `unanswered` says why when the server
/// took the question but did not answer it in time.
struct LoginShellAnswer {
    std::optional<std::string> shell;
    std::optional<std::string> unanswered;
};

}  // namespace velmora
