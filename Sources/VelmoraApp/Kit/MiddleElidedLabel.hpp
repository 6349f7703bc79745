#pragma once

// A one-line label that shortens its text when narrow: in the middle, so paths and names keep
// both ends, or at the end of a word or address, for sentences. Drawn in the palette's
// window-text colour; asks for no minimum width. GUI thread only.

#include <QLabel>

namespace velmora {

class MiddleElidedLabel final : public QLabel {
public:
    enum class Shortening { middle, atWordEnd };

    using QLabel::QLabel;

    void setShortening(Shortening shortening);
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shortening shortening_ = Shortening::middle;
};

}  // namespace velmora
