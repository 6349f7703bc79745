#pragma once

// The session list window "Velmora 会话": every bookmark and recent connection as one row, with
// connect (double click, Return, row menu), new, edit, rename, delete and import, and a status
// line that shows a connection's progress and failure ("详情"). It never touches the session
// library: it shows what reload() gives it and hands each action to a callback. Closing the
// window only hides it, once `shouldClose` agrees. GUI thread only.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/Connection/SessionListPresenter.hpp"

class QLabel;
class QMenu;

namespace velmora {

class ChromeButton;
class SessionListModel;
class SessionTableView;
class SpinnerView;
class ThemeSurfaceView;

class SessionListController final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr QSize contentSize{820, 520};

    /// Builds the hidden window. themeProvider nullptr means ThemeManager::shared(); clock gives
    /// the now of the last-use texts (the system clock when empty).
    explicit SessionListController(ThemeProviding* themeProvider = nullptr, Clock clock = {},
                                   QObject* parent = nullptr);
    ~SessionListController() override;

    std::function<void(const SessionListEntry&)> onConnect;
    std::function<void()> onNew;
    std::function<void(const SessionListEntry&)> onEdit;
    std::function<void(const SessionListEntry&, const std::string&)> onRename;
    std::function<void(const SessionListEntry&)> onDelete;
    std::function<void()> onImport;
    /// Answers whether the window may close now; unset means yes.
    std::function<bool()> shouldClose;

    /// Centres the window the first time, raises it and puts the keyboard in the table.
    void show();
    void reload(const std::vector<SessionProfile>& bookmarks, const std::vector<SessionProfile>& recents,
                const std::optional<Uuid>& selecting);
    void beginConnecting(const SessionListEntry& entry);
    void showFailure(const ConnectionFailure& failure);
    /// After a successful connection from the list: leaves the busy state.
    void endConnecting();
    /// A connection succeeded elsewhere: an earlier failure's line goes.
    void connectionSucceeded();
    void showStatus(const std::string& text);
    /// A line with its colour; an error (a refused change) stays until the user acts.
    void showStatus(const SessionListStatus& status);
    /// A row's stored secrets are being read: the status line says so; the list stays usable.
    void beginReadingKeyring();
    void endReadingKeyring();
    void applyTheme();

    // User actions.
    void connectSelected();
    void createSession();
    void editSelected();
    void renameSelected();
    void deleteSelected();
    void importConfig();
    void showDetails();

    [[nodiscard]] QWidget* window() const { return window_; }
    [[nodiscard]] const SessionListPresenter& presenter() const { return presenter_; }
    [[nodiscard]] SessionTableView* tableView() const { return tableView_; }
    [[nodiscard]] QLabel* titleLabel() const { return titleLabel_; }
    [[nodiscard]] QLabel* subtitleLabel() const { return subtitleLabel_; }
    [[nodiscard]] QLabel* statusLabel() const { return statusLabel_; }
    [[nodiscard]] ChromeButton* detailsButton() const { return detailsButton_; }
    [[nodiscard]] SpinnerView* spinner() const { return spinner_; }
    [[nodiscard]] ChromeButton* newButton() const { return newButton_; }
    [[nodiscard]] ChromeButton* renameButton() const { return renameButton_; }
    [[nodiscard]] ChromeButton* editButton() const { return editButton_; }
    [[nodiscard]] ChromeButton* deleteButton() const { return deleteButton_; }
    [[nodiscard]] ChromeButton* importButton() const { return importButton_; }
    /// The row menu as it would open for a click on that row (empty when it does not open).
    [[nodiscard]] QMenu* rowMenu() const { return rowMenu_; }
    void prepareRowMenu(int clickedRow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void restoreSelection(const std::optional<Uuid>& preferring);
    void selectionDidChange();
    void updateButtons();
    void updateStatusLine();
    void setBusyView(bool busy);
    [[nodiscard]] std::optional<std::size_t> selectedRow() const;

    QPointer<ThemeProviding> themeProvider_;
    Clock clock_;
    SessionListPresenter presenter_;

    QPointer<QWidget> window_;
    SessionTableView* tableView_ = nullptr;
    SessionListModel* model_ = nullptr;
    ThemeSurfaceView* scrollView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    ChromeButton* detailsButton_ = nullptr;
    SpinnerView* spinner_ = nullptr;
    ChromeButton* newButton_ = nullptr;
    ChromeButton* renameButton_ = nullptr;
    ChromeButton* editButton_ = nullptr;
    ChromeButton* deleteButton_ = nullptr;
    ChromeButton* importButton_ = nullptr;
    QMenu* rowMenu_ = nullptr;
    bool hasBeenShown_ = false;
};

}  // namespace velmora
