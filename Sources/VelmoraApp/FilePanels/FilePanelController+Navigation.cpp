// The rows, navigation, sorting and the hidden-files switch.

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelListing.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

// Moves the panel through the remote folders and keeps its rows in order. Loading and refreshing
// are passed on to listing_, while goUp and activateRow choose a folder, detach the follow and
// then load. Sorting rearranges the rows already in the model, whereas the hidden-files switch
// loads the folder again. The sort order and that switch are kept in folder_.
const std::vector<RemoteEntry>& FilePanelController::entries() const {
    return model_->entries();
}

std::vector<RemoteEntry> FilePanelController::selectedEntries() const {
    std::vector<RemoteEntry> selected;
    for (const int row : frame_->selectedRows())
        if (row >= 0 && static_cast<std::size_t>(row) < entries().size())
            selected.push_back(entries()[static_cast<std::size_t>(row)]);
    return selected;
}

void FilePanelController::load(const RemotePath& path, bool causedByFollow) {
    listing_->load(path, causedByFollow);
}

void FilePanelController::refresh() {
    listing_->refresh();
}

void FilePanelController::loadThenShow(const RemotePath& folder, TransferNotice notice) {
    listing_->loadThenShow(folder, std::move(notice));
}

void FilePanelController::goUp() {
    const std::optional<RemotePath> parent = folder_.parentFolder();
    if (!parent)
        return;
    detachFollow();
    load(*parent, false);
}

void FilePanelController::activateRow(int row) {
    // Rejects -1, the row of an invalid index, as well as a row past the end, before the entry is
    // read.
    if (row < 0 || static_cast<std::size_t>(row) >= entries().size() || !isAttached())
        return;
    const RemoteEntry entry = entries()[static_cast<std::size_t>(row)];
    if (!entry.isDirectory()) {
        queue_->preview(entry);
        return;
    }
    // Only opening a folder ends the follow; previewing a file has returned above and leaves it
    // alone.
    detachFollow();
    load(entry.path, false);
}

void FilePanelController::sortBy(FileSortOrder order) {
    folder_.setSortOrder(order);
    frame_->showSortIndicator(RemoteEntryTableModel::column(order.key), order.ascending);
    // Paths identify the selected entries across the sort, since their row numbers stop being
    // valid once the model gets the new order.
    std::unordered_set<RemotePath> selected;
    for (const RemoteEntry& entry : selectedEntries())
        selected.insert(entry.path);
    std::vector<RemoteEntry> rows = entries();
    order.sort(rows);
    model_->setEntries(std::move(rows));
    frame_->selectRows(rowsWithIds(entries(), selected, [](const RemoteEntry& e) { return e.path; }));
    updateButtons();
}

void FilePanelController::toggleHidden() {
    PreferenceStore::shared().setShowHiddenFiles(folder_.toggleHidden());
    applyHiddenState();
    // With no folder shown there is nothing to reload, but the preference and the button have
    // changed already.
    if (currentPath())
        load(*currentPath(), false);
}

void FilePanelController::applyHiddenState() {
    const bool includeHidden = folder_.includeHidden();
    buttons_.hidden->setSymbol(std::string(includeHidden ? "eye" : "eye.slash"));
    buttons_.hidden->setToolTip(includeHidden ? QStringLiteral("隐藏以 . 开头的条目")
                                              : QStringLiteral("显示以 . 开头的条目"));
}

}  // namespace velmora
