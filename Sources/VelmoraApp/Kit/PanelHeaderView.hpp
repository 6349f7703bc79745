#pragma once

// The 40-pixel header of the file panels and terminal panes: a leading symbol icon, a title,
// then a subtitle or the breadcrumb path bar, trailing action buttons its owner adds, and a
// bottom hairline. Re-colours itself from the current theme. GUI thread only.

#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QIcon>

#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/BreadcrumbSegment.hpp"

class QHBoxLayout;
class QLabel;
class QSpacerItem;

namespace velmora {

class PathBreadcrumbView;

class PanelHeaderView final : public ThemedView {
    Q_OBJECT

public:
    /// symbol: a symbol name of SymbolIcons; an unknown one leaves the icon empty.
    PanelHeaderView(const std::string& symbol, const QString& title, QWidget* parent = nullptr,
                    ThemeProviding* themeProvider = nullptr);

    static constexpr int headerHeight = 40;

    [[nodiscard]] QLabel* titleLabel() const { return titleLabel_; }
    /// Shown while no path is shown. A sentence: cut at the end of a word when narrow.
    [[nodiscard]] MiddleElidedLabel* subtitleLabel() const { return subtitleLabel_; }
    /// The subtitle, with its whole text in the tooltip for when it is cut.
    void setSubtitle(const QString& text);
    [[nodiscard]] PathBreadcrumbView* pathView() const { return pathView_; }
    /// Holds the trailing action buttons (spacing 3); owners add theirs with addActionButton.
    [[nodiscard]] QWidget* actions() const { return actions_; }
    void addActionButton(QWidget* button);

    /// An empty path shows an empty subtitle; any other path shows the path bar with onSelect.
    void setPath(const QString& path, std::function<void(const BreadcrumbSegment&)> onSelect = {});
    /// The same for a path's own bytes (PathBreadcrumbView::setPathBytes).
    void setPathBytes(const std::string& path, std::function<void(const BreadcrumbSegment&)> onSelect);

    /// A tint that replaces the theme's accent on the icon until called again; none returns to
    /// the accent.
    void setIconTint(const std::optional<QColor>& tint);
    [[nodiscard]] bool hasIcon() const { return !icon_.isNull(); }

    void applyTheme() override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// While the path bar shows and the header is narrow, the title and then the icon give their
    /// room to it, so that it keeps at least its minimum width.
    void fitToWidth();

    QLabel* titleLabel_;
    MiddleElidedLabel* subtitleLabel_;
    PathBreadcrumbView* pathView_;
    QWidget* actions_;
    QLabel* iconView_;
    HairlineView* separator_;
    std::optional<QColor> iconTintOverride_;
    QIcon icon_;
    QHBoxLayout* row_;
    QSpacerItem* subtitleFiller_;
};

}  // namespace velmora
