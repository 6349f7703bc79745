#pragma once

// The upload chooser: a file dialog in which files and folders can be chosen together, several at
// once (the platform dialogs choose either files or one folder). Window-modal; reports once.
// Names typed into its name field ("a" "b" for several) must all exist, else it says which do not
// and stays open; one typed folder is opened, as in any file chooser, not taken. GUI thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QFileDialog>
#include <QStyledItemDelegate>

class QLineEdit;

namespace velmora {

/// The size column of the choosers' detail list in the units the panels use ("2 B", "4.9 KB"),
/// where Qt writes English ("2 bytes").
class ChooserSizeDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    /// The text of a file's size cell of a file-system model; none for a folder or another model.
    [[nodiscard]] static std::optional<QString> sizeText(const QModelIndex& index);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class FileAndFolderChooser final : public QFileDialog {
    Q_OBJECT

public:
    FileAndFolderChooser(QWidget* parent, const QString& message, const QString& confirmTitle);

    /// What was chosen when the dialog was confirmed.
    [[nodiscard]] const std::vector<std::filesystem::path>& chosen() const { return chosen_; }

    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// The rows selected in the list of the folder shown.
    [[nodiscard]] std::vector<std::filesystem::path> selectedInList() const;
    void reportMissing(const QStringList& names);

    QLineEdit* nameField_;
    std::vector<std::filesystem::path> chosen_;
};

/// Opens the chooser as a sheet of `window`, in `startFolder` when it is given and exists;
/// completion gets the chosen items, empty when cancelled.
void chooseFilesAndFolders(QWidget* window, const QString& message, const QString& confirmTitle,
                           const std::optional<std::filesystem::path>& startFolder,
                           std::function<void(std::vector<std::filesystem::path>)> completion);

/// Opens a folder chooser in `panelFolder` (the local panel's folder) when it is given and exists,
/// else in the user's download folder; its side bar offers both, the panel's first. Completion
/// gets the folder, or nothing when cancelled.
void chooseDownloadFolder(QWidget* window, const QString& message, const QString& confirmTitle,
                          const std::optional<std::filesystem::path>& panelFolder,
                          std::function<void(std::optional<std::filesystem::path>)> completion);

}  // namespace velmora
