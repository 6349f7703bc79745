/*
 * Sends hand-made drag events to a DropTargetView and checks what it accepts, which overlay and
 * hint it shows, and what reaches the receiver. A test installs a Receiver as the drop delegate,
 * then enters, moves, and leaves or drops through a Drag, reading the view's state between the
 * steps. The receiver's answers can be switched in the middle of a drag, which shows when the view
 * asks again. A separate test covers how DropMaterializer turns dropped URLs into paths.
 */
#include "VelmoraApp/Kit/DropTargetView.hpp"

#include <fstream>

#include <QApplication>
#include <QDragEnterEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/DropMaterializer.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// A drop delegate with answers the test can change at any time. It is a QObject, and the view
// drops its pointer once the receiver is destroyed.
class Receiver final : public QObject, public FileDropTarget {
public:
    explicit Receiver(DropTargetView& view) : view_(view) {}

    bool accepting = true;
    bool takes = true;
    std::optional<QRect> specificArea;  // window coordinates with a hint of their own
    std::vector<QList<QUrl>> drops;
    // Sampled inside performDrop(), because after the drop the overlay is gone in either case and
    // the order could no longer be seen.
    bool overlayShownDuringDrop = false;

    bool canAcceptDrop() const override { return accepting; }
    QString dropHint() const override { return "释放以上传到 /srv"; }
    // An empty answer makes the view fall back to the general hint above.
    std::optional<QString> dropHint(const QPoint& windowPoint) const override {
        if (specificArea && specificArea->contains(windowPoint))
            return QString("释放以上传到 logs");
        return std::nullopt;
    }
    bool performDrop(const QMimeData* data) override {
        overlayShownDuringDrop = view_.isTargeted() || view_.overlay()->isVisible();
        drops.push_back(data->urls());
        // This answer decides whether the drop event ends up accepted.
        return takes;
    }

private:
    DropTargetView& view_;
};

