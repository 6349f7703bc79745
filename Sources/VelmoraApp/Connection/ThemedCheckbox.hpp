#pragma once

// A checkbox drawn from the theme: a 16-point rounded box (an accent fill with a check mark when
// on and enabled, else raised with a border) and its title cut at the tail. The whole width
// takes clicks. It follows theme changes by itself. GUI thread only.

#include <QCheckBox>
#include <QPointer>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

class ThemedCheckbox final : public QCheckBox {
    Q_OBJECT

public:
    /// themeProvider nullptr means ThemeManager::shared().
    explicit ThemedCheckbox(const QString& title, QWidget* parent = nullptr,
                            ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
