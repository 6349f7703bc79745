#pragma once

// A pop-up menu button drawn from the theme: a rounded box (the hover colour under the pointer),
// the selected item's title cut at the tail, and a chevron at the right. Disabled, it ignores the
// pointer and fades its border. It follows theme changes by itself. GUI thread only.

#include <QComboBox>
#include <QPointer>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

class ThemedPopUpButton final : public QComboBox {
    Q_OBJECT

public:
    /// themeProvider nullptr means ThemeManager::shared().
    explicit ThemedPopUpButton(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] bool isHovering() const { return isHovering_; }
    void applyTheme();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<ThemeProviding> themeProvider_;
    bool isHovering_ = false;
};

}  // namespace velmora
