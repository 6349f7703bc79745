// Renders every themed control in each of the six themes to gallery/<theme>.png beside the test
// binary, for a person to look at; the test itself checks that each image was written and
// differs from the others.

#include <QCoreApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The colour is copied into the palette once, so a caption keeps the theme it was built with. That
// is enough here, because every theme gets a newly built window. The label has no parent until a
// layout adopts it.
QLabel* caption(const QString& text, const AppTheme& theme) {
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(theme.textTertiary));
    label->setPalette(palette);
    return label;
}

// One row per button variant, one column per state.
QWidget* buttonGrid(ThemeProviding& provider) {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setHorizontalSpacing(14);
    const QStringList states{"静止", "悬停", "按下", "停用", "焦点", "激活"};
    // Row 0 and column 0 hold the captions, so state n lands in column n + 1 and the variants
    // start at row 1.
    for (int column = 0; column < states.size(); ++column)
        layout->addWidget(caption(states[column], provider.theme()), 0, column + 1);
    const std::vector<std::pair<ChromeButton::Variant, QString>> variants{
        {ChromeButton::Variant::primary, "primary"},
        {ChromeButton::Variant::secondary, "secondary"},
        {ChromeButton::Variant::ghost, "ghost"},
        {ChromeButton::Variant::icon, "icon"},
        {ChromeButton::Variant::toolbarIcon, "toolbarIcon"},
        {ChromeButton::Variant::dangerIcon, "dangerIcon"}};
    int row = 1;
    for (const auto& [variant, name] : variants) {
        layout->addWidget(caption(name, provider.theme()), row, 0);
        const bool iconOnly = ChromeButtonStyle::isIconVariant(variant);
        for (int state = 0; state < states.size(); ++state) {
            // Icon variants get an empty title and therefore always need a symbol, while the
            // primary button carries a different word from the other titled ones.
            const QString title =
                iconOnly ? QString() : (variant == ChromeButton::Variant::primary ? "连接" : "取消");
            const std::string symbol =
                variant == ChromeButton::Variant::dangerIcon ? "xmark" : "arrow.clockwise";
            // Titled buttons get a symbol only in even states, so rest, pressed and focused show
            // icon with text, while hovered, disabled and active show text alone. One row thus
            // covers both layouts.
            auto* button = new ChromeButton(
                variant, title, (iconOnly || state % 2 == 0) ? std::optional(symbol) : std::nullopt, nullptr,
                &provider);
            layout->addWidget(button, row, state + 1, Qt::AlignLeft | Qt::AlignVCenter);
            // The case numbers are positions in the list of state captions above. Reordering that
            // list without these cases would put the wrong caption over a column; state 0 falls
            // through to default and stays at rest.
            switch (state) {
                case 1:
                    hover(*button, true);
                    break;
                case 2:
                    // The pointer enters before the button is pressed, as in real use. No release
                    // follows, so the button is still held down when the window is captured.
                    hover(*button, true);
                    mouse(*button, QEvent::MouseButtonPress);
                    break;
                case 3:
                    button->setEnabled(false);
                    break;
                case 4:
                    focus(*button, true);
                    break;
                case 5:
                    button->setActiveState(true);
                    break;
                default:
                    break;
            }
        }
        ++row;
    }
    return grid;
}

// Three fixed bars show empty, partly filled and full, and a fourth runs without a known fraction.
QWidget* progressRows(ThemeProviding& provider) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    for (const double fraction : {0.0, 0.35, 1.0}) {
        auto* bar = new ChromeProgressBar(nullptr, &provider);
        bar->setProgress(fraction);
        layout->addWidget(bar);
    }
    auto* sliding = new ChromeProgressBar(nullptr, &provider);
    sliding->setIndeterminate(true);
    layout->addWidget(sliding);
    return box;
}

// The content widget is filled first and then handed to the card, which frames it. The minimum
// size keeps the frame from shrinking to the two captions.
QWidget* card(ThemeProviding& provider) {
    auto* inside = new QWidget;
    auto* layout = new QVBoxLayout(inside);
    layout->addWidget(caption("卡片内容", provider.theme()));
    auto* line = new HairlineView(nullptr, &provider);
    layout->addWidget(line);
    layout->addWidget(caption("分隔线之下", provider.theme()));
    auto* cardView = new PanelCardView(inside, nullptr, &provider);
    cardView->setMinimumSize(320, 110);
    return cardView;
}

