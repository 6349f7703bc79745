/*
 * Checks the look of styled tables, split dividers, symbol icons and the sort indicator mostly by
 * grabbing real widgets into images and comparing single pixels with the catalog's theme colours.
 * A small fixture builds a four-row table and styles it once through a theme manager owned by the
 * test. The tests then change the selection, theme, delegate or sort order and grab again. Sample
 * positions are worked out from the live row and section geometry, so the table has to be shown
 * and the state set before each grab.
 */
#include "VelmoraApp/Kit/TableStyling.hpp"

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include "VelmoraApp/FilePanels/LocalFileTableModel.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The fixture keeps only a pointer to the manager through the styling call, so the TestThemes
// passed in is declared before the table in each test and outlives it. The model is declared
// before the view, so the view is destroyed first and never points at a dead model.
struct Table {
    explicit Table(TestThemes& themes) {
        model.setHorizontalHeaderLabels({"名称", "大小"});
        for (int row = 0; row < 4; ++row)
            model.appendRow({new QStandardItem(QString("文件 %1").arg(row)), new QStandardItem("1 KB")});
        view.setModel(&model);
        // Alignment and width are set on the stock header before styling swaps it for a
        // ThemedHeaderView. HeaderIsReplacedOnceKeepingItsSettings reads both values back from the
        // new header.
        view.horizontalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
        view.horizontalHeader()->resizeSection(0, 200);
        view.resize(300, 200);
        TableStyling::style(&view, TableStyling::fileRowHeight, &themes.manager);
    }
    QStandardItemModel model;
    QTableView view;
};

}  // namespace

// Samples one selected row from several sides: inside the band, in its right and top insets, on
// the marker and in the row above. It then repeats the band check in another theme and with
// selection switched off.
TEST(TableStyling, SelectedRowGetsABandAndMarker) {
    TestThemes themes;
    Table table(themes);
    table.view.show();
    EXPECT_EQ(table.view.rowHeight(0), 34);
    table.view.selectRow(1);
    // Rows are 34 pixels high, so y + 17 is the middle of row 1 and y - 17 the middle of row 0.
    // The same y and width serve the later grabs, because the row height does not change.
    const int y = table.view.rowViewportPosition(1);
    const int width = table.view.viewport()->width();
    const AppTheme& dark = ThemeCatalog::deepSignal();
    QImage image = table.view.viewport()->grab().toImage();
    // The dark band is translucent: 26 percent accent laid over the panel colour, so the expected
    // value has to be blended first.
    EXPECT_TRUE(pixelIs(image, width - 10, y + 17, over(dark.accent.withAlpha(0.26), dark.panel)));
    EXPECT_TRUE(pixelIs(image, width - 2, y + 17, dark.panel));   // 3-pixel inset
    EXPECT_TRUE(pixelIs(image, width - 10, y + 1, dark.panel));   // 2-pixel inset
    EXPECT_TRUE(pixelIs(image, 4, y + 17, dark.accent, 30));      // marker at x 4..6.5
    EXPECT_TRUE(pixelIs(image, width - 10, y - 17, dark.panel));  // unselected row

    // In morningFog the band is compared with the theme's own selection colour directly, with no
    // blending over the panel.
    themes.manager.select(ThemeID::morningFog);
    TableStyling::style(&table.view, TableStyling::fileRowHeight, &themes.manager);
    image = table.view.viewport()->grab().toImage();
    EXPECT_TRUE(pixelIs(image, width - 10, y + 17, ThemeCatalog::morningFog().selection));

    // Nothing clears the selection here, so the mode change alone has to make the band disappear.
    table.view.setSelectionMode(QAbstractItemView::NoSelection);
    image = table.view.viewport()->grab().toImage();
    EXPECT_TRUE(pixelIs(image, width - 10, y + 17, ThemeCatalog::morningFog().panel));
}

