#pragma once

// A real desktop keyring for tests: a private D-Bus session bus (without service activation) and
// gnome-keyring-daemon with its secrets component, unlocked with a password on standard input,
// both in a temporary folder. While it lives, DBUS_SESSION_BUS_ADDRESS points at its bus. Both
// daemons are stopped by pid and reaped when it is destroyed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/Subprocess.hpp"

namespace velmora::test {

class TestKeyring final {
public:
    /// Starts both daemons. When D-Bus itself cannot start, `available()` is false and
    /// `unavailableReason()` says why; a keyring daemon that fails on a working bus throws.
    TestKeyring();
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;
    ~TestKeyring();

    [[nodiscard]] bool available() const { return keyring_ != nullptr; }
    [[nodiscard]] const std::string& unavailableReason() const { return reason_; }
    [[nodiscard]] const std::string& busAddress() const { return address_; }

    /// Runs secret-tool against this keyring.
    [[nodiscard]] ProcessResult secretTool(const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& input = std::nullopt) const;
    /// Locks the default collection, as the desktop does when the screen locks.
    void lockDefaultCollection() const;

private:
    void stop();

    TemporaryDirectory folder_{"velmora-keyring"};
    std::optional<std::string> previousAddress_;
    std::string address_;
    std::string reason_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace velmora::test
