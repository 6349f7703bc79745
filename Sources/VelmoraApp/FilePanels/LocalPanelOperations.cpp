/*
 * Carries out what the user does to local files: it asks what must be asked, runs the disk work as
 * a job off the GUI thread and reports the outcome through the host as a status, a new listing or
 * an alert. A drop passes through a plan, a possible question about existing names and then the
 * placing; the other operations start from the host's selection or shown folder. Paths are fixed
 * when the user is asked, so browsing elsewhere meanwhile does not redirect the work. Dialog
 * callbacks hold a QPointer to this object and do nothing once it is gone.
 */
#include "VelmoraApp/FilePanels/LocalPanelOperations.hpp"

#include <cerrno>
#include <system_error>

#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "VelmoraApp/FilePanels/LocalPanelJobs.hpp"
#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FileNameField.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalFileOperations.hpp"
#include "VelmoraCore/Support/Trash.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Must be given a non-null exception, as rethrowing a null one is undefined; changeName checks
// that first. A directory that is not empty counts as a taken name because renaming a folder onto
// one fails with that code instead of file_exists.
bool isNameTaken(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& failure) {
        return failure.code() == std::errc::file_exists || failure.code() == std::errc::directory_not_empty;
    } catch (...) {
        return false;
    }
}

QString describe(const std::exception_ptr& error) {
    return toQString(LocalFileOperations::describe(error));
}

// The default Trasher. Its result is dropped, as moveToTrash() learns of a failure only through an
// exception.
void trashItem(const fs::path& item) {
    (void)Trash::moveToTrash(item);
}

// The default editor, which asks for the mode as text and starts with the first three characters
// of its description. An empty optional handed to `done` means no change: a cancelled dialog
// passes one, and editPermissions then stops.
void editPermissionsAsText(const QString& name, bool, std::uint16_t mode, QWidget* window,
                           std::function<void(std::optional<std::uint16_t>)> done) {
    const QString current = toQString(LocalFileOperations::modeDescription(mode)).left(3);
    presentTextInput(QStringLiteral("修改「%1」的权限").arg(displayName(name)),
                     QStringLiteral("输入三位八进制数，例如 644（所有者可读写，其他人只读）。"), current,
                     QStringLiteral("修改"), QStringLiteral("644"), window,
                     [done = std::move(done)](std::optional<QString> answer) {
                         if (!answer) {
                             done(std::nullopt);
                             return;
                         }
                         done(LocalFileOperations::parseMode(toStdString(*answer)));
                     });
}

}  // namespace

// An empty function is replaced by the default here, so the rest of the code calls both without
// testing them. The host and the jobs are kept by reference and have to outlive this object.
LocalPanelOperations::LocalPanelOperations(Host& host, LocalPanelJobs& jobs,
                                           PermissionsEditor editPermissions, Trasher moveToTrash)
    : host_(host),
      jobs_(jobs),
      editPermissions_(editPermissions ? std::move(editPermissions) : editPermissionsAsText),
      moveToTrash_(moveToTrash ? std::move(moveToTrash) : trashItem) {}

void LocalPanelOperations::showActionError(const QString& title, const QString& text) {
    runAlert(new AlertDialog(title, text, {QStringLiteral("好")}), host_.window(), [](int) {});
}

// Drops.

QString LocalPanelOperations::dropHint() const {
    // The root folder has no filename part, so it is named by a slash; a folder such as /home/docs
    // is named "docs".
    const QString name = host_.shownFolder().has_filename() ? displayName(host_.shownFolder().filename())
                                                            : QStringLiteral("/");
    return QStringLiteral("释放以保存到「%1」").arg(name);
}

std::optional<QString> LocalPanelOperations::dropHint(int row) const {
    const std::optional<fs::path> folder = folderAt(row);
    if (!folder)
        return std::nullopt;
    return QStringLiteral("释放以保存到「%1」").arg(displayName(folder->filename()));
}

// Gives a path only for a row that exists and is a folder. The row's hint and performDrop both ask
// here, so a row that shows no hint of its own is also not used as a destination.
std::optional<fs::path> LocalPanelOperations::folderAt(int row) const {
    if (row < 0 || row >= static_cast<int>(host_.rows().size()))
        return std::nullopt;
    const LocalEntry& entry = host_.rows()[static_cast<std::size_t>(row)];
    if (!entry.isDirectory)
        return std::nullopt;
    return entry.url;
}

