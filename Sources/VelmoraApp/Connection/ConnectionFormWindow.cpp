/*
 * Runs the connection dialog as a thin shell around ConnectionFormController: edits, clicks and
 * keys go in as calls, and the controller answers through callbacks that lead to refresh(),
 * focus() and end(). Cancelling goes through the controller too, so the dialog does not close
 * itself on Escape. end() either finishes the dialog the usual way or hands the keyboard to the
 * new tab and keeps the hidden form for a while; both ways lead to complete(), which runs the
 * caller's completion at most once. While an attempt runs, an application-wide event filter
 * forwards the form's keys to the terminal being connected.
 */
#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"

#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "VelmoraApp/Connection/ConnectionFormParts.hpp"
#include "VelmoraApp/Connection/SecureInputRow.hpp"
#include "VelmoraApp/Connection/ThemedCheckbox.hpp"
#include "VelmoraApp/Connection/ThemedPopUpButton.hpp"
#include "VelmoraApp/Connection/ThemedTextField.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"

namespace velmora {

namespace {

// Puts the items side by side in a new view, 8 apart, and gives the leftover width to
// `stretching`. Adding an item to the layout reparents it to the view, so hiding or moving the
// view takes the items along.
QWidget* stack(QWidget* parent, std::initializer_list<QWidget*> items, QWidget* stretching) {
    auto* view = new QWidget(parent);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* item : items) {
        // As tall as the row, like every other control; a stack would use the size hint.
        item->setFixedHeight(static_cast<int>(ConnectionFormLayout::controlHeight));
        layout->addWidget(item, item == stretching ? 1 : 0, Qt::AlignVCenter);
    }
    return view;
}

}  // namespace

// The order matters: the controller exists before the signals that call it, the widgets before the
// callbacks and the first refresh() that write to them. A null theme provider is replaced by the
// shared manager, so the connection to themeDidChange has a sender.
ConnectionFormWindow::ConnectionFormWindow(const ConnectionDraft& initial, SessionRepository& repository,
                                           const CredentialStore& credentialStore,
                                           ConnectionFormConnect connect, QWidget* parent,
                                           ThemeProviding* themeProvider)
    : QDialog(parent), themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    // The form deletes itself when closed, so it must be created with new and not be touched after
    // it has ended; end() switches this off for the hand-over.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("连接到服务器"));
    // Keyring answers come back through the application object, which outlives every form; the
    // controller drops those that arrive after it is gone.
    controller_ = std::make_unique<ConnectionFormController>(
        initial, repository, credentialStore, std::move(connect), [](std::function<void()> job) {
            // Queued, so a job posted by a worker runs later in the GUI thread's event loop and
            // not on the worker's own stack.
            QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
        });
    buildInterface();
    wireControls();
    controller_->onChange = [this] { refresh(); };
    controller_->onFocus = [this](ConnectionFormFocus target) { focus(target); };
    controller_->onEnd = [this](bool accepted) { end(accepted); };
    // Prompts of the stopped attempt are rejected before the signal goes out, so listeners do not
    // find them still open.
    controller_->onAttemptStopped = [this] {
        answerOpenPrompts();
        emit attemptStopped();
    };
    QObject::connect(themeProvider_, &ThemeProviding::themeDidChange, this,
                     &ConnectionFormWindow::applyTheme);
    // Serves the endings that go through done(); the hand-over hides the form without emitting
    // finished() and calls complete() itself.
    QObject::connect(this, &QDialog::finished, this, &ConnectionFormWindow::complete);
    applyTheme();
    refresh();
    // Keys reach whichever control has the focus; while connecting they are the terminal's.
    qApp->installEventFilter(this);
}

ConnectionFormWindow::~ConnectionFormWindow() {
    // Children going away must not report edits to a controller that is gone.
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
    controller_.reset();
}

