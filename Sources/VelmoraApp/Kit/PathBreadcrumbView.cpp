/*
 * Draws a path as a row of cells that can be chosen by mouse, keyboard or assistive technology.
 * setPathBytes() turns the path into `segments_`, and relayout() fits those into `cells_` for the
 * current width; painting, hit testing and the accessible buttons all work from `cells_`. Each way
 * of choosing ends in select(), which passes the cell's target to onSelect. relayout() also raises
 * `cellsGeneration_`, by which the accessible bar sees that its buttons are out of date.
 * `hoveredIndex_` and `focusedIndex_` are positions in `cells_`, not tied to a folder.
 */
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

constexpr int fontPixels = 11;
constexpr auto collapsedLabel = "折叠的目录";

// One accessible button per visible cell; pressing it chooses the cell now at its index.
class BreadcrumbAccessibilityElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    BreadcrumbAccessibilityElement(PathBreadcrumbView* view, std::size_t index)
        : view_(view), index_(index) {}

    // False once the view is gone or a new layout has fewer cells, so the index is checked at each
    // use.
    bool isValid() const override { return view_ && index_ < view_->cells().size(); }
    // A cell is no QObject, so Qt cannot find this interface through one; PathBreadcrumbAccessible
    // registers it by id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isValid())
            return {};
        const BreadcrumbCell& cell = view_->cells()[index_];
        // The collapse cell's title is only a mark, so a descriptive name is reported in its
        // place.
        if (cell.title == BreadcrumbLayout::collapseTitle)
            return QString::fromUtf8(collapsedLabel);
        return toQString(cell.title);
    }

    QRect rect() const override {
        if (!isValid())
            return {};
        // Rounds outwards so the whole cell is covered, x 10.4 and width 20.2 becoming 10 and 21,
        // then moves to the screen coordinates that accessibility clients expect.
        const QRect local = view_->titleRect(index_).toAlignedRect();
        return QRect(view_->mapToGlobal(local.topLeft()), local.size());
    }

    // Clients find the press action only through this cast; without it the button could be read
    // but not pressed.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // pressCell() checks the index. Nothing of this object is used after the call, since the
        // handler may replace the cells.
        if (name == pressAction() && view_)
            view_->pressCell(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A client may keep the element longer than the view lives; the guarded pointer then reads as
    // null.
    QPointer<PathBreadcrumbView> view_;
    std::size_t index_;
};

// The bar is a container: its children are the cells' buttons, renewed whenever the cells are.
class PathBreadcrumbAccessible final : public QAccessibleWidget {
public:
    explicit PathBreadcrumbAccessible(PathBreadcrumbView* view)
        : QAccessibleWidget(view, QAccessible::Grouping) {}

    // Registered interfaces are held by Qt's accessibility cache, not by this object, so they
    // would outlive the bar unless removed.
    ~PathBreadcrumbAccessible() override { dropChildren(); }

    int childCount() const override { return static_cast<int>(bar()->cells().size()); }

    // Makes a button on first request and registers it, an id of 0 meaning not made yet. Until the
    // cells are renewed the same index gives the same object.
    QAccessibleInterface* child(int index) const override {
        refresh();
        if (index < 0 || index >= childCount())
            return nullptr;
        auto& id = childIDs_[static_cast<std::size_t>(index)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(
                new BreadcrumbAccessibilityElement(bar(), static_cast<std::size_t>(index)));
        return QAccessible::accessibleInterface(id);
    }

    // Comparing pointers works because child() hands out the same object for an index; it also
    // creates the buttons not asked for before.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }

private:
    PathBreadcrumbView* bar() const { return static_cast<PathBreadcrumbView*>(widget()); }

    void refresh() const {
        // The generation catches new cells of the same number. The size test keeps `childIDs_` as
        // long as the cells, which child() needs when it indexes after checking only childCount().
        if (generation_ == bar()->cellsGeneration() && childIDs_.size() == bar()->cells().size())
            return;
        dropChildren();
        generation_ = bar()->cellsGeneration();
        childIDs_.assign(bar()->cells().size(), 0);
    }

    void dropChildren() const {
        for (const QAccessible::Id id : childIDs_) {
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
        }
        childIDs_.clear();
    }

    // Mutable because Qt's child queries are const, yet they fill and renew this cache.
    mutable std::vector<QAccessible::Id> childIDs_;
    mutable quint64 generation_ = 0;
};

// Qt offers every kind of object to an installed factory; null for the others leaves them to the
// remaining factories.
QAccessibleInterface* breadcrumbAccessibleFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<PathBreadcrumbView*>(object))
        return new PathBreadcrumbAccessible(view);
    return nullptr;
}

}  // namespace

