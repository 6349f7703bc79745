#pragma once

// Qt's own windows and controls (the file choosers, a text field's context menu) speak the
// program's language: Qt's Simplified Chinese catalogue from the system, and Chinese as Qt's
// default locale, whatever the system's locale.

#include <QTranslator>

namespace velmora::QtTranslations {

/// Installs the catalogue on the application (which owns it); nullptr when the system has none.
QTranslator* install();

/// Makes zh_CN the default QLocale, so the dates, numbers and file type names Qt's widgets draw
/// are Chinese. The C library's locale is left alone, and what the program writes to files, logs
/// and the terminal never goes through QLocale, so it keeps its fixed formats.
void useChineseLocale();

}  // namespace velmora::QtTranslations
