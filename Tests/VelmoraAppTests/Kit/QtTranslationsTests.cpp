#include "VelmoraApp/Kit/QtTranslations.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"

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
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
}  // namespace velmora
