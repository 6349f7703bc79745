#pragma once

// The table of both file panels: it reports gaining the keyboard focus and hands the delete
// keys (Backspace or Delete, with or without Shift) to its owner. GUI thread only.

#include <functional>

#include <QTableView>

namespace velmora {

class FocusReportingTableView : public QTableView {
    Q_OBJECT

public:
    using QTableView::QTableView;

    /// Called after the table gained the focus.
    std::function<void()> onFocus;
    /// Called for the delete keys instead of the table's own handling.
    std::function<void()> onDeleteKey;

    /// Hides `column` while the table is narrower than `width`, so the others keep their room.
    void hideColumnBelowWidth(int column, int width);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateNarrowColumn();

    int narrowColumn_ = -1;
    int narrowWidth_ = 0;
};

}  // namespace velmora
