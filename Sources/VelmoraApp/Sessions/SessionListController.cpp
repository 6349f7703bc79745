/*
 * Builds the session window and keeps it in step with presenter_, which holds the entries,
 * selection, status and busy state. Data enters through reload, which fills the presenter, then
 * the table model, then the selection; table selection changes flow back to the presenter and
 * refresh the buttons. User actions read the selected entry from the presenter, ask in an alert
 * where needed, and leave through the on... callbacks, each of which may be unset. The connecting
 * and status methods follow one pattern: change the presenter first, then redraw from it, because
 * the redraw helpers take no state of their own.
 */
#include "VelmoraApp/Sessions/SessionListController.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Sessions/SessionRowCell.hpp"
#include "VelmoraApp/Sessions/SessionTableView.hpp"
#include "VelmoraApp/Sessions/SpinnerView.hpp"

namespace velmora {

namespace {

constexpr QSize minimumSize{640, 360};
// The rename field; an empty name is refused, so the placeholder only invites a new one.
constexpr QSize renameFieldSize{296, 24};
constexpr auto renamePlaceholder = "输入新的会话名称";

}  // namespace

// Without a clock the system time is used; reload passes its reading to the model with the
// entries. The window is built before applyTheme, which dereferences the labels, table and status
// line without checks.
SessionListController::SessionListController(ThemeProviding* themeProvider, Clock clock, QObject* parent)
    : QObject(parent),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
    buildWindow();
    applyTheme();
    if (themeProvider_)
        connect(themeProvider_, &ThemeProviding::themeDidChange, this, [this] { applyTheme(); });
}

// The window has no parent widget, so this object must delete it. window_ may already be null
// here, which delete accepts.
SessionListController::~SessionListController() {
    delete window_.data();
}

void SessionListController::buildWindow() {
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(QStringLiteral("Velmora 会话"));
    window_->resize(contentSize);
    window_->setMinimumSize(minimumSize);
    window_->setAutoFillBackground(true);
    // The window is a plain QWidget, so its close request can only be caught from here through
    // eventFilter.
    window_->installEventFilter(this);

    titleLabel_ = plainLabel(QStringLiteral("会话"), 20, QFont::DemiBold);
    subtitleLabel_ = plainLabel(QString(), 11, QFont::Normal);
    // The ignored width hint lets a long subtitle be cut off instead of forcing the window wider.
    subtitleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(titleLabel_);
    titles->addWidget(subtitleLabel_);

    // Makes a button wired to a member function. It starts without a parent; adding its layout to
    // the window's column later gives it one.
    const auto button = [this](ChromeButton::Variant variant, const QString& title,
                               std::optional<std::string> symbol, void (SessionListController::*action)()) {
        auto* result = new ChromeButton(variant, title, std::move(symbol), nullptr, themeProvider_);
        connect(result, &QAbstractButton::clicked, this, action);
        return result;
    };
    renameButton_ = button(ChromeButton::Variant::ghost, QStringLiteral("重命名"), std::nullopt,
                           &SessionListController::renameSelected);
    renameButton_->setToolTip(QStringLiteral("修改会话名称"));
    editButton_ = button(ChromeButton::Variant::ghost, QStringLiteral("编辑"), std::nullopt,
                         &SessionListController::editSelected);
    deleteButton_ = button(ChromeButton::Variant::ghost, QStringLiteral("删除"), std::nullopt,
                           &SessionListController::deleteSelected);
    importButton_ = button(ChromeButton::Variant::ghost, QStringLiteral("导入配置"), "square.and.arrow.down",
                           &SessionListController::importConfig);
    importButton_->setToolTip(QStringLiteral("从 ~/.ssh/config 导入主机"));
    newButton_ = button(ChromeButton::Variant::primary, QStringLiteral("新建会话"), "plus",
                        &SessionListController::createSession);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    for (ChromeButton* item : {renameButton_, editButton_, deleteButton_, importButton_, newButton_})
        buttons->addWidget(item, 0, Qt::AlignVCenter);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addLayout(titles, 1);
    header->addLayout(buttons);

    model_ = new SessionListModel(this);
    // The table and the other parentless widgets here join the window's tree through the layouts,
    // so deleting the window deletes them too.
    tableView_ = new SessionTableView;
    tableView_->setModel(model_);
    // The view does not take ownership of a delegate, so the table is also passed as its parent.
    tableView_->setItemDelegate(new SessionRowCell(tableView_, themeProvider_));
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The last section stretches over the table's width, which matters because the horizontal
    // scroll bar is off.
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->horizontalHeader()->setMinimumSectionSize(400);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    TableStyling::style(tableView_, TableStyling::sessionRowHeight, themeProvider_);
    tableView_->horizontalHeader()->hide();
    // returnHandler is a plain callback, not a Qt connection, so nothing disconnects it when the
    // controller goes away. The guarded pointer makes a late call do nothing.
    const QPointer<SessionListController> self(this);
    tableView_->returnHandler = [self] {
        if (self)
            self->connectSelected();
    };
    connect(tableView_, &QAbstractItemView::doubleClicked, this, [this] { connectSelected(); });
    // Must come after setModel, which gives the view a new selection model; a connection made to
    // an earlier one would miss the changes.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });
    // One menu is kept and refilled for each request, so its entries fit the row under the
    // pointer. An empty menu means that it should not open. The position is in viewport
    // coordinates, hence rowAt without conversion and mapToGlobal on the viewport.
    rowMenu_ = new QMenu(tableView_);
    connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        prepareRowMenu(tableView_->rowAt(position.y()));
        if (!rowMenu_->isEmpty())
            rowMenu_->popup(tableView_->viewport()->mapToGlobal(position));
    });

    scrollView_ = new ThemeSurfaceView(nullptr, themeProvider_);
    auto* surface = new QVBoxLayout(scrollView_);
    surface->setContentsMargins(0, 0, 0, 0);
    surface->addWidget(tableView_);

    statusLabel_ =
        plainLabel(QString::fromUtf8(SessionListPresenter::initialStatus.data(),
                                     static_cast<qsizetype>(SessionListPresenter::initialStatus.size())),
                   11, QFont::Normal);
    statusLabel_->setWordWrap(true);
    // Room for two wrapped lines and a little slack: with a line spacing of 14 the limit is 30
    // pixels. Longer text is cut, so it cannot push the table up.
    statusLabel_->setMaximumHeight(statusLabel_->fontMetrics().lineSpacing() * 2 + 2);
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    spinner_ = new SpinnerView(nullptr, themeProvider_);
    detailsButton_ = new ChromeButton(ChromeButton::Variant::ghost, QStringLiteral("详情"), std::nullopt,
                                      nullptr, themeProvider_);
    connect(detailsButton_, &QAbstractButton::clicked, this, [this] { showDetails(); });
    // Stays hidden until updateStatusLine finds a recorded failure.
    detailsButton_->hide();
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addWidget(statusLabel_, 1);
    bottom->addWidget(spinner_, 0, Qt::AlignVCenter);
    bottom->addStretch(0);
    bottom->addWidget(detailsButton_, 0, Qt::AlignVCenter);
    auto* bottomHolder = new QWidget;
    bottomHolder->setLayout(bottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    // Keeps the row's height from dropping below 22 when the details button is hidden.
    bottomHolder->setMinimumHeight(22);

    auto* column = new QVBoxLayout(window_);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(0);
    column->addLayout(header);
    column->addSpacing(14);
    column->addWidget(scrollView_, 1);
    column->addSpacing(12);
    column->addWidget(bottomHolder);

    updateButtons();
}

