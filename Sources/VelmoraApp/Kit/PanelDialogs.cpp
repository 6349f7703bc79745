/*
 * Builds alerts in code and delivers their answer through a callback instead of blocking the
 * caller. A button, Return and Escape all end in AlertDialog::done(), whose finished signal
 * carries a number counted from firstButtonResponse. present() connects that signal to the
 * completion before it shows the alert, and textAnswer() turns the number into the typed text or
 * nothing for the two input helpers. Once shown this way the alert deletes itself, so a pointer to
 * it must not be used after the answer.
 */
#include "VelmoraApp/Kit/PanelDialogs.hpp"

#include <algorithm>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FileNameField.hpp"

namespace velmora {

namespace {

constexpr auto cancelTitle = "取消";

// The plain format shows markup characters in a message, such as those in a file name, as they
// are. The label has no parent until a layout takes it.
QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

enum class Presentation { sheet, applicationModal };

// A sheet needs a window that is not null; both callers test for that before they choose `sheet`.
void present(AlertDialog* alert, QWidget* window, Presentation presentation,
             std::function<void(int)> completion) {
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (presentation == Presentation::sheet) {
        // The Qt::Dialog flag keeps the alert a window of its own. With a parent alone it would
        // become a widget embedded in that window.
        alert->setParent(window->window(), Qt::Dialog);
        alert->setWindowModality(Qt::WindowModal);
    } else {
        // With no visible window the alert keeps the parent it was built with, since a dialog over
        // a hidden window has nothing to sit on.
        if (window != nullptr && window->isVisible())
            alert->setParent(window->window(), Qt::Dialog);
        alert->setWindowModality(Qt::ApplicationModal);
    }
    // Lets the completion run once even if finished is emitted again. The flag is set before the
    // call, so a completion that leads back here cannot run twice.
    auto delivered = std::make_shared<bool>(false);
    QObject::connect(alert, &QDialog::finished, alert,
                     [completion = std::move(completion), delivered](int result) {
                         if (*delivered)
                             return;
                         *delivered = true;
                         if (completion)
                             completion(result);
                     });
    // open() would make any parented dialog window-modal; an application-modal one is shown.
    if (presentation == Presentation::sheet)
        alert->open();
    else
        alert->show();
}

QLineEdit* textField(const QString& text, QSize size) {
    auto* field = new QLineEdit(text);
    field->setFixedSize(size);
    return field;
}

// The answer of an alert that asks for a text: the field's text when the first button was pressed
// and the field is still there, else nothing.
std::function<void(int)> textAnswer(QLineEdit* field,
                                    std::function<void(std::optional<QString>)> completion) {
    // The field belongs to the alert, so the guard covers a field destroyed before the answer. A
    // confirmed empty field gives an empty string, which is not the same as no answer.
    return [guard = QPointer<QLineEdit>(field), completion = std::move(completion)](int response) {
        if (!completion)
            return;
        if (response == AlertDialog::firstButtonResponse && guard)
            completion(guard->text());
        else
            completion(std::nullopt);
    };
}

}  // namespace

// The default index is forced into range: with two titles, 5 becomes 1 and -1 becomes 0. The
// informative label is added even when its text is empty and only hidden, so that it keeps its
// place in the column and setAccessoryView() can count on it.
AlertDialog::AlertDialog(const QString& message, const QString& informative, const QStringList& buttonTitles,
                         QWidget* parent, ThemeProviding* themeProvider, int defaultButton)
    : QDialog(parent),
      message_(plainLabel(message, 13, QFont::DemiBold)),
      informative_(plainLabel(informative, 12, QFont::Normal)),
      column_(new QVBoxLayout(this)),
      defaultButton_(buttonTitles.isEmpty()
                         ? 0
                         : std::clamp(defaultButton, 0, static_cast<int>(buttonTitles.size()) - 1)) {
    column_->setContentsMargins(20, 18, 20, 16);
    column_->setSpacing(8);
    column_->addWidget(message_);
    column_->addWidget(informative_);
    informative_->setVisible(!informative.isEmpty());

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    // The confirming button sits at the right end, the others to its left in order.
    for (int i = 0; i < buttonTitles.size(); ++i) {
        const auto variant =
            i == defaultButton_ ? ChromeButton::Variant::primary : ChromeButton::Variant::secondary;
        auto* button = new ChromeButton(variant, buttonTitles[i], std::nullopt, nullptr, themeProvider);
        // The response follows the place in `buttonTitles`, not the place on screen: the first
        // title answers 1000, the second 1001.
        const int response = firstButtonResponse + i;
        connect(button, &QAbstractButton::clicked, this, [this, response] { done(response); });
        buttons_.push_back(button);
    }
    // Walking backwards puts the first title at the right while `buttons_` stays in the order
    // given, which the responses, `defaultButton_` and reject() rely on.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it)
        row->addWidget(*it);
    column_->addSpacing(6);
    column_->addLayout(row);
    setMinimumWidth(340);
}

QString AlertDialog::messageText() const {
    return message_->text();
}

QString AlertDialog::informativeText() const {
    return informative_->text();
}

void AlertDialog::setAccessoryView(QWidget* accessory) {
    accessory_ = accessory;
    // Index 2 is the place after the message and the informative text. The layout also makes the
    // alert the parent, and so the owner, of the accessory.
    column_->insertWidget(2, accessory, 0, Qt::AlignLeft);
}

// Starts from the last button and lets one titled `cancelTitle` take over: with two buttons, 1000
// + 2 - 1 = 1001, but 1000 if the first is the cancel button. Without buttons the sum would give
// 999, so 0 is used.
void AlertDialog::reject() {
    int response = firstButtonResponse + static_cast<int>(buttons_.size()) - 1;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->text() == QString::fromUtf8(cancelTitle))
            response = firstButtonResponse + static_cast<int>(i);
    }
    if (buttons_.empty())
        response = 0;
    done(response);
}

