#pragma once

// The collapsible list of the tab's transfers under the remote panel's table: a title with the
// counts that opens and closes the list, and one row per running, waiting, paused or failed
// transfer with its progress and buttons to pause or resume, retry and cancel it. Hidden while
// there is nothing to show. Each snapshot replaces what it shows; rows are updated in place.
// GUI thread only.

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class ChromeButton;

/// One transfer's row.
class TransferQueueRow final : public ThemedView {
    Q_OBJECT

public:
    explicit TransferQueueRow(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    std::function<void(TransferState)> onToggle;
    std::function<void()> onCancel;
    std::function<void()> onRetry;

    void update(const TransferTask& task);
    [[nodiscard]] QLabel* nameLabel() const { return nameLabel_; }
    [[nodiscard]] QLabel* detailLabel() const { return detailLabel_; }
    [[nodiscard]] ChromeButton* toggleButton() const { return toggleButton_; }
    [[nodiscard]] ChromeButton* retryButton() const { return retryButton_; }
    [[nodiscard]] ChromeButton* cancelButton() const { return cancelButton_; }
    void applyTheme() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The detail text fitted to the label's width.
    void showDetail();

    std::optional<TransferTask> task_;
    QLabel* nameLabel_;
    QLabel* detailLabel_;
    ChromeButton* toggleButton_;
    ChromeButton* retryButton_;
    ChromeButton* cancelButton_;
    TransferState state_ = TransferState::queued;
};

class TransferQueuePanel final : public ThemedView {
    Q_OBJECT

public:
    explicit TransferQueuePanel(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    std::function<void(const TransferID&)> onPause;
    std::function<void(const TransferID&)> onResume;
    std::function<void(const TransferID&)> onCancel;
    std::function<void(const TransferID&)> onRetry;

    /// The engine's whole task list, oldest first.
    void update(const std::vector<TransferTask>& tasks);
    void toggleExpanded();

    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    [[nodiscard]] QPushButton* titleButton() const { return titleButton_; }
    [[nodiscard]] const std::vector<TransferID>& order() const { return order_; }
    [[nodiscard]] TransferQueueRow* row(const TransferID& id) const;
    void applyTheme() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    /// The title fitted to the button's width, the whole of it in the tooltip when shortened.
    void showTitle();
    void refreshExpansion();
    void syncRows(const std::vector<TransferTask>& shown);
    TransferQueueRow* makeRow(const TransferID& id);

    QPushButton* titleButton_;
    QScrollArea* rowsScroll_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsStack_;
    std::map<TransferID, TransferQueueRow*> rows_;
    std::vector<TransferTask> shown_;
    std::vector<TransferID> order_;
    bool isExpanded_ = false;
};

}  // namespace velmora
