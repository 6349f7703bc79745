/*
 * Builds and runs the settings window for the terminal font, its size and a live preview. Each
 * control's handler puts together a complete preference value and hands it to apply, which
 * normalises it, brings the controls and preview in line, saves it and notifies the owner. A
 * failed save becomes a status text, and a changed status text lays the window out again with a
 * different height. Closing hides the window, so the same one is presented again later.
 */
#include "VelmoraApp/Preferences/PreferencesWindowController.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Preferences/StepperView.hpp"
#include "VelmoraApp/Preferences/TerminalFonts.hpp"
#include "VelmoraCore/Interface/TerminalFontSettings.hpp"

namespace velmora {

namespace {

constexpr auto previewSample =
    "user@host:~$ ls -l\n"
    "-rw-r--r--  1 user  staff  1024 Nov 27 09:12 notes.md\n"
    "drwxr-xr-x  3 user  staff    96 Nov 27 09:12 projects";

// A failed save's message gets a row of its own above the buttons, as wide as the preview, and
// the window grows by its height: beside the buttons it had room for a few words of the path.
constexpr int statusX = 20;
constexpr int statusWidth = 398;
// With no message the preview card's lower edge sits at this same height; layoutFrames lifts the
// card to make the row free.
constexpr int statusBottom = 52;
constexpr int statusGap = 8;
constexpr int statusLineHeight = 18;

// The sample in the preview's font: at most four lines, each cut at its tail with "…" where it is
// wider than the card (the label itself would clip it mid-character).
QString previewText(const QFont& font, int width) {
    constexpr int maxLines = 4;
    const QFontMetrics metrics(font);
    QStringList lines = QString::fromUtf8(previewSample).split(QLatin1Char('\n'));
    if (lines.size() > maxLines)
        lines = lines.mid(0, maxLines);
    // Each line is shortened by itself, since elidedText works on a single line and would not
    // respect the breaks.
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

QString cssColor(const ThemeColor& color) {
    // The #AARRGGBB form keeps the alpha value and is understood by Qt style sheets.
    return toQColor(color).name(QColor::HexArgb);
}

}  // namespace

// QDialog sends Escape here. The base version is not called, so hiding the window is left to the
// callback, and without one nothing happens.
void PreferencesSheetWindow::reject() {
    if (onCloseRequest)
        onCloseRequest();
}

void PreferencesSheetWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window itself; the callback decides, as it does
    // for Escape.
    event->ignore();
    if (onCloseRequest)
        onCloseRequest();
}

void PreferencesSheetWindow::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier, which would make it fail the comparison
    // with NoModifier below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_W && modifiers == Qt::ControlModifier) {
        if (onCloseRequest)
            onCloseRequest();
        return;
    }
    // Taken before QDialog sees it, since QDialog would answer Return by clicking its default
    // button. With another modifier held, the key still goes on to QDialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (onReturn)
            onReturn();
        return;
    }
    QDialog::keyPressEvent(event);
}

PreferencesWindowController::PreferencesWindowController(TerminalPreferenceStore store,
                                                         const TerminalAppearancePreferences& preferences,
                                                         ThemeProviding* themeProvider, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()),
      installedFamilies_(TerminalFonts::installedFixedPitchFamilies()) {
    // The window comes first because the next two calls write to its controls. The first apply
    // does not notify, but it does save, so the normalised form of the given preferences reaches
    // the store.
    buildWindow();
    apply(preferences, false);
    applyTheme();
    if (themeProvider_)
        connect(themeProvider_, &ThemeProviding::themeDidChange, this, [this] { applyTheme(); });
}

PreferencesWindowController::~PreferencesWindowController() {
    // The window is created without a parent and may later be given a host window as one; it is
    // never a child of the controller, so it has to be deleted here.
    delete window_.data();
}

