/*
 * Puts Qt's own texts into Chinese: a translator backed by Qt's catalogue adds a few missing file
 * type names, and the default locale is set separately. install needs the application object to
 * exist first.
 */
#include "VelmoraApp/Kit/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace velmora::QtTranslations {

namespace {

// Qt's catalogue lacks the file type names of the file system model's type column ("Folder").
class Catalogue final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        // A translation from the catalogue wins; the words below only fill gaps in this one
        // context.
        if (!text.isEmpty() || qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return text;
        if (qstrcmp(sourceText, "Folder") == 0 || qstrcmp(sourceText, "File Folder") == 0)
            return QStringLiteral("文件夹");
        if (qstrcmp(sourceText, "Drive") == 0)
            return QStringLiteral("驱动器");
        // A null text passes through unchanged, so Qt tries the next translator and finally the
        // source text.
        return text;
    }
};

}  // namespace

QTranslator* install() {
    auto* translator = new Catalogue(QCoreApplication::instance());
    // A failed load ends the test early, so a translator without its catalogue is never installed.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

void useChineseLocale() {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
}

}  // namespace velmora::QtTranslations