// Returns true for remote and local data alike, even if the work is refused or fails later; that
// outcome reaches the user through the status line.
bool LocalPanelOperations::performDrop(const QMimeData& dropped, std::optional<int> row) {
    const QMimeData* data = &dropped;
    // With /home/docs shown, a drop on its folder row "old" goes to /home/docs/old, while a drop
    // on a file's row, on the empty area or on a row that no longer exists goes to /home/docs.
    const fs::path destination = (row ? folderAt(*row) : std::nullopt).value_or(host_.shownFolder());
    // Tested before the URLs, so data that carries both formats is treated as remote rows.
    if (data->hasFormat(QLatin1String(DropTargetView::remoteItemsMimeType))) {
        dropRemoteRows(*data, destination);
        return true;
    }
    std::vector<fs::path> sources;
    // Asking for the URLs is what makes a lazy drag source write its files.
    for (const QUrl& url : data->urls()) {
        // URLs that are not local files are left out. If none remain, the empty list still goes on
        // to the plan, and askAndPlace reports what comes of it.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            sources.push_back(toPath(url.toLocalFile()));
    }
    dropFiles(std::move(sources), destination);
    return true;
}

void LocalPanelOperations::dropRemoteRows(const QMimeData& data, const fs::path& destination) {
    const auto finished = [self = QPointer(this), destination](RemoteDropEnd end) {
        // The download may end long after the drop. The listing is read again only if the
        // destination is the folder shown at that moment, so a drop into a subfolder leaves the
        // present listing and status alone unless the user has since opened that subfolder.
        if (!self || self->host_.shownFolder() != destination)
            return;
        if (end == RemoteDropEnd::incomplete)
            self->host_.relist(QStringLiteral("下载未完成"), true);
        else
            self->host_.relist(std::nullopt, false);
    };
    // Said once queued: the user may still decline to replace what is there.
    const auto queued = [self = QPointer(this), destination] {
        if (self)
            self->host_.sayForTab(QStringLiteral("已加入传输队列，下载到 ") + displayName(destination),
                                  false);
    };
    // A false answer means that no remote panel took the rows, so neither callback is counted on
    // and the refusal is said here.
    if (!host_.dropRemote(data, destination, queued, finished))
        host_.sayForTab(QStringLiteral("无法下载：拖来的远程连接已不可用"), true);
}

// Planning shares the change lane with the placing, so it runs after the changes queued before it
// and sees their results on disk.
void LocalPanelOperations::dropFiles(std::vector<fs::path> sources, const fs::path& destination) {
    jobs_.run<LocalDropPlan>(
        LocalPanelJobs::Lane::change,
        [sources = std::move(sources), destination](std::stop_token) {
            return LocalDrop::plan(sources, destination);
        },
        [this](LocalDropPlan plan, std::exception_ptr failure) {
            if (failure) {
                host_.say(describe(failure), true);
                return;
            }
            askAndPlace(std::move(plan));
        });
}

// Goes on from the finished plan on the GUI thread. A refusal or an empty outcome ends the drop
// with a status; otherwise the items are placed at once, or after the user agrees to replace
// existing ones.
void LocalPanelOperations::askAndPlace(LocalDropPlan plan) {
    if (plan.refusal) {
        host_.say(toQString(*plan.refusal), true);
        return;
    }
    if (const std::optional<LocalDrop::Outcome> outcome = LocalDrop::emptyOutcome(plan)) {
        host_.say(toQString(outcome->text), outcome->isError);
        return;
    }
    // Holds its own copy of the plan because it may run from the alert's callback, after this
    // method has returned.
    auto place = [self = QPointer(this), plan] {
        if (!self)
            return;
        self->jobs_.run<bool>(
            LocalPanelJobs::Lane::change,
            [items = plan.items](std::stop_token) {
                LocalDrop::place(items);
                return true;
            },
            [self, plan](bool, std::exception_ptr failure) {
                // Compared when the job has ended, not when it was started, since the user may
                // have moved to another folder during the copy. A failure is reported either way,
                // but a success elsewhere changes nothing on the line.
                const bool shown = self->host_.shownFolder() == plan.destination;
                if (failure) {
                    // Items placed before the failure are there: show them with the error.
                    const QString text = toQString(LocalDrop::describe(failure));
                    if (shown)
                        self->host_.relist(text, true);
                    else
                        self->host_.say(text, true);
                } else if (shown) {
                    self->host_.relist(toQString(LocalDrop::savedStatus(plan.items.size(), plan.destination)),
                                       false);
                }
            });
    };
    const std::vector<LocalDropItem> conflicts = plan.conflicts();
    if (conflicts.empty()) {
        place();
        return;
    }
    auto* alert = new AlertDialog(QStringLiteral("本地已存在同名文件"),
                                  toQString(LocalDrop::conflictQuestion(conflicts)),
                                  {QStringLiteral("覆盖"), QStringLiteral("取消")});
    // The answer covers the whole drop: agreeing places all items of the plan, and any other
    // response places none, not even those without a conflict.
    runAlert(alert, host_.window(), [place](int response) {
        if (response == AlertDialog::firstButtonResponse)
            place();
    });
}

