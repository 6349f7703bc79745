// The preference file: every setting goes through it, and one that does not parse is kept.

#include "VelmoraApp/Kit/PreferenceStore.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/Unprivileged.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

using namespace velmora;
namespace fs = std::filesystem;

TEST(PreferenceStore, AnUnreadableFileIsKeptBesideItBeforeANewOneIsWritten) {
    // An unparsable file was once given up for another one, and the panes' choices were lost.
    const test::TemporaryDirectory folder("velmora-preferences");
    const fs::path file = folder.path() / "preferences.conf";
    const std::string broken = "[General\nfilePanelVisible=true\n";
    test::writeFile(file, broken);
    {
        PreferenceStore store(pathToQString(file));
        store.setFilePanelVisible(false);
        store.setShowHiddenFiles(false);
        store.sync();
    }
    std::vector<fs::path> asides;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename().string().rfind("preferences.conf.unreadable-", 0) == 0)
            asides.push_back(entry.path());
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(test::readFile(asides.front()), broken);
    EXPECT_EQ(fs::status(asides.front()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const PreferenceStore reopened(pathToQString(file));
    EXPECT_EQ(reopened.filePanelVisible(), false);
    EXPECT_EQ(reopened.showHiddenFiles(), false);
}

TEST(PreferenceStore, ANewFileIsTheUsersAlone) {
    // Qt wrote the file under the creation mask, 0644, where the program's other files are 0600.
    const test::ScopedUmask mask(022);
    const test::TemporaryDirectory folder("velmora-preferences");
    const fs::path file = folder.path() / "preferences.conf";
    {
        PreferenceStore store(pathToQString(file));
        store.setFilePanelVisible(false);
        store.sync();
    }
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(PreferenceStore(pathToQString(file)).filePanelVisible(), false);
}

// A file that does not parse in a folder where it cannot be moved was read anew by the settings
// that replaced it, and the next write could go over it. It stays as it is, byte for byte, and
// this run's settings live in memory.
TEST(PreferenceStore, AnUnreadableFileThatCannotBeMovedIsLeftAsItIs) {
    const test::TemporaryDirectory root("velmora-preferences");
    fs::permissions(root.path(), fs::perms::all);
    const fs::path folder = root.path() / "com.velmora";
    fs::create_directories(folder);
    const fs::path file = folder / "preferences.conf";
    const std::string broken = "[General\nfilePanelVisible=true\n";
    test::writeFile(file, broken);
    // Root's folder, and the user's file: the file may be written, the folder not.
    fs::permissions(file, fs::perms::all);
    const std::string told = test::runUnprivileged([&] {
        PreferenceStore store(pathToQString(file));
        if (store.setAsideFile())
            return std::string("moved");
        if (!store.unreadableFile())
            return std::string("not told");
        store.setFilePanelVisible(false);
        store.sync();
        const std::string reason = store.unreadableFile()->reason;
        return store.filePanelVisible() == false ? reason : "not kept for the run";
    });
    EXPECT_EQ(told, "内容不是设置文件的格式；无法移到一旁：权限不足");
    EXPECT_EQ(test::readFile(file), broken);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}
