#pragma once

// The remote panel's table: a FocusReportingTableView whose drags its owner builds (the rows go
// out as a file promise that is fetched only when a drop target asks for it). GUI thread only.

#include <functional>

#include "VelmoraApp/Kit/FocusReportingTableView.hpp"

namespace velmora {

class RemoteFileTableView final : public FocusReportingTableView {
    Q_OBJECT

public:
    using FocusReportingTableView::FocusReportingTableView;

    /// Starts the drag of the selected rows; without it nothing is dragged.
    std::function<void()> onStartDrag;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

}  // namespace velmora