// Creates the widgets and gives them their fixed texts, but no positions: those come from
// relayout(), and the texts left empty here, such as the title, subtitle and remember label, come
// from refresh().
void ConnectionFormWindow::buildInterface() {
    ThemeProviding* theme = themeProvider_;
    using Variant = ChromeButton::Variant;
    saveBookmarkButton_ =
        new ChromeButton(Variant::secondary, QStringLiteral("保存"), std::nullopt, this, theme);
    deleteBookmarkButton_ =
        new ChromeButton(Variant::secondary, QStringLiteral("删除"), std::nullopt, this, theme);
    deleteBookmarkButton_->setEnabled(false);
    cancelButton_ = new ChromeButton(Variant::secondary, QStringLiteral("取消"), std::nullopt, this, theme);
    connectButton_ = new ChromeButton(Variant::primary, QStringLiteral("连接"), std::nullopt, this, theme);
    cancelButton_->setToolTip(QStringLiteral("取消（Esc）"));
    connectButton_->setToolTip(QStringLiteral("连接（⏎）"));

    headerView_ = new QWidget(this);
    headerIcon_ = new FormHeaderIcon(headerView_, theme);
    headerTitle_ = plainLabel(QString(), 16, QFont::DemiBold, headerView_);
    headerSubtitle_ = plainLabel(QString(), 12, QFont::Normal, headerView_);
    closeButton_ = new ChromeButton(Variant::icon, QString(), "xmark", headerView_, theme);
    closeButton_->setToolTip(QStringLiteral("关闭（Esc）"));

    bookmarkPopup_ = new ThemedPopUpButton(this, theme);
    bookmarkRowView_ =
        stack(this, {bookmarkPopup_, saveBookmarkButton_, deleteBookmarkButton_}, bookmarkPopup_);
    recentPopup_ = new ThemedPopUpButton(this, theme);

    // Each field is entered in fields_ under its key, which is how refresh(), wireControls() and
    // applyTheme() reach it; a text field created without this helper would be skipped by them.
    const auto makeField = [this, theme](ConnectionFormText which, const QString& placeholder) {
        auto* field = new ThemedTextField(this, theme);
        field->setPlaceholderText(placeholder);
        fields_[which] = field;
        return field;
    };
    makeField(ConnectionFormText::host, QStringLiteral("server.example.com 或 192.168.1.10"));
    makeField(ConnectionFormText::port, QStringLiteral("22"));
    makeField(ConnectionFormText::username, QStringLiteral("登录用户名"));
    makeField(ConnectionFormText::name, QStringLiteral("留空则显示为 用户名@主机"));
    ThemedTextField* privateKey =
        makeField(ConnectionFormText::privateKey, QStringLiteral("~/.ssh/id_ed25519"));
    ThemedTextField* publicKey =
        makeField(ConnectionFormText::publicKey, QStringLiteral("可选，留空时按私钥同名 .pub 查找"));
    makeField(ConnectionFormText::proxyJump, QStringLiteral("user@jump:22（多跳用逗号分隔，留空为直连）"));

    authPopup_ = new ThemedPopUpButton(this, theme);
    // The item order must stay that of allSessionAuthModes: refresh() and the activated handler
    // translate between index and mode by position.
    for (const SessionAuthMode mode : allSessionAuthModes)
        authPopup_->addItem(toQString(title(mode)));

    passwordRow_ = new SecureInputRow(QStringLiteral("登录密码"), this, theme);
    passphraseRow_ = new SecureInputRow(QStringLiteral("私钥有口令时填写"), this, theme);

    choosePrivateKeyButton_ =
        new ChromeButton(Variant::secondary, QStringLiteral("选择…"), std::nullopt, this, theme);
    choosePublicKeyButton_ =
        new ChromeButton(Variant::secondary, QStringLiteral("选择…"), std::nullopt, this, theme);
    privateKeyRowView_ = stack(this, {privateKey, choosePrivateKeyButton_}, privateKey);
    publicKeyRowView_ = stack(this, {publicKey, choosePublicKeyButton_}, publicKey);

    rememberCheckbox_ = new ThemedCheckbox(QString(), this, theme);

    // relayout() looks labels up with at(), so each labelled row the layout can place must be in
    // this list, including rows shown only for some authentication modes.
    for (const ConnectionFormRow row :
         {ConnectionFormRow::bookmark, ConnectionFormRow::recent, ConnectionFormRow::name,
          ConnectionFormRow::host, ConnectionFormRow::username, ConnectionFormRow::authMode,
          ConnectionFormRow::proxyJump, ConnectionFormRow::password, ConnectionFormRow::privateKey,
          ConnectionFormRow::publicKey, ConnectionFormRow::passphrase}) {
        QLabel* label = plainLabel(QString(), 11, QFont::Normal, this);
        label->setText(toQString(ConnectionFormLayout::label(row)));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rowLabels_[row] = label;
    }
    portCaption_ = plainLabel(QString(), 11, QFont::Normal, this);
    portCaption_->setText(QStringLiteral("端口"));

    messageLabel_ = plainLabel(QString(), 11, QFont::Medium, this);
    messageLabel_->setWordWrap(true);
    // Lets the user select and copy the text of a failure.
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    messageLabel_->hide();
    hintLabel_ = plainLabel(QString(), 11, QFont::Normal, this);
    hintIcon_ = new QLabel(this);
    hintIcon_->setTextFormat(Qt::PlainText);
    footerSeparator_ = new HairlineView(this, theme);
    spinner_ = new FormBusySpinner(this, theme);

    // Keyboard order follows the rows, top to bottom.
    QWidget* order[] = {bookmarkPopup_,
                        saveBookmarkButton_,
                        deleteBookmarkButton_,
                        recentPopup_,
                        fields_[ConnectionFormText::name],
                        fields_[ConnectionFormText::host],
                        fields_[ConnectionFormText::port],
                        fields_[ConnectionFormText::username],
                        authPopup_,
                        fields_[ConnectionFormText::proxyJump],
                        passwordRow_->secureField(),
                        passwordRow_->plainField(),
                        privateKey,
                        choosePrivateKeyButton_,
                        publicKey,
                        choosePublicKeyButton_,
                        passphraseRow_->secureField(),
                        passphraseRow_->plainField(),
                        rememberCheckbox_,
                        cancelButton_,
                        connectButton_};
    // Links neighbours pairwise, starting with entries 0 and 1. Each secret row contributes both
    // its secure and its plain field, as either may be the visible one; Tab passes over hidden
    // widgets.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Connects only to signals that user action causes: textEdited, activated and clicked stay silent
// when refresh() sets a text, index or check mark. With textChanged or currentIndexChanged
// instead, each refresh would report back to the controller as if the user had edited.
void ConnectionFormWindow::wireControls() {
    for (const auto& [which, field] : fields_) {
        // A plain copy of the key, which both lambdas hold by value.
        const ConnectionFormText text = which;
        QObject::connect(field, &QLineEdit::textEdited, this, [this, text](const QString& value) {
            controller_->setText(text, toStdString(value));
        });
        // Emitted when the field loses the focus or Return is pressed, so the controller hears of
        // the end of an edit separately from each keystroke.
        QObject::connect(field, &QLineEdit::editingFinished, this,
                         [this, text] { controller_->endEditing(text); });
    }
    QObject::connect(passwordRow_, &SecureInputRow::textEdited, this, [this](const QString& value) {
        controller_->setText(ConnectionFormText::password, toStdString(value));
    });
    QObject::connect(passphraseRow_, &SecureInputRow::textEdited, this, [this](const QString& value) {
        controller_->setText(ConnectionFormText::passphrase, toStdString(value));
    });
    QObject::connect(authPopup_, &QComboBox::activated, this, [this](int index) {
        // A negative index, which QComboBox uses for no selection, or one past the modes falls
        // back to password instead of reading outside the array.
        const bool inRange = index >= 0 && static_cast<std::size_t>(index) < allSessionAuthModes.size();
        controller_->setAuthMode(inRange ? allSessionAuthModes[static_cast<std::size_t>(index)]
                                         : SessionAuthMode::password);
    });
    QObject::connect(bookmarkPopup_, &QComboBox::activated, this, [this](int index) {
        // Without the clamp, -1 would turn into a huge unsigned value; as 0 it means the
        // placeholder.
        controller_->bookmarkSelected(static_cast<std::size_t>(std::max(index, 0)));
    });
    QObject::connect(recentPopup_, &QComboBox::activated, this, [this](int index) {
        controller_->recentSelected(static_cast<std::size_t>(std::max(index, 0)));
    });
    QObject::connect(rememberCheckbox_, &QAbstractButton::clicked, this,
                     [this](bool checked) { controller_->setRemember(checked); });
    // Saving and deleting go through a question first, unlike the other controls, which call the
    // controller directly.
    QObject::connect(saveBookmarkButton_, &QAbstractButton::clicked, this,
                     &ConnectionFormWindow::confirmSave);
    QObject::connect(deleteBookmarkButton_, &QAbstractButton::clicked, this,
                     &ConnectionFormWindow::confirmDelete);
    QObject::connect(choosePrivateKeyButton_, &QAbstractButton::clicked, this,
                     [this] { chooseKeyFile(ConnectionFormText::privateKey); });
    QObject::connect(choosePublicKeyButton_, &QAbstractButton::clicked, this,
                     [this] { chooseKeyFile(ConnectionFormText::publicKey); });
    QObject::connect(cancelButton_, &QAbstractButton::clicked, this, [this] { controller_->cancel(); });
    QObject::connect(closeButton_, &QAbstractButton::clicked, this, [this] { controller_->cancel(); });
    QObject::connect(connectButton_, &QAbstractButton::clicked, this, [this] { controller_->submit(); });
}

// The completion is stored before the form opens, as any ending looks for it there. open() shows
// the dialog and returns at once; the result arrives later through complete().
void ConnectionFormWindow::present(Completion completion) {
    completion_ = std::move(completion);
    open();
    focus(controller_->initialFocus());
}

void ConnectionFormWindow::stopConnecting() {
    controller_->stopConnecting();
}

void ConnectionFormWindow::endAsCancelled() {
    controller_->endAsCancelled();
}

void ConnectionFormWindow::reloadMenus(const std::optional<Uuid>& selecting) {
    controller_->reloadMenus(selecting);
}

// The two secrets are not in fields_, so they are answered by their rows, with the field showing
// at the moment; do not keep that pointer, since the row can switch fields. Other keys missing
// from fields_ make at() throw.
ThemedTextField* ConnectionFormWindow::field(ConnectionFormText which) const {
    switch (which) {
        case ConnectionFormText::password:
            return passwordRow_->visibleField();
        case ConnectionFormText::passphrase:
            return passphraseRow_->visibleField();
        default:
            break;
    }
    return fields_.at(which);
}

// QDialog calls this for Escape and for the window's close button. Instead of closing, it asks the
// controller, and the dialog ends only once the controller calls onEnd. end() uses done(), not
// reject(), so the two do not call each other in a loop.
void ConnectionFormWindow::reject() {
    controller_->cancel();
}

// True while an input method has unfinished text in the focused field; keys such as Escape then
// belong to the input method.
bool ConnectionFormWindow::isComposing() const {
    const auto* field = qobject_cast<const ThemedTextField*>(focusWidget());
    return field != nullptr && field->isComposing();
}

// Installed on the application, so it sees the events of every object and must pass on quickly
// what is not its own. It acts only on key presses while an attempt runs or the keyboard is being
// handed over, and only if someone takes the typed keys.
bool ConnectionFormWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !(controller_->isBusy() || handingOver_) ||
        !typedWhileConnecting)
        return QDialog::eventFilter(watched, event);
    // Qt delivers a key to the native window object before the widget; that object is no QWidget
    // and is let through, so the key is forwarded once. Alerts and the file chooser are windows of
    // their own, so window() differs and their keys keep working.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this)
        return false;
    // Escape still stops the attempt; everything else is typed for the terminal being connected.
    auto& key = static_cast<QKeyEvent&>(*event);
    // Let through unconsumed, the key travels on to keyPressEvent(), which makes the same test and
    // cancels.
    if (ConnectionFormKeys::cancels(keyPress(key)))
        return false;
    typedWhileConnecting(key);
    // Consumed: otherwise the key would also act on the form, and Return could submit it again.
    return true;
}

