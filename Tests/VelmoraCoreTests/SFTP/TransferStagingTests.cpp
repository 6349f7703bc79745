/*
 * Pins down how an unfinished transfer is named and where it picks up again. The naming tests
 * cover the hidden sibling that holds partial bytes, which must come out the same on every attempt
 * or the earlier bytes would not be found. The resume tests cover the next steps: choosing a start
 * from the part's size, then turning that start into an open mode.
 */
#include "VelmoraCore/SFTP/TransferStaging.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora;
using TransferResume::StagingOpenMode;

TEST(TransferStaging, PartialNamesSitBesideTheTargetOnBothSides) {
    EXPECT_EQ(TransferStaging::localPartURL("/home/u/Downloads/report.pdf"),
              std::filesystem::path("/home/u/Downloads/.report.pdf.velmora-part"));
    EXPECT_EQ(TransferStaging::localPartURL("/tmp/.env"), std::filesystem::path("/tmp/..env.velmora-part"));
    EXPECT_EQ(TransferStaging::remotePartPath(RemotePath("/home/u/x.tar")).raw(),
              "/home/u/.x.tar.velmora-part");
    EXPECT_EQ(TransferStaging::remotePartPath(RemotePath("/x")).raw(), "/.x.velmora-part");
    // The root has no last component, so `_` fills the place between the dot and the suffix.
    EXPECT_EQ(TransferStaging::remotePartPath(RemotePath::root()).raw(), "/._.velmora-part");
    EXPECT_EQ(TransferStaging::localPartURL("/a/名前 1.txt").filename().string(),
              TransferStaging::remotePartPath(RemotePath("/a/名前 1.txt")).lastComponent());
}

TEST(TransferStaging, LongNamesAreShortenedDeterministicallyAndStayValidUtf8) {
    // 250 bytes of a two-byte letter after one ASCII byte, so a naive cut would split a letter.
    std::string longName = "x";
    for (int i = 0; i < 125; ++i)
        longName += "é";
    const std::string part = TransferStaging::partName(longName);
    EXPECT_LE(part.size(), 255u);
    EXPECT_TRUE(part.starts_with(".xé"));
    EXPECT_TRUE(part.ends_with(".velmora-part"));
    EXPECT_EQ(part, TransferStaging::partName(longName));
    // The extra character lies beyond the cut, so both names keep the same prefix and only the
    // mark can tell them apart.
    EXPECT_NE(part, TransferStaging::partName(longName + "2"));
    // The suffix takes 13 bytes and the mark before it 9, which leaves 232 of 255 for the name
    // after the leading dot. Here that would end inside a letter, since "x" plus 115 letters is
    // 231 bytes.
    const std::string mark = part.substr(part.size() - 13 - 9, 9);
    EXPECT_EQ(mark.front(), '~');
    // Every byte before the mark forms complete two-byte letters after ".x".
    const std::string prefix = part.substr(2, part.size() - 2 - 13 - 9);
    EXPECT_EQ(prefix.size() % 2, 0u);
    EXPECT_EQ(TransferStaging::localPartURL("/d/" + longName).filename().string(), part);
    EXPECT_EQ(TransferStaging::remotePartPath(RemotePath("/d").child(longName)).lastComponent(), part);

    // The longest name that still fits is kept unchanged.
    const std::string fits(255 - 14, 'a');
    EXPECT_EQ(TransferStaging::partName(fits), "." + fits + ".velmora-part");
    // At 242 bytes the name is one too long; cut to 232, it fills the limit exactly, as ASCII has
    // no letter to split.
    EXPECT_EQ(TransferStaging::partName(fits + "a").size(), 255u);
}

TEST(TransferResume, OffsetAndEffectiveStart) {
    // A part as long as the file counts as complete, while one byte more means it can't belong to
    // this file and the start falls back to 0.
    const std::vector<std::tuple<std::optional<std::uint64_t>, std::uint64_t, std::uint64_t>> offsets = {
        {std::nullopt, 100, 0}, {0, 100, 0}, {100, 100, 100}, {101, 100, 0}, {50, 100, 50}, {0, 0, 0},
    };
    for (const auto& [part, total, expected] : offsets)
        EXPECT_EQ(TransferResume::offset(part, total), expected) << part.value_or(999) << " of " << total;

    struct Case {
        std::uint64_t requested;
        std::optional<std::uint64_t> part;
        std::uint64_t total;
        std::uint64_t expected;
    };
    // The smaller of request and part wins, so 150 against a part of 80 gives 80. A part of 120
    // for a total of 100 gives 0, although the requested 50 would fit.
    const std::vector<Case> starts = {
        {50, 80, 100, 50},
        {80, 50, 100, 50},
        {150, 80, 100, 80},
        {0, 50, 100, 0},
        {50, std::nullopt, 100, 0},
        {50, 120, 100, 0},
        {100, 100, 100, 100},
        {50, 50, 0, 0},
        {50, 0, 100, 0},
    };
    for (const auto& c : starts)
        EXPECT_EQ(TransferResume::effectiveStart(c.requested, c.part, c.total), c.expected)
            << c.requested << " " << c.part.value_or(999) << " " << c.total;
}

TEST(TransferResume, OpenModeFollowsTheStart) {
    // Starting at 0 must empty the part, or the tail of a longer leftover would remain behind the
    // new bytes.
    EXPECT_EQ(TransferResume::openMode(0), StagingOpenMode::truncate());
    EXPECT_EQ(TransferResume::openMode(1), StagingOpenMode::resume(1));
    EXPECT_EQ(StagingOpenMode::resume(5), StagingOpenMode::resume(5));
    EXPECT_NE(StagingOpenMode::resume(5), StagingOpenMode::resume(6));
    EXPECT_NE(StagingOpenMode::resume(5), StagingOpenMode::truncate());
}
