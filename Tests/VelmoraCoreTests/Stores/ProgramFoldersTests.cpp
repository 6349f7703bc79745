#include "VelmoraCore/Stores/ProgramFolders.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A fresh HOME with the cache folder under it, and the common creation mask 022.
struct FreshHome {
    test::ScopedUmask mask{022};
    test::TemporaryHome home;
    FreshHome() {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
};

}  // namespace

TEST(ProgramFolders, FirstStartCreatesPrivateFoldersWhoeverWritesFirst) {
    // The operation log used to create ~/.velmora under the creation mask, 0755.
    FreshHome fresh;
    OperationLog log(ProgramFolders::home() / "operations.log", OperationLogConfiguration::defaults(), true);
    log.record(OperationCategory::app, "启动 Velmora", "", std::chrono::system_clock::now());
    EXPECT_EQ(modeOf(fresh.home.path() / ".velmora"), 0700u);

    EXPECT_TRUE(ProgramFolders::makePrivate().empty());
    for (const fs::path& folder :
         {fresh.home.path() / ".cache", fresh.home.path() / ".cache" / "com.velmora"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(CacheFolder::root(), fresh.home.path() / ".cache" / "com.velmora");
}

TEST(ProgramFolders, OpenFoldersAreTightenedAndLoggedOnce) {
    FreshHome fresh;
    const fs::path velmora = fresh.home.path() / ".velmora";
    const fs::path cache = fresh.home.path() / ".cache" / "com.velmora";
    fs::create_directories(cache);
    fs::create_directory(velmora);
    ::chmod(velmora.c_str(), 0755);
    ::chmod(cache.c_str(), 0770);
    ::chmod(cache.parent_path().c_str(), 0755);  // a shared ~/.cache stays as the user has it

    const auto tightened = ProgramFolders::makePrivate();
    ASSERT_EQ(tightened.size(), 2u);
    EXPECT_EQ(tightened[0].folder, velmora);
    EXPECT_EQ(tightened[0].previousMode, 0755u);
    EXPECT_EQ(tightened[1].folder, cache);
    EXPECT_EQ(tightened[1].previousMode, 0770u);
    EXPECT_EQ(modeOf(velmora), 0700u);
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_EQ(modeOf(cache.parent_path()), 0755u);

    OperationLog log(velmora / "operations.log", OperationLogConfiguration::defaults(), true);
    ProgramFolders::record(tightened, log, std::chrono::system_clock::now());
    ProgramFolders::record(ProgramFolders::makePrivate(), log, std::chrono::system_clock::now());
    const std::string text = test::readFile(velmora / "operations.log");
    EXPECT_NE(text.find("收紧文件夹权限 | " + velmora.string() + " 原为 0755，其他用户可以访问；现为 0700\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(ProgramFolders, TheSettingsFolderAndItsFilesAreTightened) {
    // ~/.config/com.velmora was 0755 and its files 0644, where every other folder of ours is 0700.
    FreshHome fresh;
    const fs::path settings = fresh.home.path() / ".config" / "com.velmora";
    fs::create_directories(settings);
    ::chmod(settings.c_str(), 0755);
    test::writeFile(settings / "preferences.conf", "[General]\n");
    ::chmod((settings / "preferences.conf").c_str(), 0644);
    const fs::path outside = fresh.home.path() / "shared.txt";
    test::writeFile(outside, "s");
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, settings / "link");

    EXPECT_EQ(ProgramFolders::settings(), settings);
    const auto tightened = ProgramFolders::makePrivate();
    ASSERT_EQ(tightened.size(), 2u);
    EXPECT_EQ(tightened[0].folder, settings);
    EXPECT_EQ(tightened[0].previousMode, 0755u);
    // The file is told too, not only changed.
    EXPECT_EQ(tightened[1].folder, settings / "preferences.conf");
    EXPECT_EQ(tightened[1].previousMode, 0644u);
    EXPECT_EQ(tightened[1].mode, 0600u);
    EXPECT_TRUE(tightened[1].isFile);
    EXPECT_EQ(modeOf(settings), 0700u);
    EXPECT_EQ(modeOf(settings / "preferences.conf"), 0600u);
    EXPECT_EQ(modeOf(outside), 0644u);  // a link inside leads out of the folder: left alone
    EXPECT_EQ(modeOf(fresh.home.path() / ".config"), 0755u);  // shared with other programs: as it was

    const test::ScopedVariable elsewhere("XDG_CONFIG_HOME", (fresh.home.path() / "cfg").string());
    EXPECT_EQ(ProgramFolders::settings(), fresh.home.path() / "cfg" / "com.velmora");
}

TEST(ProgramFolders, LeavesWhatIsNotAFolderAlone) {
    FreshHome fresh;
    const fs::path velmora = fresh.home.path() / ".velmora";
    test::writeFile(velmora, "not a folder");
    ::chmod(velmora.c_str(), 0644);
    EXPECT_FALSE(ProgramFolders::makePrivate(velmora));
    EXPECT_EQ(modeOf(velmora), 0644u);
}

// A read-only ~/.velmora (0555) was made 0700 and written in; only the operation log said so.
// Start-up only ever takes group and world access away; the user's own bits stay as they are.
TEST(ProgramFolders, OnlyGroupAndWorldAccessIsTakenAway) {
    FreshHome fresh;
    const fs::path velmora = fresh.home.path() / ".velmora";
    struct Row {
        mode_t before;
        mode_t after;
    };
    for (const Row row :
         {Row{0555, 0500}, Row{0500, 0500}, Row{0750, 0700}, Row{0711, 0700}, Row{0300, 0300}}) {
        SCOPED_TRACE(row.before);
        fs::create_directory(velmora);
        ::chmod(velmora.c_str(), row.before);
        const auto tightened = ProgramFolders::makePrivate();
        EXPECT_EQ(modeOf(velmora), row.after);
        if (row.before == row.after) {
            EXPECT_TRUE(tightened.empty());
        } else {
            ASSERT_EQ(tightened.size(), 1u);
            EXPECT_EQ(tightened[0].previousMode, row.before);
            EXPECT_EQ(tightened[0].mode, row.after);
        }
        ::chmod(velmora.c_str(), 0700);
        fs::remove_all(velmora);
    }
    // What the log says is what the folder became.
    fs::create_directory(velmora);
    ::chmod(velmora.c_str(), 0555);
    OperationLog log(fresh.home.path() / "operations.log", OperationLogConfiguration::defaults(), true);
    ProgramFolders::record(ProgramFolders::makePrivate(), log, std::chrono::system_clock::now());
    EXPECT_NE(test::readFile(fresh.home.path() / "operations.log")
                  .find(velmora.string() + " 原为 0555，其他用户可以访问；现为 0500\n"),
              std::string::npos);
    ::chmod(velmora.c_str(), 0700);
}

// ~/.velmora linked to a drive that is not mounted: start-up said nothing of it, and trusting a
// server then failed on a file that could not be made there.
TEST(ProgramFolders, ALinkThatLeadsNowhereIsToldAndNothingIsMadeBehindIt) {
    FreshHome fresh;
    const fs::path velmora = fresh.home.path() / ".velmora";
    const fs::path target = fresh.home.path() / "unmounted" / "velmora";
    fs::create_symlink(target, velmora);
    (void)ProgramFolders::makePrivate();
    const auto unusable = ProgramFolders::unusable();
    ASSERT_TRUE(unusable);
    EXPECT_EQ(unusable->file, velmora);
    EXPECT_EQ(unusable->reason, "链接指向的位置不存在：" + target.string());
    EXPECT_FALSE(fs::exists(fresh.home.path() / "unmounted"));
    EXPECT_TRUE(fs::is_symlink(velmora));

    // A link to a folder that is there is the user's choice, and is used.
    fs::create_directories(target);
    EXPECT_FALSE(ProgramFolders::unusable());
}