void AlertDialog::done(int result) {
    // The ordinary way: QDialog hides the alert, emits finished and closes it, and
    // WA_DeleteOnClose then deletes it. The rest of the method replaces these steps for an alert
    // that must outlive its answer.
    if (!handsKeyboardBack_) {
        QDialog::done(result);
        return;
    }
    if (answered_)
        return;  // a key still on its way pressed a button of the hidden alert
    answered_ = true;
    // Without a window manager nothing else gives the keyboard back: what is typed after the answer
    // would land on no window.
    if (keyboardOwner_ && keyboardOwner_->isVisible())
        keyboardOwner_->activateWindow();
    // Hidden, not closed: closing destroys the alert's window on the display, and the keys the
    // display had already sent to that window would be thrown away unread.
    setResult(result);
    hide();
    // QDialog::done() is not called on this path, so the signal that carries the answer to the
    // completion has to be emitted here.
    emit finished(result);
    constexpr int keysInFlightMilliseconds = 3000;
    // Hiding does not trigger WA_DeleteOnClose, so the timer deletes the alert. It is bound to the
    // alert and lapses if that is destroyed sooner.
    QTimer::singleShot(keysInFlightMilliseconds, this, &QObject::deleteLater);
}

void AlertDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Must be read while the alert is being shown, before the other window loses the keyboard. If
    // the alert is already active there is no other window to remember, and done() then activates
    // none.
    if (QWidget* active = QApplication::activeWindow(); handsKeyboardBack_ && active != this)
        keyboardOwner_ = active;
    // Else the first button would take the keyboard, and Space would press it.
    if (initialFocus_ != nullptr)
        initialFocus_->setFocus(Qt::OtherFocusReason);
    else if (!buttons_.empty())
        buttons_[static_cast<std::size_t>(defaultButton_)]->setFocus(Qt::OtherFocusReason);
}

// Return is answered here from `defaultButton_`, so the index decides and not the focused widget.
// A QLineEdit passes Return on to its parent, so pressing it in a text accessory confirms too.
// Escape goes on to QDialog, which calls reject().
void AlertDialog::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !buttons_.empty()) {
        done(firstButtonResponse + defaultButton_);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Looking at direct children is enough for sheets shown by present(), which makes the top-level
// window their parent. Application-modal alerts do not count.
bool hasAttachedSheet(const QWidget* window) {
    if (window == nullptr)
        return false;
    const QWidget* top = window->window();
    for (const QDialog* dialog : top->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            return true;
    }
    return false;
}

void runAlert(AlertDialog* alert, QWidget* window, std::function<void(int)> completion) {
    // A second alert on a window that already has a sheet is shown application-modal instead of
    // being stacked as another sheet.
    const bool asSheet = window != nullptr && window->isVisible() && !hasAttachedSheet(window);
    present(alert, window, asSheet ? Presentation::sheet : Presentation::applicationModal,
            std::move(completion));
}

void presentNameInput(const QString& message, const std::optional<QString>& defaultValue,
                      const QString& confirmTitle, QWidget* window,
                      std::function<void(std::optional<QString>)> completion) {
    // The confirming title comes first because textAnswer() accepts only response 1000. Escape
    // finds the cancel title through reject() and gives 1001, hence no text.
    auto* alert = new AlertDialog(message, toQString(FileNameField::hint),
                                  {confirmTitle, QString::fromUtf8(cancelTitle)});
    QLineEdit* field = textField(defaultValue.value_or(QString()), QSize(260, 24));
    alert->setAccessoryView(field);
    alert->setInitialFirstResponder(field);
    runAlert(alert, window, textAnswer(field, std::move(completion)));
}

void presentTextInput(const QString& message, const QString& informative, const QString& defaultValue,
                      const QString& confirmTitle, const std::optional<QString>& placeholder, QWidget* window,
                      std::function<void(std::optional<QString>)> completion) {
    auto* alert = new AlertDialog(message, informative, {confirmTitle, QString::fromUtf8(cancelTitle)});
    QLineEdit* field = textField(defaultValue, QSize(300, 24));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    field->setFont(mono);
    if (placeholder)
        field->setPlaceholderText(*placeholder);
    alert->setAccessoryView(field);
    // Without this, showEvent() would give the keyboard to the default button and typing would not
    // reach the field.
    alert->setInitialFirstResponder(field);
    // Selected once the alert is on screen, so typing replaces the whole default.
    QTimer::singleShot(0, field, &QLineEdit::selectAll);
    const bool asSheet = window != nullptr && window->isVisible();
    present(alert, window, asSheet ? Presentation::sheet : Presentation::applicationModal,
            textAnswer(field, std::move(completion)));
}

}  // namespace velmora