// A styled file table with one selected row, beside an empty card, split by a hairline.
QWidget* tableAndSplit(ThemeProviding& provider, QObject* owner) {
    // A table view does not own its model, so the model is parented to the owner passed in. The
    // gallery passes its window, which keeps the model alive while the table is on screen.
    auto* model = new QStandardItemModel(owner);
    model->setHorizontalHeaderLabels({"名称", "大小", "修改时间"});
    const QStringList names{"文档", "project.tar.gz", "说明.txt", ".bashrc"};
    for (const QString& name : names) {
        auto* item = new QStandardItem(name);
        // The lookup can come back empty for an unknown symbol. The row is then added without an
        // icon instead of failing.
        if (const auto icon =
                SymbolIconCache::image(name == "文档" ? "folder.fill" : "doc", 14, QFont::Medium))
            item->setIcon(*icon);
        model->appendRow({item, new QStandardItem("12 KB"), new QStandardItem("2026-12-14 08:30")});
    }
    auto* table = new QTableView;
    table->setModel(model);
    // Widths are set before styling, which replaces the header and carries its section sizes over.
    table->horizontalHeader()->resizeSection(0, 170);
    table->horizontalHeader()->setStretchLastSection(true);
    TableStyling::style(table, TableStyling::fileRowHeight, &provider);
    // Row 1 is selected so that the picture shows the band and marker next to plain rows.
    table->selectRow(1);
    table->setMinimumHeight(175);

    auto* split = new ThemedSplitView(Qt::Horizontal, nullptr, &provider);
    split->setGap(1);
    split->setDrawsHairline(true);
    split->addWidget(table);
    split->addWidget(caption("分割线右侧", provider.theme()));
    // A splitter treats these as proportions when they do not add up to its real width. The
    // gallery window is 760 wide with 16-pixel margins, which leaves 728 for the 520 and 200
    // shares and the divider.
    split->setSizes({520, 200});
    return split;
}

// A full path bar with a hovered segment, and a narrow one collapsed behind "…".
QWidget* breadcrumbs(ThemeProviding& provider) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // Both bars show the same path, so the 400 and 170 pixel widths alone decide which one has to
    // collapse. The wide bar is added first, which hoverSecondSegment relies on.
    auto* full = new PathBreadcrumbView(nullptr, &provider);
    full->setPath("/home/用户/projects/velmora/Sources");
    full->setFixedWidth(400);
    auto* narrow = new PathBreadcrumbView(nullptr, &provider);
    narrow->setPath("/home/用户/projects/velmora/Sources");
    narrow->setFixedWidth(170);
    layout->addWidget(full);
    layout->addWidget(narrow);
    return box;
}

// Panel headers: one with a path bar and actions, one with a subtitle and a custom icon tint.
QWidget* headers(ThemeProviding& provider) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    auto* remote = new PanelHeaderView("server.rack", "远程文件", nullptr, &provider);
    // The callback does nothing, because the picture only needs the segments drawn and nobody
    // clicks them.
    remote->setPath("/var/log/nginx", [](const BreadcrumbSegment&) {});
    remote->addActionButton(
        new ChromeButton(ChromeButton::Variant::toolbarIcon, "", "arrow.up", nullptr, &provider));
    remote->addActionButton(
        new ChromeButton(ChromeButton::Variant::toolbarIcon, "", "folder.badge.plus", nullptr, &provider));
    remote->addActionButton(
        new ChromeButton(ChromeButton::Variant::icon, "", "arrow.clockwise", nullptr, &provider));
    auto* terminal = new PanelHeaderView("terminal", "终端", nullptr, &provider);
    terminal->subtitleLabel()->setText("deploy@10.0.0.12 · /home/deploy/releases/2026-12-14");
    // The tint is a plain colour taken from the provider's current theme, so the theme has to be
    // selected before the headers are built.
    terminal->setIconTint(toQColor(provider.theme().success));
    terminal->addActionButton(
        new ChromeButton(ChromeButton::Variant::ghost, "断开", std::nullopt, nullptr, &provider));
    layout->addWidget(remote);
    layout->addWidget(terminal);
    return box;
}

// findChild returns the first path bar in child order. That is the wide one, because the
// breadcrumb box joins the window before the headers that hold another bar. The window must
// already be laid out, as the pointer position comes from the segment's rectangle.
void hoverSecondSegment(QWidget& window) {
    if (auto* bar = window.findChild<PathBreadcrumbView*>())
        mouse(*bar, QEvent::MouseMove, bar->titleRect(2).center());
}

// The status strip in each kind of notice, and badges.
QWidget* transferStatus(ThemeProviding& provider) {
    using Kind = TransferNotice::Kind;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(4);
    // Positions matter: the badges below pick entries 2 and 4 by index, so a notice inserted
    // earlier in the list would change which ones they show. Notices without a known percentage
    // leave it empty rather than passing 0.
    const std::vector<TransferNotice> notices{
        {Kind::message, std::nullopt, "等待 SSH 会话就绪", std::nullopt, {}, std::nullopt},
        {Kind::waiting, TransferDirection::upload, "排队中", std::nullopt, {"2 个任务"}, std::nullopt},
        {Kind::running,
         TransferDirection::upload,
         "上传中",
         37,
         {"3/10", "1.2 MB/s", "剩余 00:42"},
         "release-2026.tar.gz"},
        {Kind::finished, TransferDirection::download, "下载完成", 100, {"10/10"}, std::nullopt},
        {Kind::failed, TransferDirection::download, "下载失败", 64, {"权限不足"}, "secret.key"},
        {Kind::cancelled, TransferDirection::upload, "已取消", std::nullopt, {}, std::nullopt},
    };
    for (const TransferNotice& notice : notices) {
        auto* strip = new FilePanelStatusView(nullptr, &provider);
        strip->show(notice);
        layout->addWidget(strip);
    }
    auto* badges = new QHBoxLayout;
    // Index 2 is the running upload at 37 and index 4 the failed download at 64, so the badges
    // show one transfer in progress and one that broke off.
    for (const std::size_t index : {std::size_t(2), std::size_t(4)}) {
        auto* badge = new TransferBadge(nullptr, &provider);
        badge->show(notices[index]);
        badges->addWidget(badge);
    }
    // The stretch takes the spare width, which keeps the badges at their natural size on the left.
    badges->addStretch();
    layout->addLayout(badges);
    return box;
}