// Translates a Qt key event into the toolkit-free form that ConnectionFormKeys judges, so the
// filter and keyPressEvent() decide by the same rule.
ConnectionFormKeys::Press ConnectionFormWindow::keyPress(const QKeyEvent& event) const {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const int key = event.key();
    ConnectionFormKeys::Press press;
    // The key's character with Shift alone applied: Qt names letters by their capitals.
    if (key >= 0x20 && key <= 0x7e) {
        // Printable ASCII only; other keys leave the text empty. Ctrl+C arrives as 0x43 and
        // becomes "c", with Shift held as well it stays "C"; digits pass through tolower()
        // unchanged. The cast to unsigned char is what tolower() requires of its argument.
        const char c = static_cast<char>(key);
        const bool shifted = (modifiers & Qt::ShiftModifier) != 0;
        press.text =
            std::string(1, shifted ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    press.control = (modifiers & Qt::ControlModifier) != 0;
    press.shift = (modifiers & Qt::ShiftModifier) != 0;
    press.alt = (modifiers & Qt::AltModifier) != 0;
    press.meta = (modifiers & Qt::MetaModifier) != 0;
    press.escape = key == Qt::Key_Escape;
    press.composing = isComposing();
    return press;
}

// Sees the keys the focused control did not take. Return is handled before QDialog can look for a
// default button to click, and Shift+Return or the keypad's Enter submit too, since only Ctrl and
// Alt are excluded.
void ConnectionFormWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        controller_->submit();
        event->accept();
        return;
    }
    const ConnectionFormKeys::Press press = keyPress(*event);
    if (ConnectionFormKeys::cancels(press)) {
        controller_->cancel();
        event->accept();
        return;
    }
    // An Escape that does not count as cancelling must stop here: QDialog's own handler would call
    // reject() and so cancel the form after all.
    if (press.escape) {
        event->ignore();  // the input method's to finish
        return;
    }
    QDialog::keyPressEvent(event);
}

