/*
 * Exercises the calls SFTPTransferring builds on its overridable operations, with a client that
 * does no transfer. The tests call the shorter forms, which end in RecordingClient's overrides;
 * these append a line to `calls`, and the assertions read that log or the returned answer. Setting
 * `attributesError` between calls turns the same client from success to failure.
 */
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraCore/SFTP/FileTransferError.hpp"

using namespace velmora;

namespace {

// Records what reaches the six operations; `attributes` throws what the test sets.
class RecordingClient final : public SFTPTransferring {
public:
    using SFTPTransferring::download;
    using SFTPTransferring::upload;

    // Stays set after it is thrown, so later lookups fail the same way until the test assigns
    // another error.
    std::optional<FileTransferError> attributesError;
    std::vector<std::string> calls;

    FileAttributes attributes(const RemotePath& path) override {
        calls.push_back("attributes " + path.raw());
        // The call is logged before this throw, so a failed lookup still counts.
        if (attributesError)
            throw *attributesError;
        return {};
    }
    RemoteListing list(const RemotePath&, bool) override { return {}; }
    void makeDirectory(const RemotePath&, bool) override {}
    void setPermissions(const RemotePath&, std::uint16_t) override {}
    void upload(const std::filesystem::path& local, const RemotePath& target, const PartialFileResume& resume,
                const ProgressCallback& progress, const PauseCheck& pauseCheck, std::stop_token) override {
        // A callback leaves its word only when it is non-empty, so a pause check slipped in by a
        // short form would show up as a trailing " pause".
        calls.push_back("upload " + local.string() + " " + target.raw() + " " +
                        std::to_string(resume.offset) + (progress ? " progress" : "") +
                        (pauseCheck ? " pause" : ""));
    }
    void download(const RemotePath& source, const std::filesystem::path& local,
                  const PartialFileResume& resume, const ProgressCallback& progress,
                  const PauseCheck& pauseCheck, std::stop_token) override {
        calls.push_back("download " + source.raw() + " " + local.string() + " " +
                        std::to_string(resume.offset) + (progress ? " progress" : "") +
                        (pauseCheck ? " pause" : ""));
    }
};

}  // namespace

TEST(SFTPTransferring, ExistsIsFalseOnlyForNotFound) {
    RecordingClient client;
    EXPECT_TRUE(client.exists(RemotePath("/a")));
    client.attributesError = FileTransferError::notFound("/a");
    EXPECT_FALSE(client.exists(RemotePath("/a")));
    // A denied lookup doesn't tell whether the path is there, so the error must reach the caller
    // instead of becoming false.
    client.attributesError = FileTransferError::permissionDenied("/a");
    EXPECT_THROW((void)client.exists(RemotePath("/a")), FileTransferError);
    // One lookup per `exists`, including the one that threw.
    EXPECT_EQ(client.calls.size(), 3u);
}

TEST(SFTPTransferring, ShortFormsPassNoPauseCheckAndStartAtZero) {
    RecordingClient client;
    const auto progress = [](std::uint64_t) {};
    client.upload("/l/f", RemotePath("/r/f"), PartialFileResume::upTo(7), progress);
    client.upload("/l/f", RemotePath("/r/f"), progress);
    client.download(RemotePath("/r/f"), "/l/f", PartialFileResume::upTo(9), progress);
    client.download(RemotePath("/r/f"), "/l/f", progress);
    EXPECT_EQ(client.calls, (std::vector<std::string>{
                                "upload /l/f /r/f 7 progress",
                                "upload /l/f /r/f 0 progress",
                                "download /r/f /l/f 9 progress",
                                "download /r/f /l/f 0 progress",
                            }));
}