// Asks shouldClose before the window closes; without that callback closing is always allowed. On
// refusal the event must be both ignored, so that Qt keeps the window open, and consumed, so that
// the window's own handler does not accept it after all.
bool SessionListController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && shouldClose && !shouldClose()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Shows the window or brings it forward, then puts the keyboard focus in the table.
void SessionListController::show() {
    applyTheme();
    // Centres only before the first showing, so a window the user has moved keeps its place. For a
    // 640 by 360 window on a free area of 1920 by 1040 at the origin, the centres (959, 519) and
    // (319, 179) give a top left corner of (640, 340).
    if (!window_->isVisible() && !hasBeenShown_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    hasBeenShown_ = true;
    window_->show();
    window_->raise();
    window_->activateWindow();
    restoreSelection(std::nullopt);
    tableView_->setFocus(Qt::OtherFocusReason);
}

// The order matters: the presenter must hold the new lists before the model copies its entries,
// and the model must have its rows before restoreSelection looks one up by number.
void SessionListController::reload(const std::vector<SessionProfile>& bookmarks,
                                   const std::vector<SessionProfile>& recents,
                                   const std::optional<Uuid>& selecting) {
    presenter_.reload(bookmarks, recents, selecting);
    model_->setEntries(presenter_.entries(), clock_());
    subtitleLabel_->setText(toQString(presenter_.subtitle()));
    restoreSelection(selecting);
    updateStatusLine();
    updateButtons();
}

// The presenter decides which row to select and whether to scroll to it; with no answer the table
// is left as it is. Setting the current index reaches selectionDidChange through the selection
// model when the selection really changes.
void SessionListController::restoreSelection(const std::optional<Uuid>& preferring) {
    const std::optional<SessionListSelection> selection = presenter_.restoreSelection(preferring);
    if (!selection)
        return;
    const QModelIndex index = model_->index(static_cast<int>(selection->row), 0);
    tableView_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (selection->reveal)
        tableView_->scrollTo(index);
}

// The table allows one selected row at most, so the first one is enough. No selection gives
// nullopt, not row 0.
std::optional<std::size_t> SessionListController::selectedRow() const {
    const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return static_cast<std::size_t>(rows.front().row());
}

// Tells the presenter first, because the buttons are derived from the selection it holds.
void SessionListController::selectionDidChange() {
    presenter_.selectionChanged(selectedRow());
    updateButtons();
}

// Copies the presenter's button states; call it after anything that changes the selection or the
// busy state.
void SessionListController::updateButtons() {
    const SessionListButtons enabled = presenter_.buttons();
    renameButton_->setEnabled(enabled.rename);
    editButton_->setEnabled(enabled.edit);
    deleteButton_->setEnabled(enabled.remove);
    newButton_->setEnabled(enabled.create);
    importButton_->setEnabled(enabled.import);
}

// Redraws text, colour and details button together. The button depends on the recorded failure,
// not on the current text, so it can stay visible beside a later message for as long as the
// presenter keeps that failure.
void SessionListController::updateStatusLine() {
    const SessionListStatus& status = presenter_.status();
    statusLabel_->setText(toQString(status.text));
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    setTextColor(statusLabel_, status.isError ? theme.danger : theme.textTertiary);
    detailsButton_->setVisible(presenter_.lastFailure().has_value());
}

// Expects the presenter to be updated already, since updateButtons reads its state. Disabling the
// table also keeps clicks and keys from changing the selection during an attempt.
void SessionListController::setBusyView(bool busy) {
    if (busy)
        spinner_->startAnimation();
    else
        spinner_->stopAnimation();
    tableView_->setEnabled(!busy);
    updateButtons();
}

// The presenter has to know of the attempt before the view turns busy, or the buttons would be set
// from the idle state.
void SessionListController::beginConnecting(const SessionListEntry& entry) {
    presenter_.beginConnecting(entry);
    updateStatusLine();
    setBusyView(true);
}

// Ends the busy view as well, so a failed attempt does not depend on endConnecting to enable the
// table again.
void SessionListController::showFailure(const ConnectionFailure& failure) {
    presenter_.showFailure(failure);
    setBusyView(false);
    updateStatusLine();
}

// Undoes the busy view only; the status line is not redrawn here.
void SessionListController::endConnecting() {
    presenter_.endConnecting();
    setBusyView(false);
}

// Redraws only the status line. The spinner and the disabled table are released by endConnecting
// or showFailure.
void SessionListController::connectionSucceeded() {
    presenter_.connectionSucceeded();
    updateStatusLine();
}

void SessionListController::showStatus(const std::string& text) {
    presenter_.showStatus(text);
    updateStatusLine();
}

// Takes a whole status, so the caller can also choose whether it appears as an error.
void SessionListController::showStatus(const SessionListStatus& status) {
    presenter_.showStatus(status);
    updateStatusLine();
}

// The presenter keeps the keyring notice; unlike a connection attempt, this neither starts the
// spinner nor disables the table.
void SessionListController::beginReadingKeyring() {
    presenter_.beginReadingKeyring();
    updateStatusLine();
}

void SessionListController::endReadingKeyring() {
    presenter_.endReadingKeyring();
    updateStatusLine();
}

// Runs at construction, on each theme change and on each show. Colours are copied into palettes
// and labels, so they must be set again each time; the status line is included because its colour
// depends on both theme and error state.
void SessionListController::applyTheme() {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, toQColor(theme.canvas));
    window_->setPalette(palette);
    setTextColor(titleLabel_, theme.textPrimary);
    setTextColor(subtitleLabel_, theme.textTertiary);
    scrollView_->applyTheme();
    TableStyling::style(tableView_, TableStyling::sessionRowHeight, themeProvider_);
    tableView_->viewport()->update();
    updateStatusLine();
}