// Qt styles usually paint a focus frame around the current cell. This test puts keyboard focus,
// the current cell and the selection on the same row, then looks for any break in the band's
// colour.
TEST(TableStyling, TheKeyboardsCurrentCellDrawsNoFrameOverTheBand) {
    // On Qt's plain delegate, and on the local panel's own.
    for (const bool localDelegate : {false, true}) {
        TestThemes themes;
        Table table(themes);
        // A view does not take ownership of its item delegate, so the delegate gets the view as
        // parent and is freed with it. It is installed after styling and is therefore the one that
        // paints.
        if (localDelegate)
            table.view.setItemDelegate(new LocalCellDelegate(&table.view));
        table.view.show();
        // A widget only holds keyboard focus inside an active window, so the window is activated
        // before focus is set.
        table.view.activateWindow();
        QApplication::setActiveWindow(&table.view);
        table.view.setFocus(Qt::TabFocusReason);  // a keyboard focus change, as after typing
        // Without focus no frame would be drawn in any case and the pixel checks would prove
        // nothing, so the test stops here if focus did not arrive.
        ASSERT_TRUE(table.view.hasFocus());
        table.view.setCurrentIndex(table.model.index(1, 0));
        table.view.selectRow(1);
        const int y = table.view.rowViewportPosition(1) + 6;  // above the text, inside the band
        const AppTheme& dark = ThemeCatalog::deepSignal();
        const QColor band = over(dark.accent.withAlpha(0.26), dark.panel);
        const QImage image = table.view.viewport()->grab().toImage();
        const int nameLeft = table.view.columnViewportPosition(0);
        // Column 0 is 200 pixels wide, so offsets 12, 100 and 190 sample it near its left edge, in
        // the middle and near its right edge. The last point lies 20 pixels into column 1, which
        // shows the band running on across the cell boundary.
        for (const int x :
             {nameLeft + 12, nameLeft + 100, nameLeft + 190, table.view.columnViewportPosition(1) + 20})
            EXPECT_TRUE(pixelIs(image, x, y, band, 3)) << x << (localDelegate ? " (local delegate)" : "");
    }
}

// Styling the same table a second time must change the row height but reuse the header and the row
// view created the first time.
TEST(TableStyling, HeaderIsReplacedOnceKeepingItsSettings) {
    TestThemes themes;
    Table table(themes);
    auto* header = qobject_cast<ThemedHeaderView*>(table.view.horizontalHeader());
    // An assertion rather than an expectation, because the pointer is dereferenced right below.
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->defaultAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(header->sectionSize(0), 200);
    // The second call moves the rows from 34 to 44 pixels. Comparing the header pointer before and
    // after shows that it was not replaced again.
    TableStyling::style(&table.view, TableStyling::sessionRowHeight, &themes.manager);
    EXPECT_EQ(table.view.horizontalHeader(), header);
    EXPECT_EQ(table.view.rowHeight(0), 44);
    // The search covers all descendants, so a second row view stacked on the first by a repeated
    // call would be counted.
    EXPECT_EQ(table.view.findChildren<ThemedRowView*>().size(), 1);
    EXPECT_FALSE(table.view.showGrid());
    EXPECT_FALSE(table.view.alternatingRowColors());
    EXPECT_TRUE(table.view.verticalHeader()->isHidden());
}

TEST(ThemedSplitView, DividerIsAGapOrAHairline) {
    TestThemes themes;
    QWidget behind;
    // The magenta parent shows wherever the splitter paints nothing, which tells an open gap from
    // a divider filled with a theme colour.
    behind.setAutoFillBackground(true);
    QPalette palette = behind.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    behind.setPalette(palette);
    behind.resize(201, 50);
    auto* split = new ThemedSplitView(Qt::Horizontal, &behind, &themes.manager);
    split->addWidget(new QWidget);
    split->addWidget(new QWidget);
    split->setGeometry(0, 0, 201, 50);
    EXPECT_EQ(split->gap(), 8);
    EXPECT_FALSE(split->drawsHairline());
    behind.show();
    // The handle's position is read after show, once the splitter has been laid out. With a gap of
    // 8 the centre column is sampled; with a gap of 1 the handle's x is its only column.
    int divider = split->handle(1)->geometry().center().x();
    EXPECT_TRUE(pixelIs(snapshot(behind), divider, 25, QColor(Qt::magenta)));

    split->setGap(1);
    split->setDrawsHairline(true);
    // The splitter is not told about the change. The new border colour has to reach it through the
    // manager it was given.
    themes.manager.select(ThemeID::duskViolet);
    divider = split->handle(1)->geometry().x();
    EXPECT_EQ(split->handle(1)->width(), 1);
    EXPECT_TRUE(pixelIs(snapshot(behind), divider, 25, ThemeCatalog::duskViolet().border));
}

TEST(SymbolIconCache, SameRequestSameImageAndUnknownSymbolsStayUnknown) {
    const auto first = SymbolIconCache::image("folder.fill", 12, QFont::Medium, QString("文件夹"));
    ASSERT_TRUE(first);
    const auto second = SymbolIconCache::image("folder.fill", 12, QFont::Medium, QString("文件夹"));
    ASSERT_TRUE(second);
    // Equal cache keys mean that both results share the same image data, not just that they look
    // alike.
    EXPECT_EQ(first->cacheKey(), second->cacheKey());
    // Asked twice so that the second request follows a miss: a remembered miss must still come
    // back as no image.
    EXPECT_FALSE(SymbolIconCache::image("no.such.symbol", 12, QFont::Medium));
    EXPECT_FALSE(SymbolIconCache::image("no.such.symbol", 12, QFont::Medium));
}

