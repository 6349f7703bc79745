// A rule whose every client the server refuses logs each refusal with the server's answer, but
// not one line per client.

#include "VelmoraCore/Interface/Forwarding/ForwardFailureLog.hpp"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

using namespace velmora;
using namespace std::chrono_literals;

// Time is counted from the first record at 0. The local rule is written at 0 s, left out at 1 s
// and at interval minus 1 s, then written again at exactly one interval, so the boundary itself
// already counts as passed. That last line carries the 2 left-out failures in its suffix. The
// remote rule's failure at 1 s is written at once, since the pace is kept per rule.
TEST(ForwardFailureLog, WritesEachRulesFailuresAtMostOncePerIntervalCountingThoseLeftOut) {
    test::TemporaryDirectory root;
    const auto file = root.path() / "operations.log";
    // The lambda below captures this variable by reference, so adding to it moves the log's clock
    // and the test never sleeps.
    auto now = std::chrono::steady_clock::time_point{};
    ForwardFailureLog failures(
        std::make_shared<OperationLog>(file, OperationLogConfiguration::defaults(), true), "me@db:22",
        [&] { return now; });
    const auto local = PortForwardSpec::parse("8080:localhost:80", PortForwardKind::local);
    const auto remote = PortForwardSpec::parse("R 9000:localhost:3000", PortForwardKind::local);
    const std::string refused =
        "打开转发通道 127.0.0.1:80失败（-21）：服务器禁止此转发（Channel open failure "
        "(administratively prohibited)）";

    failures.record(local, refused);
    now += 1s;
    failures.record(local, refused);                         // left out
    failures.record(remote, "TCP 连接 localhost:3000失败");  // another rule has its own pace
    now += ForwardFailureLog::interval - 2s;
    failures.record(local, refused);  // left out: just inside the interval
    now += 1s;
    failures.record(local, refused);

    std::vector<std::string> details;
    std::istringstream text(test::readFile(file));
    for (std::string line; std::getline(text, line);) {
        const auto at = line.find("[端口转发] 端口转发失败 | ");
        ASSERT_NE(at, std::string::npos) << line;
        // Keeps only what follows the first separator, dropping the time-dependent start of the
        // line so that the details compare exactly.
        details.push_back(line.substr(line.find(" | ") + 3));
    }
    EXPECT_EQ(details, (std::vector<std::string>{
                           "me@db:22｜" + local.displayText() + "｜" + refused,
                           "me@db:22｜" + remote.displayText() + "｜TCP 连接 localhost:3000失败",
                           "me@db:22｜" + local.displayText() + "｜" + refused +
                               "（此前 2 次同一规则的失败未逐条记录）",
                       }));
}
