/*
 * Opens alerts and input prompts, answers them with clicks or key presses, and checks their
 * modality, their default button and the answer handed to the callback. Showing a dialog does not
 * block, so the test goes on at once and has to find the dialog among the application's widgets.
 * Answers are collected in local variables that the callbacks capture by reference. Where dialogs
 * follow one another, the closed one's deferred deletion is carried out before the next is opened.
 * The last test covers the focus and delete key callbacks of a table view.
 */
#include "VelmoraApp/Kit/PanelDialogs.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"

using namespace velmora;

namespace {

// Returns the first visible alert, or null. With two alerts up it may return either, so tests in
// that position search for theirs by another mark.
AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    }
    // An alert that is not a window of its own is missing from topLevelWidgets(), so every widget
    // is tried next.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    }
    return nullptr;
}

// Sends the press straight to the widget, whichever widget has the focus, and no release follows.
// The handler has run by the time this returns.
void press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&widget, &event);
}

}  // namespace

TEST(PanelDialogs, SheetOnAFreeWindowElseApplicationModal) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    std::vector<int> responses;
    const auto record = [&](int response) { responses.push_back(response); };

    // The window has no sheet yet, so the alert attaches to it and blocks only that window.
    runAlert(new AlertDialog("删除“a.txt”？", "此操作无法撤销。", {"删除", "取消"}), &window, record);
    AlertDialog* sheet = openAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->informativeText(), "此操作无法撤销。");
    EXPECT_TRUE(hasAttachedSheet(&window));

    // A second alert while the sheet is up runs application-modally instead of queueing.
    runAlert(new AlertDialog("连接已断开", "", {"好"}), &window, record);
    AlertDialog* second = nullptr;
    // openAlert() could return the first sheet again, so the search leaves that one out.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget);
            alert != nullptr && alert != sheet && alert->isVisible())
            second = alert;
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowModality(), Qt::ApplicationModal);
    // The two are answered in reverse order. A response is 1000 plus the button's index, so the
    // second alert's button 0 gives 1000 and then the sheet's button 1 gives 1001.
    second->buttons()[0]->click();
    sheet->buttons()[1]->click();
    EXPECT_EQ(responses, (std::vector<int>{1000, 1001}));
    // The test runs no event loop that would carry out deleteLater(), so pending deletions are run
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    runAlert(new AlertDialog("无窗口", "", {"确定", "取消"}), nullptr, record);
    AlertDialog* modal = openAlert();
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
    press(*modal, Qt::Key_Escape);  // answers as "取消"
    EXPECT_EQ(responses.back(), 1001);
    EXPECT_EQ(responses.size(), 3u);
}