void PreferencesWindowController::buildWindow() {
    window_ = new PreferencesSheetWindow;
    window_->setWindowTitle(QStringLiteral("设置"));
    window_->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window_->setAutoFillBackground(true);
    // The window's callbacks hold the controller weakly and do nothing once it is gone.
    const QPointer<PreferencesWindowController> self(this);
    window_->onCloseRequest = [self] {
        if (self)
            self->close();
    };
    window_->onReturn = [self] {
        if (self)
            self->finish();
    };

    fontCaption_ = plainLabel(QStringLiteral("终端字体"), 13, QFont::Normal, window_);
    familyPopUp_ = new QComboBox(window_);
    // Entry 0 is the system font and carries no item data. The entries after it carry their family
    // name, which familyChanged and syncFamilySelection rely on.
    familyPopUp_->addItem(toQString(TerminalFontSettings::systemFamilyTitle));
    for (const std::string& family : installedFamilies_)
        familyPopUp_->addItem(toQString(family), toQString(family));
    // activated comes only from the user's choice, so the index set by syncFamilySelection does
    // not start another apply.
    connect(familyPopUp_, &QComboBox::activated, this, [this](int index) { familyChanged(index); });

    sizeCaption_ = plainLabel(QStringLiteral("字号"), 13, QFont::Normal, window_);
    sizeField_ = new QLineEdit(window_);
    sizeField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont fieldFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fieldFont.setPixelSize(13);
    fieldFont.setWeight(QFont::Normal);
    sizeField_->setFont(fieldFont);
    sizeField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(sizeField_, &QLineEdit::editingFinished, this, [this] {
        // Hiding the window takes the focus from the field, which makes it emit editingFinished.
        // The flag set in close() keeps a size that was typed but not confirmed from being applied
        // at that moment.
        if (!isClosing_)
            sizeFieldChanged();
    });
    sizeStepper_ = new StepperView(TerminalAppearancePreferences::minimumSize,
                                   TerminalAppearancePreferences::maximumSize, 1, window_, themeProvider_);
    connect(sizeStepper_, &StepperView::valueChanged, this, [this] { stepperChanged(); });
    sizeHint_ = plainLabel(QStringLiteral("9–28，只对终端生效"), 11, QFont::Normal, window_);

    previewCard_ = new QFrame(window_);
    previewCard_->setObjectName(QStringLiteral("previewCard"));
    previewField_ = new QLabel(QString::fromUtf8(previewSample), previewCard_);
    previewField_->setTextFormat(Qt::PlainText);
    previewField_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Counted from the card's bottom like the frames in layoutFrames: 122 high, 10 below and 102
    // for the label put its top at 10. The width of 374 leaves 12 on either side of the 398-wide
    // card.
    previewField_->setGeometry(12, 122 - 10 - 102, 374, 102);

    resetButton_ = new ChromeButton(ChromeButton::Variant::secondary, QStringLiteral("恢复默认"),
                                    std::nullopt, window_, themeProvider_);
    connect(resetButton_, &QAbstractButton::clicked, this, [this] { resetDefaults(); });
    statusLabel_ = plainLabel(QString(), 11, QFont::Medium, window_);
    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusLabel_->hide();
    doneButton_ = new ChromeButton(ChromeButton::Variant::primary, QStringLiteral("完成"), std::nullopt,
                                   window_, themeProvider_);
    // Places every control, so it has to wait until the last one has been created.
    layoutFrames();
    connect(doneButton_, &QAbstractButton::clicked, this, [this] { finish(); });
}

