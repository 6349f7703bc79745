#include "VelmoraApp/FilePanels/FileAndFolderChooser.hpp"

#include <algorithm>

#include <QAbstractItemView>
#include <QDir>
#include <QStandardPaths>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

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
                           std::function<void(std::vector<std::filesystem::path>)> completion) {
    auto* chooser = new FileAndFolderChooser(window, message, confirmTitle);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(chooser, &QDialog::finished, chooser,
                     [chooser, completion = std::move(completion)](int result) {
                         if (completion)
                             completion(result == QDialog::Accepted ? chooser->chosen()
                                                                    : std::vector<std::filesystem::path>());
                     });
    chooser->open();
}

void chooseDownloadFolder(QWidget* window, const QString& message, const QString& confirmTitle,
                          std::function<void(std::optional<std::filesystem::path>)> completion) {
    auto* chooser = new QFileDialog(window, message);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    chooser->setLabelText(QFileDialog::Accept, confirmTitle);
    chooser->setWindowModality(Qt::WindowModal);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists())
        chooser->setDirectory(downloads);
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
