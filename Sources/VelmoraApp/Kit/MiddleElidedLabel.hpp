#pragma once

// A one-line label that shortens its text when narrow: in the middle, so paths and names keep
// both ends, at the end of a word or address, for sentences, or by a rule of the caller's. Drawn
// in the palette's window-text colour; asks for no minimum width. GUI thread only.

#include <functional>
#include <string>
#include <string_view>

#include <QLabel>

namespace velmora {

class MiddleElidedLabel final : public QLabel {
public:
    enum class Shortening { middle, atWordEnd };

    using QLabel::QLabel;

    /// The text shown in the room that `fits` accepts.
    using Rule =
        std::function<std::string(std::string_view text, const std::function<bool(std::string_view)>& fits)>;

    void setShortening(Shortening shortening);
    void setShortening(Rule rule);
    /// The text as drawn at the label's width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shortening shortening_ = Shortening::middle;
    Rule rule_;
};

}  // namespace velmora
