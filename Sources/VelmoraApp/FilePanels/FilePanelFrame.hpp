#pragma once

// What both file panels share: the header with the breadcrumb and its buttons, the file table with
// its columns, selection and menu, the drop target the table lies in (a drop goes to the folder
// row under the pointer, else to the shown folder), the one dispatch of the File menu's actions,
// and, for a panel that asks for it, the status area under the table (a progress bar over the
// status strip and its buttons). Each panel plugs in its own operations through
// FilePanelFrame::Panel. GUI thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraCore/Interface/FilePanelAction.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"

class QHBoxLayout;

namespace velmora {

class ChromeButton;
class ChromeProgressBar;
class FilePanelStatusView;
class FocusReportingTableView;
class PanelHeaderView;
class ThemeProviding;

class FilePanelFrame final : public QObject, public FileDropTarget, public FilePanelActionTarget {
    Q_OBJECT

public:
    /// What a panel does for its frame.
    class Panel {
    public:
        virtual ~Panel() = default;
        [[nodiscard]] virtual bool canPerformFileAction() const = 0;
        virtual void createFolder() = 0;
        virtual void renameEntry() = 0;
        virtual void deleteEntry() = 0;
        virtual void editPermissions() = 0;
        virtual void goToPath() = 0;
        [[nodiscard]] virtual bool canAcceptDrop() const = 0;
        /// The hint for a drop into the shown folder.
        [[nodiscard]] virtual QString dropHint() const = 0;
        /// The hint for a drop onto `row`; none unless it is a folder.
        [[nodiscard]] virtual std::optional<QString> dropHint(int row) const = 0;
        /// `row`: the row under the pointer when the drag was last seen, if any.
        virtual bool performDrop(const QMimeData& data, std::optional<int> row) = 0;
    };

    /// How the frame looks: the header's symbol and title; whether the drop target spans the
    /// whole panel (the header inside it) or only the table's area; whether it has a status area.
    struct Look {
        std::string symbol;
        QString title;
        ThemeProviding* themeProvider = nullptr;
        bool dropTargetHoldsHeader = false;
        bool hasStatusArea = false;
    };
    /// The table's columns: the name column stretches; the time column goes below `nameRoom`
    /// pixels of room beside the others.
    struct Columns {
        int sizeColumn = 1;
        int timeColumn = 2;
        int sizeWidth = 0;
        int timeWidth = 0;
        int nameRoom = 0;
        int minimumSection = 60;
    };
    /// What the table tells its panel.
    struct TableEvents {
        std::function<void(int row)> activated;
        std::function<void(const QPoint& position)> menuRequested;
        std::function<void()> selectionChanged;
        std::function<void(int column, bool ascending)> sortChanged;
    };

    /// `table` is made by the panel (its own kind); the frame sets it up and takes it in.
    FilePanelFrame(Panel& panel, Look look, FocusReportingTableView* table);
    ~FilePanelFrame() override;

    /// The tables took the keyboard focus.
    std::function<void()> onFocus;

    [[nodiscard]] PanelHeaderView* header() const { return header_; }
    [[nodiscard]] FocusReportingTableView* tableView() const { return table_; }
    [[nodiscard]] DropTargetView* dropTarget() const { return dropTarget_; }

    // The status area; all null without one.
    /// The progress bar over the status strip, for the panel to place under its table.
    [[nodiscard]] QWidget* statusArea() const { return statusArea_; }
    [[nodiscard]] FilePanelStatusView* statusView() const { return statusView_; }
    [[nodiscard]] ChromeProgressBar* progressBar() const { return progressBar_; }
    /// A button at the status strip's end, after those added before.
    void addStatusButton(QWidget* button);
    void showStatus(const TransferNotice& notice);
    /// A notice of `kind` with only a headline.
    void showStatus(TransferNotice::Kind kind, const std::string& headline);

    /// An icon button at the header's end that runs `action`.
    ChromeButton* addHeaderButton(const char* symbol, const QString& tooltip, std::function<void()> action);
    /// The table's look and wiring both panels share; call once, after the table has its model.
    void setUpTable(const Columns& columns, TableEvents events);
    /// Shows the sort indicator without telling the panel.
    void showSortIndicator(int column, bool ascending);
    /// The selected rows, in order.
    [[nodiscard]] std::vector<int> selectedRows() const;
    /// Selects exactly `rows`.
    void selectRows(const std::vector<std::size_t>& rows);
    /// The row under a point in the table's viewport, -1 outside the rows.
    [[nodiscard]] int rowAt(const QPoint& viewportPoint) const;
    /// The row under a window point, none outside the table's rows.
    [[nodiscard]] std::optional<int> rowAtWindowPoint(const QPoint& windowPoint) const;

    // FileDropTarget.
    [[nodiscard]] bool canAcceptDrop() const override;
    [[nodiscard]] QString dropHint() const override;
    [[nodiscard]] std::optional<QString> dropHint(const QPoint& windowPoint) const override;
    bool performDrop(const QMimeData* data) override;

    // FilePanelActionTarget.
    [[nodiscard]] bool canPerformFileAction() const override;
    [[nodiscard]] bool hasFileSelection() const override;
    [[nodiscard]] bool hasSingleFileSelection() const override;
    void perform(FilePanelAction action) override;

private:
    void buildStatusArea();

    Panel& panel_;
    ThemeProviding* themeProvider_;
    QPointer<DropTargetView> dropTarget_;
    PanelHeaderView* header_;
    FocusReportingTableView* table_;
    QWidget* statusArea_ = nullptr;
    QHBoxLayout* statusRow_ = nullptr;
    FilePanelStatusView* statusView_ = nullptr;
    ChromeProgressBar* progressBar_ = nullptr;
    /// Where the current drag was last seen (window coordinates): the drop goes there.
    mutable std::optional<QPoint> lastDragPoint_;
};

}  // namespace velmora
