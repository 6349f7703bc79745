#include "VelmoraApp/Kit/QtTranslations.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"

namespace velmora {
namespace {

// The upload and download choosers are Qt's own dialogs: with the catalogue they speak Chinese.
TEST(QtTranslations, QtsOwnFileChooserSpeaksChinese) {
    VELMORA_REQUIRE_FIXTURE(
        QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm"),
        "Qt's translations are not installed (scripts/setup installs qt6-translations-l10n)");
    QTranslator* translator = QtTranslations::install();
    ASSERT_NE(translator, nullptr);
    {
        QFileDialog chooser;
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        QStringList texts;
        for (const QPushButton* button : chooser.findChildren<QPushButton*>())
            texts << button->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join(u'|').toStdString();
        EXPECT_NE(chooser.labelText(QFileDialog::LookIn), QStringLiteral("Look in:"));
    }
    // The type column's word for a folder, which Qt's catalogue leaves in English.
    EXPECT_EQ(QFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("文件夹"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// Qt's own widgets take the default locale: the chooser's type column comes out in Chinese, while
// what the program stores keeps its fixed format.
TEST(QtTranslations, ChineseLocaleReachesTheChooserButNotTheFiles) {
    const QLocale previous;
    QtTranslations::useChineseLocale();
    test::TemporaryDirectory folder("velmora-locale");
    const QString file = toQString((folder.path() / "notes.txt").string());
    test::writeFile(folder.path() / "notes.txt", "text\n");
    {
        QFileDialog chooser(nullptr, QStringLiteral("选择"), toQString(folder.path().string()));
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        auto* model = chooser.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        QModelIndex row = model->index(file);
        if (model->rowCount(row.parent()) == 0) {
            QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
            ASSERT_TRUE(loaded.wait(5000));
            row = model->index(file);
        }
        // The date column follows the system locale, which the program sets as it starts.
        EXPECT_EQ(row.siblingAtColumn(2).data().toString(), QStringLiteral("纯文本文档"));
    }
    EXPECT_EQ(QLocale().toString(1234567), QStringLiteral("1,234,567"));
    const TerminalPreferenceStore store(folder.path() / "preferences.json");
    store.save({"DejaVu Sans Mono", 15});
    EXPECT_NE(test::readFile(folder.path() / "preferences.json").find("\"fontSize\": 15\n"),
              std::string::npos);
    EXPECT_EQ(store.load().fontSize, 15);
    QLocale::setDefault(previous);
}

}  // namespace
}  // namespace velmora
