/*
 * Operates the settings window through its own widgets and checks three results of an edit: the
 * file on disk, the preferences passed to onChange, and what the window displays.
 * PreferencesFixture joins these by opening the controller on a file in a temporary directory,
 * recording the callbacks and reading the file back independently. A test that needs another path
 * must set it before calling open(), which also writes the file once. Font families come from the
 * machine running the tests, so expectations about them are looked up and not spelled out.
 */
#include "VelmoraApp/Preferences/PreferencesWindowController.hpp"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Preferences/StepperView.hpp"
#include "VelmoraApp/Preferences/TerminalFonts.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// The controllers returned by open() refer to this fixture's theme manager and, through the
// callback, to the fixture itself. Declare the fixture before them so that it is destroyed after
// them, and do not move it while one is alive.
struct PreferencesFixture {
    velmora::testing::TestThemes themes;
    test::TemporaryDirectory root;
    // Initialised from root, so root has to stay declared above it.
    fs::path file = root.path() / "preferences.json";
    std::vector<TerminalAppearancePreferences> changes;

    std::unique_ptr<PreferencesWindowController> open(const TerminalAppearancePreferences& stored) {
        auto controller = std::make_unique<PreferencesWindowController>(TerminalPreferenceStore(file), stored,
                                                                        &themes.manager);
        // Attached once the constructor has returned, so changes records what is reported from
        // then on.
        controller->onChange = [this](const TerminalAppearancePreferences& preferences) {
            changes.push_back(preferences);
        };
        return controller;
    }
    // Loads through a new store, so a comparison sees what reached the disk and not what a
    // controller holds in memory.
    [[nodiscard]] TerminalAppearancePreferences saved() const { return TerminalPreferenceStore(file).load(); }
};

void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, static_cast<Qt::Key>(key), modifiers);
}

// A fixed-pitch family of this machine; the preview and the menu need one real family.
std::string someInstalledFamily(const PreferencesWindowController& controller) {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The empty
    // string tells the caller to stop, which it does with its own ASSERT.
    EXPECT_FALSE(controller.installedFamilies().empty()) << "no fixed-pitch font installed";
    return controller.installedFamilies().empty() ? std::string() : controller.installedFamilies().front();
}

}  // namespace

TEST(PreferencesWindow, OpeningRewritesTheFileNormalisedWithoutNotifying) {
    PreferencesFixture fixture;
    TerminalAppearancePreferences stored;
    stored.fontFamily = "No Such Mono Family";
    stored.fontSize = 30;
    const auto controller = fixture.open(stored);
    // Both stored values are unusable as they stand: the family is not installed and falls back to
    // none, and 30 is lowered to the maximum of 28.
    EXPECT_EQ(fixture.saved(), TerminalAppearancePreferences(std::nullopt, 28));
    EXPECT_TRUE(fixture.changes.empty());
    EXPECT_EQ(controller->familyPopUp()->currentIndex(), 0);
    EXPECT_EQ(controller->familyPopUp()->itemText(0), "系统等宽（跟随系统）");
    EXPECT_EQ(controller->sizeField()->text(), "28");
    EXPECT_EQ(controller->window()->windowTitle(), "设置");
    EXPECT_EQ(controller->window()->size(), QSize(440, 276));
    EXPECT_FALSE(controller->window()->isVisible());

    // The menu: the system item, then the installed fixed-pitch families in name order.
    const std::vector<std::string> families = TerminalFonts::installedFixedPitchFamilies();
    // The extra entry is the system item at index 0, which shifts installed family i to menu row i
    // + 1.
    ASSERT_EQ(controller->familyPopUp()->count(), static_cast<int>(families.size()) + 1);
    for (std::size_t i = 0; i < families.size(); ++i)
        EXPECT_EQ(controller->familyPopUp()->itemText(static_cast<int>(i) + 1).toStdString(), families[i]);
}

