// Transfers that finished after the keyboard had left for another program were never announced:
// with no window manager to activate the main window after a dialog closed, Qt's application
// state stayed active although none of our windows had the keyboard.

#include "VelmoraApp/Kit/DesktopNotifications.hpp"

#include <memory>

#include <QDialog>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;

TEST(DesktopNotifications, TheProgramIsInTheBackgroundOnceNoWindowOfOursHasTheKeyboard) {
    auto dialog = std::make_unique<QDialog>();
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }));
    EXPECT_TRUE(DesktopNotifications::isApplicationActive());

    // The focused dialog goes away and nothing is activated after it.
    dialog.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
    EXPECT_FALSE(DesktopNotifications::isApplicationActive());
}
