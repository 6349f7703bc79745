#pragma once

// Partial files: every transfer writes into "." + name + ".velmora-part" beside its target and
// moves it onto the target only when the whole file is there. This is the one place that names
// them, so that the client, the engine and a later run of the program find the same file; and
// the rules that turn a partial file's size into the offset a transfer starts from. Pure
// functions: nothing here touches a file system or the network.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

namespace TransferStaging {

inline constexpr std::string_view suffix = ".velmora-part";

/// "." + name + suffix for a target's last path component. A name whose partial name would not
/// fit in one file-name component (255 bytes) is shortened the same way on both sides: a UTF-8-safe
/// prefix, "~" and 8 hex digits of a hash of the whole name.
[[nodiscard]] std::string partName(std::string_view targetName);

/// The partial file beside a local target.
[[nodiscard]] std::filesystem::path localPartURL(const std::filesystem::path& target);
/// The partial file beside a remote target (the root's is "/._.velmora-part").
[[nodiscard]] RemotePath remotePartPath(const RemotePath& target);

}  // namespace TransferStaging

namespace TransferResume {

/// How a partial file is opened: keep it and write from `offset`, or start afresh from byte 0.
struct StagingOpenMode {
    enum class Kind { resume, truncate };
    Kind kind = Kind::truncate;
    std::uint64_t offset = 0;

    [[nodiscard]] static StagingOpenMode resume(std::uint64_t offset) { return {Kind::resume, offset}; }
    [[nodiscard]] static StagingOpenMode truncate() { return {Kind::truncate, 0}; }
    bool operator==(const StagingOpenMode&) const = default;
};

/// The start the engine proposes: the partial file's size when it is known, above 0 and not larger
/// than the source; otherwise 0.
[[nodiscard]] std::uint64_t offset(std::optional<std::uint64_t> partSize, std::uint64_t totalSize);

/// Where the client really starts: never beyond the bytes really in the partial file, the offset
/// asked for or the source's size; 0 when any of them rules resuming out.
[[nodiscard]] std::uint64_t effectiveStart(std::uint64_t requestedOffset,
                                           std::optional<std::uint64_t> actualPartSize,
                                           std::uint64_t totalSize);

[[nodiscard]] StagingOpenMode openMode(std::uint64_t start);

}  // namespace TransferResume

}  // namespace velmora
