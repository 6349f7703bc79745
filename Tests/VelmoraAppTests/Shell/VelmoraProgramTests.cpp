// The real program on a virtual X server with a fresh home: it starts, records its start, and a
// SIGTERM (as a desktop session sends) ends it cleanly with the quit recorded.

#include <filesystem>

#include <gtest/gtest.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"

namespace velmora {
namespace {

constexpr const char* xvfbRun = "/usr/bin/xvfb-run";

test::ProcessOptions programOptions(const test::TemporaryDirectory& home) {
    test::ProcessOptions options;
    options.setEnvironment = {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                              {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                              {"QT_QPA_PLATFORM", "xcb"}};
    options.timeout = std::chrono::seconds(90);
    return options;
}

TEST(VelmoraProgram, StartsAndQuitsOnSigtermWithTheQuitRecorded) {
    VELMORA_REQUIRE_FIXTURE(std::filesystem::exists(xvfbRun),
                            "xvfb-run is not installed (scripts/setup installs it)");
    test::TemporaryDirectory home;
    // Waits (bounded) for the start record, then sends SIGTERM and passes the exit status on.
    const std::string script = R"(
        "$1" & pid=$!
        for _ in $(seq 1 600); do
            grep -q "启动 Velmora" "$HOME/.velmora/operations.log" 2>/dev/null && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -TERM "$pid"
        wait "$pid")";
    const auto result = test::runProcess(
        {xvfbRun, "-a", "-s", "-screen 0 1280x800x24", "bash", "-c", script, "run", VELMORA_PROGRAM_PATH},
        programOptions(home));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const std::string log = test::readFile(home.path() / ".velmora" / "operations.log");
    EXPECT_NE(log.find("[应用] 启动 Velmora | 版本 0.1.0"), std::string::npos) << log;
    EXPECT_NE(log.find("[应用] 退出 Velmora | 关闭 1 个标签页"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora
