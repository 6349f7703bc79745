#include "VelmoraApp/Kit/DropMaterializer.hpp"

#include <QMimeData>
#include <QUrl>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

std::vector<std::filesystem::path> DropMaterializer::materialize(const QMimeData* data,
                                                                 const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    if (data == nullptr || !data->hasUrls())
        return files;
    // Asking for the URLs is what makes a lazy drag source write its files.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.push_back(toPath(url.toLocalFile()));
    }
    return files;
}

}  // namespace velmora
