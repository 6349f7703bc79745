/*
 * Checks the small value types around transfers: stored names, request factories, settings read
 * from the environment, and the detector that reports finished tasks. The settings tests go
 * through tables of text and expected value, which separate a number that is too low from text
 * that is no number. The detector tests feed one snapshot of tasks after another to the same
 * detector, so the order of the calls is part of each case: what a snapshot reports depends on
 * those before it.
 */
#include "VelmoraCore/Transfers/TransferTask.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Transfers/TransferCompletionDetector.hpp"
#include "VelmoraCore/Transfers/TransferEngineConfiguration.hpp"

using namespace velmora;

TEST(TransferTask, StoredNamesAreExactAndCaseSensitive) {
    EXPECT_EQ(transferDirectionFromString("upload"), TransferDirection::upload);
    EXPECT_EQ(transferDirectionFromString("download"), TransferDirection::download);
    EXPECT_FALSE(transferDirectionFromString("Upload"));
    EXPECT_EQ(toString(TransferDirection::download), "download");
    EXPECT_EQ(transferConflictPolicyFromString("skip"), TransferConflictPolicy::skip);
    EXPECT_FALSE(transferConflictPolicyFromString("Skip"));
    EXPECT_FALSE(transferStateFromString("Paused"));
    // Each state must survive the trip to its stored name and back. Paused counts as active, while
    // completed, failed and cancelled do not.
    for (const auto state :
         {TransferState::queued, TransferState::preparing, TransferState::transferring, TransferState::paused,
          TransferState::completed, TransferState::failed, TransferState::cancelled}) {
        EXPECT_EQ(transferStateFromString(toString(state)), state);
        const bool active = state == TransferState::queued || state == TransferState::preparing ||
                            state == TransferState::transferring || state == TransferState::paused;
        EXPECT_EQ(isActive(state), active) << toString(state);
    }
}

TEST(TransferTask, FactoriesFillTheOtherSide) {
    // Must exist before the upload is made, because an upload gets the home folder as its local
    // directory.
    const test::TemporaryHome home;
    const auto upload =
        TransferRequest::upload({"/tmp/a"}, RemotePath("/srv"), TransferConflictPolicy::skip, false);
    EXPECT_EQ(upload.direction, TransferDirection::upload);
    EXPECT_TRUE(upload.remotePaths.empty());
    EXPECT_EQ(upload.localDirectory, home.path());
    EXPECT_EQ(upload.remoteDirectory.raw(), "/srv");
    EXPECT_FALSE(upload.resumeEnabled);
    const auto download =
        TransferRequest::download({RemotePath("/x")}, "/tmp/in", TransferConflictPolicy::overwrite, true);
    EXPECT_EQ(download.direction, TransferDirection::download);
    EXPECT_TRUE(download.localURLs.empty());
    EXPECT_TRUE(download.remoteDirectory.isRoot());
    EXPECT_EQ(download.localDirectory, std::filesystem::path("/tmp/in"));

    TransferTask a;
    TransferTask b = a;
    // A change in the nested progress alone must make two tasks unequal, even though they share an
    // id.
    b.progress.bytesPerSecond = 1;
    EXPECT_NE(a, b);
    // 36 is the length of a UUID as text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(TransferID{a.id.raw}.description().size(), 36u);
}

TEST(TransferEngineConfiguration, ReadsTheEnvironmentWithFloorsAndFallbacks) {
    EXPECT_EQ(TransferEngineConfiguration::fromEnvironment({}), TransferEngineConfiguration{});
    // Whole numbers below 1 are raised to 1, and text that is no whole number gives the default of
    // 3. Spaces are not trimmed, and a number too large for the type falls back to 3 as well; it
    // is not cut down to the largest count.
    const std::vector<std::pair<std::string, int>> counts = {
        {"5", 5},
        {"+7", 7},
        {"0", 1},
        {"-3", 1},
        {"", 3},
        {" 5", 3},
        {"5 ", 3},
        {"2.5", 3},
        {"abc", 3},
        {"+", 3},
        {"99999999999999999999", 3},
    };
    for (const auto& [text, expected] : counts) {
        const auto configuration =
            TransferEngineConfiguration::fromEnvironment({{"VELMORA_TRANSFER_MAX_CONCURRENT", text}});
        EXPECT_EQ(configuration.defaultMaxConcurrent, expected) << "'" << text << "'";
    }
    // A sign after the '+' is no number: the fallback, not a count of -5 raised to 1.
    EXPECT_EQ(TransferEngineConfiguration::fromEnvironment({{"VELMORA_TRANSFER_MAX_CONCURRENT", "+-5"}})
                  .defaultMaxConcurrent,
              3);
    // Same rules as for the count, with a fallback of 8: "0" is raised to 1, "x" gives 8.
    const std::vector<std::pair<std::string, int>> bounds = {{"0", 1}, {"x", 8}, {"12", 12}};
    for (const auto& [text, expected] : bounds) {
        EXPECT_EQ(TransferEngineConfiguration::fromEnvironment({{"VELMORA_TRANSFER_MAX_UPPER_BOUND", text}})
                      .maxConcurrentUpperBound,
                  expected)
            << text;
    }
    // The two settings are read independently: a default of 20 is not lowered to the upper bound
    // of 8.
    const auto uncapped = TransferEngineConfiguration::fromEnvironment(
        {{"VELMORA_TRANSFER_MAX_CONCURRENT", "20"}, {"VELMORA_TRANSFER_MAX_UPPER_BOUND", "8"}});
    EXPECT_EQ(uncapped.defaultMaxConcurrent, 20);
    EXPECT_EQ(uncapped.maxConcurrentUpperBound, 8);
    // Ages are in seconds and may be fractions, with a floor of 1, so "0.5" becomes 1. "word"
    // falls back to 604800, which is 7 days of 86400 seconds. "nan" does parse as a number, so it
    // ends at the floor and not at the fallback.
    const std::vector<std::pair<std::string, double>> ages = {
        {"3600", 3600}, {"1e3", 1000}, {"0.5", 1}, {"0", 1}, {"-10", 1}, {"word", 604800}, {"nan", 1},
    };
    for (const auto& [text, expected] : ages) {
        EXPECT_EQ(
            TransferEngineConfiguration::fromEnvironment({{"VELMORA_TRANSFER_QUEUE_MAX_AGE_SECONDS", text}})
                .persistedEntryMaxAge,
            expected)
            << text;
    }
}

