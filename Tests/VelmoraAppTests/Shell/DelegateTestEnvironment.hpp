#pragma once

// The application delegate on throw-away stores, for the shell's widget tests: themes, operation
// log, terminal preferences and session library live in a temporary folder, secrets in memory,
// and tabs start no shells. Also what the live tests need to connect a tab to the test sshd.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Connection/ConnectionFlow.hpp"
#include "VelmoraApp/Connection/ReconnectController.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MainWindowController.hpp"
#include "VelmoraApp/Shell/MenuController.hpp"
#include "VelmoraApp/Shell/TabHostController.hpp"
#include "VelmoraApp/Shell/WindowRegistry.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/SecretBackend.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora::testing {

struct DelegateTestEnvironment {
    DelegateTestEnvironment() = default;
    /// `prepare` writes into the folder before the log and the session library open their files.
    explicit DelegateTestEnvironment(const std::function<void(const std::filesystem::path&)>& prepare)
        : prepared((prepare(folder.path()), true)) {}

    TestThemes themes;
    test::TemporaryDirectory folder;
    bool prepared = false;
    BackgroundReaper reaper;
    std::shared_ptr<InMemorySecretBackend> keyring = std::make_shared<InMemorySecretBackend>();
    std::shared_ptr<OperationLog> log =
        std::make_shared<OperationLog>(folder.path() / "operations.log", OperationLogConfiguration{}, true);
    VelmoraAppDelegate delegate{{.preferences = &themes.store,
                                 .themeProvider = &themes.manager,
                                 .operationLog = log,
                                 .terminalPreferencesFile = folder.path() / "preferences.json",
                                 .reaper = &reaper,
                                 .startsShells = false,
                                 .sessionLibraryFile = folder.path() / "sessions.json",
                                 .credentialBackend = keyring}};

    std::string logText() const {
        std::ifstream file(folder.path() / "operations.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    /// The main window's tab names, in strip order.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Workspace* workspace : delegate.tabs().workspaces())
            result.push_back(workspace->name.toStdString());
        return result;
    }

    /// Quits without asking and waits (bounded) for the sessions' background teardown.
    void quitAndDrain() {
        delegate.requestQuit(false);
        reaper.drain(std::chrono::seconds(20));
    }
};

/// Points the known-hosts store at `file` while it lives.
class KnownHostsOverride {
public:
    explicit KnownHostsOverride(const std::filesystem::path& file) {
        ::setenv("VELMORA_KNOWN_HOSTS", file.c_str(), 1);
    }
    ~KnownHostsOverride() { ::unsetenv("VELMORA_KNOWN_HOSTS"); }
    KnownHostsOverride(const KnownHostsOverride&) = delete;
    KnownHostsOverride& operator=(const KnownHostsOverride&) = delete;
};

/// Writes `server`'s host key into `knownHosts`, so connecting asks nothing.
inline void trustHostKey(const std::filesystem::path& knownHosts, const test::TestSSHServer& server) {
    test::writeFile(knownHosts,
                    "[127.0.0.1]:" + std::to_string(server.port()) + " " + server.hostKeyPublicLine() + "\n");
}

/// A draft that signs in to `server` with `key`.
inline ConnectionDraft keyDraft(const test::TestSSHServer& server, const test::SSHKeyPair& key) {
    ConnectionDraft draft;
    draft.host = server.host();
    draft.port = static_cast<std::uint16_t>(server.port());
    draft.username = test::TestSSHServer::loginUser();
    draft.authMode = SessionAuthMode::privateKey;
    draft.privateKeyPath = key.privateKey.string();
    draft.profileName = "fixture";
    return draft;
}

/// Connects `draft` in a new tab; the outcome once it arrives, else nothing (bounded). `meanwhile`
/// sees the request while the attempt runs; `request` keeps it when given.
inline std::optional<ConnectOutcome> connectTab(VelmoraAppDelegate& delegate, const ConnectionDraft& draft,
                                                ConnectOptions options = {},
                                                const std::function<void(ConnectRequest&)>& meanwhile = {},
                                                std::shared_ptr<ConnectRequest>* request = nullptr) {
    std::optional<ConnectOutcome> outcome;
    auto started = delegate.connections().connectInNewWorkspace(
        draft, options, [&](const ConnectOutcome& given) { outcome = given; });
    if (request != nullptr)
        *request = started;
    if (meanwhile)
        meanwhile(*started);
    waitUntil([&] { return outcome.has_value(); });
    return outcome;
}

}  // namespace velmora::testing
