// What the user does to the remote folder: new folder, rename, delete, permissions, copying paths,
// going to a typed folder, and the menus. Prompts run on the GUI thread; every remote call runs on
// the panel's worker on what the action captured when it began.

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/PermissionEditorView.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelTransfers.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraApp/Kit/WorkerAnswer.hpp"
#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FileNameValidation.hpp"
#include "VelmoraCore/Interface/FilePanels/FilePermissionFormat.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFileOperationText.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

using Finish = std::function<void(FilePanelController&)>;

// The same wording as the folder model uses for a caught exception. The operations below send its
// result both to the log and to the panel, so the two can be matched word for word.
constexpr auto describe = &RemoteFolderModel::describe;

// Stamps the entry with the current time. The callers are the worker closures below, after the
// remote call has returned or thrown, so the time is that of the outcome and not of the user's
// click.
void logFile(std::string_view message, const std::string& detail) {
    OperationLog::shared()->record(OperationCategory::file, message, detail,
                                   std::chrono::system_clock::now());
}

// validatedFileComponent answers only with a name or nothing, not with the rule that was broken,
// so this one title and text has to cover each refusal.
constexpr const char* invalidNameTitle = "名称无效";
constexpr const char* invalidNameText = "名称不能为空、不能包含「/」，也不能是 . 或 ..";

// The checked name, or none after telling the user why not.
std::optional<std::string> acceptedName(FilePanelController& panel, const QString& typed) {
    // Callers must go on with the returned name and not with the typed text, because the validated
    // string is the one that was checked.
    auto name = validatedFileComponent(toStdString(typed));
    if (!name)
        panel.showActionError(QString::fromUtf8(invalidNameTitle), QString::fromUtf8(invalidNameText));
    return name;
}

// `name` in `folder`, or none after showing the path error.
std::optional<RemotePath> targetIn(FilePanelController& panel, const RemotePath& folder,
                                   const std::string& name) {
    // Appending can throw even for a name that passed acceptedName. The error is turned into a
    // notice here, on the GUI thread, so the prompt callbacks need only test for an empty result
    // before they queue work.
    try {
        return folder.appending(name);
    } catch (const RemotePathError& error) {
        panel.showNotice(TransferNotice::Kind::failed, error.what());
        return std::nullopt;
    }
}

// The finish that shows "已存在" for a target already on the server.
Finish alreadyExists(const std::string& name) {
    // Built on the worker but run later with the panel, which is why it returns a closure instead
    // of opening the dialog itself. The name is captured by copy, since the reference would not
    // outlive the worker's closure.
    return [name](FilePanelController& panel) {
        panel.showActionError(QStringLiteral("已存在"),
                              QStringLiteral("远端已存在「") + displayName(name) + QStringLiteral("」。"));
    };
}

// For errors that need no answer from the user: a notice in the status strip, where alreadyExists
// opens a dialog.
Finish failed(const std::string& text) {
    return [text](FilePanelController& panel) { panel.showNotice(TransferNotice::Kind::failed, text); };
}

}  // namespace

// The hand-over between the two threads. `work` runs on the worker and returns a Finish, which
// then gets the panel as its argument. So `work` must carry copies of what it needs (client,
// folder, entries) and leave the panel alone; whatever touches widgets belongs in the Finish.
void FilePanelController::runOperation(std::function<Finish()> work) {
    runThenAnswer(*worker_, this, std::move(work));
}

// There is one button and nothing to decide, so the response is ignored.
void FilePanelController::showActionError(const QString& title, const QString& message) {
    runAlert(new AlertDialog(title, message, {QStringLiteral("好")}, nullptr, themeProvider_),
             view()->window(), [](int) {});
}

void FilePanelController::createFolder() {
    if (!currentPath() || !client_)
        return;
    // Folder and client are copied as the prompt opens. The user may browse elsewhere or the
    // session may change before the answer comes, and the new folder must still be made where the
    // action began.
    presentNameInput(QStringLiteral("新建文件夹"), std::nullopt, QStringLiteral("创建"), view()->window(),
                     [self = QPointer<FilePanelController>(this), folder = *currentPath(),
                      client = client_](std::optional<QString> answer) {
                         // `self` is null if the panel was destroyed while the prompt was open; an
                         // empty answer means no name was given. Either way nothing is sent to the
                         // server.
                         if (!self || !answer)
                             return;
                         const auto name = acceptedName(*self, *answer);
                         if (!name)
                             return;
                         const auto target = targetIn(*self, folder, *name);
                         if (!target)
                             return;
                         // Everything is captured by value, because the closure runs after this
                         // callback has returned and its local name and target are gone.
                         self->runOperation([client, folder, target = *target, name = *name]() -> Finish {
                             try {
                                 // Asking first gives a taken name its own dialog; without it the
                                 // user would see only the server's error text from makeDirectory.
                                 if (client->exists(target))
                                     return alreadyExists(name);
                                 client->makeDirectory(target, false);
                             } catch (const std::exception& error) {
                                 const std::string text = describe(error);
                                 logFile("新建远端文件夹失败",
                                         FileNameDisplay::visible(target.raw()) + "｜" + text);
                                 return failed(text);
                             }
                             logFile("新建远端文件夹", FileNameDisplay::visible(target.raw()));
                             // Loads the captured folder and not whatever the panel shows by now,
                             // so the user sees the place where the new folder was made.
                             return [folder](FilePanelController& panel) { panel.load(folder, false); };
                         });
                     });
}

