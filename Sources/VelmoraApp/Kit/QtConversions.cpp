#include "VelmoraApp/Kit/QtConversions.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"

namespace velmora {

QString pathToQString(const std::filesystem::path& path) {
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
    return displayName(std::string_view(path.native()));
}

}  // namespace velmora