// The first button was always the one Return pressed and the first to take the keyboard; a
// question about what cannot be undone makes "取消" the default instead.
TEST(PanelDialogs, TheDefaultButtonIsPrimaryHasTheKeyboardAndAnswersReturn) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    // Both positions are tried, so a dialog that always favoured its first button would fail on
    // the second round.
    for (const int chosen : {0, 1}) {
        SCOPED_TRACE(chosen);
        std::optional<int> response;
        runAlert(new AlertDialog("删除「web」？", "", {"删除", "取消"}, nullptr, nullptr, chosen), &window,
                 [&](int given) { response = given; });
        AlertDialog* alert = openAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->defaultButton(), chosen);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(alert->buttons()[static_cast<std::size_t>(i)]->variant(),
                      i == chosen ? ChromeButton::Variant::primary : ChromeButton::Variant::secondary);
        EXPECT_EQ(alert->focusWidget(), alert->buttons()[static_cast<std::size_t>(chosen)]);
        // The key goes to the alert and not to the focused button, so the dialog itself has to map
        // Return to the default. With chosen = 1 the answer is the first response plus 1.
        press(*alert, Qt::Key_Return);
        EXPECT_EQ(response, AlertDialog::firstButtonResponse + chosen);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(PanelDialogs, NameInputReturnsTheTextAsTyped) {
    QWidget window;
    window.show();
    // The optional keeps a confirmed empty text apart from a cancelled prompt, which gives no
    // value.
    std::vector<std::optional<QString>> answers;
    const auto record = [&](std::optional<QString> answer) { answers.push_back(std::move(answer)); };
    struct Step {
        QString typed;
        bool confirm;
    };
    // Confirmed text comes back untouched, with its outer spaces and even when empty; rejecting
    // such names is left to the caller. Text typed before a cancel is dropped.
    for (const Step& step : {Step{"  新文件夹 ", true}, Step{"", true}, Step{"不要", false}}) {
        presentNameInput("新建文件夹", QString("未命名文件夹"), "创建", &window, record);
        AlertDialog* alert = openAlert();
        ASSERT_NE(alert, nullptr);
        // It says what the marks in a name stand for, as the field shows and reads them.
        EXPECT_EQ(alert->informativeText(),
                  "名称不能为空，也不能包含「/」。「<0x..>」形式的标记代表一个字节（如 <0xFF>），"
                  "「<U+....>」形式的代表一个字符（如 <U+000A> 是换行）；名称里要有这样的文字本身时，"
                  "把其中的「<」写作 <U+003C>。");
        ASSERT_EQ(alert->buttons().size(), 2u);
        EXPECT_EQ(alert->buttons()[0]->text(), "创建");
        EXPECT_EQ(alert->buttons()[1]->text(), "取消");
        auto* field = qobject_cast<QLineEdit*>(alert->accessoryView());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "未命名文件夹");
        EXPECT_EQ(field->size(), QSize(260, 24));
        field->setText(step.typed);
        alert->buttons()[step.confirm ? 0 : 1]->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], QString("  新文件夹 "));
    EXPECT_EQ(answers[1], QString(""));
    EXPECT_FALSE(answers[2]);
}

TEST(PanelDialogs, TextInputIsASheetEvenOverASheetAndStartsSelected) {
    QWidget window;
    window.show();
    // Occupies the window first. runAlert() would now fall back to an application-modal alert, but
    // the text prompt has to stay window-modal.
    runAlert(new AlertDialog("已有的表单", "", {"好"}), &window, {});
    ASSERT_TRUE(hasAttachedSheet(&window));
    std::vector<std::optional<QString>> answers;
    presentTextInput("前往文件夹", "输入远程路径", "/var/log", "前往", QString("/path/to/folder"), &window,
                     [&](std::optional<QString> answer) { answers.push_back(std::move(answer)); });
    AlertDialog* alert = nullptr;
    // Two alerts are visible now, so the prompt is picked out by its message text.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* candidate = qobject_cast<AlertDialog*>(widget);
            candidate != nullptr && candidate->messageText() == "前往文件夹")
            alert = candidate;
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    auto* field = qobject_cast<QLineEdit*>(alert->accessoryView());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "/path/to/folder");
    EXPECT_EQ(field->size(), QSize(300, 24));
    // Pending events are run before the selection is read. With the initial text selected, typing
    // replaces it.
    QCoreApplication::processEvents();
    EXPECT_EQ(field->selectedText(), "/var/log");
    // Return with nothing typed confirms the initial text.
    press(*alert, Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], QString("/var/log"));
}

TEST(FocusReportingTableView, ReportsFocusAndPlainDeleteKeys) {
    QStandardItemModel model(2, 1);
    FocusReportingTableView table;
    table.setModel(&model);
    int deletes = 0;
    int focuses = 0;
    table.onFocus = [&] { ++focuses; };
    // The focus event is sent directly, so the table needs neither to be shown nor to be in an
    // active window.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(&table, &focusIn);
    EXPECT_EQ(focuses, 1);

    press(table, Qt::Key_Delete);  // no handler: the table's own handling, nothing breaks
    table.onDeleteKey = [&] { ++deletes; };
    press(table, Qt::Key_Delete);
    press(table, Qt::Key_Backspace);
    // Shift still counts as a plain delete, which makes three calls with the two before it.
    // Control, Alt and other keys below must leave the count at 3.
    press(table, Qt::Key_Backspace, Qt::ShiftModifier);
    EXPECT_EQ(deletes, 3);
    press(table, Qt::Key_Backspace, Qt::ControlModifier);
    press(table, Qt::Key_Delete, Qt::AltModifier);
    press(table, Qt::Key_Down);
    EXPECT_EQ(deletes, 3);
}
