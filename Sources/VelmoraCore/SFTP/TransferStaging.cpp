#include "VelmoraCore/SFTP/TransferStaging.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace TransferStaging {

namespace {

// Linux (and the usual servers) refuse a file-name component longer than this.
constexpr std::size_t kMaxComponentBytes = 255;
// "~" plus 8 hex digits.
constexpr std::size_t kHashMarkBytes = 9;

// 32-bit FNV-1a: stable across runs, machines and builds, which the names must be, since a
// partial file left by one run is looked for by the next.
std::uint32_t stableHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// The longest prefix of `text` of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

std::string partName(std::string_view targetName) {
    std::string name = "." + std::string(targetName) + std::string(suffix);
    if (name.size() <= kMaxComponentBytes)
        return name;
    const std::size_t room = kMaxComponentBytes - 1 - suffix.size() - kHashMarkBytes;
    char mark[kHashMarkBytes + 1];
    std::snprintf(mark, sizeof mark, "~%08x", stableHash(targetName));
    return "." + std::string(utf8Prefix(targetName, room)) + mark + std::string(suffix);
}

std::filesystem::path localPartURL(const std::filesystem::path& target) {
    return target.parent_path() / partName(target.filename().native());
}

RemotePath remotePartPath(const RemotePath& target) {
    return target.parent().child(partName(target.lastComponent()));
}

}  // namespace TransferStaging

namespace TransferResume {

std::uint64_t offset(std::optional<std::uint64_t> partSize, std::uint64_t totalSize) {
    if (partSize && *partSize > 0 && *partSize <= totalSize)
        return *partSize;
    return 0;
}

std::uint64_t effectiveStart(std::uint64_t requestedOffset, std::optional<std::uint64_t> actualPartSize,
                             std::uint64_t totalSize) {
    const std::uint64_t wanted = std::min(requestedOffset, totalSize);
    if (!actualPartSize || *actualPartSize == 0 || *actualPartSize > totalSize || wanted == 0)
        return 0;
    return std::min({*actualPartSize, requestedOffset, totalSize});
}

StagingOpenMode openMode(std::uint64_t start) {
    return start == 0 ? StagingOpenMode::truncate() : StagingOpenMode::resume(start);
}

}  // namespace TransferResume

}  // namespace velmora
