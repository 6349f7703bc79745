#pragma once

// One tab of a tab bar: a rounded view with a symbol for its tab's kind and phase, the tab's name
// and, when the tab may close, a small close button. A click selects (on release), a double click
// duplicates, a press that moves more than 4 pixels becomes a drag, and its menu duplicates,
// closes or closes the others. It keeps its workspace's id and kind, never the workspace. Names
// are shown as plain text. GUI thread only.

#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QPointer>

#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/TabBarLayout.hpp"
#include "VelmoraCore/Interface/WorkspaceState.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

class QGraphicsOpacityEffect;
class QLabel;
class QMenu;

namespace velmora {

class Workspace;

/// The small close button of a tab; its tab re-colours it.
class TabCloseButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit TabCloseButton(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    static constexpr int buttonSize = 18;

    std::function<void()> onClick;
    [[nodiscard]] bool isHovering() const { return isHovering_; }
    void applyTheme();
    [[nodiscard]] QSize sizeHint() const override { return {buttonSize, buttonSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool isHovering_ = false;
    QPointer<ThemeProviding> themeProvider_;
};

class WorkspaceTabItem final : public ThemedView {
    Q_OBJECT

public:
    using IdCallback = std::function<void(const Uuid&)>;
    /// The pointer's x in the bar's strip, and the pointer in global coordinates.
    using DragCallback = std::function<void(double pointerX, QPoint globalPoint)>;

    WorkspaceTabItem(const Workspace& workspace, TabBarLayout::Metrics metrics, QWidget* parent = nullptr,
                     ThemeProviding* themeProvider = nullptr);

    IdCallback onSelect;
    IdCallback onClose;
    IdCallback onDuplicate;
    IdCallback onCloseOthers;
    DragCallback onDragBegan;
    DragCallback onDragMoved;
    DragCallback onDragEnded;

    [[nodiscard]] const Uuid& workspaceID() const { return workspaceID_; }
    [[nodiscard]] WorkspaceKind kind() const { return kind_; }
    [[nodiscard]] bool isClosable() const { return isClosable_; }
    [[nodiscard]] bool isActive() const { return isActive_; }
    [[nodiscard]] bool isHovering() const { return isHovering_; }
    [[nodiscard]] WorkspacePhase phase() const { return phase_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] QLabel* iconView() const { return iconView_; }
    [[nodiscard]] TabCloseButton* closeButton() const { return closeButton_; }
    [[nodiscard]] QMenu* contextMenu() const { return menu_; }
    /// The symbol the icon shows.
    [[nodiscard]] const std::string& symbol() const { return symbol_; }

    /// Shows the workspace's name and phase with the given states; nothing changes when nothing
    /// visible would.
    void refresh(const Workspace& workspace, bool isActive, bool closable);
    /// The width the tab would like for its title, within the bar's limits.
    [[nodiscard]] double preferredWidth();

    [[nodiscard]] bool isDragPlaceholder() const { return isDragPlaceholder_; }
    /// A placeholder fades to 0.26 opacity while its tab is dragged.
    void setDragPlaceholder(bool placeholder);

    void applyTheme() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Rendered {
        std::string name;
        WorkspacePhase phase;
        bool isActive;
        std::string symbol;
        bool closable;
        bool operator==(const Rendered&) const = default;
    };

    void layoutParts();
    void updateCloseButton();
    [[nodiscard]] double pointerX(const QMouseEvent* event) const;
    void raise(const IdCallback& callback) const;

    const Uuid workspaceID_;
    const TabBarLayout::Metrics metrics_;
    const WorkspaceKind kind_;
    QLabel* iconView_;
    QLabel* label_;
    TabCloseButton* closeButton_;
    QMenu* menu_;
    QAction* closeAction_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    bool isClosable_;
    bool isActive_ = false;
    bool isHovering_ = false;
    bool isDragPlaceholder_ = false;
    WorkspacePhase phase_ = WorkspacePhase::connected;
    std::string symbol_;
    std::optional<Rendered> lastRendered_;
    std::optional<std::pair<QString, double>> measuredTextWidth_;
    std::optional<QPointF> pressOrigin_;
    bool isDraggingTab_ = false;
    bool suppressClick_ = false;
};

}  // namespace velmora
