#pragma once

// The one place where core values (UTF-8 strings, paths) become Qt types and back.

#include <filesystem>
#include <string>
#include <string_view>

#include <QColor>
#include <QString>
#include <QTextDocument>

#include "VelmoraCore/Interface/Theme.hpp"

namespace velmora {

inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString pathToQString(const std::filesystem::path& path);
std::filesystem::path toPath(const QString& text);

/// A file name as every list, question and status shows it (FileNameDisplay): marks for line
/// breaks, other control characters, bidirectional controls, bytes that are not text, blanks at
/// its ends and text that reads as a mark; for showing only.
QString displayName(std::string_view name);
inline QString displayName(const std::string& name) {
    return displayName(std::string_view(name));
}
inline QString displayName(const char* name) {
    return displayName(std::string_view(name));
}
QString displayName(const QString& name);
/// A path, each of its names as displayName shows it.
QString displayName(const std::filesystem::path& path);
QString displayPath(std::string_view path);

/// A one-line text that may hold names already shown with their marks: line breaks, other
/// control characters, bidirectional controls and bytes that are not text get marks (VisibleText),
/// marks already there stay as they are.
QString displayText(std::string_view text);
inline QString displayText(const std::string& text) {
    return displayText(std::string_view(text));
}
inline QString displayText(const char* text) {
    return displayText(std::string_view(text));
}
QString displayText(const QString& text);

/// A tooltip that shows the text literally: Qt would read text that looks like markup (a file
/// name such as "<img src=…>") as rich text.
inline QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

inline QColor toQColor(const ThemeColor& color) {
    QColor result(color.red, color.green, color.blue);
    result.setAlphaF(static_cast<float>(color.alpha));
    return result;
}

}  // namespace velmora