void PreferencesWindowController::layoutFrames() {
    const bool hasStatus = !statusText_.isEmpty();
    // Needs the label's text to be set already, as the wrapped height is measured from it. An
    // empty status takes no height at all.
    const int statusHeight =
        hasStatus ? std::max(statusLineHeight, statusLabel_->heightForWidth(statusWidth)) : 0;
    // Everything above the buttons moves up by the status row.
    const int lift = hasStatus ? statusHeight + statusGap : 0;
    const int height = contentSize.height() + lift;
    // A message 36 high gives a lift of 44: the preview's lower edge moves from 52 to 96, the
    // message fills 52 to 88, and 8 stay free between them. The window grows by the same 44, so
    // the controls above keep their distance from the top.
    window_->setFixedSize(contentSize.width(), height);
    // Frames are given from the bottom left of the content, as the layout was drawn.
    const auto frame = [height](int x, int y, int width, int frameHeight) {
        // Turns a distance from the bottom into Qt's distance from the top: in a content 300 high,
        // y 232 with height 18 becomes 300 - 232 - 18 = 50.
        return QRect(x, height - y - frameHeight, width, frameHeight);
    };
    fontCaption_->setGeometry(frame(20, 232 + lift, 80, 18));
    familyPopUp_->setGeometry(frame(108, 226 + lift, 310, 26));
    sizeCaption_->setGeometry(frame(20, 194 + lift, 80, 18));
    sizeField_->setGeometry(frame(108, 190 + lift, 56, 24));
    sizeStepper_->setGeometry(frame(168, 189 + lift, 19, 27));
    sizeHint_->setGeometry(frame(194, 194 + lift, 224, 16));
    previewCard_->setGeometry(frame(20, 52 + lift, 398, 122));
    statusLabel_->setGeometry(frame(statusX, statusBottom, statusWidth, statusHeight));
    statusLabel_->setVisible(hasStatus);
    resetButton_->setGeometry(frame(20, 14, 120, 30));
    // The button keeps its own width; it lines up with the controls' right margin.
    doneButton_->setGeometry(frame(344, 14, 96, 30));
    // QRect::right() is the last pixel inside, hence the + 1. The pop-up spans 108 to 418, so a
    // button 96 wide starts at 322.
    doneButton_->move(familyPopUp_->geometry().right() + 1 - doneButton_->width(), doneButton_->y());
}