// The caller owns the result; the tests hand it straight to a Drag's unique_ptr. A string that
// starts with "http" is parsed as a URL, and any other is taken as a local path.
QMimeData* files(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(path.startsWith("http") ? QUrl(path) : QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

// One drag over one view. The events carry only a plain pointer to the mime data, so the Drag
// keeps the data alive from enter to drop.
struct Drag {
    DropTargetView& view;
    std::unique_ptr<QMimeData> data;

    // sendEvent() delivers before it returns, so the event can live on the stack and its accepted
    // flag is final when read.
    bool enter(QPoint at) {
        QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
    bool move(QPoint at) {
        QDragMoveEvent event(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
        if (event.isAccepted()) {
            // The source offers both copy and move. The view has to settle on copy, since a move
            // would tell the source that it may remove the original files.
            EXPECT_EQ(event.dropAction(), Qt::CopyAction);
        }
        return event.isAccepted();
    }
    void leave() {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(&view, &event);
    }
    bool drop(QPoint at) {
        QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
};

}  // namespace

TEST(DropTargetView, OverlayFollowsTheReceiversAnswers) {
    TestThemes themes;
    DropTargetView view(nullptr, &themes.manager);
    view.resize(400, 300);
    view.show();
    Receiver receiver(view);
    receiver.specificArea = QRect(0, 0, 100, 100);
    view.setDropDelegate(&receiver);
    Drag drag{view, std::unique_ptr<QMimeData>(files({"/tmp/a.txt"}))};

    // Entering while the receiver refuses must not settle the whole drag: the answer is asked for
    // again on each move, so the view becomes a target later without a second enter.
    receiver.accepting = false;
    drag.enter(QPoint(200, 200));
    EXPECT_FALSE(drag.move(QPoint(200, 200)));
    EXPECT_FALSE(view.isTargeted());

    receiver.accepting = true;
    EXPECT_TRUE(drag.move(QPoint(200, 200)));
    EXPECT_TRUE(view.isTargeted());
    EXPECT_TRUE(view.overlay()->isVisible());
    EXPECT_EQ(view.overlay()->geometry(), view.rect());
    EXPECT_EQ(view.overlayHint(), "释放以上传到 /srv");
    // The special area covers 0 to 99 in both directions, so (50, 50) gets its own hint and (150,
    // 50) the general one again.
    EXPECT_TRUE(drag.move(QPoint(50, 50)));
    EXPECT_EQ(view.overlayHint(), "释放以上传到 logs");
    EXPECT_TRUE(drag.move(QPoint(150, 50)));
    EXPECT_EQ(view.overlayHint(), "释放以上传到 /srv");

    receiver.accepting = false;  // the next movement hides what was showing
    EXPECT_FALSE(drag.move(QPoint(150, 60)));
    EXPECT_FALSE(view.isTargeted());
    EXPECT_FALSE(view.overlay()->isVisible());

    receiver.accepting = true;
    drag.move(QPoint(150, 60));
    drag.leave();
    EXPECT_FALSE(view.isTargeted());

    // The receiver is accepting at this point, so the refusal comes from the data, which holds
    // text and no URLs.
    auto other = std::make_unique<QMimeData>();
    other->setText("纯文本");
    Drag text{view, std::move(other)};
    EXPECT_FALSE(text.enter(QPoint(10, 10)));
}

TEST(DropTargetView, DropHidesTheOverlayFirstAndReportsRefusal) {
    TestThemes themes;
    DropTargetView view(nullptr, &themes.manager);
    view.resize(300, 200);
    view.show();
    auto receiver = std::make_unique<Receiver>(view);
    view.setDropDelegate(receiver.get());
    Drag drag{view, std::unique_ptr<QMimeData>(files({"/tmp/a.txt", "/tmp/b c.txt"}))};

    drag.enter(QPoint(10, 10));
    drag.move(QPoint(10, 10));
    ASSERT_TRUE(view.isTargeted());
    EXPECT_TRUE(drag.drop(QPoint(10, 10)));
    EXPECT_FALSE(receiver->overlayShownDuringDrop);
    ASSERT_EQ(receiver->drops.size(), 1u);
    EXPECT_EQ(receiver->drops[0].size(), 2);

    // A refused drop leaves the event unaccepted but still has to take the overlay down. The move
    // before it targets the view again without a new enter.
    receiver->takes = false;
    drag.move(QPoint(10, 10));
    EXPECT_FALSE(drag.drop(QPoint(10, 10)));
    EXPECT_FALSE(view.isTargeted());

    receiver.reset();  // the receiver went away
    // The view must have forgotten the destroyed receiver, or the next move would call into freed
    // memory.
    EXPECT_EQ(view.dropDelegate(), nullptr);
    EXPECT_FALSE(drag.move(QPoint(10, 10)));
    EXPECT_FALSE(drag.drop(QPoint(10, 10)));
}

TEST(DropTargetView, OverlayIsAnAccentWashWithADashedFrame) {
    TestThemes themes;
    themes.manager.select(ThemeID::paperInk);
    QWidget holder;
    holder.setAutoFillBackground(true);
    QPalette palette = holder.palette();
    palette.setColor(QPalette::Window, toQColor(ThemeCatalog::paperInk().panel));
    holder.setPalette(palette);
    holder.resize(300, 200);
    auto* view = new DropTargetView(&holder, &themes.manager);
    view->resize(300, 200);
    holder.show();
    // Declared after the holder, so the receiver is destroyed first, while the view is still there
    // to forget it.
    Receiver receiver(*view);
    view->setDropDelegate(&receiver);
    Drag drag{*view, std::unique_ptr<QMimeData>(files({"/tmp/a.txt"}))};
    drag.enter(QPoint(5, 5));
    drag.move(QPoint(5, 5));
    const AppTheme& t = ThemeCatalog::paperInk();
    const QImage image = snapshot(holder);
    // This point lies clear of both the frame and the hint, so only the wash shows: the accent at
    // alpha 0.1 over the holder's panel colour. The frame is dashed and a single pixel could hit a
    // gap, so the next check searches a strip.
    EXPECT_TRUE(pixelIs(image, 150, 30, over(t.accent.withAlpha(0.1), t.panel)));
    EXPECT_TRUE(containsColor(image, QRect(20, 2, 260, 2), toQColor(t.accent), 30));  // the frame's top edge
    EXPECT_TRUE(containsColor(image, QRect(60, 85, 180, 30), toQColor(t.accent), 30));  // the hint text
}

TEST(DropMaterializer, ReturnsDroppedFilesInOrderAndCreatesTheFolder) {
    QTemporaryDir dir;
    const std::filesystem::path folder = toPath(dir.filePath("staging/one"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/home/u/b.txt"), QUrl("https://example.com/x"),
                  QUrl::fromLocalFile("/home/u/文件 a.txt")});
    // The web URL is skipped and the local files keep their order. They are returned under their
    // own paths and not copied, so the folder is created, with its missing parent, but stays
    // empty.
    const auto result = DropMaterializer::materialize(&data, folder);
    EXPECT_EQ(result, (std::vector<std::filesystem::path>{"/home/u/b.txt", "/home/u/文件 a.txt"}));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    QMimeData empty;
    EXPECT_TRUE(DropMaterializer::materialize(&empty, folder).empty());

    // A plain file stands where a parent folder would be needed, so creating the directory fails
    // and the error reaches the caller.
    std::ofstream(toPath(dir.filePath("blocker"))) << "x";
    EXPECT_THROW((void)DropMaterializer::materialize(&data, toPath(dir.filePath("blocker/inner"))),
                 std::filesystem::filesystem_error);
}

TEST(DropTargetView, TheHintLiesOnAnOpaqueBackingOverWhatIsBelow) {
    // The hint was drawn straight over rows and terminal text, where it could not be read.
    TestThemes themes;
    themes.manager.select(ThemeID::paperInk);
    const AppTheme& t = ThemeCatalog::paperInk();
    DropTargetView view(nullptr, &themes.manager);
    view.resize(300, 200);
    auto* busy = new QWidget(&view);  // stands for the rows below the hint
    busy->setAutoFillBackground(true);
    QPalette palette = busy->palette();
    // Filled with the text colour, so a translucent backing would mix with it and miss the raised
    // colour checked below.
    palette.setColor(QPalette::Window, toQColor(t.textPrimary));
    busy->setPalette(palette);
    busy->setGeometry(view.rect());
    view.show();
    Receiver receiver(view);
    view.setDropDelegate(&receiver);
    Drag drag{view, std::unique_ptr<QMimeData>(files({"/tmp/a.txt"}))};
    drag.enter(QPoint(5, 5));
    drag.move(QPoint(5, 5));
    const QImage image = snapshot(view);
    // hintBacking() works from font metrics, so this font has to match the one the hint is drawn
    // in, or the sample points would be off.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    const QRectF backing =
        DropTargetView::hintBacking(QFontMetricsF(font), view.overlayHint(), QRectF(view.rect()));
    // Inside the backing, beside the text: the raised surface, not the rows.
    EXPECT_TRUE(pixelIs(image, static_cast<int>(backing.left()) + 6, static_cast<int>(backing.center().y()),
                        t.raised));
    EXPECT_TRUE(containsColor(image, backing.toRect(), toQColor(t.accent), 30));
    // Of the 300 pixels of width, at least 20 stay outside the backing.
    EXPECT_LE(backing.width(), 300 - 20);
}
