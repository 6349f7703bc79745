/*
 * Works out names and paths for transfers, and a readable size, from its arguments alone: nothing
 * here looks at the disk or keeps state. A file's path is cut into components relative to a base
 * folder, and the destination functions clean each component before appending it to the target
 * directory. Local and remote names go through the same cleaning rule.
 */
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

#include <array>
#include <charconv>

namespace velmora::TransferPlanner {

std::string sanitizeRemoteComponent(std::string_view name) {
    // RemotePath::child applies exactly this rule to its name; reuse it so the two never drift.
    return RemotePath::root().child(name).lastComponent();
}

std::string sanitizeLocalComponent(std::string_view name) {
    return sanitizeRemoteComponent(name);
}

// The number goes before the last extension only: "report.pdf" with 2 gives "report (2).pdf",
// "archive.tar.gz" gives "archive.tar (2).gz", and ".profile", which has no extension, gives
// ".profile (2)". Whether that name is free is for the caller to check.
std::filesystem::path numberedLocalName(const std::filesystem::path& file, int number) {
    std::filesystem::path named = file;
    named.replace_filename(file.stem().string() + " (" + std::to_string(number) + ")" +
                           file.extension().string());
    return named;
}

// Compares text only and resolves no symbolic links, so both paths must be spelled from the same
// root. Yields nothing when `file` is the base itself or lies outside it.
std::optional<std::vector<std::string>> relativeComponents(const std::filesystem::path& file,
                                                           const std::filesystem::path& base) {
    const std::string filePath = file.lexically_normal().string();
    std::string basePath = base.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/a/b/" stays so); compare without it.
    if (basePath.size() > 1 && basePath.ends_with('/'))
        basePath.pop_back();
    std::string trimmedFile = filePath;
    if (trimmedFile.size() > 1 && trimmedFile.ends_with('/'))
        trimmedFile.pop_back();
    if (trimmedFile == basePath)
        return std::nullopt;
    // The closing slash keeps "/a/bc" from counting as inside "/a/b". The root already ends in
    // one; adding another would give "//", which no normalised path below it starts with.
    const std::string prefix = basePath == "/" ? "/" : basePath + "/";
    if (!trimmedFile.starts_with(prefix))
        return std::nullopt;
    std::vector<std::string> components;
    const std::string rest = trimmedFile.substr(prefix.size());
    std::size_t position = 0;
    // For "x/yz": position 0 finds the slash at 1 and takes "x"; position 2 finds none, takes "yz"
    // up to 4, and position 5 ends the loop.
    while (position <= rest.size()) {
        const std::size_t slash = rest.find('/', position);
        const std::size_t end = slash == std::string::npos ? rest.size() : slash;
        if (end > position)
            components.push_back(rest.substr(position, end - position));
        position = end + 1;
    }
    if (components.empty())
        return std::nullopt;
    return components;
}

RemotePath uploadDestination(const RemotePath& remoteDirectory,
                             const std::vector<std::string>& relativeComponents) {
    std::vector<std::string> sanitized;
    sanitized.reserve(relativeComponents.size());
    for (const auto& component : relativeComponents)
        sanitized.push_back(sanitizeRemoteComponent(component));
    return remoteDirectory.appending(sanitized);
}

std::filesystem::path localDestination(const std::filesystem::path& localDirectory,
                                       const std::vector<std::string>& relativeComponents) {
    std::filesystem::path result = localDirectory;
    // `/=` discards everything on its left when the right side is absolute, so cleaning has to
    // come before the append.
    for (const auto& component : relativeComponents)
        result /= sanitizeLocalComponent(component);
    return result;
}

std::filesystem::path downloadDestination(const std::filesystem::path& localDirectory,
                                          const RemotePath& remotePath) {
    const std::string name = remotePath.isRoot() ? std::string("/") : remotePath.lastComponent();
    return localDirectory / sanitizeLocalComponent(name);
}

std::string formattedBytes(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so 2048 TB stays "2048.0 TB". Rounding comes after the unit is
    // chosen: 1536 bytes give "1.5 KB", but 1048575 give "1024.0 KB", not "1.0 MB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // to_chars never looks at the locale (Qt sets one, and printf would then write "1,5").
    std::array<char, 64> digits{};
    // The largest 64-bit count prints as "16777216.0", so the buffer cannot run out. `to_chars`
    // writes no terminating null; the text ends at `result.ptr`.
    const auto result =
        std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, 1);
    return std::string(digits.data(), result.ptr) + " " + kUnits[unit];
}

}  // namespace velmora::TransferPlanner