// Reached by Return, a double click and the row menu, none of which passes through a button's
// enabled state, hence the busy check here.
void SessionListController::connectSelected() {
    if (presenter_.isBusy())
        return;
    const std::optional<SessionListEntry> entry = presenter_.selectedEntry();
    if (entry && onConnect)
        onConnect(*entry);
}

void SessionListController::createSession() {
    if (!presenter_.isBusy() && onNew)
        onNew();
}

// Like connectSelected, does nothing while busy, without a selected entry or without a callback.
void SessionListController::editSelected() {
    if (presenter_.isBusy())
        return;
    const std::optional<SessionListEntry> entry = presenter_.selectedEntry();
    if (entry && onEdit)
        onEdit(*entry);
}

// Asks for a new name and hands it to onRename only if the presenter accepts it. The list itself
// is not changed here; a new name appears with the next reload.
void SessionListController::renameSelected() {
    if (presenter_.isBusy())
        return;
    const std::optional<SessionListEntry> entry = presenter_.selectedEntry();
    if (!entry)
        return;
    const SessionListQuestion question = SessionListPresenter::renameQuestion();
    auto* alert = new AlertDialog(toQString(question.message), toQString(question.informative),
                                  {QStringLiteral("保存"), QStringLiteral("取消")}, nullptr, themeProvider_);
    // Starts with the current name, so a small correction needs no retyping.
    auto* field = new QLineEdit(toQString(entry->name()));
    field->setFixedSize(renameFieldSize);
    field->setPlaceholderText(QString::fromUtf8(renamePlaceholder));
    alert->setAccessoryView(field);
    alert->setInitialFirstResponder(field);
    const QPointer<SessionListController> self(this);
    // The field is guarded separately from the controller, because its text is read only when the
    // answer arrives and it may be gone by then.
    const QPointer<QLineEdit> typed(field);
    // The entry is captured by copy, so the answer applies to the session that was selected when
    // the question was asked, even if the list or selection changes meanwhile. Only the first
    // button, "保存", goes on.
    runAlert(alert, window_, [self, typed, entry = *entry](int response) {
        if (!self || !typed || response != AlertDialog::firstButtonResponse)
            return;
        // The presenter gets the old name beside the typed one and returns the name to use, or
        // nothing when it refuses.
        const std::optional<std::string> name =
            self->presenter_.acceptRename(entry.name(), toStdString(typed->text()));
        // After a refusal the status line is redrawn from the presenter, and onRename is not
        // called.
        if (!name) {
            self->updateStatusLine();
            return;
        }
        if (self->onRename)
            self->onRename(entry, *name);
    });
}

