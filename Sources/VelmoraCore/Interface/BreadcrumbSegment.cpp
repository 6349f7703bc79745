/*
 * Cuts an absolute path at its slashes in one pass, growing a prefix that gives each segment its
 * full path.
 */
#include "VelmoraCore/Interface/BreadcrumbSegment.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"

namespace velmora::BreadcrumbBuilder {

std::vector<BreadcrumbSegment> segments(std::string_view path) {
    std::vector<BreadcrumbSegment> result;
    if (path.empty() || path.front() != '/')
        return result;
    result.push_back({"/", "/", true});
    std::string accumulated;
    std::size_t start = 0;
    // In "/usr//lib/" the empty pieces are skipped, leaving "/", "/usr" and "/usr/lib". The last
    // piece ends at size(), so start becomes size() + 1 and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty()) {
            accumulated += '/';
            accumulated += piece;
            // The title is only shown; the full path keeps the real bytes.
            result.push_back({FileNameDisplay::visible(piece), accumulated, false});
        }
        start = end + 1;
    }
    return result;
}

}  // namespace velmora::BreadcrumbBuilder
