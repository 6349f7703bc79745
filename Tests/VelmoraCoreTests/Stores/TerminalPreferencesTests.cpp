/*
 * Checks how terminal font settings are normalised, read from JSON and written back through
 * TerminalPreferenceStore. Loading never throws in these cases: content it can't accept yields
 * default settings and stays on disk untouched. Saving normalises first, creates the folder if
 * needed, and moves a file that doesn't load aside instead of overwriting it. The tests work on
 * real files in temporary folders, so permissions, leftovers and failures are observed on disk.
 */
#include "VelmoraCore/Stores/TerminalPreferences.hpp"

#include <cmath>
#include <limits>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Masking with 07777 drops the file type bits, so results compare directly with octal modes such
// as 0600. A failed stat is recorded as a test failure and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(TerminalPreferences, SizeRule) {
    const std::vector<std::pair<double, double>> cases = {
        {13, 13},
        {12.5, 13},
        {8.4, 9},
        {-3, 9},
        {28.49, 28},
        {28.5, 28},
        {30.4, 28},
        {9.5, 10},
        {std::numeric_limits<double>::quiet_NaN(), 13},
        {std::numeric_limits<double>::infinity(), 13},
        {-std::numeric_limits<double>::infinity(), 13},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(TerminalAppearancePreferences(std::nullopt, given).fontSize, expected) << given;
    // Assigning the fields directly bypasses the constructor's size rule, so 40 stays in place
    // until normalized() brings it down to 28.
    TerminalAppearancePreferences raw;
    raw.fontSize = 40;
    raw.fontFamily = "";
    EXPECT_EQ(raw.normalized(), TerminalAppearancePreferences(std::string(), 28));
}

TEST(TerminalPreferences, LoadGivesDefaultsForAnythingMalformed) {
    using Prefs = TerminalAppearancePreferences;
    // The version must be present and a number, but its value isn't compared: 7 loads like 1, and
    // unknown keys are ignored. Missing or null fields fall back one by one, and an empty family
    // reads as none. A field of the wrong type discards the valid ones too: "Menlo" with the size
    // given as the string "14" yields plain defaults.
    const std::vector<std::pair<std::string, Prefs>> cases = {
        {R"({"version": 1, "terminal": {"fontFamily": "Menlo", "fontSize": 14}})", Prefs("Menlo", 14)},
        {R"({"version": 7, "extra": 1, "terminal": {"fontFamily": "", "fontSize": 30.4}})",
         Prefs(std::nullopt, 28)},
        {R"({"version": 1, "terminal": {"fontSize": 12.5}})", Prefs(std::nullopt, 13)},
        {R"({"version": 1, "terminal": {"fontSize": 8.4}})", Prefs(std::nullopt, 9)},
        {R"({"version": 1, "terminal": {"fontSize": -3}})", Prefs(std::nullopt, 9)},
        {R"({"version": 1, "terminal": {"fontSize": 28.49}})", Prefs(std::nullopt, 28)},
        {R"({"version": 1, "terminal": {"fontFamily": null, "fontSize": null}})", Prefs(std::nullopt, 13)},
        {R"({"version": 1, "terminal": {}})", Prefs()},
        // Each of these makes the whole file unreadable.
        {R"({"terminal": {"fontFamily": "Menlo", "fontSize": 14}})", Prefs()},
        {R"({"version": "1", "terminal": {"fontFamily": "Menlo"}})", Prefs()},
        {R"({"version": 1, "terminal": {"fontFamily": "Menlo", "fontSize": "14"}})", Prefs()},
        {R"({"version": 1, "terminal": {"fontFamily": 5}})", Prefs()},
        {R"({"version": 1})", Prefs()},
        {R"([1, 2])", Prefs()},
        {"{not json", Prefs()},
    };
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "preferences.json";
    const TerminalPreferenceStore store(file);
    // No file has been written yet: a missing file means defaults, and loading must not create
    // one.
    EXPECT_EQ(store.load(), Prefs());
    EXPECT_FALSE(fs::exists(file));
    for (const auto& [contents, expected] : cases) {
        test::writeFile(file, contents);
        EXPECT_EQ(store.load(), expected) << contents;
        EXPECT_EQ(test::readFile(file), contents);  // a failed load writes nothing
    }
    // A folder at the file's path can't be read as a file; that also ends in defaults, not an
    // exception.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(store.load(), Prefs());
}

