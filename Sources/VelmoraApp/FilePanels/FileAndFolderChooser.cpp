#include "VelmoraApp/FilePanels/FileAndFolderChooser.hpp"

#include <algorithm>

#include <QAbstractItemView>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

bool isFolder(const std::optional<std::filesystem::path>& folder) {
    std::error_code code;
    return folder && !folder->empty() && std::filesystem::is_directory(*folder, code);
}

}  // namespace

FileAndFolderChooser::FileAndFolderChooser(QWidget* parent, const QString& message,
                                           const QString& confirmTitle)
    : QFileDialog(parent, message) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setLabelText(QFileDialog::Accept, confirmTitle);
    setWindowModality(Qt::WindowModal);
    for (QAbstractItemView* list : findChildren<QAbstractItemView*>())
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void FileAndFolderChooser::accept() {
    // The dialog's own accept would open a chosen folder instead of taking it.
    chosen_.clear();
    const QDir folder = directory();
    for (const QString& name : selectedFiles()) {
        const QFileInfo info(name);
        if (info.exists())
            chosen_.push_back(toPath(info.absoluteFilePath()));
    }
    for (QAbstractItemView* list : findChildren<QAbstractItemView*>()) {
        if (list->selectionModel() == nullptr || !list->isVisible())
            continue;
        for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
            const std::filesystem::path item = toPath(folder.absoluteFilePath(index.data().toString()));
            if (std::find(chosen_.begin(), chosen_.end(), item) == chosen_.end() &&
                std::filesystem::exists(item))
                chosen_.push_back(item);
        }
    }
    if (chosen_.empty())
        return;
    QDialog::accept();
}

void chooseFilesAndFolders(QWidget* window, const QString& message, const QString& confirmTitle,
                           const std::optional<std::filesystem::path>& startFolder,
                           std::function<void(std::vector<std::filesystem::path>)> completion) {
    auto* chooser = new FileAndFolderChooser(window, message, confirmTitle);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    if (isFolder(startFolder))
        chooser->setDirectory(pathToQString(*startFolder));
    QObject::connect(chooser, &QDialog::finished, chooser,
                     [chooser, completion = std::move(completion)](int result) {
                         if (completion)
                             completion(result == QDialog::Accepted ? chooser->chosen()
                                                                    : std::vector<std::filesystem::path>());
                     });
    chooser->open();
}

void chooseDownloadFolder(QWidget* window, const QString& message, const QString& confirmTitle,
                          const std::optional<std::filesystem::path>& panelFolder,
                          std::function<void(std::optional<std::filesystem::path>)> completion) {
    auto* chooser = new QFileDialog(window, message);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    chooser->setLabelText(QFileDialog::Accept, confirmTitle);
    chooser->setWindowModality(Qt::WindowModal);
    // The folder the local panel shows comes first, as in two-pane programs; the download folder
    // stays one click away.
    QList<QUrl> places;
    if (isFolder(panelFolder)) {
        chooser->setDirectory(pathToQString(*panelFolder));
        places.append(QUrl::fromLocalFile(pathToQString(*panelFolder)));
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists()) {
        if (places.isEmpty())
            chooser->setDirectory(downloads);
        places.append(QUrl::fromLocalFile(downloads));
    }
    places.append(QUrl::fromLocalFile(QDir::homePath()));
    chooser->setSidebarUrls(places);
    QObject::connect(chooser, &QDialog::finished, chooser,
                     [chooser, completion = std::move(completion)](int result) {
                         if (!completion)
                             return;
                         const QStringList chosen = chooser->selectedFiles();
                         if (result != QDialog::Accepted || chosen.isEmpty())
                             completion(std::nullopt);
                         else
                             completion(toPath(chosen.front()));
                     });
    chooser->open();
}

}  // namespace velmora
