// The panels' choosers, offscreen: the upload chooser takes files and folders together, and both
// open in the local panel's folder, the download chooser else in the user's download folder.

#include "VelmoraApp/FilePanels/FileAndFolderChooser.hpp"

#include <algorithm>
#include <cstdlib>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// The chooser's visible list of the current folder.
QAbstractItemView* visibleList(QFileDialog& dialog) {
    for (QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>())
        if (list->isVisible() && list->selectionModel() != nullptr)
            return list;
    return nullptr;
}

QFileDialog* openChooser() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible())
            return dialog;
    return nullptr;
}

QPushButton* acceptButton(QFileDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (box == nullptr)
        return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

TEST(FileAndFolderChooser, AcceptsSeveralFilesAndFoldersChosenTogether) {
    test::TemporaryDirectory folder{"velmora-chooser"};
    test::writeFile(folder.path() / "notes.txt", "n");
    test::writeFile(folder.path() / "skip.txt", "s");
    fs::create_directories(folder.path() / "photos" / "inner");

    QWidget window;
    window.show();
    std::optional<std::vector<fs::path>> chosen;
    // It opens in the folder it is given (the local panel's), not the program's working folder.
    chooseFilesAndFolders(&window, QStringLiteral("选择要上传的文件或文件夹"), QStringLiteral("上传"),
                          folder.path(), [&](std::vector<fs::path> items) { chosen = std::move(items); });
    QFileDialog* dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toPath(dialog->directory().absolutePath()), folder.path());
    QAbstractItemView* list = visibleList(*dialog);
    ASSERT_NE(list, nullptr);
    // The list fills in from the file system model's own thread.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 3; }));
    // The button said "打开(O)" while a folder was selected, though it takes the folder.
    QPushButton* confirm = acceptButton(*dialog);
    ASSERT_NE(confirm, nullptr);
    for (const QString& name : {QStringLiteral("photos"), QStringLiteral("notes.txt")}) {
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            if (index.data().toString() == name)
                list->selectionModel()->select(index,
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        EXPECT_EQ(confirm->text(), QStringLiteral("上传")) << name.toStdString();
        EXPECT_TRUE(confirm->isEnabled()) << name.toStdString();
    }
    QMetaObject::invokeMethod(dialog, "accept");

    ASSERT_TRUE(chosen.has_value());
    std::vector<fs::path> items = *chosen;
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<fs::path>{folder.path() / "notes.txt", folder.path() / "photos"}));
}

// What is typed into the name field and confirmed with Return: a name that is not there is said so
// (never the folder shown taken instead), a folder opens, several quoted names are all taken.
TEST(FileAndFolderChooser, TypedNamesMustExistAFolderOpensAndSeveralAreAllTaken) {
    test::TemporaryDirectory folder{"velmora-chooser"};
    fs::create_directories(folder.path() / "photos");
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere / "up500");
    test::writeFile(elsewhere / "big.bin", "b");

    QWidget window;
    window.show();
    std::optional<std::vector<fs::path>> chosen;
    chooseFilesAndFolders(&window, QStringLiteral("选择要上传的文件或文件夹"), QStringLiteral("上传"),
                          folder.path(), [&](std::vector<fs::path> items) { chosen = std::move(items); });
    QFileDialog* dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // Typed into the field that has the keyboard: the dialog rewrites an unfocused one to match its list.
    const auto typeAndReturn = [&](const QString& text) {
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        field->setFocus();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    };

    typeAndReturn(QStringLiteral("uptree\""));
    EXPECT_FALSE(chosen.has_value());
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<AlertDialog*>(widget); found != nullptr && found->isVisible())
                alert = found;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->messageText(), QStringLiteral("找不到 “uptree\"”"));
    alert->reject();

    typeAndReturn(toQString((folder.path() / "photos").string()));
    EXPECT_FALSE(chosen.has_value());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(toPath(dialog->directory().absolutePath()), folder.path() / "photos");

    typeAndReturn(
        QStringLiteral("\"%1\" \"%2\"")
            .arg(toQString((elsewhere / "up500").string()), toQString((elsewhere / "big.bin").string())));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (std::vector<fs::path>{elsewhere / "up500", elsewhere / "big.bin"}));
}

