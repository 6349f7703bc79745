/*
 * Carries out the user's actions on remote entries and paths. An action that changes the server
 * reads the client and the selection or folder on the GUI thread and opens a prompt; the answer
 * goes to a private method, which hands the blocking work to the worker through runOperation().
 * That work uses only what it captured and returns a Finish, a closure that gets this object back
 * and shows the outcome through panel_. Remote failures are caught inside the work and become log
 * records and notices. Copying paths and going to a typed path do not use the worker here.
 */
#include "VelmoraApp/FilePanels/RemoteFileOperations.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

#include "VelmoraApp/FilePanels/PermissionEditorView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelContext.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/WorkerAnswer.hpp"
#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FileNameField.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFileOperationText.hpp"
#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

constexpr auto describe = &RemoteFolderModel::describe;

// Each call comes from work given to runOperation(), so this runs on the worker and must not touch
// widgets or the panel.
void logFile(std::string_view message, const std::string& detail) {
    OperationLog::shared()->record(OperationCategory::file, message, detail,
                                   std::chrono::system_clock::now());
}

// The name the field gives (its marks turned back into the bytes they show), or none after
// telling the user why not.
std::optional<std::string> acceptedName(RemotePanelContext& panel, const QString& typed) {
    FileNameField::Answer answer = FileNameField::answer(toStdString(typed));
    if (!answer.name)
        panel.showActionError(QStringLiteral("名称无效"), toQString(answer.refusal));
    return std::move(answer.name);
}

// `name` in `folder`, or none after showing the path error.
std::optional<RemotePath> targetIn(RemotePanelContext& panel, const RemotePath& folder,
                                   const std::string& name) {
    // appending() refuses a name by throwing. It is caught here because the callers run in a
    // dialog's callback, and an exception must not escape into Qt's event loop.
    try {
        return folder.appending(name);
    } catch (const RemotePathError& error) {
        panel.showNotice(TransferNotice::Kind::failed, error.what());
        return std::nullopt;
    }
}

}  // namespace

// Both are kept as references, so the panel and the worker have to outlive this object.
RemoteFileOperations::RemoteFileOperations(RemotePanelContext& panel, SerialExecutor& worker)
    : panel_(panel), worker_(worker) {}

RemoteFileOperations::~RemoteFileOperations() = default;

// The work must not capture `this`: the object may be destroyed on the GUI thread while the worker
// is still busy. It captures copies, and the Finish is handed the live object as its argument.
void RemoteFileOperations::runOperation(std::function<Finish()> work) {
    runThenAnswer(worker_, this, std::move(work));
}

// Static, like the other two makers of a Finish, because the worker calls them without the object.
// The name is copied into the closure, since the work's own copy may be gone when it runs.
RemoteFileOperations::Finish RemoteFileOperations::alreadyExists(const std::string& name) {
    return [name](RemoteFileOperations& operations) {
        operations.panel_.showActionError(
            QStringLiteral("已存在"),
            QStringLiteral("远端已存在「") + displayName(name) + QStringLiteral("」。"));
    };
}

RemoteFileOperations::Finish RemoteFileOperations::failed(const std::string& text) {
    return [text](RemoteFileOperations& operations) {
        operations.panel_.showNotice(TransferNotice::Kind::failed, text);
    };
}

// Lists the folder captured when the action began. The false says that the terminal did not cause
// this load.
RemoteFileOperations::Finish RemoteFileOperations::reload(const RemotePath& folder) {
    return [folder](RemoteFileOperations& operations) { operations.panel_.load(folder, false); };
}

void RemoteFileOperations::createFolder() {
    const std::shared_ptr<SFTPClient> client = panel_.client();
    if (!panel_.currentPath() || !client)
        return;
    // The folder and client are copied now, because the panel may show another folder or be
    // detached by the time the user answers. The QPointer turns null if this object goes away
    // while the prompt is open. No answer means no action.
    presentNameInput(QStringLiteral("新建文件夹"), std::nullopt, QStringLiteral("创建"), panel_.window(),
                     [self = QPointer<RemoteFileOperations>(this), folder = *panel_.currentPath(),
                      client](std::optional<QString> answer) {
                         if (self && answer)
                             self->createFolderNamed(client, folder, *answer);
                     });
}

void RemoteFileOperations::createFolderNamed(const std::shared_ptr<SFTPClient>& client,
                                             const RemotePath& folder, const QString& typed) {
    // The name and target are settled on the GUI thread before any remote call. Whichever helper
    // gives none has already told the user, so the returns here are silent.
    const auto name = acceptedName(panel_, typed);
    if (!name)
        return;
    const auto target = targetIn(panel_, folder, *name);
    if (!target)
        return;
    runOperation([client, folder, target = *target, name = *name]() -> Finish {
        try {
            // Asked first so that a taken name gets its own alert instead of an error text. If the
            // name appears between the two calls, a failure of makeDirectory() is reported like
            // any other.
            if (client->exists(target))
                return alreadyExists(name);
            client->makeDirectory(target, false);
        } catch (const std::exception& error) {
            const std::string text = describe(error);
            logFile("新建远端文件夹失败", FileNameDisplay::visiblePath(target.raw()) + "｜" + text);
            return failed(text);
        }
        logFile("新建远端文件夹", FileNameDisplay::visiblePath(target.raw()));
        return reload(folder);
    });
}

