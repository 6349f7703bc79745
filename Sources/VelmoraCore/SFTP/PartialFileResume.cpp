/*
 * Builds a SourceIdentity from a local stat or from a remote file's attributes, and decides from
 * two of them whether a partial file may go on. A nullopt from identityRefusal is only the first
 * gate: the bytes from sampleStart up to the resume point still have to match. Nothing here keeps
 * state or reads file contents.
 */
#include "VelmoraCore/SFTP/PartialFileResume.hpp"

#include <chrono>

namespace velmora {

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

SourceIdentity SourceIdentity::ofLocal(const struct stat& info) {
    SourceIdentity identity;
    identity.size = static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size);
    identity.modifiedNanoseconds = nanoseconds(info.st_mtim);
    identity.changedNanoseconds = nanoseconds(info.st_ctim);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

std::optional<SourceIdentity> SourceIdentity::ofLocalFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return ofLocal(info);
}

// Leaves changedNanoseconds and inode empty, while ofLocal always sets them, so a local and a
// remote identity never compare equal.
SourceIdentity SourceIdentity::ofRemote(const FileAttributes& attributes) {
    SourceIdentity identity;
    identity.size = attributes.size;
    if (attributes.modifiedAt)
        identity.modifiedNanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(attributes.modifiedAt->time_since_epoch())
                .count();
    identity.permissions = attributes.permissions;
    identity.uid = attributes.uid;
    identity.gid = attributes.gid;
    return identity;
}

std::optional<std::string> PartialFileResume::identityRefusal(const std::optional<SourceIdentity>& begunFrom,
                                                              const SourceIdentity& now, bool localSource) {
    if (!begunFrom)
        return localSource ? "无从确认已传部分来自这个文件" : "无从确认已下载部分来自这个文件";
    if (*begunFrom != now)
        return localSource ? "本地文件在上次传输之后有过改动" : "远端文件在上次传输之后有过改动";
    return std::nullopt;
}

std::string PartialFileResume::sampleRefusal(bool localSource) {
    return localSource ? "已传部分与本地文件的内容不符" : "已下载部分与远端文件的内容不符";
}

// A start of 100000 gives 34464; at 65536 or less the result is 0, since a smaller start would
// wrap the unsigned subtraction.
std::uint64_t PartialFileResume::sampleStart(std::uint64_t start) {
    return start > sampleBytes ? start - sampleBytes : 0;
}

}  // namespace velmora