PathBreadcrumbView::PathBreadcrumbView(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider), font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    // A static local runs its initializer once, so the factory is installed with the first bar and
    // not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(breadcrumbAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    font_.setPixelSize(fontPixels);
    font_.setWeight(QFont::Normal);
    // Keyboard focus by Tab only: a click chooses a segment without taking focus.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events arrive only while a button is held, and cells would not light
    // up under the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double PathBreadcrumbView::lineHeight() const {
    return QFontMetricsF(font_).height();
}

// Asks for no width, as the layout decides that, and rounds the height up so that a fractional
// line is not cut.
QSize PathBreadcrumbView::sizeHint() const {
    return {0, static_cast<int>(std::ceil(lineHeight()))};
}

QSize PathBreadcrumbView::minimumSizeHint() const {
    // Room for the current folder's name shortened around "…" to a few characters: a narrow
    // header used to leave the bar no width, and it showed nothing.
    constexpr int shownCharacters = 5;
    // With an advance of 6.6 for both characters, 6.6 + 5 × 6.6 = 39.6 gives 40.
    // PanelHeaderView::fitToWidth() reserves this width before it lets the title or icon stay.
    const QFontMetricsF metrics(font_);
    const double width = metrics.horizontalAdvance(toQString(BreadcrumbLayout::collapseTitle)) +
                         shownCharacters * metrics.horizontalAdvance(QLatin1Char('M'));
    return {static_cast<int>(std::ceil(width)), sizeHint().height()};
}

void PathBreadcrumbView::setPath(const QString& path) {
    setPathBytes(toStdString(path));
}

// Segments come from the bytes as given, not from the converted `path_`. Hover and focus are
// dropped because their indexes referred to the old path's cells.
void PathBreadcrumbView::setPathBytes(const std::string& path) {
    path_ = toQString(path);
    segments_ = BreadcrumbBuilder::segments(path);
    hoveredIndex_.reset();
    focusedIndex_.reset();
    setToolTip(plainToolTip(displayPath(path)));
    relayout();
}

void PathBreadcrumbView::relayout() {
    // Measured with the font that paintEvent() uses, otherwise the cell widths would not match the
    // drawn titles.
    const QFontMetricsF metrics(font_);
    cells_ = BreadcrumbLayout::layoutCells(segments_, width(), [&metrics](std::string_view text) {
        return metrics.horizontalAdvance(toQString(text));
    });
    // At worst the layout keeps the current folder alone even when it overflows: its cell ends
    // at the view's edge, where its title is shortened, not cut.
    if (!cells_.empty()) {
        // In a view 100 wide, a last cell at x 60 with width 90 is cut to 40; one that starts
        // beyond the edge gets 0, not a negative width.
        BreadcrumbCell& last = cells_.back();
        last.width = std::max(0.0, std::min(last.width, width() - last.x));
    }
    // Raised even if the cells come out the same, so the accessible buttons are renewed after each
    // layout.
    ++cellsGeneration_;
    update();
}

// Covers the view's full height, not just the text line; an index past the end gives an empty
// rectangle.
QRectF PathBreadcrumbView::titleRect(std::size_t index) const {
    if (index >= cells_.size())
        return {};
    return {cells_[index].x, 0, cells_[index].width, static_cast<double>(height())};
}

QString PathBreadcrumbView::shownTitle(std::size_t index) const {
    if (index >= cells_.size())
        return {};
    const BreadcrumbCell& cell = cells_[index];
    const QString title = toQString(cell.title);
    const QFontMetricsF metrics(font_);
    // A cell measured for its whole title keeps it (the width is the title's own advance).
    if (metrics.horizontalAdvance(title) <= cell.width)
        return title;
    return metrics.elidedText(title, Qt::ElideMiddle, cell.width);
}

std::optional<std::size_t> PathBreadcrumbView::indexAt(const QPointF& point) const {
    // The cells know only horizontal positions, so the height is checked here; y equal to height()
    // is already outside.
    if (point.y() < 0 || point.y() >= height())
        return std::nullopt;
    return BreadcrumbLayout::indexAt(cells_, point.x());
}