void RemoteFileOperations::renameEntry() {
    const std::vector<RemoteEntry> selected = panel_.selectedEntries();
    const std::shared_ptr<SFTPClient> client = panel_.client();
    // Renaming needs exactly one row; with none or several nothing opens.
    if (!panel_.currentPath() || !client || selected.size() != 1)
        return;
    // A copy, since the selection may change while the prompt is open.
    const RemoteEntry entry = selected.front();
    // The listed bytes, with marks where they are not text, so that what the user leaves stays.
    presentNameInput(QStringLiteral("重命名「") + displayName(entry.listedName()) + QStringLiteral("」"),
                     toQString(FileNameField::text(entry.listedName())), QStringLiteral("重命名"),
                     panel_.window(),
                     [self = QPointer<RemoteFileOperations>(this), folder = *panel_.currentPath(), client,
                      entry](std::optional<QString> answer) {
                         if (self && answer)
                             self->renameEntryTo(client, folder, entry, *answer);
                     });
}

void RemoteFileOperations::renameEntryTo(const std::shared_ptr<SFTPClient>& client, const RemotePath& folder,
                                         const RemoteEntry& entry, const QString& typed) {
    const auto name = acceptedName(panel_, typed);
    if (!name)
        return;
    // The server is not asked: the name is the one it has, or the same name written another way.
    if (FileNameField::isSameName(*name, entry.listedName())) {
        panel_.showNotice(TransferNotice::Kind::message,
                          RemoteFileOperationText::unchangedRename(entry.listedName(), *name));
        return;
    }
    const auto target = targetIn(panel_, folder, *name);
    if (!target)
        return;
    runOperation([client, folder, entry, target = *target, name = *name]() -> Finish {
        // Made before the try because the success and failure records both need it.
        const std::string detail = RemoteFileOperationText::renameLogDetail(entry.path, target);
        try {
            // Never replaces what is there, whatever its kind: asked first for a clear answer, and
            // refused by the server itself if the name appears meanwhile.
            if (client->exists(target))
                return alreadyExists(name);
            client->renameWithoutReplacing(entry.path, target);
        } catch (const std::exception& error) {
            // A refusal may mean the name is taken; a server that did not answer would leave
            // the question unanswered too, after as long again.
            const auto* failure = dynamic_cast<const FileTransferError*>(&error);
            // This question has its own try because it can throw too, and letting that out would
            // lose the rename's error and its log record. If the name appears after the first
            // check, the rename is refused, exists() now says true, and the user sees "已存在" rather
            // than the refusal.
            try {
                // The order matters: the cast gives null for other exception types, so that is
                // tested before kind(), and the remote call comes last, made only when the first
                // two tests pass.
                if (failure != nullptr && failure->kind() != FileTransferError::Kind::noAnswer &&
                    client->exists(target))
                    return alreadyExists(name);
            } catch (const std::exception&) {
                // The rename's own failure is the one to report.
            }
            const std::string text = describe(error);
            logFile("重命名远端条目失败", detail + "｜" + text);
            return failed(text);
        }
        logFile("重命名远端条目", detail);
        return reload(folder);
    });
}

void RemoteFileOperations::deleteEntry() {
    const std::vector<RemoteEntry> selected = panel_.selectedEntries();
    const std::shared_ptr<SFTPClient> client = panel_.client();
    if (!panel_.currentPath() || !client || selected.empty())
        return;
    // The question is worded from the same copied list that is deleted later, so a selection
    // changed behind the alert does not change what goes.
    const RemoteFileOperationText::Confirmation question =
        RemoteFileOperationText::deleteConfirmation(selected);
    // "删除" has to stay first in the list: the callback takes firstButtonResponse as consent, and
    // swapping the two would delete on cancel.
    auto* alert =
        new AlertDialog(toQString(question.message), toQString(question.informative),
                        {QStringLiteral("删除"), QStringLiteral("取消")}, nullptr, panel_.themeProvider());
    runAlert(alert, panel_.window(),
             [self = QPointer<RemoteFileOperations>(this), folder = *panel_.currentPath(), client,
              selected](int response) {
                 if (self && response == AlertDialog::firstButtonResponse)
                     self->deleteEntries(client, folder, selected);
             });
}

