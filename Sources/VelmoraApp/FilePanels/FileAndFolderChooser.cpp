#include "VelmoraApp/FilePanels/FileAndFolderChooser.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// QFileSystemModel's columns: name, size, type, date modified.
constexpr int sizeColumn = 1;

bool isFolder(const std::optional<fs::path>& folder) {
    std::error_code code;
    return folder && !folder->empty() && fs::is_directory(*folder, code);
}

bool present(const fs::path& item) {
    std::error_code code;
    return fs::exists(item, code);
}

void addOnce(std::vector<fs::path>& items, fs::path item) {
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(std::move(item));
}

// The names in the name field: `"a" "b"` names several (the form the dialog itself writes for a
// selection); anything else is one name as typed, a stray quote included.
QStringList typedNames(const QString& text) {
    if (text.trimmed().startsWith(u'"')) {
        const QStringList parts = text.trimmed().split(u'"');
        QStringList names;
        bool quoted = parts.size() % 2 == 1;
        for (qsizetype i = 0; quoted && i < parts.size(); ++i) {
            if (i % 2 == 0)
                quoted = parts[i].trimmed().isEmpty();
            else if (!parts[i].isEmpty())
                names.append(parts[i]);
            else
                quoted = false;
        }
        if (quoted)
            return names;
    }
    return {text};
}

// A typed name as a path: absolute, from the home folder ("~/…"), or inside the folder shown.
fs::path typedPath(const QString& name, const QDir& folder) {
    if (name == u'~' || name.startsWith(QStringLiteral("~/")))
        return toPath(QDir::cleanPath(QDir::homePath() + name.mid(1)));
    return toPath(QDir::cleanPath(folder.absoluteFilePath(name)));
}

// Qt sizes the detail columns for short English texts: the sizes, type names and dates it draws are
// longer and came out cut. Room for them, and their columns fitted once each folder is read.
void fitDetailColumns(QFileDialog& dialog) {
    dialog.resize(std::max(dialog.width(), 860), std::max(dialog.height(), 500));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (details == nullptr || model == nullptr)
        return;
    details->setItemDelegateForColumn(sizeColumn, new ChooserSizeDelegate(details));
    const auto fit = [details] {
        int detailsWidth = 0;
        for (const int column : {1, 2, 3}) {
            details->resizeColumnToContents(column);
            detailsWidth += details->columnWidth(column);
        }
        // The names take the room left over, so neither they nor the dates are cut while it fits.
        constexpr int leastNameWidth = 200;
        details->setColumnWidth(0, std::max(details->viewport()->width() - detailsWidth, leastNameWidth));
    };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, details, fit);
    // A folder already read (the name field's completion reads folders as a path is typed) is not
    // loaded again when the dialog moves into it: fit once its rows are in the view.
    QObject::connect(model, &QFileSystemModel::rootPathChanged, details,
                     [details, fit] { QTimer::singleShot(0, details, fit); });
}

}  // namespace

std::optional<QString> ChooserSizeDelegate::sizeText(const QModelIndex& index) {
    const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
    if (model == nullptr || index.column() != sizeColumn || model->isDir(index))
        return std::nullopt;
    return toQString(TransferPlanner::formattedBytes(static_cast<std::uint64_t>(model->size(index))));
}

void ChooserSizeDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (const std::optional<QString> text = sizeText(index))
        option->text = *text;
}

FileAndFolderChooser::FileAndFolderChooser(QWidget* parent, const QString& message,
                                           const QString& confirmTitle)
    : QFileDialog(parent, message) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setLabelText(QFileDialog::Accept, confirmTitle);
    setWindowModality(Qt::WindowModal);
    for (QAbstractItemView* list : findChildren<QAbstractItemView*>())
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    nameField_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    fitDetailColumns(*this);
    // With a folder selected the dialog renames its button "打开(O)", its word for going into the
    // folder; here the button takes the folder. Connected after the dialog's own handlers, so this
    // runs after each of its renamings.
    const auto keepTitle = [this, confirmTitle] {
        auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        for (QAbstractButton* button : box != nullptr ? box->buttons() : QList<QAbstractButton*>()) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole && button->text() != confirmTitle)
                button->setText(confirmTitle);
        }
    };
    if (const auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        list != nullptr && list->selectionModel() != nullptr)
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, keepTitle);
    if (nameField_ != nullptr)
        connect(nameField_, &QLineEdit::textChanged, this, keepTitle);
    connect(this, &QFileDialog::directoryEntered, this, keepTitle);
}

void FileAndFolderChooser::accept() {
    // The dialog's own accept would take the folder shown for a name it cannot read, and open a
    // chosen folder instead of taking it.
    std::vector<fs::path> items;
    const QString text = nameField_ != nullptr ? nameField_->text() : QString();
    const bool typed = !text.trimmed().isEmpty();
    if (typed) {
        const QStringList names = typedNames(text);
        QStringList missing;
        for (const QString& name : names) {
            fs::path item = typedPath(name, directory());
            if (present(item))
                addOnce(items, std::move(item));
            else
                missing.append(name);
        }
        if (!missing.isEmpty()) {
            reportMissing(missing);
            return;
        }
        if (names.size() == 1 && isFolder(items.front())) {
            setDirectory(pathToQString(items.front()));
            nameField_->clear();
            return;
        }
    }
    // The name field lists only the files of a selection in the list; its folders come from there.
    for (fs::path& item : selectedInList()) {
        if (!typed || isFolder(item))
            addOnce(items, std::move(item));
    }
    if (items.empty())
        return;
    chosen_ = std::move(items);
    QDialog::accept();
}

void FileAndFolderChooser::keyPressEvent(QKeyEvent* event) {
    // Return in the name field answers even while the dialog greys out its button for a name it
    // cannot find, so a wrong name gets its message instead of nothing.
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && nameField_ != nullptr && !nameField_->text().trimmed().isEmpty()) {
        event->accept();
        accept();
        return;
    }
    QFileDialog::keyPressEvent(event);
}

std::vector<fs::path> FileAndFolderChooser::selectedInList() const {
    std::vector<fs::path> items;
    // The list and the detail view share one selection.
    const auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (list == nullptr || list->selectionModel() == nullptr)
        return items;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        if (index.parent() != list->rootIndex())
            continue;
        fs::path item = toPath(index.data(QFileSystemModel::FilePathRole).toString());
        if (!item.empty() && present(item))
            addOnce(items, std::move(item));
    }
    return items;
}

void FileAndFolderChooser::reportMissing(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(u'“' + displayName(name) + u'”');
    auto* alert =
        new AlertDialog(QStringLiteral("找不到 ") + quoted.join(QStringLiteral("、")),
                        QStringLiteral("请检查名称和路径，或在列表中选择。"), {QStringLiteral("好")});
    runAlert(alert, this, [field = QPointer<QLineEdit>(nameField_)](int) {
        if (field)
            field->setFocus();
    });
}

void chooseFilesAndFolders(QWidget* window, const QString& message, const QString& confirmTitle,
                           const std::optional<fs::path>& startFolder,
                           std::function<void(std::vector<fs::path>)> completion) {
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
    fitDetailColumns(*chooser);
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
