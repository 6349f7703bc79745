// Widget tests need one QApplication for the whole run; offscreen by default. HOME is a fresh
// empty folder and settings go to a private configuration folder, so no test touches the user's
// own preferences or start-up files.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

int main(int argc, char** argv) {
    const velmora::test::CleanHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string configHome = (std::filesystem::temp_directory_path() / "velmora-app-tests-XXXXXX").string();
    if (::mkdtemp(configHome.data()) == nullptr)
        return 2;
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(configHome, ignored);
    // As the program does: a panel's worker still signing in must not meet OpenSSL's exit-time
    // clean-up, so the shared reaper finishes first or the run ends without the clean-up.
    if (!velmora::BackgroundReaper::shared().drain(std::chrono::seconds(30)))
        std::_Exit(result);
    return result;
}
