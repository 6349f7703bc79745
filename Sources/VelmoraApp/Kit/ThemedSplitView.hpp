#pragma once

// The split view of the main window, the terminal tabs and the local file panel: dividers of a
// configurable thickness that are either an empty gap or a line in the theme's border colour.
// It does not follow theme changes itself; a divider takes the new colour when it next paints.
// GUI thread only.

#include <QPointer>
#include <QSplitter>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

class ThemedSplitView : public QSplitter {
    Q_OBJECT

public:
    explicit ThemedSplitView(Qt::Orientation orientation, QWidget* parent = nullptr,
                             ThemeProviding* themeProvider = nullptr);

    static constexpr int defaultGap = 8;

    /// Thickness of every divider.
    [[nodiscard]] int gap() const { return handleWidth(); }
    void setGap(int gap) { setHandleWidth(gap); }

    [[nodiscard]] bool drawsHairline() const { return drawsHairline_; }
    void setDrawsHairline(bool draws);

    [[nodiscard]] ThemeProviding* themeProvider() const { return themeProvider_; }

    /// Moves divider `index` (0 lies between the first two panes) so that it starts `position`
    /// pixels from the leading edge; the panes' minimum sizes still hold.
    void setDividerPosition(int position, int index) { moveSplitter(position, index + 1); }

protected:
    QSplitterHandle* createHandle() override;

private:
    bool drawsHairline_ = false;
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
