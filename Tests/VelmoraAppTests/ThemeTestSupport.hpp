/*
 * Gives widget tests a theme manager whose preferences live in a temporary folder, plus helpers
 * that render a widget, check its pixels and feed it input. A test sends events, takes a snapshot,
 * then checks one pixel or searches an area. Events go through sendEvent, so the widget has
 * handled them when the helper returns. Theme colours with transparency are first blended onto
 * their background to get the colour to expect.
 */
#pragma once

// A theme manager on a throw-away preference file, and pixel helpers for widget tests.

#include <QColor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora::testing {

struct TestThemes {
    // Member order matters: the store needs the folder's path and the manager needs the store.
    // Destruction runs backwards, so the folder goes last.
    QTemporaryDir dir;
    PreferenceStore store{dir.filePath("preferences.conf")};
    ThemeManager manager{store};
};

// The image is in device pixels: at a pixel ratio of 2, widget point (5, 5) is image pixel (10,
// 10).
inline QImage snapshot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

/// The colour of a pixel, opaque colours compared within a small tolerance for antialiasing.
inline ::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected,
                                          int tolerance = 2) {
    const QColor actual = image.pixelColor(x, y);
    // Each channel is judged alone, alpha included: with tolerance 2, an expected 100 accepts 98
    // to 102.
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance &&
                      std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << actual.name(QColor::HexArgb).toStdString()
           << ", expected " << expected.name(QColor::HexArgb).toStdString();
}

inline ::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const ThemeColor& expected,
                                          int tolerance = 2) {
    return pixelIs(image, x, y, toQColor(expected), tolerance);
}

/// A colour as seen over an opaque background.
inline QColor over(const ThemeColor& top, const ThemeColor& below) {
    // Alpha runs from 0 to 1, channels from 0 to 255: red 200 at alpha 0.25 over red 100 gives
    // 125. The alpha of below is ignored.
    const double a = top.alpha;
    return QColor(qRound(top.red * a + below.red * (1 - a)), qRound(top.green * a + below.green * (1 - a)),
                  qRound(top.blue * a + below.blue * (1 - a)));
}

/// Whether any pixel in the rectangle is within tolerance of the colour.
inline bool containsColor(const QImage& image, const QRect& area, const QColor& color, int tolerance = 12) {
    // QRect's bottom and right are inclusive, hence <=. An empty rectangle runs no pass and gives
    // false.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance && c.alpha() > 200)
                return true;
        }
    }
    return false;
}

// Synthesised input, delivered straight to the widget.
inline void hover(QWidget& widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &leave);
    }
}

inline void mouse(QWidget& widget, QEvent::Type type, QPointF at = QPointF(5, 5)) {
    // The first button caused the event, the second is what is still held afterwards. A move
    // therefore counts as hovering, not dragging.
    QMouseEvent event(type, at, widget.mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

inline void focus(QWidget& widget, bool in) {
    // Only the event is delivered; the application's focus widget does not change.
    QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&widget, &event);
}

}  // namespace velmora::testing
