#pragma once

// The connection form without its widgets: the entries as typed, the bookmark and recent menus,
// the stored-credential rules of the remember checkbox, and the busy / closing / outcome state
// machine around one connect attempt at a time. The window shows what it holds, forwards every
// edit and click to it, and carries out the few effects it asks for (focus, ending the window,
// answering prompts). GUI thread only.
//
// Secrets: the password and passphrase live here in memory only; saving a bookmark never writes
// them, and one filled from the keyring (or given with the opening draft) is dropped as soon as
// host, port or user name name another endpoint, so it is never sent to or stored for a host it
// does not belong to.
//
// Keyring: reads and deletes go through a `CredentialLookup`, off the GUI thread when the window
// gives a way to post answers back; while a read is out the form says so quietly and stays
// usable, and an answer for an endpoint or sign-in method the user has since changed is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionFormLayout.hpp"
#include "VelmoraCore/Interface/Connection/ConnectionFormMenus.hpp"
#include "VelmoraCore/Stores/CredentialLookup.hpp"
#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/SessionProfile.hpp"

namespace velmora {

class SessionRepository;

/// Starts one attempt for the form. It returns at once; `finish` is called later on the GUI
/// thread, once, with nothing for success (the tab exists) or the failure to show. Setting the
/// cancellation asks the attempt to stop; a `finish` after that is ignored.
using ConnectionFormConnect =
    std::function<void(const ConnectionDraft& draft, std::shared_ptr<ConnectionCancellation> cancellation,
                       std::function<void(std::optional<ConnectionFailure>)> finish)>;

/// The form's entries: its texts (the bound bookmark is `selectedProfile()`, not `bookmarkID`)
/// and the remember checkbox.
struct ConnectionFormValues : ConnectionFormTexts {
    bool remember = false;
};

/// Where the window should put the keyboard focus.
enum class ConnectionFormFocus {
    host,
    port,
    username,
    proxyJump,
    password,
    privateKey,
    publicKey,
    passphrase,
    connectButton,
    nothing
};

/// The question before deleting the bound bookmark.
struct BookmarkDeletion {
    SessionProfile bookmark;
    std::string message;
    std::string informative;
};

/// The question before a save replaces another bookmark of the same endpoint under a new name.
struct BookmarkReplacement {
    SessionProfile replaced;
    std::string message;
    std::string informative;
};

/// A blank request: port 22, password sign-in, a new identifier.
[[nodiscard]] ConnectionDraft blankConnectionDraft();
/// A saved profile as the form's opening draft, secrets empty (the form looks them up).
[[nodiscard]] ConnectionDraft connectionDraft(const SessionProfile& profile);

class ConnectionFormController final {
public:
    /// `post` brings keyring answers back to the GUI thread; without it the keyring is asked at
    /// once on the calling thread.
    ConnectionFormController(const ConnectionDraft& initial, SessionRepository& repository,
                             const CredentialStore& credentialStore, ConnectionFormConnect connect,
                             CredentialLookup::Post post = {});
    /// Stops a running attempt.
    ~ConnectionFormController();
    ConnectionFormController(const ConnectionFormController&) = delete;
    ConnectionFormController& operator=(const ConnectionFormController&) = delete;

    // Effects for the window. None of them is called from the constructor.
    /// Anything shown may have changed.
    std::function<void()> onChange;
    std::function<void(ConnectionFormFocus)> onFocus;
    /// End the window: accepted after a successful attempt (then `outcome()` is set), else not.
    std::function<void(bool accepted)> onEnd;
    /// An attempt was stopped: prompts it left open must be answered "no" now.
    std::function<void()> onAttemptStopped;

    // The entries.
    [[nodiscard]] const ConnectionFormValues& values() const { return values_; }
    /// Where the keyboard goes when the form opens: the first empty field of host and user name,
    /// then an empty password in password sign-in, else the host.
    [[nodiscard]] ConnectionFormFocus initialFocus() const;
    /// The user edited a text.
    void setText(ConnectionFormText which, const std::string& text);
    /// The user left a field; host, port and user name look up stored secrets.
    void endEditing(ConnectionFormText which);
    /// The user picked a sign-in method.
    void setAuthMode(SessionAuthMode mode);
    /// The user clicked the remember checkbox.
    void setRemember(bool on);
    [[nodiscard]] std::string rememberTitle() const;
    [[nodiscard]] bool isRememberEnabled() const;

    // Connecting.
    void submit();
    /// Stops a running attempt; the form stays open and not busy.
    void stopConnecting();
    /// Stop when busy (the form stays open), else end as cancelled.
    void cancel();
    /// Ends the form without an outcome, once.
    void endAsCancelled();
    /// Shows why an attempt made elsewhere with these entries failed (a launch-time connection);
    /// nothing while the form's own attempt runs.
    void showFailure(const ConnectionFailure& failure);
    [[nodiscard]] bool isBusy() const { return isBusy_; }
    [[nodiscard]] bool isClosing() const { return isClosing_; }
    [[nodiscard]] const std::optional<ConnectionFormOutcome>& outcome() const { return outcome_; }

