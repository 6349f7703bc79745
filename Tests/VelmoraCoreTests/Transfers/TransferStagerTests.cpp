#include "VelmoraCore/Transfers/TransferStager.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"

using namespace velmora;
using velmora::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PartialFileClaims::Key keyOf(const fs::path& local) {
    return {TransferDirection::download, TransferStaging::localPartURL(local).string()};
}

}  // namespace

// Files written on the stager's thread come back from collect whole, with the server's mode less
// the umask, synced, and still claimed; one that cannot be written is handed back for the long way.
TEST(TransferStager, EveryFileHandedOverComesBackWrittenOrToGoTheLongWay) {
    const TemporaryDirectory folder;
    fs::create_directories(folder.path() / "blocked");
    std::ofstream(folder.path() / "blocked" / "file") << "in the way of a folder";
    struct Case {
        fs::path local;
        std::optional<std::uint16_t> permissions;
        mode_t mode;  // the partial file's; 0 when it cannot be written
    };
    const std::vector<Case> cases = {
        {folder.path() / "a.bin", 0640, 0640},
        {folder.path() / "made" / "for" / "b.bin", 0666, 0644},
        {folder.path() / "c.bin", std::nullopt, 0600},
        {folder.path() / "blocked" / "file" / "d.bin", 0644, 0},
    };
    PartialFileClaims claims("server");
    std::vector<TransferStager::Staged> staged;
    std::vector<TransferStager::PlannedItem> failed;
    {
        TransferStager stager(022);
        // The first batch is written on this thread, the second on the stager's.
        for (std::size_t index = 0; index < cases.size(); ++index) {
            const Case& each = cases[index];
            if (index % 2 == 0) {
                if (index > 0)
                    stager.endBatch();
                stager.waitForRoom();
            }
            const std::string bytes = "bytes of " + each.local.filename().string();
            TransferStager::PlannedItem item;
            item.localURL = each.local;
            item.size = bytes.size();
            item.permissions = each.permissions;
            auto claim = claims.tryAcquire(keyOf(each.local));
            ASSERT_TRUE(claim);
            stager.handOver(item, {bytes.begin(), bytes.end()}, std::move(*claim));
        }
        stager.endBatch();
        stager.collect(staged, failed);
    }

    ASSERT_EQ(staged.size(), 3u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().localURL, cases.back().local);
    EXPECT_TRUE(claims.tryAcquire(keyOf(cases.back().local)))
        << "a file left to the long way gives its claim back for the long way to take";
    for (std::size_t index = 0; index < staged.size(); ++index) {
        const TransferStager::Staged& entry = staged[index];
        const Case& expected = cases[index];
        EXPECT_EQ(entry.item.localURL, expected.local);
        EXPECT_EQ(entry.part, TransferStaging::localPartURL(expected.local));
        EXPECT_EQ(readFile(entry.part), "bytes of " + expected.local.filename().string());
        EXPECT_EQ(fs::status(entry.part).permissions() & fs::perms::all, fs::perms(expected.mode))
            << entry.part;
        EXPECT_TRUE(entry.synced) << entry.part;
        EXPECT_FALSE(fs::exists(expected.local)) << "only published later, under its own name";
        EXPECT_FALSE(claims.tryAcquire(keyOf(expected.local)))
            << "another transfer could write " << entry.part;
    }
    staged.clear();
    EXPECT_TRUE(claims.tryAcquire(keyOf(cases.front().local)));
}

// A stager that goes before anything was collected (a run that failed) still writes what it was
// handed, so no partial file is left half written, and gives the claims back.
TEST(TransferStager, WritesWhatItWasHandedBeforeItGoes) {
    const TemporaryDirectory folder;
    PartialFileClaims claims("server");
    std::vector<fs::path> locals;
    {
        TransferStager stager(022);
        // Past the first batch: the stager's thread writes.
        stager.waitForRoom();
        stager.endBatch();
        stager.waitForRoom();
        for (int index = 0; index < 200; ++index) {
            locals.push_back(folder.path() / ("f" + std::to_string(index)));
            TransferStager::PlannedItem item;
            item.localURL = locals.back();
            item.size = 4096;
            auto claim = claims.tryAcquire(keyOf(locals.back()));
            ASSERT_TRUE(claim);
            stager.handOver(item, std::vector<std::uint8_t>(4096, static_cast<std::uint8_t>(index)),
                            std::move(*claim));
        }
        stager.endBatch();
    }
    for (std::size_t index = 0; index < locals.size(); ++index) {
        EXPECT_EQ(readFile(TransferStaging::localPartURL(locals[index])),
                  std::string(4096, static_cast<char>(index)));
        EXPECT_TRUE(claims.tryAcquire(keyOf(locals[index])));
    }
}
