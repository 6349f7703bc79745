// The port-forward sheet's actions through a real sshd on loopback: a typed rule starts, carries a
// client and is saved; stopping frees the port and keeps the rule saved; deleting stops it and
// removes it from forwards.json; refusals and a store that cannot be written are told, and every
// change lands in the operation log.

#include "VelmoraCore/Interface/Forwarding/PortForwardSheetActions.hpp"

#include <filesystem>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "Support/ForwardingFixture.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view endpoint = "tester@127.0.0.1:2222";

PortForwardSpec rule(const std::string& text) {
    return PortForwardSpec::parse(text, PortForwardKind::local);
}

std::string echoOnce(std::uint16_t port, const std::string& payload) {
    auto socket = connectLoopback(port);
    if (!socket.valid())
        return "refused";
    if (!sendAll(socket.get(), payload.data(), payload.size()))
        return "send failed";
    ::shutdown(socket.get(), SHUT_WR);
    return receiveAll(socket.get(), payload.size() + 1, 30s);
}

std::string fileText(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}

class PortForwardSheetActionsLive : public ForwardingFixture {
protected:
    void SetUp() override {
        ForwardingFixture::SetUp();
        manager = std::make_shared<PortForwardManager>(session);
        actions.emplace(actionsOn(store));
    }
    void TearDown() override {
        if (manager)
            manager->close();
        ForwardingFixture::TearDown();
    }

    [[nodiscard]] PortForwardSheetActions actionsOn(std::shared_ptr<const PortForwardRuleStore> on) const {
        return {manager, std::move(on), log, std::string(endpoint)};
    }
    [[nodiscard]] PortForwardSheetRow rowOf(const std::string& line) const {
        PortForwardSheetModel model;
        model.setSavedSpecs(actions->savedSpecs());
        (void)model.apply(manager->rules(), std::nullopt, manager->failedStarts());
        for (const auto& row : model.rows())
            if (row.spec.displayText() == line)
                return row;
        ADD_FAILURE() << "no row " << line;
        return {};
    }

    std::filesystem::path rulesFile = home.path() / ".velmora" / "forwards.json";
    std::filesystem::path logFile = home.path() / ".velmora" / "operations.log";
    std::shared_ptr<OperationLog> log =
        std::make_shared<OperationLog>(logFile, OperationLogConfiguration::defaults(), true);
    std::shared_ptr<const PortForwardRuleStore> store = std::make_shared<PortForwardRuleStore>(rulesFile);
    std::shared_ptr<PortForwardManager> manager;  // on the fixture's session, made in SetUp
    std::optional<PortForwardSheetActions> actions;
};

}  // namespace

TEST_F(PortForwardSheetActionsLive, AddedRuleCarriesAClientStopFreesThePortDeleteForgetsIt) {
    LoopbackEchoServer echo;
    const auto port = freeLoopbackPort();
    const auto spec = rule(std::to_string(port) + ":localhost:" + std::to_string(echo.port()));
    const std::string line = spec.displayText();

    const auto added = actions->add(spec);
    EXPECT_TRUE(added.started);
    EXPECT_EQ(added.status, PortForwardSheetTexts::started(spec));
    EXPECT_EQ(added.savedSpecs, std::vector{spec});
    EXPECT_NE(fileText(rulesFile).find(std::string(endpoint)), std::string::npos);
    EXPECT_TRUE(rowOf(line).isRunning());
    EXPECT_EQ(echoOnce(port, "through the tunnel"), "through the tunnel");

    const auto stopped = actions->stop(rowOf(line));
    EXPECT_EQ(stopped.status, PortForwardSheetTexts::stopped(spec));
    EXPECT_EQ(echoOnce(port, "x"), "refused");
    EXPECT_TRUE(manager->rules().empty());
    const auto saved = rowOf(line);  // stays listed as a saved rule
    EXPECT_FALSE(saved.isRunning());

    // Started again from the table, then deleted while it runs.
    const auto restarted = actions->start(saved);
    EXPECT_EQ(restarted.status, PortForwardSheetTexts::started(spec));
    EXPECT_EQ(echoOnce(port, "again"), "again");
    const auto removed = actions->remove(rowOf(line));
    EXPECT_EQ(removed.status, PortForwardSheetTexts::deleted(spec));
    EXPECT_TRUE(removed.savedSpecs.empty());
    EXPECT_TRUE(manager->rules().empty());
    EXPECT_EQ(echoOnce(port, "x"), "refused");
    EXPECT_EQ(fileText(rulesFile).find(line), std::string::npos);

    const std::string logged = fileText(logFile);
    const std::string detail = PortForwardSheetTexts::logDetail(endpoint, spec);
    std::size_t at = 0;
    for (const std::string message : {"新增端口转发", "停止端口转发", "启动端口转发", "删除端口转发"}) {
        at = logged.find("[端口转发] " + message + " | " + detail, at);
        ASSERT_NE(at, std::string::npos) << message << " in\n" << logged;
    }
}

