#pragma once

// The one-line path bar of the file panels: the current folder as clickable segments separated
// by slashes, middle segments collapsed behind "…" when the bar is narrow, the segment under
// the mouse (or keyboard focus) in the accent colour, and one accessible button per cell.
// Choosing a segment calls onSelect with it. The arithmetic is BreadcrumbLayout's; this view
// measures, draws and handles input. GUI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFont>

#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/BreadcrumbLayout.hpp"

namespace velmora {

class PathBreadcrumbView final : public ThemedView {
    Q_OBJECT

public:
    explicit PathBreadcrumbView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    /// Called with the chosen segment (mouse, keyboard or accessibility).
    std::function<void(const BreadcrumbSegment&)> onSelect;

    /// The only way to change the path; clears hover and focus.
    void setPath(const QString& path);
    /// The same for a path's own bytes, which need not be UTF-8: each segment keeps them, so a
    /// chosen segment names that very folder, and its title marks the bytes a text cannot hold.
    void setPathBytes(const std::string& path);

    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] const std::vector<BreadcrumbSegment>& segments() const { return segments_; }
    [[nodiscard]] const std::vector<BreadcrumbCell>& cells() const { return cells_; }
    [[nodiscard]] std::optional<std::size_t> hoveredIndex() const { return hoveredIndex_; }
    [[nodiscard]] std::optional<std::size_t> focusedIndex() const { return focusedIndex_; }
    [[nodiscard]] const QFont& textFont() const { return font_; }
    /// Where cell i's title sits, in view coordinates: never past the view's right edge.
    [[nodiscard]] QRectF titleRect(std::size_t index) const;
    /// Cell i's title as drawn: shortened in the middle when its cell is cut at the right edge.
    [[nodiscard]] QString shownTitle(std::size_t index) const;
    /// The cell at a point, if any (separator gaps belong to none).
    [[nodiscard]] std::optional<std::size_t> indexAt(const QPointF& point) const;
    /// Chooses cell index as a press of its accessible button would.
    void pressCell(std::size_t index);
    /// Bumped whenever the cells are rebuilt, so accessible children can be renewed.
    [[nodiscard]] quint64 cellsGeneration() const { return cellsGeneration_; }

    static constexpr double separatorWidth = BreadcrumbLayout::separatorWidth;

    void applyTheme() override { update(); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout();
    void moveFocus(int delta);
    void activateFocused();
    void select(std::size_t index);
    [[nodiscard]] double lineHeight() const;

    std::optional<std::size_t> focusedIndex_;
    QString path_;
    std::vector<BreadcrumbSegment> segments_;
    std::vector<BreadcrumbCell> cells_;
    std::optional<std::size_t> hoveredIndex_;
    QFont font_;
    quint64 cellsGeneration_ = 0;
};

}  // namespace velmora