// Accepts every drag, so the overlay appears whatever the data is. The hint for a given point is
// empty, which leaves the general hint as the only text on offer.
struct AcceptingReceiver final : FileDropTarget {
    bool canAcceptDrop() const override { return true; }
    QString dropHint() const override { return "释放以上传到 /var/www"; }
    std::optional<QString> dropHint(const QPoint&) const override { return std::nullopt; }
    bool performDrop(const QMimeData*) override { return true; }
};

// A drop target with a drag hovering over it.
QImage dropOverlay(ThemeProviding& provider) {
    QWidget holder;
    holder.setAutoFillBackground(true);
    QPalette palette = holder.palette();
    palette.setColor(QPalette::Window, toQColor(provider.theme().panel));
    holder.setPalette(palette);
    holder.resize(360, 140);
    auto* view = new DropTargetView(&holder, &provider);
    view->resize(360, 140);
    // Declared after the holder and so destroyed before it and its child view. For that reason the
    // view's delegate is reset before returning; otherwise the view would briefly outlive the
    // receiver it points to.
    AcceptingReceiver receiver;
    view->setDropDelegate(&receiver);
    holder.show();
    // The events carry only a pointer to this data, so it has to stay alive until both have been
    // handled.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    // Enter comes before move, the order in which Qt delivers a real drag. Neither a leave nor a
    // drop follows, so the overlay is still up when the snapshot is taken.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    const QImage image = snapshot(holder);
    view->setDropDelegate(nullptr);
    return image;
}

}  // namespace

// Builds one window per theme, saves it together with an alert and a drop overlay, and keeps the
// window image for the comparison at the end.
TEST(ThemeGallery, RendersEveryControlInEveryTheme) {
    const QString folder = QCoreApplication::applicationDirPath() + "/gallery";
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<QImage> images;
    for (const ThemeID id : allThemeIDs) {
        // A new manager for each theme, declared before the window, so the controls are destroyed
        // before the provider they listen to.
        TestThemes themes;
        themes.manager.select(id);
        // Selecting the theme that is already current does nothing, so the appearance is applied
        // explicitly to cover the one the manager starts with.
        themes.manager.applyAppearance();
        const AppTheme& theme = themes.manager.theme();

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, toQColor(theme.window));
        window.setPalette(palette);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(14);
        layout->addWidget(
            caption(QString::fromUtf8(menuTitle(id).data()) + "  " + toString(id).data(), theme));
        layout->addWidget(buttonGrid(themes.manager));
        layout->addWidget(progressRows(themes.manager));
        layout->addWidget(card(themes.manager));
        layout->addWidget(tableAndSplit(themes.manager, &window));
        layout->addWidget(breadcrumbs(themes.manager));
        layout->addWidget(headers(themes.manager));
        layout->addWidget(transferStatus(themes.manager));
        layout->addStretch();
        // The height comes from the size hint, so it is taken after all sections have been added;
        // only the width is fixed.
        window.resize(760, window.sizeHint().height());
        window.show();
        // Pending layout work has to finish first, because the hover below aims at a segment's
        // final rectangle.
        QCoreApplication::processEvents();
        hoverSecondSegment(window);

        const QImage image = snapshot(window);
        const QString file = folder + "/" + toString(id).data() + ".png";
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        images.push_back(image);

        // The name-input alert as the panels show it.
        AlertDialog alert("新建文件夹", "名称不能为空，也不能包含「/」。", {"创建", "取消"}, nullptr,
                          &themes.manager);
        alert.setAccessoryView(new QLineEdit("未命名文件夹"));
        // Sized after the text field is added, so that the alert makes room for it.
        alert.adjustSize();
        ASSERT_TRUE(alert.grab().save(folder + "/alert-" + toString(id).data() + ".png"));
        ASSERT_TRUE(dropOverlay(themes.manager).save(folder + "/drop-" + toString(id).data() + ".png"));
    }
    // Starts at 1 because each later image is compared with the first. A theme that did not take
    // effect and rendered like the first one would show up here.
    for (std::size_t i = 1; i < images.size(); ++i)
        EXPECT_NE(images[i], images[0]);
}
