// The preference file: every setting goes through it, and one that does not parse is kept.

#include "VelmoraApp/Kit/PreferenceStore.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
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