void FilePanelController::renameEntry() {
    const std::vector<RemoteEntry> selected = selectedEntries();
    // A rename has one source and one new name, so an empty or a multiple selection is ignored.
    if (!currentPath() || !client_ || selected.size() != 1)
        return;
    // A copy, because the selection and the listing behind it can change while the prompt is open.
    const RemoteEntry entry = selected.front();
    presentNameInput(
        QStringLiteral("重命名「") + displayName(entry.name) + QStringLiteral("」"), toQString(entry.name),
        QStringLiteral("重命名"), view()->window(),
        [self = QPointer<FilePanelController>(this), folder = *currentPath(), client = client_,
         entry](std::optional<QString> answer) {
            if (!self || !answer)
                return;
            const auto name = acceptedName(*self, *answer);
            // An unchanged name must stop here. Its target would be the entry itself, so the
            // existence check on the worker would find it and tell the user that the name is
            // taken.
            if (!name || UnicodeText::equivalent(*name, entry.name))
                return;
            const auto target = targetIn(*self, folder, *name);
            if (!target)
                return;
            self->runOperation([client, folder, entry, target = *target, name = *name]() -> Finish {
                // Built before the try block because success and failure both log it, for example
                // "/srv/a.txt → /srv/b.txt".
                const std::string detail = entry.path.raw() + " → " + target.raw();
                try {
                    // Never replaces what is there, whatever its kind: asked first for a clear
                    // answer, and refused by the server itself if the name appears meanwhile.
                    if (client->exists(target))
                        return alreadyExists(name);
                    client->renameWithoutReplacing(entry.path, target);
                } catch (const std::exception& error) {
                    // The name may have been taken between the first check and the rename. Asking
                    // again lets that case show the same "已存在" dialog as a name that was there
                    // from the start, instead of a bare server error.
                    try {
                        if (client->exists(target))
                            return alreadyExists(name);
                    } catch (const std::exception&) {
                        // The rename's own failure is the one to report.
                    }
                    // `error` is still the rename's exception: the inner catch has its own scope
                    // and swallows a failed second check.
                    const std::string text = describe(error);
                    logFile("重命名远端条目失败", detail + "｜" + text);
                    return failed(text);
                }
                logFile("重命名远端条目", detail);
                return [folder](FilePanelController& panel) { panel.load(folder, false); };
            });
        });
}

void FilePanelController::deleteEntry() {
    const std::vector<RemoteEntry> selected = selectedEntries();
    if (!currentPath() || !client_ || selected.empty())
        return;
    // The question is built from the same copied list that the worker deletes from, so what the
    // user confirms is what gets removed, even if the selection changes while the dialog is open.
    const RemoteFileOperationText::Confirmation question =
        RemoteFileOperationText::deleteConfirmation(selected);
    // The order of the buttons matters: the handler compares the response with
    // firstButtonResponse, so "删除" has to stay first. Swapping the two would make "取消" delete.
    auto* alert = new AlertDialog(toQString(question.message), toQString(question.informative),
                                  {QStringLiteral("删除"), QStringLiteral("取消")}, nullptr, themeProvider_);
    runAlert(alert, view()->window(),
             [self = QPointer<FilePanelController>(this), folder = *currentPath(), client = client_,
              selected](int response) {
                 if (!self || response != AlertDialog::firstButtonResponse)
                     return;
                 self->runOperation([client, folder, selected]() -> Finish {
                     RemoteFileOperationText::DeleteOutcome outcome;
                     // Each entry has its own try block, so one failure does not stop the rest.
                     // With three entries selected and the second refused, the outcome holds two
                     // removed entries and one failure with its text.
                     for (const RemoteEntry& entry : selected) {
                         try {
                             client->removeTree(entry.path);
                             outcome.recordRemoved(entry);
                         } catch (const std::exception& error) {
                             outcome.recordFailure(entry, describe(error));
                         }
                     }
                     // One log record for the whole batch, written whether or not some entries
                     // failed.
                     logFile("删除远端条目", RemoteFileOperationText::deleteLogDetail(outcome));
                     // The folder is reloaded even after failures, since other entries may be
                     // gone. loadThenShow is used because a plain load would put its own message
                     // in the strip over the delete notice.
                     return [folder, notice = RemoteFileOperationText::deleteNotice(outcome, selected)](
                                FilePanelController& panel) { panel.loadThenShow(folder, notice); };
                 });
             });
}

