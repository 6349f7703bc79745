#include "VelmoraApp/FilePanels/LocalPlacesSidebar.hpp"

#include <algorithm>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include "VelmoraApp/FilePanels/LocalFileTableModel.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"

namespace velmora {

namespace {

// The sidebar's titles are short; the file area keeps room for names of about 24 characters with
// whole sizes and times. Where both do not fit (the outer split's narrowest local card, 398), the
// sidebar shows its places as a rail of icons.
constexpr int sidebarWidth = 84;
constexpr int sidebarMinimum = 76;
constexpr int placesRailWidth = 42;
constexpr int splitGap = 1;

QWidget* scrollContainer(QWidget* content, QMargins insets) {
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(insets);
    layout->addWidget(content);
    return container;
}

}  // namespace

LocalPlacesSidebar::LocalPlacesSidebar(std::vector<LocalPlace> places, ThemeProviding* themeProvider)
    : themeProvider_(themeProvider) {
    table_ = new FocusReportingTableView;
    model_ = new LocalPlacesModel(std::move(places), themeProvider_, this);
    table_->setModel(model_);
    table_->setItemDelegate(new LocalCellDelegate(table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setFocusPolicy(Qt::StrongFocus);
    table_->onFocus = [this] {
        if (onFocus)
            onFocus();
    };
    connect(table_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (const LocalPlace* place = placeAt(index.row()); place != nullptr && onClick)
            onClick(place->url);
    });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (isRestoringSelection_ || !current.isValid())
                    return;
                if (const LocalPlace* place = placeAt(current.row()); place != nullptr && onSelect)
                    onSelect(place->url);
            });
    applyTheme();  // installs the themed header before it is set up
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    QWidget* container = scrollContainer(table_, QMargins(6, 4, 4, 8));
    container->setMinimumWidth(placesRailWidth);
    splitView_ = new ThemedSplitView(Qt::Horizontal, nullptr, themeProvider_);
    splitView_->setGap(splitGap);
    splitView_->setDrawsHairline(true);
    splitView_->setChildrenCollapsible(false);
    splitView_->addWidget(container);
    // A width the user drags the sidebar to stays.
    connect(splitView_, &QSplitter::splitterMoved, this, [this] {
        widthChosen_ = true;
        updateTitles();
    });

    isRestoringSelection_ = true;
    table_->selectRow(0);
    isRestoringSelection_ = false;
}

LocalPlacesSidebar::~LocalPlacesSidebar() {
    // The table outlives the sidebar inside a window; it must not call back into it.
    if (table_)
        table_->onFocus = nullptr;
}

const std::vector<LocalPlace>& LocalPlacesSidebar::places() const {
    return model_->places();
}

const LocalPlace* LocalPlacesSidebar::placeAt(int row) const {
    if (row < 0 || row >= static_cast<int>(places().size()))
        return nullptr;
    return &places()[static_cast<std::size_t>(row)];
}

void LocalPlacesSidebar::setFileArea(QWidget* fileArea, int room) {
    fileAreaRoom_ = room;
    splitView_->addWidget(fileArea);
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
}

void LocalPlacesSidebar::fit(int panelWidth) {
    if (widthChosen_)
        return;
    const int width = panelWidth - sidebarWidth - splitGap >= fileAreaRoom_ ? sidebarWidth : placesRailWidth;
    splitView_->setSizes({width, std::max(1, panelWidth - width)});
    updateTitles();
}

void LocalPlacesSidebar::updateTitles() {
    const QList<int> sizes = splitView_->sizes();
    model_->setShowsTitles(!sizes.isEmpty() && sizes.front() >= sidebarMinimum);
}

void LocalPlacesSidebar::applyTheme() {
    TableStyling::style(table_, TableStyling::fileRowHeight, themeProvider_);
    // The sidebar lies on the panel's surface: no background of its own.
    QPalette palette = table_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    table_->setPalette(palette);
    table_->viewport()->setAutoFillBackground(false);
    const int selected = table_->currentIndex().row();
    isRestoringSelection_ = true;
    model_->applyTheme();
    if (placeAt(selected) != nullptr)
        table_->selectRow(selected);
    isRestoringSelection_ = false;
}

}  // namespace velmora