// After narrowing, a kept index may lie past the last cell. Painting only compares it, and the
// keyboard methods pass the current cell count along with it.
void PathBreadcrumbView::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    relayout();  // hover and focus stay
}

void PathBreadcrumbView::paintEvent(QPaintEvent*) {
    if (cells_.empty())
        return;
    const AppTheme& t = theme();
    QPainter painter(this);
    painter.setFont(font_);
    const double h = lineHeight();
    // Centres the line, but starts at 0 when the view is lower than the text, so its top stays
    // visible.
    const double y = std::max(0.0, (height() - h) / 2);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const BreadcrumbCell& cell = cells_[i];
        if (cell.showsLeadingSeparator) {
            painter.setPen(toQColor(t.textTertiary));
            // The slash starts in the room left of the cell's own x, so the title's position does
            // not depend on it.
            painter.drawText(QRectF(cell.x - separatorWidth + 1, y, 7, h), Qt::AlignCenter | Qt::TextDontClip,
                             QStringLiteral("/"));
        }
        // The highlight wins over the current folder's colour. An empty `hoveredIndex_` equals no
        // index.
        const ThemeColor& color =
            hoveredIndex_ == i ? t.accent : (cell.isCurrent ? t.textPrimary : t.textSecondary);
        painter.setPen(toQColor(color));
        // The title is already shortened to the cell, so turning clipping off only spares glyphs
        // that reach slightly past their measured width.
        painter.drawText(QRectF(cell.x, y, cell.width, h),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shownTitle(i));
    }
}

void PathBreadcrumbView::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<std::size_t> hit = indexAt(event->position());
    if (!hit) {
        if (hoveredIndex_) {
            hoveredIndex_.reset();
            update();
        }
        setCursor(Qt::ArrowCursor);
        return;
    }
    // Move events come in quick succession; repainting only when another cell is hit avoids
    // needless work.
    if (hoveredIndex_ != hit) {
        hoveredIndex_ = hit;
        update();
    }
    setCursor(Qt::PointingHandCursor);
}

void PathBreadcrumbView::leaveEvent(QEvent* event) {
    ThemedView::leaveEvent(event);
    // No move event follows once the pointer is outside, so the highlight is removed here.
    // `focusedIndex_` stays, and the arrow keys go on from it.
    if (hoveredIndex_) {
        hoveredIndex_.reset();
        setCursor(Qt::ArrowCursor);
        update();
    }
}

// Chooses on press, not on release. A press beside the cells is accepted too, so it does not
// travel on to the header.
void PathBreadcrumbView::mousePressEvent(QMouseEvent* event) {
    if (const std::optional<std::size_t> hit = indexAt(event->position()))
        select(*hit);
    event->accept();
}

void PathBreadcrumbView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            moveFocus(-1);
            return;
        case Qt::Key_Right:
            moveFocus(+1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            activateFocused();
            return;
        default:
            ThemedView::keyPressEvent(event);
    }
}

void PathBreadcrumbView::moveFocus(int delta) {
    // No result means there is nowhere to move, and the state stays as it was.
    const std::optional<std::size_t> index =
        BreadcrumbLayout::movedFocus(focusedIndex_, cells_.size(), delta);
    if (!index)
        return;
    focusedIndex_ = index;
    // paintEvent() marks only the hovered cell, so the keyboard position borrows that highlight to
    // be seen; a later mouse move may take it away without changing the focus.
    hoveredIndex_ = index;
    update();
}

// The layout rules pick the cell from the focus and the current count; if they give none, the key
// does nothing.
void PathBreadcrumbView::activateFocused() {
    if (const std::optional<std::size_t> index =
            BreadcrumbLayout::activationIndex(focusedIndex_, cells_.size()))
        select(*index);
}

// The entry for accessible buttons, whose index may be older than the cells. The range is checked
// here because select() does not check it.
void PathBreadcrumbView::pressCell(std::size_t index) {
    if (index < cells_.size())
        select(index);
}

// The index must be within `cells_`. Without a handler, choosing a cell has no effect.
void PathBreadcrumbView::select(std::size_t index) {
    if (!onSelect)
        return;
    // Copied first: the handler may navigate and replace the cells.
    const BreadcrumbSegment target = cells_[index].target;
    onSelect(target);
}

}  // namespace velmora