void FilePanelController::editPermissions() {
    const std::vector<RemoteEntry> selected = selectedEntries();
    // No current folder is needed here, unlike in rename and delete: the call uses the entry's own
    // path and no folder is loaded afterwards.
    if (!client_ || selected.size() != 1)
        return;
    const RemoteEntry entry = selected.front();
    presentPermissionsEditor(
        toQString(entry.name), entry.isDirectory(), RemoteFileOperationText::startingMode(entry),
        view()->window(),
        [self = QPointer<FilePanelController>(this), client = client_,
         entry](std::optional<std::uint16_t> mode) {
            // The test is for a missing value, not for zero: a mode of 0 is a real answer that
            // clears the permission bits, and it is sent to the server.
            if (!self || !mode)
                return;
            self->runOperation([client, entry, mode = *mode]() -> Finish {
                try {
                    client->setPermissions(entry.path, mode);
                } catch (const std::exception& error) {
                    const std::string text = describe(error);
                    logFile("修改远端权限失败", entry.path.raw() + "｜" + text);
                    return failed(text);
                }
                logFile("修改远端权限", RemoteFileOperationText::permissionLogDetail(entry.path, mode));
                // The text is built on the worker from the entry's name and the new mode; only
                // showing it is left for the panel. The listing is not loaded again.
                return [text = RemoteFileOperationText::permissionChanged(entry.name, mode)](
                           FilePanelController& panel) {
                    panel.showNotice(TransferNotice::Kind::message, text);
                };
            });
        },
        themeProvider_);
}

// Runs wholly on the GUI thread and needs no client, since the paths are already in the listing.
// With /srv/a and /srv/b selected, the clipboard gets the two paths on separate lines and the
// notice counts 2.
void FilePanelController::copyPaths() {
    const std::vector<RemoteEntry> selected = selectedEntries();
    QString text;
    // Starts at 1 for the case without a selection, where the current folder's own path is the
    // single one copied.
    std::size_t count = 1;
    if (!selected.empty()) {
        QStringList paths;
        for (const RemoteEntry& entry : selected)
            paths << toQString(entry.path.raw());
        text = paths.join(u'\n');
        count = selected.size();
    } else if (currentPath()) {
        text = toQString(currentPath()->raw());
    }
    // With neither a selection nor a folder there is nothing to copy; returning here leaves the
    // clipboard's present content alone.
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    showNotice(TransferNotice::Kind::message, "已拷贝 " + std::to_string(count) + " 条路径");
}

// Offers the current folder as the starting text, or "/" when none is known, and leaves the
// checking of the answer to goToTypedPath.
void FilePanelController::goToPath() {
    presentTextInput(QStringLiteral("前往远端文件夹"),
                     QStringLiteral("输入服务器上的绝对路径，例如 /var/log。"),
                     currentPath() ? toQString(currentPath()->raw()) : QStringLiteral("/"),
                     QStringLiteral("前往"), QStringLiteral("/var/log"), view()->window(),
                     [self = QPointer<FilePanelController>(this)](std::optional<QString> answer) {
                         if (!self || !answer)
                             return;
                         self->goToTypedPath(*answer);
                     });
}

void FilePanelController::goToTypedPath(const QString& typed) {
    // Trimmed first, so that blanks around a pasted path do not count as part of it and an answer
    // of blanks alone does nothing.
    const std::string text = UnicodeText::trimmed(toStdString(typed));
    if (text.empty())
        return;
    std::optional<RemotePath> target;
    try {
        // The constructor throws on text it does not take as a remote path. The optional lets the
        // value outlive the try block, which is kept to this one conversion.
        target = RemotePath(text);
    } catch (const RemotePathError&) {
        showNotice(TransferNotice::Kind::failed, "路径无效：" + text);
        return;
    }
    // Following stops before the load, so that the terminal's directory does not pull the panel
    // away from the folder the user typed. It comes after the path check: a mistyped path leaves
    // following as it was.
    detachFollow();
    load(*target, false);
}

// Prefers the row the last row menu was opened on. That is -1 after a click beside the rows, and
// then the table's current row is used.
void FilePanelController::openClickedEntry() {
    activateRow(menuRow_ >= 0 ? menuRow_ : tableView_->currentIndex().row());
}

