#pragma once

// The connection form: a fixed-width, window-modal sheet over its parent with the bookmark and
// recent menus, the connection's entries, the message line and the connect and cancel buttons.
// Everything it decides lives in its ConnectionFormController; the window shows that state,
// forwards edits and clicks, and carries out focus, key-file choosers, the delete question and
// the end of the sheet. It never connects by itself: its creator's connect function does, while
// the form stays open and busy. GUI thread only.
//
// When the form ends (cancelled, closed, or its attempt stopped) every prompt still open on it
// (host key, keyboard-interactive, the delete question) is answered "no".
//
// Use: construct over a parent window, then present(); the completion runs once with the outcome
// after a successful connection, or with nothing. The window deletes itself when it closes; one
// that handed the keyboard over hides instead and goes a moment later.

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDialog>
#include <QPointer>

#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"

class QKeyEvent;
class QLabel;

namespace velmora {

class ChromeButton;
class CredentialStore;
class FormBusySpinner;
class FormHeaderIcon;
class HairlineView;
class SecureInputRow;
class SessionRepository;
class ThemedCheckbox;
class ThemedPopUpButton;
class ThemedTextField;
class ThemeProviding;

class ConnectionFormWindow final : public QDialog {
    Q_OBJECT

public:
    using Completion = std::function<void(std::optional<ConnectionFormOutcome>)>;

    /// `initial`: blankConnectionDraft(), connectionDraft(profile) or any draft to start from.
    /// themeProvider nullptr means ThemeManager::shared().
    ConnectionFormWindow(const ConnectionDraft& initial, SessionRepository& repository,
                         const CredentialStore& credentialStore, ConnectionFormConnect connect,
                         QWidget* parent, ThemeProviding* themeProvider = nullptr);
    ~ConnectionFormWindow() override;

    /// Shows the form window-modal over its parent and focuses the host field.
    void present(Completion completion);
    /// Stops a running attempt; the form stays open.
    void stopConnecting();
    /// Ends the form without an outcome (once).
    void endAsCancelled();
    /// Rebuilds the bookmark and recent menus (after an import, say).
    void reloadMenus(const std::optional<Uuid>& selecting);

    [[nodiscard]] ConnectionFormController& controller() { return *controller_; }

    // The parts, for the window's tests.
    [[nodiscard]] ThemedTextField* field(ConnectionFormText which) const;
    [[nodiscard]] SecureInputRow* passwordRow() const { return passwordRow_; }
    [[nodiscard]] SecureInputRow* passphraseRow() const { return passphraseRow_; }
    [[nodiscard]] ThemedPopUpButton* authPopup() const { return authPopup_; }
    [[nodiscard]] ThemedPopUpButton* bookmarkPopup() const { return bookmarkPopup_; }
    [[nodiscard]] ThemedPopUpButton* recentPopup() const { return recentPopup_; }
    [[nodiscard]] ThemedCheckbox* rememberCheckbox() const { return rememberCheckbox_; }
    [[nodiscard]] ChromeButton* connectButton() const { return connectButton_; }
    [[nodiscard]] ChromeButton* cancelButton() const { return cancelButton_; }
    [[nodiscard]] ChromeButton* closeButton() const { return closeButton_; }
    [[nodiscard]] ChromeButton* saveButton() const { return saveBookmarkButton_; }
    [[nodiscard]] ChromeButton* deleteButton() const { return deleteBookmarkButton_; }
    [[nodiscard]] QLabel* messageLabel() const { return messageLabel_; }

    /// Keys typed at the form while its attempt runs go here (the new tab's terminal), except
    /// Escape, which stops the attempt. Unset: they stay with the form.
    std::function<void(QKeyEvent&)> typedWhileConnecting;

    /// Called as a successful attempt ends, before the form hides: gives the keyboard to the new
    /// tab, so that no key typed meanwhile lands on no window.
    std::function<void()> handOverKeyboard;

    /// Cancel routes through the form's rules: it stops a running attempt before it closes.
    void reject() override;
    void accept() override {}

signals:
    /// The user stopped the running attempt (the form stays open).
    void attemptStopped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildInterface();
    void wireControls();
    void refresh();
    void refreshMenus();
    void relayout();
    void applyTheme();
    void applyMessageColor();
    void focus(ConnectionFormFocus target);
    void end(bool accepted);
    /// Runs the completion (once) for a form that ended with `result`.
    void complete(int result);
    /// Keeps forwarding what still reaches this hidden form, then lets it go.
    void finishHandOver();
    void answerOpenPrompts();
    void confirmDelete();
    /// Saves the bookmark, asking first when it would replace one of another name.
    void confirmSave();
    void chooseKeyFile(ConnectionFormText which);
    [[nodiscard]] bool isComposing() const;
    [[nodiscard]] ConnectionFormKeys::Press keyPress(const QKeyEvent& event) const;

    QPointer<ThemeProviding> themeProvider_;
    std::unique_ptr<ConnectionFormController> controller_;
    Completion completion_;
    bool handingOver_ = false;

    QWidget* headerView_ = nullptr;
    FormHeaderIcon* headerIcon_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QLabel* headerSubtitle_ = nullptr;
    ChromeButton* closeButton_ = nullptr;
    std::map<ConnectionFormText, ThemedTextField*> fields_;
    ThemedPopUpButton* authPopup_ = nullptr;
    ThemedPopUpButton* bookmarkPopup_ = nullptr;
    ThemedPopUpButton* recentPopup_ = nullptr;
    SecureInputRow* passwordRow_ = nullptr;
    SecureInputRow* passphraseRow_ = nullptr;
    ChromeButton* saveBookmarkButton_ = nullptr;
    ChromeButton* deleteBookmarkButton_ = nullptr;
    ChromeButton* choosePrivateKeyButton_ = nullptr;
    ChromeButton* choosePublicKeyButton_ = nullptr;
    ChromeButton* cancelButton_ = nullptr;
    ChromeButton* connectButton_ = nullptr;
    ThemedCheckbox* rememberCheckbox_ = nullptr;
    QWidget* bookmarkRowView_ = nullptr;
    QWidget* privateKeyRowView_ = nullptr;
    QWidget* publicKeyRowView_ = nullptr;
    std::map<ConnectionFormRow, QLabel*> rowLabels_;
    QLabel* portCaption_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* hintIcon_ = nullptr;
    HairlineView* footerSeparator_ = nullptr;
    FormBusySpinner* spinner_ = nullptr;
    // What the menus were last built from, so that a refresh rebuilds them only when it changed.
    std::vector<std::string> builtBookmarkTitles_;
    std::vector<std::string> builtRecentTitles_;
};

}  // namespace velmora