TEST(SymbolIcons, EverySymbolInTheTableHasAnIcon) {
    for (const char* symbol : {"arrow.clockwise",
                               "arrow.down",
                               "arrow.down.circle.fill",
                               "arrow.down.doc",
                               "arrow.up",
                               "arrow.up.doc",
                               "arrow.uturn.backward",
                               "bell.badge.fill",
                               "bookmark.fill",
                               "checkmark.circle.fill",
                               "chevron.down",
                               "chevron.left",
                               "chevron.right",
                               "chevron.up",
                               "circle.fill",
                               "clock",
                               "doc",
                               "doc.fill",
                               "doc.text",
                               "ellipsis.circle",
                               "exclamationmark.circle",
                               "exclamationmark.triangle.fill",
                               "eye",
                               "eye.slash",
                               "folder",
                               "folder.badge.plus",
                               "folder.fill",
                               "house.fill",
                               "key.fill",
                               "laptopcomputer",
                               "link",
                               "lock.fill",
                               "magnifyingglass",
                               "network",
                               "network.slash",
                               "pause.fill",
                               "pencil",
                               "play.fill",
                               "plus",
                               "rectangle.on.rectangle",
                               "server.rack",
                               "sidebar.left",
                               "sidebar.right",
                               "square.and.arrow.down",
                               "terminal",
                               "trash",
                               "xmark",
                               "xmark.circle"}) {
        // Both steps are checked for each symbol: it has to map to an icon name, and that name has
        // to yield an icon. The streamed symbol shows which entry failed.
        EXPECT_FALSE(SymbolIcons::iconName(symbol).isEmpty()) << symbol;
        EXPECT_TRUE(SymbolIcons::icon(symbol)) << symbol;
    }
    // Tinting keeps the shape and changes only the colour.
    const QPixmap tinted = SymbolIcons::tinted(*SymbolIcons::icon("plus"), 16, QColor(255, 0, 0), 1.0);
    // Some pixel must be exactly the requested red, while the corner, which the plus shape does
    // not reach, must stay fully transparent.
    EXPECT_TRUE(containsColor(tinted.toImage(), QRect(0, 0, 16, 16), QColor(255, 0, 0), 0));
    EXPECT_EQ(tinted.toImage().pixelColor(0, 0).alpha(), 0);
}

TEST(TableStyling, TheSortedColumnShowsItsDirection) {
    // The themed header once drew no indicator at all, so the order could not be seen.
    TestThemes themes;
    Table table(themes);
    // Taken after the fixture has styled the table, since styling replaces the header and an
    // earlier pointer would refer to the old one.
    QHeaderView* header = table.view.horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);  // titles away from the room
    header->setSortIndicatorShown(true);
    table.view.show();
    const AppTheme& dark = ThemeCatalog::deepSignal();
    // Counts the pixels of the title colour in the indicator's room of each section.
    const auto chevronPixels = [&](int section) {
        // Grabbed anew on every call, so each count reflects the sort indicator set just before
        // it.
        const QImage image = header->viewport()->grab().toImage();
        const QRect whole(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                          header->height());
        // The strip is indicatorRoom pixels wide and stops titleInset short of the section's right
        // edge. Only the chevron should put title-coloured pixels there, as the titles are
        // left-aligned.
        const QRect room(whole.right() - ThemedHeaderView::titleInset - ThemedHeaderView::indicatorRoom, 0,
                         ThemedHeaderView::indicatorRoom, header->height());
        int count = 0;
        for (int y = room.top(); y <= room.bottom(); ++y)
            for (int x = room.left(); x <= room.right(); ++x)
                count += pixelIs(image, x, y, dark.textSecondary, 60) ? 1 : 0;
        return count;
    };
    header->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_GT(chevronPixels(0), 1);
    EXPECT_EQ(chevronPixels(1), 0);
    // Moving the indicator must also clear the chevron from the column that had it.
    header->setSortIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(chevronPixels(0), 0);
    EXPECT_GT(chevronPixels(1), 1);
    // Up for ascending, down for descending: the tip lies above or below the ends.
    const QRect section(0, 0, 100, 30);
    // Point 1 is the tip and point 0 an end of the stroke. Widget y grows downwards, so a tip that
    // points up has the smaller y.
    EXPECT_LT(ThemedHeaderView::sortChevron(section, Qt::AscendingOrder)[1].y(),
              ThemedHeaderView::sortChevron(section, Qt::AscendingOrder)[0].y());
    EXPECT_GT(ThemedHeaderView::sortChevron(section, Qt::DescendingOrder)[1].y(),
              ThemedHeaderView::sortChevron(section, Qt::DescendingOrder)[0].y());
}
