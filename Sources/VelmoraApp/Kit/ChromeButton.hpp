#pragma once

// The push button of toolbars, panel headers, sheets, forms, the tab bar and the find bar, in
// six variants. It paints itself from the current theme for each state (rest, hover, pressed,
// disabled, keyboard focus, and an active toggle state its owner sets); the colours come from
// ChromeButtonStyle. GUI thread only.

#include <optional>
#include <string>

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/ChromeButtonStyle.hpp"

namespace velmora {

class ChromeButton : public QAbstractButton {
    Q_OBJECT

public:
    using Variant = ChromeButtonVariant;

    /// symbol: a symbol name of SymbolIcons; an unknown one leaves the button without an image.
    ChromeButton(Variant variant, const QString& title,
                 const std::optional<std::string>& symbol = std::nullopt, QWidget* parent = nullptr,
                 ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] Variant variant() const { return variant_; }
    [[nodiscard]] ThemeProviding* themeProvider() const { return themeProvider_; }

    [[nodiscard]] bool isActiveState() const { return isActiveState_; }
    void setActiveState(bool active);

    /// Sets the title and recomputes the width.
    void setTitle(const QString& title);
    /// Replaces the image by another symbol's (none, or an unknown one, leaves no image).
    void setSymbol(const std::optional<std::string>& symbol);
    /// The symbol the image shows, none without one.
    [[nodiscard]] const std::optional<std::string>& symbol() const { return symbol_; }
    [[nodiscard]] bool hasImage() const { return !image_.isNull(); }

    /// The accessible label: an explicit one, else the title, else the tooltip.
    [[nodiscard]] QString accessibilityLabel() const;

    /// The state the colours are computed from (for the owner's tests and the painter).
    [[nodiscard]] ChromeButtonState styleState() const;

    /// Re-colours from the current theme and state.
    void applyTheme();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateWidth();
    void updateAccessibleName();
    [[nodiscard]] QFont titleFont() const;

    const Variant variant_;
    bool isHovering_ = false;
    bool isPressing_ = false;
    bool isFocused_ = false;
    bool isActiveState_ = false;
    std::optional<int> width_;
    QIcon image_;
    std::optional<std::string> symbol_;
    QString automaticAccessibleName_;
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
