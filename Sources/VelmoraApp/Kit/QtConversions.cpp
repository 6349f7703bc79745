#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

QString pathToQString(const std::filesystem::path& path) {
    return toQString(std::string_view(path.native()));
}

std::filesystem::path toPath(const QString& text) {
    return std::filesystem::path(toStdString(text));
}

}  // namespace velmora
