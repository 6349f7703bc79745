#pragma once

// The clickable pieces of a path bar, cut from an absolute path. Pure values and functions; any
// thread may call them.

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct BreadcrumbSegment {
    std::string title;     ///< "/" for the root, else one path component with visible marks (FileNameDisplay)
    std::string fullPath;  ///< the absolute path up to and including this component
    bool isRoot = false;

    /// The text form is the full path.
    [[nodiscard]] const std::string& description() const { return fullPath; }
    friend bool operator==(const BreadcrumbSegment&, const BreadcrumbSegment&) = default;
};

namespace BreadcrumbBuilder {

/// The root segment and one per non-empty component, in path order; empty for a path that
/// does not start with "/". Nothing is normalised: "." and ".." stay segments of their own.
[[nodiscard]] std::vector<BreadcrumbSegment> segments(std::string_view path);

}  // namespace BreadcrumbBuilder

}  // namespace velmora

template <>
struct std::hash<velmora::BreadcrumbSegment> {
    std::size_t operator()(const velmora::BreadcrumbSegment& segment) const noexcept {
        std::size_t seed = std::hash<std::string>{}(segment.title);
        seed ^=
            std::hash<std::string>{}(segment.fullPath) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed ^ (segment.isRoot ? 0x51ed270b27ULL : 0);
    }
};
