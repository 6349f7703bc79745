/*
 * Carries the controller's state into the widgets, then places and colours them. refresh() is the
 * one-way path: it writes values, enabled states and texts, lets refreshMenus() bring the two
 * popups up to date, and ends in relayout(), which measures the texts just written and applies the
 * frames ConnectionFormLayout computes from them. applyTheme() recolours the same widgets without
 * touching values or geometry. The message's colour depends on both state and theme, so both paths
 * go through applyMessageColor(). The widgets must already have been built before either path
 * runs.
 */
#include <cmath>
#include <set>

#include <QFontMetricsF>
#include <QLabel>
#include <QSignalBlocker>

#include "VelmoraApp/Connection/ConnectionFormParts.hpp"
#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"
#include "VelmoraApp/Connection/SecureInputRow.hpp"
#include "VelmoraApp/Connection/ThemedCheckbox.hpp"
#include "VelmoraApp/Connection/ThemedPopUpButton.hpp"
#include "VelmoraApp/Connection/ThemedTextField.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"

namespace velmora {

namespace {

// Position and size are rounded separately, halves away from zero, so an edge can shift by a
// pixel: x 10.5 with width 20.5 becomes 11 and 21, ending at 32 instead of 31.
QRect toQRect(const FormRect& frame) {
    return QRect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                 static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

}  // namespace

// Runs once at construction and again for each onChange of the controller. It writes the whole
// state each time instead of tracking what changed, so it has to be harmless when repeated.
// relayout() must stay last, since it measures the message and button titles set here.
void ConnectionFormWindow::refresh() {
    const ConnectionFormController& form = *controller_;
    const ConnectionFormValues& values = form.values();
    for (const auto& [which, field] : fields_) {
        const QString text = toQString(values.text(which));
        // Writing an equal text would still move the cursor to the end and drop the selection,
        // which would disturb the field being typed in after every key.
        if (field->text() != text)
            field->setText(text);
    }
    passwordRow_->setText(toQString(values.password));
    passphraseRow_->setText(toQString(values.passphrase));
    // The popup's items were added in the order of allSessionAuthModes, so the position of the
    // mode there is also its index in the popup.
    for (std::size_t i = 0; i < allSessionAuthModes.size(); ++i) {
        if (allSessionAuthModes[i] == values.authMode)
            authPopup_->setCurrentIndex(static_cast<int>(i));
    }
    refreshMenus();

    const bool busy = form.isBusy();
    for (QWidget* control : std::initializer_list<QWidget*>{
             fields_[ConnectionFormText::host], fields_[ConnectionFormText::port],
             fields_[ConnectionFormText::username], fields_[ConnectionFormText::name], authPopup_,
             fields_[ConnectionFormText::privateKey], fields_[ConnectionFormText::publicKey],
             fields_[ConnectionFormText::proxyJump], bookmarkPopup_, recentPopup_, saveBookmarkButton_,
             passwordRow_, passphraseRow_})
        control->setEnabled(!busy);
    deleteBookmarkButton_->setEnabled(form.canDeleteBookmark());
    rememberCheckbox_->setText(toQString(form.rememberTitle()));
    rememberCheckbox_->setChecked(values.remember);
    // Two conditions meet here: the form must be idle, and the controller must allow remembering
    // for the present values.
    rememberCheckbox_->setEnabled(!busy && form.isRememberEnabled());
    cancelButton_->setTitle(toQString(form.cancelTitle()));
    cancelButton_->setToolTip(toQString(form.cancelToolTip()));
    closeButton_->setEnabled(!busy);
    closeButton_->setToolTip(toQString(form.closeToolTip()));
    connectButton_->setEnabled(!busy);
    spinner_->setAnimating(busy);
    // A keyring that is slow to answer is said quietly where the secrets' note stands.
    hintLabel_->setText(form.isReadingKeyring() ? toQString(ConnectionFormController::readingKeyringText())
                                                : QStringLiteral("密码与口令只保存在内存或系统密钥环中。"));

    const QString title = toQString(form.windowTitle());
    setWindowTitle(title);
    headerTitle_->setText(title);
    headerSubtitle_->setText(toQString(form.subtitle()));

    // An absent message and an empty one differ: without a message the label is hidden, with an
    // empty one it stays visible and only loses its tooltip.
    const QString message = form.messageText() ? toQString(*form.messageText()) : QString();
    messageLabel_->setText(message);
    messageLabel_->setToolTip(message.isEmpty() ? QString() : plainToolTip(message));
    messageLabel_->setVisible(form.messageText().has_value());
    applyMessageColor();
    relayout();
}

// Rebuilds a popup only when its list of titles differs from the one it was last built from, then
// sets both selections in any case.
void ConnectionFormWindow::refreshMenus() {
    const ConnectionFormController& form = *controller_;
    std::vector<std::string> bookmarkTitles{form.menus().bookmarkPlaceholder()};
    for (const SessionProfile& bookmark : form.menus().bookmarks())
        bookmarkTitles.push_back(bookmark.name + "\n" + bookmark.id.toString());
    if (bookmarkTitles != builtBookmarkTitles_) {
        // clear() and the first addItem() change the current index; blocked, these passing
        // selections reach no listener.
        const QSignalBlocker blocker(bookmarkPopup_);
        bookmarkPopup_->clear();
        // The placeholder takes index 0, so the first bookmark sits at index 1, and the indices
        // exchanged with the controller count it too.
        bookmarkPopup_->addItem(toQString(form.menus().bookmarkPlaceholder()));
        for (const SessionProfile& bookmark : form.menus().bookmarks()) {
            bookmarkPopup_->addItem(toQString(bookmark.name), toQString(bookmark.id.toString()));
            bookmarkPopup_->setItemData(bookmarkPopup_->count() - 1,
                                        plainToolTip(toQString(bookmark.endpointDescription())),
                                        Qt::ToolTipRole);
        }
        builtBookmarkTitles_ = std::move(bookmarkTitles);
    }
    std::vector<std::string> recentTitles{form.menus().recentPlaceholder()};
    for (const SessionProfile& recent : form.menus().recents())
        recentTitles.push_back(ConnectionFormMenus::recentTitle(recent));
    if (recentTitles != builtRecentTitles_) {
        const QSignalBlocker blocker(recentPopup_);
        recentPopup_->clear();
        // The placeholder is already the first entry of recentTitles, so this loop adds it along
        // with the rest.
        for (const std::string& title : recentTitles)
            recentPopup_->addItem(toQString(title));
        builtRecentTitles_ = std::move(recentTitles);
    }
    const QSignalBlocker bookmarkBlocker(bookmarkPopup_);
    const QSignalBlocker recentBlocker(recentPopup_);
    // Set even when the items stayed as they were, because the controller's selection can change
    // without the lists changing.
    bookmarkPopup_->setCurrentIndex(static_cast<int>(form.menus().bookmarkMenuIndex()));
    recentPopup_->setCurrentIndex(static_cast<int>(form.menus().recentMenuIndex()));
}

// Measures what depends on fonts, asks ConnectionFormLayout for the frames, and applies them; the
// window has no Qt layout of its own for these rows. A new control needs an entry in the map below
// and a new labelled row needs a label from buildInterface(), since both are looked up with at(),
// which throws on a missing key.
void ConnectionFormWindow::relayout() {
    using Layout = ConnectionFormLayout::Input;
    const ConnectionFormController& form = *controller_;
    std::optional<double> messageHeight;
    if (form.messageText()) {
        // The wrap width has to be the layout's own message width, or the measured number of lines
        // would not match the label; 10'000 is only a ceiling the wrapped text can grow into.
        const QRect needed =
            QFontMetrics(messageLabel_->font())
                .boundingRect(QRect(0, 0, static_cast<int>(ConnectionFormLayout::messageWidth), 10'000),
                              Qt::TextWordWrap, messageLabel_->text());
        // Three cases reach the layout: no message leaves the height unset, a message with text
        // passes its measured height, and an empty message passes nullopt so that messageHeight()
        // decides.
        messageHeight = ConnectionFormLayout::messageHeight(
            messageLabel_->text().isEmpty() ? std::nullopt : std::optional<double>(needed.height()));
    }
    Layout input;
    input.mode = form.values().authMode;
    input.messageHeight = messageHeight;
    input.portCaptionWidth = QFontMetricsF(portCaption_->font()).horizontalAdvance(portCaption_->text());
    input.cancelTitleWidth = QFontMetricsF(cancelButton_->font()).horizontalAdvance(cancelButton_->text());
    input.connectTitleWidth = QFontMetricsF(connectButton_->font()).horizontalAdvance(connectButton_->text());
    const ConnectionFormLayout::Frames frames = ConnectionFormLayout::layout(input);

    // The user cannot resize the form; its height follows the rows and the message, so it is set
    // again on every pass.
    setFixedSize(static_cast<int>(ConnectionFormLayout::contentWidth),
                 static_cast<int>(std::lround(frames.height)));
    headerView_->setGeometry(toQRect(frames.header));
    headerIcon_->setGeometry(toQRect(frames.headerIcon));
    closeButton_->setGeometry(toQRect(frames.closeButton));
    headerTitle_->setGeometry(toQRect(frames.headerTitle));
    headerSubtitle_->setGeometry(toQRect(frames.headerSubtitle));

    // The bookmark and key rows are placed through their container views, which carry the buttons
    // beside the field along with them.
    const std::map<ConnectionFormControl, QWidget*> controls{
        {ConnectionFormControl::bookmarkRow, bookmarkRowView_},
        {ConnectionFormControl::recentMenu, recentPopup_},
        {ConnectionFormControl::nameField, fields_[ConnectionFormText::name]},
        {ConnectionFormControl::hostField, fields_[ConnectionFormText::host]},
        {ConnectionFormControl::portField, fields_[ConnectionFormText::port]},
        {ConnectionFormControl::usernameField, fields_[ConnectionFormText::username]},
        {ConnectionFormControl::authMenu, authPopup_},
        {ConnectionFormControl::proxyJumpField, fields_[ConnectionFormText::proxyJump]},
        {ConnectionFormControl::passwordRow, passwordRow_},
        {ConnectionFormControl::privateKeyRow, privateKeyRowView_},
        {ConnectionFormControl::publicKeyRow, publicKeyRowView_},
        {ConnectionFormControl::passphraseRow, passphraseRow_},
        {ConnectionFormControl::rememberCheckbox, rememberCheckbox_},
    };
    // Only what leaves the layout is hidden: hiding the control being typed in would pass the
    // keyboard on to the next one after every key.
    std::set<QWidget*> placedWidgets;
    bool captionPlaced = false;
    for (const ConnectionFormLayout::PlacedRow& row : frames.rows) {
        if (row.label) {
            QLabel* label = rowLabels_.at(row.row);
            label->setGeometry(toQRect(*row.label));
            placedWidgets.insert(label);
        }
        for (const ConnectionFormLayout::PlacedControl& placed : row.controls) {
            QWidget* widget = controls.at(placed.control);
            widget->setGeometry(toQRect(placed.frame));
            placedWidgets.insert(widget);
            // The port caption belongs to a control rather than to a row, so it is in neither map
            // and its visibility is tracked by this flag.
            if (placed.caption) {
                portCaption_->setGeometry(toQRect(*placed.caption));
                captionPlaced = true;
            }
        }
    }
    // A control missing from the frames is not in the set and gets hidden; for one that stays,
    // setVisible(true) on a shown widget changes nothing and leaves its focus alone.
    for (const auto& [control, widget] : controls)
        widget->setVisible(placedWidgets.contains(widget));
    for (const auto& [row, label] : rowLabels_)
        label->setVisible(placedWidgets.contains(label));
    portCaption_->setVisible(captionPlaced);
    // Only the geometry is set here; refresh() has already decided whether the label shows.
    if (frames.message)
        messageLabel_->setGeometry(toQRect(*frames.message));
    footerSeparator_->setGeometry(toQRect(frames.separator));
    for (const auto& [button, frame] :
         {std::pair{cancelButton_, frames.cancelButton}, std::pair{connectButton_, frames.connectButton}}) {
        const QRect rect = toQRect(frame);
        // setFixedSize() replaces the button's own minimum and maximum, which would otherwise
        // bound the size given to setGeometry().
        button->setFixedSize(rect.size());
        button->move(rect.topLeft());
    }
    spinner_->setGeometry(toQRect(frames.spinner));
    hintIcon_->setGeometry(toQRect(frames.hintIcon));
    hintLabel_->setGeometry(toQRect(frames.hint));
}

void ConnectionFormWindow::applyMessageColor() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    // An empty message keeps the secondary colour even when the controller flags an error.
    const bool isError =
        controller_->messageIsError() && controller_->messageText() && !controller_->messageText()->empty();
    setTextColor(messageLabel_, isError ? theme.danger : theme.textSecondary);
}

void ConnectionFormWindow::applyTheme() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, toQColor(theme.canvas));
    setPalette(colours);
    setAutoFillBackground(true);
    // The tile reads the theme while it paints, so a repaint is enough; labels keep a colour of
    // their own and must be given the new one.
    headerIcon_->update();
    setTextColor(headerTitle_, theme.textPrimary);
    setTextColor(headerSubtitle_, theme.textSecondary);
    for (const auto& [row, label] : rowLabels_)
        setTextColor(label, theme.textSecondary);
    setTextColor(portCaption_, theme.textTertiary);
    for (const auto& [which, field] : fields_)
        field->applyTheme();
    passwordRow_->applyTheme();
    passphraseRow_->applyTheme();
    for (ThemedPopUpButton* menu : {authPopup_, bookmarkPopup_, recentPopup_})
        menu->applyTheme();
    rememberCheckbox_->update();
    applyMessageColor();
    setTextColor(hintLabel_, theme.textTertiary);
    // The colour is baked into the pixmap, so a theme change needs a new one. If the symbol cannot
    // be found, the label keeps what it had.
    if (const auto lock = SymbolIcons::icon("lock.fill"))
        hintIcon_->setPixmap(
            SymbolIcons::tinted(*lock, 9, toQColor(theme.textTertiary), devicePixelRatioF()));
    hintIcon_->setAlignment(Qt::AlignCenter);
}

}  // namespace velmora