TEST_F(PortForwardSheetActionsLive, RefusedStartsSaveNothingAndAreTold) {
    LoopbackEchoServer echo;
    const auto port = freeLoopbackPort();
    const auto spec = rule(std::to_string(port) + ":localhost:" + std::to_string(echo.port()));
    ASSERT_TRUE(actions->add(spec).started);
    ASSERT_NO_THROW(store->forget(spec, endpoint));

    // The same rule again: refused by the manager, not saved again.
    const auto duplicate = actions->add(spec);
    EXPECT_FALSE(duplicate.started);
    EXPECT_EQ(duplicate.status, PortForwardSheetTexts::failure("规则已存在：" + spec.displayText()));
    EXPECT_TRUE(duplicate.savedSpecs.empty());

    // Another rule on the port in use: the bind failure is the status.
    const auto clash = rule(std::to_string(port) + ":localhost:22");
    const auto refused = actions->add(clash);
    EXPECT_EQ(refused.status->tone, PortForwardSheetTone::danger);
    EXPECT_NE(refused.status->text.find("已被占用"), std::string::npos) << refused.status->text;
    EXPECT_TRUE(refused.savedSpecs.empty());
    EXPECT_EQ(manager->rules().size(), 1u);
    // A refusal was told only in the passing status line: it is logged with what was said, and
    // the rule stays listed (not saved) with it until it starts or is deleted. A second copy of a
    // running rule is no refusal.
    const std::string logged = fileText(logFile);
    EXPECT_NE(logged.find("[端口转发] 端口转发未启动 | " + PortForwardSheetTexts::logDetail(endpoint, clash) +
                          "｜" + refused.status->text),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("规则已存在"), std::string::npos) << logged;
    const PortForwardSheetRow failed = rowOf(clash.displayText());
    EXPECT_FALSE(failed.isRunning());
    EXPECT_FALSE(failed.saved);
    EXPECT_EQ(failed.error, refused.status->text);
    (void)actions->remove(failed);
    EXPECT_TRUE(manager->failedStarts().empty());
}

TEST_F(PortForwardSheetActionsLive, ARuleThatRunsButCannotBeSavedSaysSo) {
    // The store's folder cannot be made: a plain file stands where it would go.
    writeFile(home.path() / "blocked", "");
    const auto unwritable = std::make_shared<PortForwardRuleStore>(home.path() / "blocked" / "forwards.json");
    const auto sheet = actionsOn(unwritable);
    LoopbackEchoServer echo;
    const auto port = freeLoopbackPort();
    const auto spec = rule(std::to_string(port) + ":localhost:" + std::to_string(echo.port()));

    const auto added = sheet.add(spec);
    EXPECT_TRUE(added.started);
    ASSERT_TRUE(added.status);
    EXPECT_EQ(added.status->tone, PortForwardSheetTone::danger);
    EXPECT_EQ(
        added.status->text.rfind("已启动：" + spec.displayText() + "（未能保存，下次连接不会自动恢复：", 0),
        0u)
        << added.status->text;
    EXPECT_EQ(echoOnce(port, "still runs"), "still runs");

    // Started from the table instead, a failure to save goes unmentioned.
    const PortForwardSheetRow row{spec, manager->rules().at(0).id, 0, std::nullopt};
    (void)sheet.stop(row);
    EXPECT_EQ(sheet.start({spec, std::nullopt, 0, std::nullopt}).status,
              PortForwardSheetTexts::started(spec));
}