// The temporary home has to be in place before the default path is asked for, since the path is
// expected to lie inside it.
TEST(TerminalPreferences, SaveWritesSortedJsonWithDefaultPermissions) {
    test::TemporaryHome home;
    const fs::path file = TerminalPreferenceStore::defaultFileURL();
    EXPECT_EQ(file, home.path() / ".velmora" / "preferences.json");
    const TerminalPreferenceStore store(file);

    // The umask belongs to the whole process, so it is pinned for the expected modes and put back
    // afterwards. A new file's usual 0666 becomes 0644 under 022 and 0600 under 077.
    const mode_t mask = ::umask(022);
    store.save(TerminalAppearancePreferences(std::nullopt, 40));
    // The size 40 is stored as 28, and a family that isn't set is left out rather than written as
    // null.
    EXPECT_EQ(test::readFile(file),
              "{\n  \"terminal\": {\n    \"fontSize\": 28\n  },\n  \"version\": 1\n}\n");
    EXPECT_EQ(modeOf(home.path() / ".velmora"), 0700u);  // the program's folder is private; the file is not
    EXPECT_EQ(modeOf(file), 0644u);

    // 0711 differs from the 0700 a new folder gets, so a save that reset the folder's mode would
    // show up here.
    fs::permissions(home.path() / ".velmora", fs::perms(0711), fs::perm_options::replace);
    ::umask(077);
    store.save(TerminalAppearancePreferences(std::string(), 12.5));
    ::umask(mask);
    EXPECT_EQ(modeOf(home.path() / ".velmora"), 0711u);  // an existing folder keeps its mode
    // The mode follows the umask in force at this save; the 0644 of the file being replaced isn't
    // carried over.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(
        test::readFile(file),
        "{\n  \"terminal\": {\n    \"fontFamily\": \"\",\n    \"fontSize\": 13\n  },\n  \"version\": 1\n}\n");
    // An empty family is written as it is but loads as none, so this round trip is deliberately
    // not exact.
    EXPECT_EQ(store.load(), TerminalAppearancePreferences(std::nullopt, 13));

    store.save(TerminalAppearancePreferences("Noto Sans Mono CJK SC", 16));
    EXPECT_EQ(store.load(), TerminalAppearancePreferences("Noto Sans Mono CJK SC", 16));
}

TEST(TerminalPreferences, SaveFailureNamesTheFileAndVolatileStoreDoesNothing) {
    test::TemporaryDirectory root;
    // A plain file sits where the parent folder belongs, so the folder can't be created and the
    // save has to fail.
    test::writeFile(root.path() / ".velmora", "a file in the way");
    const fs::path file = root.path() / ".velmora" / "preferences.json";
    try {
        TerminalPreferenceStore(file).save(TerminalAppearancePreferences());
        ADD_FAILURE() << "saved through a file";
    } catch (const TerminalPreferenceStoreError& error) {
        EXPECT_EQ(error.path(), file.string());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The reason after the colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind("无法写入偏好设置（" + file.string() + "）：", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(test::readFile(root.path() / ".velmora"), "a file in the way");

    // A volatile store accepts a save without keeping it, so the following load still gives
    // defaults.
    const TerminalPreferenceStore scratch = TerminalPreferenceStore::volatileStore(true);
    EXPECT_TRUE(scratch.isVolatile());
    EXPECT_EQ(scratch.fileURL(), fs::path("/dev/null"));
    EXPECT_NO_THROW(scratch.save(TerminalAppearancePreferences("Menlo", 20)));
    EXPECT_EQ(scratch.load(), TerminalAppearancePreferences());
    const TerminalPreferenceStore unflagged = TerminalPreferenceStore::volatileStore(false);
    EXPECT_NO_THROW(unflagged.save(TerminalAppearancePreferences("Menlo", 20)));
    // Replacing the target by a rename, with enough rights, would turn /dev/null into a regular
    // file; it must still be a device after both saves.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(TerminalPreferences, SaveKeepsAFileThatDoesNotLoad) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "preferences.json";
    const TerminalPreferenceStore store(file);
    // Valid JSON, but without a version it doesn't load, so the next save must set it aside under
    // a new name before writing.
    test::writeFile(file, R"({"terminal": {"fontSize": 14}})");
    EXPECT_EQ(store.load(), TerminalAppearancePreferences());
    store.save(TerminalAppearancePreferences("Menlo", 15));
    EXPECT_EQ(test::readFile(root.path() / "preferences.json.unreadable"),
              R"({"terminal": {"fontSize": 14}})");
    EXPECT_EQ(store.load(), TerminalAppearancePreferences("Menlo", 15));

    // A good file is simply replaced; a second bad one goes beside the first.
    store.save(TerminalAppearancePreferences("Menlo", 16));
    test::writeFile(file, "garbage");
    store.save(TerminalAppearancePreferences("Menlo", 17));
    EXPECT_EQ(test::readFile(root.path() / "preferences.json.unreadable-2"), "garbage");
    // The three entries are preferences.json and the two unreadable copies. Replacing the good
    // file with size 16 therefore left no copy, and no temporary remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator{}), 3);
}