void PreferencesWindowController::present(QWidget* parent) {
    QWidget* host = parent != nullptr ? parent->window() : nullptr;
    if (host != nullptr && host->isVisible()) {
        if (hasAttachedSheet(host)) {
            // Another sheet is up: the settings do not open over it.
            if (window_->isVisible() && window_->parentWidget() == host) {
                // The sheet found on the host can be this very window; it is then brought to the
                // front instead of being attached a second time.
                window_->raise();
                window_->activateWindow();
            }
            return;
        }
        // setParent hides the window and replaces its flags, so the flags are passed again and
        // show() below is needed even if the window was open.
        window_->setParent(host, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window_->setWindowModality(Qt::WindowModal);
        window_->move(host->geometry().center() - window_->rect().center());
    } else {
        // A window that is already open and gets no visible host keeps its parent and position,
        // and is only raised.
        if (!window_->isVisible()) {
            window_->setParent(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
            window_->setWindowModality(Qt::NonModal);
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                window_->move(screen->availableGeometry().center() - window_->rect().center());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void PreferencesWindowController::close() {
    // Must be set before hide(), because the field loses its focus during that call.
    isClosing_ = true;
    window_->hide();
    // A typed size that was not applied is not shown again.
    sizeField_->setText(toQString(TerminalFontSettings::sizeText(preferences_.fontSize)));
    isClosing_ = false;
}

void PreferencesWindowController::familyChanged(int index) {
    std::optional<std::string> family;
    // The system entry, like an index outside the list, leaves the family empty, which stands for
    // the system font.
    if (index > 0 && index < familyPopUp_->count())
        family = toStdString(familyPopUp_->itemData(index).toString());
    apply({family, preferences_.fontSize}, true);
}

void PreferencesWindowController::stepperChanged() {
    apply({currentFamily(), sizeStepper_->value()}, true);
}

void PreferencesWindowController::sizeFieldChanged() {
    apply({currentFamily(),
           TerminalFontSettings::sizeFromText(toStdString(sizeField_->text()), preferences_.fontSize)},
          true);
}

void PreferencesWindowController::resetDefaults() {
    apply({std::nullopt, TerminalAppearancePreferences::defaultSize}, true);
}

void PreferencesWindowController::finish() {
    // close() puts the applied size back into the field, so a size still being typed has to be
    // applied first. When the text already matches, no further save or notification happens.
    if (sizeField_->text() != toQString(TerminalFontSettings::sizeText(preferences_.fontSize)))
        sizeFieldChanged();
    close();
}

void PreferencesWindowController::apply(const TerminalAppearancePreferences& preferences, bool notify) {
    // From here on only the normalised value is used: the controls, the preview, the store and the
    // owner all get the same one, which may differ from what was asked for.
    preferences_ = TerminalFontSettings::normalized(preferences, installedFamilies_);
    sizeStepper_->setValue(preferences_.fontSize);
    sizeField_->setText(toQString(TerminalFontSettings::sizeText(preferences_.fontSize)));
    // The font goes first, because the sample's lines are measured and cut in it.
    previewField_->setFont(TerminalFonts::font(preferences_));
    previewField_->setText(previewText(previewField_->font(), previewField_->width()));
    syncFamilySelection();
    // Removes an earlier failure's message before the new attempt; a save that fails again sets
    // its own.
    setStatus(QString());
    // A failed save undoes nothing: the controls keep the new value and onChange still runs, so
    // the choice takes effect although it was not stored.
    try {
        store_.save(preferences_);
    } catch (const TerminalPreferenceStoreError& error) {
        setStatus(toQString(TerminalFontSettings::saveFailureText(error)));
    }
    if (notify && onChange)
        onChange(preferences_);
}

void PreferencesWindowController::syncFamilySelection() {
    int index = 0;
    if (preferences_.fontFamily) {
        // findData gives -1 for a family that is not in the list; this falls back to the system
        // entry at 0.
        const int found = familyPopUp_->findData(toQString(*preferences_.fontFamily));
        index = found > 0 ? found : 0;
    }
    familyPopUp_->setCurrentIndex(index);
}

void PreferencesWindowController::setStatus(const QString& text) {
    // applyTheme calls this with the unchanged text just to refresh the colour, and the frames are
    // then left alone. The comparison has to come before statusText_ is overwritten.
    const bool changed = statusText_ != text;
    statusText_ = text;
    // The message names the preference file's path, which wraps between its folders.
    statusLabel_->setText(breakableAfterSlashes(text));
    statusLabel_->setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
    // Runs after the label has its new text, since layoutFrames measures the wrapped height from
    // it.
    if (changed)
        layoutFrames();
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    setTextColor(statusLabel_, TerminalFontSettings::isFailureStatus(toStdString(text)) ? theme.danger
                                                                                        : theme.textTertiary);
}

void PreferencesWindowController::applyTheme() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, toQColor(theme.panel));
    palette.setColor(QPalette::WindowText, toQColor(theme.textPrimary));
    window_->setPalette(palette);
    setTextColor(fontCaption_, theme.textPrimary);
    setTextColor(sizeCaption_, theme.textPrimary);
    setTextColor(sizeHint_, theme.textTertiary);
    // The field and the pop-up share this background: the canvas colour in dark themes, the raised
    // one in light themes.
    const ThemeColor& fieldBackground = theme.isDark ? theme.canvas : theme.raised;
    QPalette popUp = familyPopUp_->palette();
    for (const QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        popUp.setColor(role, toQColor(fieldBackground));
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
        popUp.setColor(role, toQColor(theme.textPrimary));
    popUp.setColor(QPalette::Highlight, toQColor(theme.accent));
    popUp.setColor(QPalette::HighlightedText, toQColor(theme.accentForeground));
    familyPopUp_->setPalette(popUp);
    sizeField_->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 6px; padding: 0 4px; }")
            .arg(cssColor(theme.textPrimary), cssColor(fieldBackground), cssColor(theme.border)));
    // The selector names the card's object name, so the border stays off the preview label inside
    // it; a rule for QFrame would also match that label, as QLabel derives from QFrame.
    previewCard_->setStyleSheet(
        QStringLiteral("#previewCard { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(cssColor(theme.terminalBackground), cssColor(theme.border)));
    setTextColor(previewField_, theme.terminalForeground);
    // The same text again, so only the message's colour follows the theme and the layout stays.
    setStatus(statusText_);
    resetButton_->applyTheme();
    doneButton_->applyTheme();
}

}  // namespace velmora
