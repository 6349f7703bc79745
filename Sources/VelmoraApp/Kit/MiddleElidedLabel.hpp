#pragma once

// A one-line label that shortens its text in the middle when narrow, so paths and names keep both
// ends. Drawn in the palette's window-text colour; asks for no minimum width. GUI thread only.

#include <QLabel>

namespace velmora {

class MiddleElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora
