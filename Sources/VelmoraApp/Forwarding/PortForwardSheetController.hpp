#pragma once

// The port-forward sheet of one connected tab: a window-modal dialog over the tab's window that
// lists the rules running on the tab's forwarding manager together with the rules saved for its
// endpoint, adds a typed rule, and starts, stops and deletes the selected one, asking first before
// a rule listens beyond loopback. It polls the manager's in-memory rule list every 0.8 s on the
// GUI thread; every action that may wait (the server, the rule file, the log) runs in order on a
// worker thread of the sheet's own, and its result comes back to the GUI thread (dropped once the
// sheet is gone). Closing the sheet deletes it. GUI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetActions.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"

class QLabel;
class QLineEdit;
class QTableView;
class QTimer;

namespace velmora {

class BackgroundReaper;
class ChromeButton;
class OperationLog;
class PortForwardManager;
class PortForwardRuleStore;
class PortForwardTableModel;

class PortForwardSheetController final : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize contentSize{560, 380};
    static constexpr std::chrono::milliseconds pollInterval{800};

    /// `parent` is the tab's window, which the sheet attaches to. `log` records every change
    /// (OperationLog::shared() when null); themeProvider nullptr means ThemeManager::shared().
    PortForwardSheetController(std::shared_ptr<PortForwardManager> manager,
                               std::shared_ptr<const PortForwardRuleStore> store, std::string endpointKey,
                               QWidget* parent, std::shared_ptr<OperationLog> log = nullptr,
                               ThemeProviding* themeProvider = nullptr);
    /// Actions still queued finish on their worker, which is let go of off the GUI thread.
    ~PortForwardSheetController() override;

    /// Shows the sheet over its window and starts polling. When it shows already, it comes to the
    /// front with the input focused; while the window shows another sheet, nothing happens.
    void present();
    /// Ends the sheet (and with it the controller).
    void dismiss();
    /// The tab connected again and forwards on `manager` now: the rows and the status follow it.
    void followManager(std::shared_ptr<PortForwardManager> manager);

    // Actions of the buttons and of Return in the input field.
    void addRule();
    void startSelected();
    void stopSelected();
    void deleteSelected();
    void closeSheet();

    // For the shell and tests.
    [[nodiscard]] const std::string& endpointKey() const { return actions_->endpointKey(); }
    [[nodiscard]] const PortForwardSheetModel& model() const { return model_; }
    [[nodiscard]] QLineEdit* inputField() const { return inputField_; }
    [[nodiscard]] QTableView* tableView() const { return tableView_; }
    [[nodiscard]] QLabel* hintLabel() const { return hintLabel_; }
    [[nodiscard]] QLabel* statusLabel() const { return statusLabel_; }
    [[nodiscard]] QLabel* emptyLabel() const { return emptyLabel_; }
    [[nodiscard]] ChromeButton* addButton() const { return addButton_; }
    [[nodiscard]] ChromeButton* startButton() const { return startButton_; }
    [[nodiscard]] ChromeButton* stopButton() const { return stopButton_; }
    [[nodiscard]] ChromeButton* deleteButton() const { return deleteButton_; }
    [[nodiscard]] ChromeButton* closeButton() const { return closeButton_; }
    [[nodiscard]] QTimer* refreshTimer() const { return refreshTimer_; }
    /// The full text of the status line (the label may show it shortened).
    [[nodiscard]] const PortForwardSheetStatus& status() const { return status_; }
    /// Actions handed to the worker whose result has not come back yet.
    [[nodiscard]] int pendingActions() const { return pendingActions_; }
    /// Selects a row as a click would; none clears the selection.
    void selectRow(std::optional<std::size_t> row);

signals:
    /// An action's result has been shown.
    void actionFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Job = std::function<PortForwardSheetOutcome(const PortForwardSheetActions&)>;
    using Done = std::function<void(PortForwardSheetController&, const PortForwardSheetOutcome&)>;

    void buildInterface();
    void applyTheme();
    void refresh();
    void applyRules(const std::vector<PortForwardRule>& rules,
                    const std::vector<PortForwardFailedStart>& failed);
    void updateButtons();
    void showStatus(const PortForwardSheetStatus& status,
                    std::optional<std::string> startedLine = std::nullopt);
    void layoutColumns();
    [[nodiscard]] std::optional<std::size_t> selectedIndex() const;
    /// Asks before a rule that other machines can reach starts; `proceed` runs only on yes.
    void confirmExposure(const PortForwardSpec& spec, std::function<void(bool)> answered);
    void runAction(Job job, Done done);
    void finishAction(const PortForwardSheetOutcome& outcome);

    // Shared with the jobs on the worker; let go of off the GUI thread.
    std::shared_ptr<const PortForwardSheetActions> actions_;
    QPointer<ThemeProviding> themeProvider_;
    PortForwardSheetModel model_;
    PortForwardSheetBusy busy_;
    PortForwardSheetStatus status_;
    /// The rule the status says started: its later failure replaces the status.
    std::optional<std::string> startedLine_;
    int pendingActions_ = 0;
    PortForwardTableModel* tableModel_ = nullptr;
    QLineEdit* inputField_ = nullptr;
    QTableView* tableView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QWidget* tableFrame_ = nullptr;
    ChromeButton* addButton_ = nullptr;
    ChromeButton* startButton_ = nullptr;
    ChromeButton* stopButton_ = nullptr;
    ChromeButton* deleteButton_ = nullptr;
    ChromeButton* closeButton_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    // Runs the actions in order; shared so that the destructor can hand it to the process's
    // reaper instead of joining it here.
    std::shared_ptr<BackgroundReaper> worker_;
};

}  // namespace velmora