// New folder and rename.

void LocalPanelOperations::createFolder() {
    // Checked before asking for a name, so the user does not type one for a folder that cannot
    // take it.
    if (!host_.shownFolderIsWritable()) {
        const QString name = host_.shownFolder().has_filename() ? displayName(host_.shownFolder().filename())
                                                                : QStringLiteral("/");
        showActionError(QStringLiteral("目录不可写"),
                        QStringLiteral("「%1」不可写入，无法新建文件夹。").arg(name));
        return;
    }
    // Copied now, so that the new folder lands where the user asked for it even if another folder
    // is shown when the answer comes.
    const fs::path folder = host_.shownFolder();
    presentNameInput(QStringLiteral("新建文件夹"), std::nullopt, QStringLiteral("创建"), host_.window(),
                     [self = QPointer(this), folder](std::optional<QString> answer) {
                         // The pointer is tested first because validName is a member and may open
                         // an alert of its own.
                         const std::optional<std::string> name =
                             self ? self->validName(answer) : std::nullopt;
                         if (!name)
                             return;
                         self->changeName(
                             *name, [target = folder / *name] { LocalFileOperations::createFolder(target); },
                             QStringLiteral("已创建文件夹「%1」"), QStringLiteral("创建失败："));
                     });
}

void LocalPanelOperations::renameEntry() {
    const std::vector<LocalEntry> selected = host_.selectedRows();
    // A rename needs exactly one entry; with none or several selected nothing happens.
    if (selected.size() != 1)
        return;
    const LocalEntry entry = selected.front();
    // The name's bytes, with marks where they are not text, so that what the user leaves stays.
    const QString oldName = toQString(FileNameField::text(entry.url.filename().native()));
    presentNameInput(QStringLiteral("重命名「%1」").arg(displayName(entry.url.filename())), oldName,
                     QStringLiteral("重命名"), host_.window(),
                     [self = QPointer(this), entry](std::optional<QString> answer) {
                         const std::optional<std::string> name =
                             self ? self->validName(answer) : std::nullopt;
                         // Leaving the name as it was ends here, without a job or a message.
                         if (!name || *name == entry.url.filename().string())
                             return;
                         // Only the last part of the path is replaced: /home/docs/a.txt with the
                         // answer b.txt becomes /home/docs/b.txt.
                         self->changeName(
                             *name,
                             [from = entry.url, to = entry.url.parent_path() / *name] {
                                 LocalFileOperations::rename(from, to);
                             },
                             QStringLiteral("已重命名为「%1」"), QStringLiteral("重命名失败："));
                     });
}

// Returns nothing both for a cancelled dialog and for a refused name, but only the refusal is
// explained in an alert. Callers can therefore stop silently in either case.
std::optional<std::string> LocalPanelOperations::validName(const std::optional<QString>& answer) {
    if (!answer)
        return std::nullopt;
    FileNameField::Answer checked = FileNameField::answer(toStdString(*answer));
    if (!checked.name)
        showActionError(QStringLiteral("名称无效"), toQString(checked.refusal));
    return std::move(checked.name);
}

// Shared by creating and renaming. `change` runs on the worker and must hold all it needs, while
// `name` serves the messages only. `done` has to contain %1 for the name; `failed` is a prefix to
// which the error text is added.
void LocalPanelOperations::changeName(const std::string& name, std::function<void()> change,
                                      const QString& done, const QString& failed) {
    jobs_.run<bool>(
        LocalPanelJobs::Lane::change,
        [change = std::move(change)](std::stop_token) {
            change();
            return true;
        },
        [self = QPointer(this), name = displayName(name), done, failed](bool, std::exception_ptr failure) {
            if (!self)
                return;
            // A success lists the folder again so that the new name appears. A taken name gets an
            // alert, and other failures go to the status line.
            if (!failure)
                self->host_.relist(done.arg(name), false);
            else if (isNameTaken(failure))
                self->showActionError(QStringLiteral("已存在"),
                                      QStringLiteral("本地已存在「%1」。").arg(name));
            else
                self->host_.say(failed + describe(failure), true);
        });
}

