#pragma once

// Qt's own windows and controls (the file choosers, a text field's context menu) speak the
// program's language: Qt's Simplified Chinese catalogue from the system, whatever the locale.

#include <QTranslator>

namespace velmora::QtTranslations {

/// Installs the catalogue on the application (which owns it); nullptr when the system has none.
QTranslator* install();

}  // namespace velmora::QtTranslations