TEST(PreferencesWindow, EveryChangeSavesNotifiesAndMovesThePreview) {
    PreferencesFixture fixture;
    const auto controller = fixture.open({});
    const std::string family = someInstalledFamily(*controller);
    ASSERT_FALSE(family.empty());

    const int item = controller->familyPopUp()->findText(QString::fromStdString(family));
    controller->familyPopUp()->setCurrentIndex(item);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex(), so the test
    // has to emit it for the choice to be applied.
    emit controller->familyPopUp()->activated(item);
    // 13 is the size that default preferences start with; choosing a family leaves it alone.
    EXPECT_EQ(fixture.saved(), TerminalAppearancePreferences(family, 13));
    EXPECT_EQ(controller->previewField()->font().family().toStdString(), family);

    controller->sizeStepper()->step(1);
    EXPECT_EQ(fixture.saved(), TerminalAppearancePreferences(family, 14));
    EXPECT_EQ(controller->sizeField()->text(), "14");
    EXPECT_EQ(controller->previewField()->font().pixelSize(), 14);

    // Sizes are held within 9 to 28 and rounded to whole numbers: 12.5 becomes 13 and 12.4 becomes
    // 12. "x" is no number and leaves the size as it was, so its expected 12 depends on coming
    // right after "12.4".
    const std::vector<std::pair<QString, double>> typed{
        {"5", 9}, {"100", 28}, {"12.5", 13}, {"12.4", 12}, {"x", 12}};
    for (const auto& [text, expected] : typed) {
        controller->sizeField()->setText(text);
        // setText() does not count as finishing an edit, so the handler is called directly.
        controller->sizeFieldChanged();
        EXPECT_EQ(fixture.saved().fontSize, expected) << text.toStdString();
        EXPECT_EQ(controller->sizeField()->text(), QString::number(expected));
    }
    EXPECT_EQ(controller->previewField()->font().pixelSize(), 12);
    // The preview used to be clipped at the card's right edge, mid-character: each line now fits
    // its label, cut with "…" at the tail.
    controller->sizeField()->setText(QStringLiteral("28"));
    // The largest size is the hardest case for the preview's width: its second line no longer fits
    // and must end in an ellipsis.
    controller->sizeFieldChanged();
    const QFontMetrics metrics(controller->previewField()->font());
    const QStringList lines = controller->previewField()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines[1].toStdString();
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), controller->previewField()->width()) << line.toStdString();
    controller->sizeField()->setText(QStringLiteral("12"));
    controller->sizeFieldChanged();
    EXPECT_EQ(controller->previewField()->font().pixelSize(), 12);
    // One family choice, one step, five typed values, then 28 and 12: 1 + 1 + 5 + 2 = 9.
    EXPECT_EQ(fixture.changes.size(), 9u);  // the unreadable text still saves and notifies
    EXPECT_EQ(fixture.changes.back(), TerminalAppearancePreferences(family, 12));

    controller->resetButton()->click();
    // Default preferences mean no family and size 13, so the reset undoes both settings at once.
    EXPECT_EQ(fixture.saved(), TerminalAppearancePreferences());
    EXPECT_EQ(controller->familyPopUp()->currentIndex(), 0);
    EXPECT_EQ(fixture.changes.back(), TerminalAppearancePreferences());

    // A reopened controller shows the stored family at the stored size.
    controller->familyPopUp()->setCurrentIndex(item);
    emit controller->familyPopUp()->activated(item);
    const auto reopened = fixture.open(fixture.saved());
    EXPECT_EQ(reopened->familyPopUp()->currentIndex(), item);
    EXPECT_EQ(reopened->previewField()->font().family().toStdString(), family);
}

TEST(PreferencesWindow, DoneAppliesTheTypedSizeEscapeAndCtrlWDoNot) {
    PreferencesFixture fixture;
    const auto controller = fixture.open({});
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
        double size;
    };
    // The expected size stays 20 throughout because Return alone commits the field. Ctrl+Shift+W
    // is there to show that the shortcut needs exactly Ctrl.
    const std::vector<Case> cases{
        {Qt::Key_Return, Qt::NoModifier, true, 20},
        {Qt::Key_Escape, Qt::NoModifier, true, 20},
        {Qt::Key_W, Qt::ControlModifier, true, 20},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false, 20},
    };
    // Grows by one per case, so the field holds 20, 21, 22 and 23 in turn. If Escape or Ctrl+W
    // applied the text, 21 or 22 would turn up in the file.
    double typed = 20;
    for (const auto& [key, modifiers, closes, size] : cases) {
        controller->present(nullptr);
        // The window system shows a window some time after the request; the focus and the key
        // press need it to be up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        controller->window()->activateWindow();
        controller->sizeField()->setFocus();
        controller->sizeField()->setText(QString::number(typed));
        press(controller->sizeField(), key, modifiers);
        EXPECT_EQ(controller->window()->isVisible(), !closes) << key;
        EXPECT_EQ(fixture.saved().fontSize, size) << key;
        typed += 1;
        // The last case leaves the window open, so it is closed here in any event.
        controller->close();
    }
    // Four rounds but one notification, from Return; closing without applying must not report
    // anything.
    EXPECT_EQ(fixture.changes.size(), 1u);

    controller->present(nullptr);
    controller->sizeField()->setText("17");
    controller->doneButton()->click();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(fixture.saved().fontSize, 17);
    controller->present(nullptr);
    EXPECT_EQ(controller->sizeField()->text(), "17");
    controller->window()->close();  // the close button
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST(PreferencesWindow, AFailedSaveStillAppliesAndSaysItWillBeLost) {
    PreferencesFixture fixture;
    // A regular file stands where a directory is needed, so the save fails whatever permissions
    // the user running the tests has.
    test::writeFile(fixture.root.path() / "blocked", "a file in the way");
    fixture.file = fixture.root.path() / "blocked" / "preferences.json";
    const auto controller = fixture.open({});
    // No edit has been made yet: the save done on opening is enough to bring up the message.
    EXPECT_TRUE(controller->statusLabel()->text().startsWith("保存失败，重启后会丢失：无法写入偏好设置（"))
        << controller->statusLabel()->text().toStdString();
    EXPECT_EQ(controller->statusLabel()->palette().color(QPalette::WindowText),
              toQColor(fixture.themes.manager.theme().danger));

    controller->sizeStepper()->step(-1);
    // The callback still runs, with 13 stepped down to 12, so the running program follows the
    // choice even though it was not stored.
    ASSERT_EQ(fixture.changes.size(), 1u);
    EXPECT_EQ(fixture.changes[0].fontSize, 12);
    // The theme changes: the failure keeps the danger colour.
    fixture.themes.manager.select(ThemeCatalog::all().back()->id);
    EXPECT_EQ(controller->statusLabel()->palette().color(QPalette::WindowText),
              toQColor(fixture.themes.manager.theme().danger));

    // open() reads this member when called, so the next controller gets a writable path and starts
    // without a message.
    fixture.file = fixture.root.path() / "free.json";
    const auto healthy = fixture.open({});
    EXPECT_TRUE(healthy->statusLabel()->text().isEmpty());
}