// Permissions.

void LocalPanelOperations::editPermissions() {
    const std::vector<LocalEntry> selected = host_.selectedRows();
    if (selected.size() != 1)
        return;
    const LocalEntry entry = selected.front();
    // Reading the mode uses the listing lane, so the dialog does not wait for a long copy on the
    // change lane. Only the write further down goes to the change lane.
    jobs_.run<std::uint16_t>(
        LocalPanelJobs::Lane::listing,
        [entry](std::stop_token) {
            return LocalFileOperations::permissionMode(entry.url, entry.isDirectory);
        },
        [this, entry](std::uint16_t mode, std::exception_ptr) {
            // Shown only, with marks for the bytes a text cannot hold.
            const QString name = displayName(entry.url.filename());
            editPermissions_(
                name, entry.isDirectory, mode, host_.window(),
                [self = QPointer(this), entry, name](std::optional<std::uint16_t> chosen) {
                    // Covers both a panel closed while the dialog was open and an edit that was
                    // cancelled.
                    if (!self || !chosen)
                        return;
                    self->jobs_.run<bool>(
                        LocalPanelJobs::Lane::change,
                        [path = entry.url, mode = *chosen](std::stop_token) {
                            LocalFileOperations::setPermissionMode(path, mode);
                            return true;
                        },
                        [self, name, mode = *chosen](bool, std::exception_ptr failure) {
                            // Only the status is set here, with no new listing, as the table has
                            // no column for permissions.
                            if (failure)
                                self->host_.say(QStringLiteral("改权限失败：") + describe(failure), true);
                            else
                                self->host_.say(
                                    QStringLiteral("「%1」权限已改为 %2")
                                        .arg(name, toQString(LocalFileOperations::modeDescription(mode))),
                                    false);
                        });
                });
        });
}

// Trash.

void LocalPanelOperations::deleteEntry() {
    const std::vector<LocalEntry> selected = host_.selectedRows();
    if (selected.empty())
        return;
    std::vector<LocalItem> items;
    for (const LocalEntry& entry : selected)
        items.push_back({entry.url, entry.isDirectory});
    const LocalFileOperations::TrashQuestion question = LocalFileOperations::trashQuestion(items);
    auto* alert = new AlertDialog(toQString(question.message), toQString(question.informative),
                                  {QStringLiteral("移到废纸篓"), QStringLiteral("取消")});
    // Keeps the selection the question was about, so that a selection changed while the alert is
    // open does not alter what is moved.
    runAlert(alert, host_.window(), [self = QPointer(this), selected](int response) {
        if (self && response == AlertDialog::firstButtonResponse)
            self->moveToTrash(selected);
    });
}

void LocalPanelOperations::moveToTrash(std::vector<LocalEntry> selected) {
    std::vector<LocalItem> items;
    for (const LocalEntry& entry : selected)
        items.push_back({entry.url, entry.isDirectory});
    // Copied into the job so that the worker thread does not reach into this object, which may be
    // gone before the job ends.
    const Trasher trash = moveToTrash_;
    jobs_.run<std::vector<LocalFileOperations::TrashFailure>>(
        LocalPanelJobs::Lane::change,
        [items, trash](std::stop_token) {
            std::vector<LocalFileOperations::TrashFailure> failures;
            // One after another, so that a failure leaves the rest to be tried in order.
            for (const LocalItem& item : items) {
                try {
                    trash(item.path);
                } catch (...) {
                    // A failure is recorded by name and the loop goes on: if the second of three
                    // items fails, the first and third are still moved and the list holds one
                    // entry.
                    failures.push_back(
                        {item.name(), LocalFileOperations::describe(std::current_exception())});
                }
            }
            return failures;
        },
        [this, items](std::vector<LocalFileOperations::TrashFailure> failures, std::exception_ptr) {
            // The folder is listed again even after failures, because other items may have left
            // it. The text and the error flag are worked out from all items together with those
            // that failed.
            const auto [text, isError] = LocalFileOperations::trashResult(items, failures);
            host_.relist(toQString(text), isError);
        });
}

}  // namespace velmora
