/*
 * Replaces Qt's own row drag with a callback from the owner.
 */
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"

namespace velmora {

void RemoteFileTableView::startDrag(Qt::DropActions) {
    if (onStartDrag)
        onStartDrag();
}

}  // namespace velmora