// Carries out the controller's wish for the focus. Text fields are also selected whole, so typing
// replaces the old entry, and the secrets go to whichever of their two fields is visible.
void ConnectionFormWindow::focus(ConnectionFormFocus target) {
    const auto select = [](ThemedTextField* field) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    };
    switch (target) {
        case ConnectionFormFocus::host:
            return select(fields_[ConnectionFormText::host]);
        case ConnectionFormFocus::port:
            return select(fields_[ConnectionFormText::port]);
        case ConnectionFormFocus::username:
            return select(fields_[ConnectionFormText::username]);
        case ConnectionFormFocus::proxyJump:
            return select(fields_[ConnectionFormText::proxyJump]);
        case ConnectionFormFocus::privateKey:
            return select(fields_[ConnectionFormText::privateKey]);
        case ConnectionFormFocus::publicKey:
            return select(fields_[ConnectionFormText::publicKey]);
        case ConnectionFormFocus::password:
            return select(passwordRow_->visibleField());
        case ConnectionFormFocus::passphrase:
            return select(passphraseRow_->visibleField());
        case ConnectionFormFocus::connectButton:
            connectButton_->setFocus(Qt::OtherFocusReason);
            return;
        case ConnectionFormFocus::nothing:
            // focusWidget() may be null when no control has had the focus, hence the test.
            if (QWidget* focused = focusWidget())
                focused->clearFocus();
            return;
    }
}

