/*
 * Tests the private staging folders that CacheFolder makes below the user's cache folder.
 * CacheHome redirects XDG_CACHE_HOME for the length of a test, so it must be constructed before
 * CacheFolder is called. The environment is shared by the whole process, so these tests can't run
 * beside others in it that use that variable.
 */
#include "VelmoraCore/Support/CacheFolder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Points XDG_CACHE_HOME at a fresh temporary folder for one test.
class CacheHome {
public:
    CacheHome() {
        // mkdtemp replaces the X characters in the buffer itself, hence a writable string.
        std::string pattern = (fs::temp_directory_path() / "velmora-cache-XXXXXX").string();
        base_ = ::mkdtemp(pattern.data());
        const char* old = std::getenv("XDG_CACHE_HOME");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old != nullptr)
            old_ = old;
        ::setenv("XDG_CACHE_HOME", base_.c_str(), 1);
    }
    ~CacheHome() {
        if (old_)
            ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    const fs::path& base() const { return base_; }

private:
    fs::path base_;
    // No value means the variable was unset, which is restored differently from an empty one.
    std::optional<std::string> old_;
};

// Uses lstat, so a link would be judged by its own mode and not its target's.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST(CacheFolder, StagingFoldersArePrivateAndFresh) {
    CacheHome home;
    EXPECT_EQ(CacheFolder::root(), home.base() / "com.velmora");
    const fs::path first = CacheFolder::makeStagingFolder("drops");
    const fs::path second = CacheFolder::makeStagingFolder("drops");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), home.base() / "com.velmora" / "drops");
    // Privacy is checked at all three levels, from the new folder up to the cache root.
    for (const fs::path& folder : {first, first.parent_path(), CacheFolder::root()}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_TRUE(fs::is_empty(first));

    // A loosened folder is tightened again.
    ::chmod(first.parent_path().c_str(), 0777);
    (void)CacheFolder::makeStagingFolder("drops");
    EXPECT_EQ(modeOf(first.parent_path()), 0700u);
}

TEST(CacheFolder, RefusesLinksFilesAndFoldersOutsideTheCache) {
    CacheHome home;
    const fs::path elsewhere = home.base() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory(CacheFolder::root());
    // The link leads to a real folder, so following it would succeed; elsewhere staying empty
    // shows that nothing was created through it.
    fs::create_directory_symlink(elsewhere, CacheFolder::root() / "drops");
    EXPECT_THROW((void)CacheFolder::makeStagingFolder("drops"), CacheFolderError);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // call below.
    std::ofstream(CacheFolder::root() / "drags") << "not a folder";
    try {
        (void)CacheFolder::makeStagingFolder("drags");
        ADD_FAILURE() << "a file in the way was accepted";
    } catch (const CacheFolderError& error) {
        EXPECT_NE(std::string(error.what()).find("不是文件夹"), std::string::npos) << error.what();
    }
    // A sibling of the cache root: it shares the parent but lies outside the root, so it is
    // refused.
    EXPECT_THROW(CacheFolder::ensurePrivate(home.base() / "outside"), CacheFolderError);

    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // ignored: not absolute
    EXPECT_TRUE(CacheFolder::root().is_absolute());
}