// The red message sat in a one-line box beside the buttons and was cut after a few words of its
// path. It reads whole in every theme: a row of its own, the window growing by its height, and
// back to the plain size once a save works again.
TEST(PreferencesWindow, AFailedSaveIsReadWholeInEveryTheme) {
    PreferencesFixture fixture;
    // The long folder names make the path, and so the message, too wide for one line.
    const fs::path deep = fixture.root.path() / "a-folder-with-a-rather-long-name-for-the-settings" /
                          "and-another-one-below-it-that-is-long-too";
    fs::create_directories(deep);
    test::writeFile(deep / "blocked", "a file in the way");
    fixture.file = deep / "blocked" / "preferences.json";
    const auto controller = fixture.open({});
    controller->present(nullptr);
    QLabel* status = controller->statusLabel();
    // The tooltip carries the message without the break marks that the label needs, so it serves
    // as the reference text.
    const QString told = status->toolTip();
    ASSERT_TRUE(told.contains(QString::fromStdString(fixture.file.string()))) << told.toStdString();
    for (const AppTheme* theme : ThemeCatalog::all()) {
        SCOPED_TRACE(toString(theme->id));
        fixture.themes.manager.select(theme->id);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->palette().color(QPalette::WindowText), toQColor(theme->danger));
        // The label contains zero-width spaces (U+200B), which let a long path wrap where it has
        // no blanks. They are removed from the returned copy; the label itself is unchanged.
        EXPECT_EQ(status->text().remove(QChar(0x200B)), told);
        // Measures the wrapped text at the label's real width. The height of 10'000 is merely
        // generous, so that the result is the height the text needs and not a limit.
        const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 10'000),
                                                                Qt::TextWordWrap, status->text());
        EXPECT_LE(needed.width(), status->width());
        EXPECT_LE(needed.height(), status->height());
        EXPECT_TRUE(controller->window()->rect().contains(status->geometry()));
        // The message's row must not cover the preview card or the buttons under any theme.
        for (QWidget* other :
             std::initializer_list<QWidget*>{controller->previewField()->parentWidget(),
                                             controller->resetButton(), controller->doneButton()})
            EXPECT_FALSE(status->geometry().intersects(other->geometry()));
    }
    EXPECT_GT(controller->window()->height(), PreferencesWindowController::contentSize.height());

    // Saving works again: the row goes and the window has its plain size.
    fs::remove(deep / "blocked");
    // With the obstacle gone, "blocked" can be created as a directory. The step is what triggers
    // the new save; deleting the file alone would leave the message standing.
    controller->sizeStepper()->step(1);
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(controller->window()->size(), PreferencesWindowController::contentSize);
}

TEST(PreferencesWindow, OpensAsASheetOnlyOverAFreeWindow) {
    PreferencesFixture fixture;
    const auto controller = fixture.open({});
    // Declared after the controller, so it is destroyed first. A QWidget deletes its children,
    // which makes it matter that the settings window has no parent again by the end.
    QWidget main;
    main.resize(900, 600);
    main.show();
    controller->present(&main);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(controller->window()->parentWidget(), &main);
    controller->present(&main);  // already up: stays as it is
    EXPECT_TRUE(controller->window()->isVisible());
    controller->close();

    // The alert now occupies the main window, so the following present() must leave the settings
    // closed and not stack a second sheet.
    runAlert(new AlertDialog("另一个弹窗", "", {"好"}), &main, [](int) {});
    controller->present(&main);
    EXPECT_FALSE(controller->window()->isVisible());
    // A hidden window cannot carry a sheet. The settings then open as a window of their own,
    // without parent or modality, although the alert was never answered.
    main.hide();
    controller->present(&main);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowModality(), Qt::NonModal);
    EXPECT_EQ(controller->window()->parentWidget(), nullptr);
    controller->close();
}