// Asks first, then leaves the deletion itself to onDelete. As with renaming, the captured copy
// fixes which session the answer is about.
void SessionListController::deleteSelected() {
    if (presenter_.isBusy())
        return;
    const std::optional<SessionListEntry> entry = presenter_.selectedEntry();
    if (!entry)
        return;
    const SessionListQuestion question = SessionListPresenter::deleteQuestion(*entry);
    // The bookmark and its keyring secrets cannot come back: Return and a stray Space cancel.
    constexpr int cancelIsDefault = 1;
    auto* alert = new AlertDialog(toQString(question.message), toQString(question.informative),
                                  {QStringLiteral("删除"), QStringLiteral("取消")}, nullptr, themeProvider_,
                                  cancelIsDefault);
    const QPointer<SessionListController> self(this);
    runAlert(alert, window_, [self, entry = *entry](int response) {
        // Titles and responses share their order: "删除" comes first and gives firstButtonResponse,
        // while "取消" has index 1, the default passed above. Any other response keeps the session.
        if (!self || response != AlertDialog::firstButtonResponse)
            return;
        // The reload that follows falls back to row 0.
        self->presenter_.forgetSelection();
        // Called after the selection is forgotten, so a reload made from inside the callback
        // already finds none to restore.
        if (self->onDelete)
            self->onDelete(entry);
    });
}

void SessionListController::importConfig() {
    if (!presenter_.isBusy() && onImport)
        onImport();
}

// Shows the last recorded failure; without one it does nothing.
void SessionListController::showDetails() {
    const std::optional<ConnectionFailure>& failure = presenter_.lastFailure();
    if (!failure)
        return;
    auto* alert = new AlertDialog(toQString(failure->title), toQString(failure->detail),
                                  {QStringLiteral("好")}, nullptr, themeProvider_);
    // The alert has a single button and only informs, so the response is dropped.
    runAlert(alert, window_, [](int) {});
}

// Fills the menu for one row, or leaves it empty so that the caller does not open it. Clearing
// comes first, or entries from the previous request would remain and open the menu in the wrong
// place.
void SessionListController::prepareRowMenu(int clickedRow) {
    rowMenu_->clear();
    // rowAt gives -1 below the last row, which becomes nullopt here; casting it straight to an
    // unsigned type would yield a huge row number.
    const std::optional<std::size_t> row =
        clickedRow >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(clickedRow)) : std::nullopt;
    if (!presenter_.rowMenuOpens(row))
        return;
    // The clicked row is selected before the menu opens, because the actions below take no row:
    // they act on the presenter's selected entry, which this call updates through
    // selectionDidChange.
    tableView_->selectionModel()->setCurrentIndex(
        model_->index(clickedRow, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    rowMenu_->addAction(QStringLiteral("连接"), this, [this] { connectSelected(); });
    rowMenu_->addAction(QStringLiteral("重命名…"), this, [this] { renameSelected(); });
    rowMenu_->addAction(QStringLiteral("编辑…"), this, [this] { editSelected(); });
    rowMenu_->addSeparator();
    rowMenu_->addAction(QStringLiteral("删除…"), this, [this] { deleteSelected(); });
}

}  // namespace velmora