    // What the window shows.
    [[nodiscard]] bool isEditingExisting() const { return isEditingExisting_; }
    [[nodiscard]] std::string windowTitle() const;
    [[nodiscard]] std::string subtitle() const;
    [[nodiscard]] const std::optional<std::string>& messageText() const { return messageText_; }
    [[nodiscard]] bool messageIsError() const { return messageIsError_; }
    [[nodiscard]] std::string cancelTitle() const;
    [[nodiscard]] std::string cancelToolTip() const;
    [[nodiscard]] std::string closeToolTip() const;
    [[nodiscard]] bool canDeleteBookmark() const { return !isBusy_ && menus_.selectedProfile().has_value(); }

    // Bookmarks and recent connections.
    /// What the two menus list and select, and the bound bookmark.
    [[nodiscard]] const ConnectionFormMenus& menus() const { return menus_; }

    /// Rebuilds both menus from the repository and binds the given bookmark when one has it.
    void reloadMenus(const std::optional<Uuid>& selecting);
    /// The user picked bookmark item `index` (0: the placeholder, which unbinds).
    void bookmarkSelected(std::size_t index);
    /// The user picked recent item `index` (0: the placeholder, which does nothing).
    void recentSelected(std::size_t index);
    /// Fills every entry from a saved profile and binds to its bookmark.
    void applyProfile(const SessionProfile& profile);
    /// The question to ask before `saveBookmark()`: the entries would replace a bookmark that has
    /// another name (one bookmark per endpoint); none when the save replaces nothing of another
    /// name or the entries do not validate (the save then says why).
    [[nodiscard]] std::optional<BookmarkReplacement> replacementQuestion() const;
    /// Saves the entries (never a secret) as a bookmark and binds to it.
    void saveBookmark();
    /// The question to ask before deleting the bound bookmark; none when busy or unbound.
    [[nodiscard]] std::optional<BookmarkDeletion> deletionQuestion() const;
    /// After the user confirmed `question`: deletes that bookmark and its stored secrets.
    void deleteBookmark(const BookmarkDeletion& question);

    /// Asks the keyring for the entries' endpoint; the answer fills an empty secret and sets
    /// the remember checkbox, a failure is shown and changes nothing.
    void fillStoredCredentials();
    /// A keyring read is out: the window says "正在读取密钥环…".
    [[nodiscard]] bool isReadingKeyring() const { return readingKeyring_.has_value(); }
    [[nodiscard]] static std::string readingKeyringText() { return "正在读取密钥环…"; }
    /// What the form says whenever ssh-agent becomes the method, chosen or loaded.
    [[nodiscard]] static std::string agentHintText() {
        return "使用本机 ssh-agent 里的身份，私钥不经过 Velmora；可用 ssh-add -l 查看已加载的私钥。";
    }

private:
    struct Attempt;
    struct Endpoint {
        std::string host;
        std::uint16_t port = 22;
        std::string username;
        bool operator==(const Endpoint&) const = default;
    };

    void apply(const ConnectionDraft& draft);
    void changed();
    void focus(ConnectionFormFocus target);
    void setBusy(bool busy);
    void setMessage(std::optional<std::string> text, bool isError);
    /// An error that a keyring answer arriving later must not replace.
    void showKeptError(std::string text);
    /// Clears the message of a failed check once the field it named passes it.
    void recheckShownProblem(ConnectionFormText edited);
    void finishAttempt(const std::shared_ptr<Attempt>& attempt, std::optional<ConnectionFailure> failure);
    void updateRemember();
    void dropSecretsOfOtherEndpoints();
    void storedCredentialRead(std::uint64_t request, const CredentialReadResult& result);
    /// Whether the user wants the keyring for this form: the remember box is ticked or a
    /// bookmark is bound.
    [[nodiscard]] bool keyringAskedFor() const;
    /// What the form says when the keyring answered a read of `kind` with `status`.
    [[nodiscard]] static std::string readFailureText(CredentialKind kind, std::int32_t status);
    [[nodiscard]] Endpoint endpoint() const;
    [[nodiscard]] ConnectionFormTexts texts() const;
    [[nodiscard]] std::optional<ConnectionDraft> validated(bool requireSecret);

    struct KeyringRead {
        std::uint64_t request = 0;
        Endpoint endpoint;
        SessionAuthMode mode = SessionAuthMode::password;
    };

    SessionRepository& repository_;
    ConnectionFormConnect connect_;

    ConnectionFormValues values_;
    std::shared_ptr<Attempt> activeAttempt_;
    std::optional<ConnectionFormOutcome> outcome_;
    ConnectionFormMenus menus_;
    bool rememberEditedByUser_ = false;
    bool isBusy_ = false;
    bool isClosing_ = false;
    bool isEditingExisting_ = false;
    // What the message line must keep saying until the user acts: the failure showFailure() put
    // there, or a refused save or delete. A keyring problem found later joins it after it.
    std::optional<std::string> keptMessage_;
    std::optional<std::string> messageText_;
    bool messageIsError_ = false;
    // The message shown is the check that failed for this field: it goes once the field passes.
    struct ShownProblem {
        ConnectionFormField field;
        bool requireSecret = false;
    };
    std::optional<ShownProblem> shownProblem_;
    // The endpoint a secret that the user did not type belongs to.
    std::optional<Endpoint> passwordEndpoint_;
    std::optional<Endpoint> passphraseEndpoint_;
    std::optional<KeyringRead> readingKeyring_;
    std::uint64_t keyringRequests_ = 0;
    // Once the keyring said it cannot be reached, the form stops asking it (and saying so).
    bool keyringUnavailable_ = false;
    // Last: its answers stop before the fields they touch go.
    std::unique_ptr<CredentialLookup> lookup_;
};

}  // namespace velmora
