/*
 * Turns paths and names into Qt text and back. The display functions put marks into the text, so
 * their results must not go back through toPath.
 */
#include "VelmoraApp/Kit/QtConversions.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Support/VisibleText.hpp"

namespace velmora {

QString pathToQString(const std::filesystem::path& path) {
    // Bytes that are not UTF-8 become U+FFFD here, so toPath cannot restore such a path.
    return toQString(std::string_view(path.native()));
}

std::filesystem::path toPath(const QString& text) {
    return std::filesystem::path(toStdString(text));
}

QString displayName(std::string_view name) {
    return toQString(FileNameDisplay::visible(name));
}

QString displayName(const QString& name) {
    return displayName(toStdString(name));
}

QString displayName(const std::filesystem::path& path) {
    return displayPath(path.native());
}

QString displayPath(std::string_view path) {
    return toQString(FileNameDisplay::visiblePath(path));
}

QString displayText(std::string_view text) {
    return toQString(VisibleText::marked(text));
}

QString displayText(const QString& text) {
    return displayText(toStdString(text));
}

}  // namespace velmora
