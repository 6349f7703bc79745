#pragma once

// The session list's table: Return and keypad Enter run returnHandler and go no further; every
// other key is the table's own. GUI thread only.

#include <functional>

#include <QTableView>

namespace velmora {

class SessionTableView final : public QTableView {
    Q_OBJECT

public:
    using QTableView::QTableView;

    std::function<void()> returnHandler;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace velmora