// A folder the dialog has already read (as the name field's completion does while a path is typed)
// gets its detail columns fitted when the dialog moves into it, as a fresh one does.
TEST(FileAndFolderChooser, DetailColumnsFitAFolderAlreadyRead) {
    test::TemporaryDirectory folder{"velmora-chooser"};
    const fs::path read = folder.path() / "read";
    fs::create_directories(read);
    test::writeFile(read / "a-long-enough-name-for-the-list.bin", std::string(123456, 'x'));

    QWidget window;
    window.show();
    chooseFilesAndFolders(&window, QStringLiteral("选择要上传的文件或文件夹"), QStringLiteral("上传"),
                          folder.path(), [](std::vector<fs::path>) {});
    QFileDialog* dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    auto* model = dialog->findChild<QFileSystemModel*>();
    // The widths the rows ask for (public on the base class).
    const QAbstractItemView* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    const auto width = [&](int column) {
        return static_cast<const QTreeView*>(details)->columnWidth(column);
    };
    ASSERT_NE(model, nullptr);
    ASSERT_NE(details, nullptr);
    bool loaded = false;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                     [&](const QString& path) { loaded = loaded || toPath(path) == read; });
    const QModelIndex readIndex = model->index(toQString(read.string()));
    model->fetchMore(readIndex);
    ASSERT_TRUE(waitUntil([&] { return loaded && model->rowCount(readIndex) == 1; }));

    dialog->setDirectory(toQString(read.string()));
    ASSERT_TRUE(waitUntil([&] {
        return details->model()->rowCount(details->rootIndex()) == 1 &&
               width(3) >= details->sizeHintForColumn(3) && width(1) >= details->sizeHintForColumn(1);
    })) << "widths "
        << width(1) << "/" << details->sizeHintForColumn(1) << " " << width(3) << "/"
        << details->sizeHintForColumn(3);

    // Sizes read as the panels write them; the column said "2 bytes", in English.
    test::writeFile(read / "two.bin", "ab");
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(readIndex) == 2; }));
    auto* sizes = qobject_cast<ChooserSizeDelegate*>(details->itemDelegateForColumn(1));
    ASSERT_NE(sizes, nullptr);
    const auto sizeOf = [&](const char* name) {
        const QModelIndex file = model->index(toQString((read / name).string()));
        return ChooserSizeDelegate::sizeText(file.siblingAtColumn(1));
    };
    EXPECT_EQ(sizeOf("two.bin"), QStringLiteral("2 B"));
    EXPECT_EQ(sizeOf("a-long-enough-name-for-the-list.bin"), QStringLiteral("120.6 KB"));
    EXPECT_EQ(ChooserSizeDelegate::sizeText(readIndex.siblingAtColumn(1)), std::nullopt);
    dialog->reject();
}

TEST(FileAndFolderChooser, TheDownloadChooserOpensInTheDownloadFolderAndCancelGivesNothing) {
    // The desktop's own setting names the folder, in the user's language.
    test::TemporaryHome home;
    const fs::path downloads = home.path() / "下载";
    fs::create_directories(downloads);
    fs::create_directories(home.path() / ".config");
    test::writeFile(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> previousConfig =
        configHome != nullptr ? std::optional<std::string>(configHome) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);

    QWidget window;
    window.show();
    std::optional<std::optional<fs::path>> answer;
    chooseDownloadFolder(&window, QStringLiteral("选择下载位置"), QStringLiteral("下载"), std::nullopt,
                         [&](std::optional<fs::path> folder) { answer = std::move(folder); });
    QFileDialog* dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toPath(dialog->directory().absolutePath()), downloads);
    dialog->reject();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());

    // With a local panel's folder it opens there, and offers that folder before the downloads.
    const fs::path panelFolder = home.path() / "work";
    fs::create_directories(panelFolder);
    chooseDownloadFolder(&window, QStringLiteral("选择下载位置"), QStringLiteral("下载"), panelFolder,
                         [&](std::optional<fs::path> folder) { answer = std::move(folder); });
    dialog = openChooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toPath(dialog->directory().absolutePath()), panelFolder);
    const QList<QUrl> places = dialog->sidebarUrls();
    ASSERT_GE(places.size(), 2);
    EXPECT_EQ(toPath(places[0].toLocalFile()), panelFolder);
    EXPECT_EQ(toPath(places[1].toLocalFile()), downloads);
    dialog->reject();

    if (previousConfig)
        ::setenv("XDG_CONFIG_HOME", previousConfig->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velmora