RemotePanelMenus::PanelState FilePanelController::menuState() const {
    RemotePanelMenus::PanelState state;
    state.ready = canPerformFileAction();
    state.includeHidden = folder_.includeHidden();
    const std::vector<RemoteEntry> selected = selectedEntries();
    state.selectedCount = selected.size();
    // The name is filled in only when exactly one entry is selected, so a menu title cannot name
    // one entry while the action covers several.
    if (selected.size() == 1)
        state.singleName = selected.front().name;
    // Tells only whether a handler is set, without calling it.
    state.canSyncTerminal = static_cast<bool>(onSyncTerminalDirectory);
    return state;
}

void FilePanelController::fillMenu(QMenu* menu, const std::vector<RemotePanelMenus::Item>& items) {
    using RemotePanelMenus::Action;
    for (const RemotePanelMenus::Item& item : items) {
        if (item.action == Action::separator) {
            menu->addSeparator();
            continue;
        }
        // A server's name in a title is text: "&" would otherwise become a mnemonic.
        QAction* action = menu->addAction(toQString(item.title).replace(u'&', QStringLiteral("&&")));
        action->setEnabled(item.enabled);
        // Only a checked item is made checkable; an unchecked one stays a plain action without a
        // check box.
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const QPointer<FilePanelController> self(this);
        // The action is captured by value, because `item` refers into a list that may be a
        // temporary of the caller and gone by the time the user picks something.
        connect(action, &QAction::triggered, this, [self, which = item.action] {
            if (!self)
                return;
            // There is no default branch, so a compiler that warns about unhandled enum values can
            // point here when an action is added.
            switch (which) {
                case Action::openEntry:
                    self->openClickedEntry();
                    break;
                case Action::download:
                    self->transfers_->download();
                    break;
                case Action::goToPath:
                    self->goToPath();
                    break;
                case Action::newFolder:
                    self->createFolder();
                    break;
                case Action::rename:
                    self->renameEntry();
                    break;
                case Action::permissions:
                    self->editPermissions();
                    break;
                case Action::copyPaths:
                    self->copyPaths();
                    break;
                case Action::upload:
                    self->transfers_->upload();
                    break;
                case Action::toggleHidden:
                    self->toggleHidden();
                    break;
                case Action::refresh:
                    self->refresh();
                    break;
                case Action::syncTerminal:
                    self->syncTerminalDirectory();
                    break;
                case Action::deleteEntries:
                    self->deleteEntry();
                    break;
                // Not reached from a menu, since separators are added above without a connection;
                // it is listed to keep the switch complete.
                case Action::separator:
                    break;
            }
        });
    }
}

void FilePanelController::showRowMenu(const QPoint& position) {
    const int row = frame_->rowAt(position);
    std::optional<RemotePanelMenus::ClickedEntry> clicked;
    // Cleared before the hit test, so that a click beside the rows does not leave an earlier
    // menu's row for openClickedEntry.
    menuRow_ = -1;
    // The sign must be tested before the cast: -1 as a size_t is the largest value there is. The
    // upper bound guards the indexing of entries() below.
    if (row >= 0 && static_cast<std::size_t>(row) < entries().size()) {
        menuRow_ = row;
        // A click inside an existing selection keeps it, so the menu can act on several rows; a
        // click outside replaces it with the clicked row. This has to happen before menuState()
        // reads the selection for the menu's items.
        if (!tableView_->selectionModel()->isRowSelected(row, QModelIndex()))
            tableView_->selectRow(row);
        const RemoteEntry& entry = entries()[static_cast<std::size_t>(row)];
        clicked = RemotePanelMenus::ClickedEntry{entry.isDirectory(), entry.name};
    }
    if (rowMenu_)
        rowMenu_->deleteLater();
    rowMenu_ = new QMenu(view());
    // The menu is a child of the view, which would keep each closed one until the panel itself
    // goes; with this attribute it is deleted when it closes.
    rowMenu_->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(rowMenu_, RemotePanelMenus::rowMenu(menuState(), clicked));
    // popup returns at once, unlike exec, so no nested event loop runs here. The position counts
    // from the table's viewport and is mapped from there to the screen.
    rowMenu_->popup(tableView_->viewport()->mapToGlobal(position));
}

QMenu* FilePanelController::moreMenu() const {
    return moreMenu_;
}

QMenu* FilePanelController::rowMenu() const {
    return rowMenu_;
}

void FilePanelController::showMoreMenu() {
    if (moreMenu_)
        moreMenu_->deleteLater();
    moreMenu_ = new QMenu(view());
    moreMenu_->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(moreMenu_, RemotePanelMenus::moreMenu(menuState()));
    ChromeButton* more = buttons_.more;
    // Opens below the middle of the button: for one 28 wide and 24 high that is the point (14, 24)
    // in the button's own coordinates.
    moreMenu_->popup(more->mapToGlobal(QPoint(more->width() / 2, more->height())));
}

}  // namespace velmora
