#pragma once

// When a partial file may be continued. A partial file holds the first bytes of the source it was
// begun from; continuing it for another version of the source would join that version's first
// bytes to this one's tail. So a transfer keeps what identified its source when the partial file
// was begun (`SourceIdentity`), and continues the partial file only while the source still has
// that identity and the bytes just before the resume point agree with the source's. Plain values
// and pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"

namespace velmora {

/// What identifies a transfer's source at one moment. Another version of the file (edited in
/// place, or replaced by another file, even one with an older modification time) differs in at
/// least one field. An absent field was not known; two identities are the same only when every
/// field is.
struct SourceIdentity {
    std::optional<std::uint64_t> size;
    /// Since the epoch; whole seconds for a remote file (as SFTP reports it).
    std::optional<std::int64_t> modifiedNanoseconds;
    /// A local file's last status change, which no tool sets back.
    std::optional<std::int64_t> changedNanoseconds;
    /// A local file's inode: a file put in the source's place has another one.
    std::optional<std::uint64_t> inode;
    /// A remote file's mode (& 07777), owner and group.
    std::optional<std::uint16_t> permissions;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;

    bool operator==(const SourceIdentity&) const = default;

    [[nodiscard]] static SourceIdentity ofLocal(const struct stat& info);
    /// The local file `path` names (links followed); nullopt when it cannot be read.
    [[nodiscard]] static std::optional<SourceIdentity> ofLocalFile(const std::filesystem::path& path);
    [[nodiscard]] static SourceIdentity ofRemote(const FileAttributes& attributes);
};

/// How a transfer may continue the partial file beside its target, and what it is told back.
struct PartialFileResume {
    /// Bytes just before the resume point compared with the same range of the source.
    static constexpr std::uint64_t sampleBytes = 64 * 1024;

    /// The furthest start wanted; 0 starts afresh without looking at any partial file.
    std::uint64_t offset = 0;
    /// What identified the source when the partial file was begun. Without it a partial file is
    /// never continued: nothing shows whose bytes it holds.
    std::optional<SourceIdentity> begunFrom;
    /// Told what identifies the source when a partial file is begun afresh, before its first byte.
    std::function<void(const SourceIdentity&)> begun;
    /// Told, in the user's words, why a partial file there was not continued.
    std::function<void(const std::string&)> startedOver;
    /// Told where this call's bytes begin (the resume point, 0 afresh), before the first of them:
    /// what lay before it was not moved by this call.
    std::function<void(std::uint64_t)> startsAt;

    /// From byte 0, telling nobody.
    [[nodiscard]] static PartialFileResume fresh() { return {}; }
    /// Up to `offset` of a partial file begun from `begunFrom`, telling nobody.
    [[nodiscard]] static PartialFileResume upTo(std::uint64_t offset,
                                                std::optional<SourceIdentity> begunFrom = std::nullopt) {
        PartialFileResume resume;
        resume.offset = offset;
        resume.begunFrom = std::move(begunFrom);
        return resume;
    }

    /// Why a partial file begun from `begunFrom` is not continued for the source as it is `now`;
    /// nullopt when it may be (the sample still decides). `localSource`: an upload's.
    [[nodiscard]] static std::optional<std::string> identityRefusal(
        const std::optional<SourceIdentity>& begunFrom, const SourceIdentity& now, bool localSource);
    /// Why a partial file whose sampled bytes differ from the source's is not continued.
    [[nodiscard]] static std::string sampleRefusal(bool localSource);
    /// The first byte of the sample before `start`: up to `sampleBytes` before it.
    [[nodiscard]] static std::uint64_t sampleStart(std::uint64_t start);
};

}  // namespace velmora
