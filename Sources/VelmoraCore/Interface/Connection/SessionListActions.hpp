#pragma once

// What the session list's buttons do to the session library: a draft from a saved profile with
// its stored secrets, whether a row connects at once or needs the form, and delete, rename and
// import with their status texts and operation-log lines. The window shows the texts; these
// functions make the changes. GUI thread only (the repository is), except the keyring's
// functions, which run on a worker.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/Interface/Connection/SessionListPresenter.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/SessionCatalog.hpp"

namespace velmora::SessionListActions {

using Time = std::chrono::system_clock::time_point;

/// The profile's fields (`connectionDraft`), with the stored password and passphrase filled in whatever the
/// sign-in method; a secret that is not stored or cannot be read leaves its field empty. Two keyring
/// reads: never on the window's thread.
[[nodiscard]] ConnectionDraft draft(const SessionProfile& profile, const CredentialStore& credentials);

enum class ListConnectRoute { connect, openForm };

/// A password sign-in without a password opens the form; key files and the agent connect at once,
/// also without a passphrase.
[[nodiscard]] ListConnectRoute route(const ConnectionDraft& draft);

struct DeleteReport {
    /// An error when nothing was deleted.
    SessionListStatus status;
    /// A deleted bookmark, whose keyring secrets go too (`forgetSecrets`, off the window's thread).
    std::optional<SessionProfile> secretsToForget;
};

/// Deletes the row from the library, logs it and answers the status line.
[[nodiscard]] DeleteReport deleteEntry(const SessionListEntry& entry, SessionRepository& repository,
                                       OperationLog& log, Time now);

/// Deletes a deleted bookmark's stored secrets. The keyring may wait: never on the window's thread.
void forgetSecrets(const SessionProfile& profile, const CredentialStore& credentials);

/// Renames the row to an already checked name, logs it and answers the status line (an error
/// when nothing was renamed).
[[nodiscard]] SessionListStatus rename(const SessionListEntry& entry, const std::string& newName,
                                       SessionRepository& repository, OperationLog& log, Time now);

struct ImportReport {
    /// The status line of the list, or the alert's title and text.
    std::string title;
    std::string message;
    /// Bookmarks may have been added: the list and the form's bookmark menu reload.
    bool changedLibrary = false;
    /// The import failed: the list's line is an error.
    bool isError = false;
};

/// An OpenSSH client configuration as read, before anything is added: its hosts, or that the file
/// is missing, or why it could not be read.
struct ReadConfig {
    bool exists = false;
    std::vector<SSHConfigEntry> entries;
    std::optional<std::string> failure;
};

/// Reads and parses the configuration at `file`. Touches no store: may run on any thread.
[[nodiscard]] ReadConfig readConfig(const std::filesystem::path& file);

/// Adds what `readConfig` read to the library, logs it and answers the texts. For the list
/// (`announceWithAlert` false) the title is the status line and the message is empty; for the menu
/// they fill an alert.
[[nodiscard]] ImportReport importRead(const ReadConfig& read, bool announceWithAlert,
                                      SessionRepository& repository, OperationLog& log, Time now);

/// `readConfig` and `importRead` in one step.
[[nodiscard]] ImportReport importConfig(const std::filesystem::path& file, bool announceWithAlert,
                                        SessionRepository& repository, OperationLog& log, Time now);

/// The list's status line while an import runs.
[[nodiscard]] std::string importingText();

}  // namespace velmora::SessionListActions