void RemoteFileOperations::deleteEntries(const std::shared_ptr<SFTPClient>& client, const RemotePath& folder,
                                         const std::vector<RemoteEntry>& entries) {
    runOperation([client, folder, entries]() -> Finish {
        RemoteFileOperationText::DeleteOutcome outcome;
        // Each entry has its own try, so one failure does not stop the rest. If the second of
        // three fails, the outcome holds two removed and one failure, told together in one log
        // record and one notice.
        for (const RemoteEntry& entry : entries) {
            try {
                client->removeTree(entry.path);
                outcome.recordRemoved(entry);
            } catch (const std::exception& error) {
                outcome.recordFailure(entry, describe(error));
            }
        }
        logFile("删除远端条目", RemoteFileOperationText::deleteLogDetail(outcome));
        // The folder is listed again even when entries failed, since others may be gone. The
        // notice travels with the reload because one shown before it would be replaced by the
        // listing's count.
        return [folder, notice = RemoteFileOperationText::deleteNotice(outcome, entries)](
                   RemoteFileOperations& operations) { operations.panel_.loadThenShow(folder, notice); };
    });
}

void RemoteFileOperations::editPermissions() {
    const std::vector<RemoteEntry> selected = panel_.selectedEntries();
    const std::shared_ptr<SFTPClient> client = panel_.client();
    // No current path is needed here, since the entry carries its full path.
    if (!client || selected.size() != 1)
        return;
    const RemoteEntry entry = selected.front();
    // A listing may lack permissions, so the first value shown comes from startingMode() rather
    // than straight from the attributes.
    presentPermissionsEditor(
        displayName(entry.listedName()), entry.isDirectory(), RemoteFileOperationText::startingMode(entry),
        panel_.window(),
        [self = QPointer<RemoteFileOperations>(this), client, entry](std::optional<std::uint16_t> mode) {
            // Tests whether a mode was given, not its value: a mode of 0 is applied like any
            // other, and only none is dropped.
            if (self && mode)
                self->setPermissions(client, entry, *mode);
        },
        panel_.themeProvider());
}

void RemoteFileOperations::setPermissions(const std::shared_ptr<SFTPClient>& client, const RemoteEntry& entry,
                                          std::uint16_t mode) {
    runOperation([client, entry, mode]() -> Finish {
        try {
            client->setPermissions(entry.path, mode);
        } catch (const std::exception& error) {
            const std::string text = describe(error);
            logFile("修改远端权限失败", FileNameDisplay::visiblePath(entry.path.raw()) + "｜" + text);
            return failed(text);
        }
        logFile("修改远端权限", RemoteFileOperationText::permissionLogDetail(entry.path, mode));
        // The text is made here and moved along, so the Finish needs neither the entry nor the
        // mode.
        return [text = RemoteFileOperationText::permissionChanged(entry.listedName(), mode)](
                   RemoteFileOperations& operations) {
            operations.panel_.showNotice(TransferNotice::Kind::message, text);
        };
    });
}

void RemoteFileOperations::copyPaths() {
    const std::vector<RemoteEntry> selected = panel_.selectedEntries();
    QString text;
    // Starts at 1 for the case without a selection, where the shown folder is the one path copied.
    // Three selected rows set it to 3 and give three lines.
    std::size_t count = 1;
    if (!selected.empty()) {
        QStringList paths;
        for (const RemoteEntry& entry : selected)
            paths << toQString(entry.path.raw());
        text = paths.join(u'\n');
        count = selected.size();
    } else if (panel_.currentPath()) {
        text = toQString(panel_.currentPath()->raw());
    }
    // With no selection and no folder shown, the clipboard keeps what it had.
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    panel_.showNotice(TransferNotice::Kind::message, "已拷贝 " + std::to_string(count) + " 条路径");
}

// No folder or client is captured, unlike in the other prompts: the answer is a whole path, loaded
// with whatever the panel has at that time.
void RemoteFileOperations::goToPath() {
    presentTextInput(QStringLiteral("前往远端文件夹"),
                     QStringLiteral("输入服务器上的绝对路径，例如 /var/log。"),
                     panel_.currentPath() ? toQString(panel_.currentPath()->raw()) : QStringLiteral("/"),
                     QStringLiteral("前往"), QStringLiteral("/var/log"), panel_.window(),
                     [self = QPointer<RemoteFileOperations>(this)](std::optional<QString> answer) {
                         if (self && answer)
                             self->goToTypedPath(*answer);
                     });
}

void RemoteFileOperations::goToTypedPath(const QString& typed) {
    // Blanks around a pasted path are not taken as part of it, and an entry of blanks alone ends
    // quietly.
    const std::string text = UnicodeText::trimmed(toStdString(typed));
    if (text.empty())
        return;
    // Declared outside the try so that only the parsing is guarded; an exception from load() would
    // not be reported as an invalid path.
    std::optional<RemotePath> target;
    try {
        target = RemotePath(text);
    } catch (const RemotePathError&) {
        panel_.showNotice(TransferNotice::Kind::failed, "路径无效：" + text);
        return;
    }
    // Following stops before the load, or a folder due from the terminal could replace the typed
    // one. A path that does not parse returns earlier and leaves following as it was.
    panel_.detachFollow();
    panel_.load(*target, false);
}

}  // namespace velmora