// Chooses between two endings. Only an accepted form with both handOverKeyboard and
// typedWhileConnecting set takes the hand-over; a cancelled one, or one without either callback,
// ends with done(), which emits finished() and thereby runs complete(). Open prompts are rejected
// first in both cases.
void ConnectionFormWindow::end(bool accepted) {
    answerOpenPrompts();
    if (!accepted || !handOverKeyboard || !typedWhileConnecting) {
        done(accepted ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    // The tab's window asks for the keyboard while this form still has it: hidden first, the form
    // would leave the keyboard on no window, and a key typed in that gap is lost. Keys already on
    // their way to the form are still the tab's, so the form lives on until they are through.
    handOverKeyboard();
    // Keeps the event filter forwarding after the attempt is over, when isBusy() may no longer be
    // true.
    handingOver_ = true;
    // From here on closing must not delete the form; finishHandOver() takes over that duty.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Hidden, not done(): that closes the form, which destroys its window on the display, and the
    // keys the display had already sent to that window would be thrown away unread.
    setResult(QDialog::Accepted);
    hide();
    // hide() emits no finished(), so the completion has to be called by hand.
    complete(QDialog::Accepted);
    finishHandOver();
}

void ConnectionFormWindow::finishHandOver() {
    // Keys the display sent before the tab's window had the keyboard still arrive at this form's
    // window, after it hid, and are forwarded; deleted before they are through, the form would take
    // its window and them with it. Qt may call the other window active before the display does, so
    // no focus change tells when they are through: the hidden form stays a bounded while.
    constexpr int handOverLimitMilliseconds = 3000;
    // With the form as the timer's context, the job is dropped if a parent deletes the form within
    // the three seconds. Otherwise it ends the forwarding and deletes the form, which nothing else
    // does now that deletion on close is off.
    QTimer::singleShot(handOverLimitMilliseconds, this, [this] {
        handingOver_ = false;
        deleteLater();
    });
}

// Reached from finished() or straight from end(). The completion is moved to a local before it
// runs, so a nested or second call finds none and does nothing.
void ConnectionFormWindow::complete(int result) {
    // Once, with the outcome only for the OK ending.
    Completion completion = std::move(completion_);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    completion_ = nullptr;
    // A rejected form passes nullopt, which is how the caller tells a cancelled form from a
    // connected one.
    const std::optional<ConnectionFormOutcome> outcome =
        result == QDialog::Accepted ? controller_->outcome() : std::nullopt;
    if (completion)
        completion(outcome);
}

void ConnectionFormWindow::answerOpenPrompts() {
    // A worker waiting on a host-key answer would otherwise wait for good.
    std::vector<QPointer<AlertDialog>> alerts;
    // The alerts are collected before any is rejected, because a rejection can run handlers that
    // delete alerts; the QPointers turn null for those. Only direct children are searched, and
    // hidden alerts are left alone.
    for (AlertDialog* alert : findChildren<AlertDialog*>(QString(), Qt::FindDirectChildrenOnly))
        alerts.emplace_back(alert);
    for (const QPointer<AlertDialog>& alert : alerts) {
        if (alert && alert->isVisible())
            alert->reject();
    }
}

// Asks before deleting; with no question from the controller there is nothing to delete and the
// click has no effect.
void ConnectionFormWindow::confirmDelete() {
    const std::optional<BookmarkDeletion> question = controller_->deletionQuestion();
    if (!question)
        return;
    auto* alert = new AlertDialog(toQString(question->message), toQString(question->informative),
                                  {QStringLiteral("删除"), QStringLiteral("取消")}, nullptr, themeProvider_);
    QPointer<ConnectionFormWindow> self(this);
    // The question is copied into the handler, so the deletion concerns the bookmark that was
    // asked about even if the selection has changed since. The answer comes later, so the form may
    // be gone by then and is held weakly. The confirming title must stay first in the list, as the
    // handler tests for the first button.
    runAlert(alert, this, [self, question = *question](int response) {
        if (self && response == AlertDialog::firstButtonResponse)
            self->controller_->deleteBookmark(question);
    });
}

void ConnectionFormWindow::confirmSave() {
    // The controller returns a question only when saving would replace a bookmark; otherwise the
    // save goes ahead without an alert.
    const std::optional<BookmarkReplacement> question = controller_->replacementQuestion();
    if (!question) {
        controller_->saveBookmark();
        return;
    }
    auto* alert = new AlertDialog(toQString(question->message), toQString(question->informative),
                                  {QStringLiteral("替换"), QStringLiteral("取消")}, nullptr, themeProvider_);
    QPointer<ConnectionFormWindow> self(this);
    runAlert(alert, this, [self](int response) {
        // The save uses the form's values at the time of the answer, unlike the deletion, which
        // carries its question along.
        if (self && response == AlertDialog::firstButtonResponse)
            self->controller_->saveBookmark();
    });
}

// Serves both key fields; `which` picks the title and is kept for the handler, so the chosen path
// reaches the field whose button was clicked.
void ConnectionFormWindow::chooseKeyFile(ConnectionFormText which) {
    const bool isPrivate = which == ConnectionFormText::privateKey;
    auto* chooser = new QFileDialog(
        this, isPrivate ? QStringLiteral("选择 SSH 私钥文件") : QStringLiteral("选择 SSH 公钥文件"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own chooser: it shows hidden files on request whatever the desktop's dialog would do.
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::ExistingFile);
    // Added to the existing filter instead of replacing it, so ordinary files and folders stay
    // listed beside hidden ones such as .ssh.
    chooser->setFilter(chooser->filter() | QDir::Hidden);
    chooser->setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
    std::error_code error;
    const std::filesystem::path sshFolder = homeFolder() / ".ssh";
    // The overload with an error code does not throw; a folder that is missing or cannot be
    // examined leaves the chooser in its default directory.
    if (std::filesystem::is_directory(sshFolder, error))
        chooser->setDirectory(pathToQString(sshFolder));
    QPointer<ConnectionFormWindow> self(this);
    // The path goes to the controller like typed text, not straight into the field, so the form's
    // values stay the single source refresh() reads from.
    QObject::connect(chooser, &QFileDialog::fileSelected, this, [self, which](const QString& path) {
        if (self)
            self->controller_->setText(which, toStdString(path));
    });
    // Returns at once; the handler above runs later, and only if a file was chosen. The chooser
    // deletes itself on closing either way.
    chooser->open();
}

}  // namespace velmora