namespace {

// Sets just the id and the state and leaves the rest at its defaults, so nothing else can explain
// a report.
TransferTask taskIn(const TransferID& id, TransferState state) {
    TransferTask task;
    task.id = id;
    task.state = state;
    return task;
}

}  // namespace

TEST(TransferCompletionDetector, ReportsEachFinishOnceAfterAnActiveState) {
    using S = TransferState;
    // Two different ids, so that one task can leave the snapshot while the other stays.
    const TransferID a = TransferID::make();
    const TransferID b = TransferID::make();
    TransferCompletionDetector detector;
    EXPECT_TRUE(detector.consume({taskIn(a, S::queued)}, true).empty());
    EXPECT_TRUE(detector.consume({taskIn(a, S::transferring)}, true).empty());
    auto reported = detector.consume({taskIn(a, S::completed)}, true);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].id, a);
    // The same finished task again: it was reported by the call before, so nothing comes back.
    EXPECT_TRUE(detector.consume({taskIn(a, S::completed)}, true).empty());

    // Seen active and failing again while always present: not reported twice.
    EXPECT_TRUE(detector.consume({taskIn(a, S::queued)}, true).empty());
    // The task was in every snapshot since its report, so the detector still remembers it, even
    // though it went from active to finished a second time.
    EXPECT_TRUE(detector.consume({taskIn(a, S::failed)}, true).empty());
    // Gone from one snapshot, it is forgotten and reported afresh.
    EXPECT_TRUE(detector.consume({taskIn(b, S::paused)}, true).empty());
    EXPECT_TRUE(detector.consume({taskIn(a, S::queued), taskIn(b, S::paused)}, true).empty());
    // Both tasks finish in one snapshot and are reported in the order of that snapshot.
    reported = detector.consume({taskIn(a, S::failed), taskIn(b, S::failed)}, true);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].id, a);
    EXPECT_EQ(reported[1].id, b);
}

TEST(TransferCompletionDetector, IgnoresCancelledAlreadyFinishedAndUnwantedFinishes) {
    using S = TransferState;
    const TransferID a = TransferID::make();
    TransferCompletionDetector detector;
    // Finished when first seen, as a task might be at start: without an earlier active state there
    // is nothing to report.
    EXPECT_TRUE(detector.consume({taskIn(a, S::completed)}, true).empty());

    // Each case gets a detector of its own, so the shared id carries no memory from one case to
    // the next.
    TransferCompletionDetector cancelled;
    (void)cancelled.consume({taskIn(a, S::paused)}, true);
    EXPECT_TRUE(cancelled.consume({taskIn(a, S::cancelled)}, true).empty());

    TransferCompletionDetector quiet;
    (void)quiet.consume({taskIn(a, S::queued)}, true);
    // With false the finish is used up silently. Passing true for the same state afterwards does
    // not bring it back.
    EXPECT_TRUE(quiet.consume({taskIn(a, S::completed)}, false).empty());
    EXPECT_TRUE(quiet.consume({taskIn(a, S::completed)}, true).empty());

    // An empty snapshot clears the memory: a later finish needs an active state first.
    TransferCompletionDetector cleared;
    (void)cleared.consume({taskIn(a, S::transferring)}, true);
    EXPECT_TRUE(cleared.consume({}, true).empty());
    EXPECT_TRUE(cleared.consume({taskIn(a, S::completed)}, true).empty());
}
