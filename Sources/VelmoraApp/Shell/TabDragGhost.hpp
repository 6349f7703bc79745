#pragma once

// The floating copy of a dragged tab: it lifts in when the drag begins, the tab bar moves it with
// the pointer, and at the end it settles onto the tab's place or fades out where the tab was
// dropped outside. Its window never takes focus and lets every click through, so the windows
// below keep seeing the pointer; without a compositor it is drawn opaque. GUI thread only.

#include <vector>

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "VelmoraCore/Interface/TabDragRules.hpp"
#include "VelmoraCore/Interface/Theme.hpp"

class QPropertyAnimation;

namespace velmora {

/// The ghost's window; window hosts recognise it by its class and skip it.
class TabDragGhostPanel final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale)

public:
    struct Appearance {
        QString name;
        QPixmap icon;
        bool isActive = false;
        AppTheme theme;
        QSize size;
    };

    explicit TabDragGhostPanel(Appearance appearance);

    [[nodiscard]] const Appearance& appearance() const { return appearance_; }
    [[nodiscard]] double scale() const { return scale_; }
    void setScale(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Appearance appearance_;
    double scale_ = 1;
};

class TabDragGhost final {
public:
    using Appearance = TabDragGhostPanel::Appearance;

    struct Outcome {
        TabDragRules::GhostOutcome kind;
        /// The tab's place for reordered and returned; the release point's rectangle (size 0)
        /// for detached.
        QRect target;
    };

    TabDragGhost() = default;
    ~TabDragGhost();
    TabDragGhost(const TabDragGhost&) = delete;
    TabDragGhost& operator=(const TabDragGhost&) = delete;

    /// Shows a new ghost with its top left corner at `topLeft` (global), replacing one still shown.
    void show(const Appearance& appearance, QPoint topLeft);
    /// The shown ghost; the tab bar moves it. Null when none is shown (also while one settles).
    [[nodiscard]] TabDragGhostPanel* panel() const { return panel_; }
    /// Ends the shown ghost with its settle animation; nothing without one.
    void finish(const Outcome& outcome);
    /// Removes the shown ghost at once.
    void discard();

private:
    QPointer<TabDragGhostPanel> panel_;
    std::vector<QPointer<TabDragGhostPanel>> settling_;
};

}  // namespace velmora
