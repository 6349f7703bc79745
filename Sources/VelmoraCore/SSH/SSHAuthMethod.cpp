/*
 * Maps sign-in methods to their stored text and menu text, and stored text back to a method.
 */
#include "VelmoraCore/SSH/SSHAuthMethod.hpp"

namespace velmora {

std::string_view toString(SSHAuthMethod method) {
    switch (method) {
        case SSHAuthMethod::password:
            return "password";
        case SSHAuthMethod::privateKey:
            return "privateKey";
        case SSHAuthMethod::agent:
            return "agent";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "password";
}

std::optional<SSHAuthMethod> sshAuthMethodFromString(std::string_view text) {
    // Searching through toString keeps both directions in step; the match is exact, so "Password"
    // gives nullopt.
    for (const SSHAuthMethod method : allSSHAuthMethods) {
        if (toString(method) == text)
            return method;
    }
    return std::nullopt;
}

std::string_view title(SSHAuthMethod method) {
    switch (method) {
        case SSHAuthMethod::password:
            return "密码";
        case SSHAuthMethod::privateKey:
            return "私钥";
        case SSHAuthMethod::agent:
            return "ssh-agent";
    }
    return "密码";
}

}  // namespace velmora
