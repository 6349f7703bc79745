#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"

#include <map>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

std::optional<LaunchConnection> launch(const std::map<std::string, std::string>& variables) {
    return LaunchConnection::fromEnvironment([&](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found != variables.end() ? std::optional(found->second) : std::nullopt;
    });
}

TEST(LaunchConnection, PortTextRule) {
    const std::vector<std::pair<std::optional<std::string>, int>> cases{
        {"2222", 2222},     {"+2222", 2222},
        {"0", 0},           {"-0", 0},
        {"65535", 65535},   {"65536", 22},
        {" 2222", 22},      {"2222 ", 22},
        {"-1", 22},         {"22ab", 22},
        {"", 22},           {"+", 22},
        {std::nullopt, 22}, {"00000000000000002222", 22}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LaunchConnection::port(text), expected) << text.value_or("(unset)");
}

TEST(LaunchConnection, NeedsHostAndUserAndConnectsAtOnceOnlyWithASecretOrKey) {
    EXPECT_FALSE(launch({{"VELMORA_HOST", "example.org"}}));
    EXPECT_FALSE(launch({{"VELMORA_HOST", " \n"}, {"VELMORA_USER", "alice"}}));
    EXPECT_FALSE(launch({{"VELMORA_HOST", "example.org"}, {"VELMORA_USER", "\t"}}));

    const auto form =
        launch({{"VELMORA_HOST", " example.org\n"}, {"VELMORA_USER", " alice "}, {"VELMORA_PORT", "2200"}});
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->connectsAtOnce);
    EXPECT_EQ(form->draft.host, "example.org");
    EXPECT_EQ(form->draft.username, "alice");
    EXPECT_EQ(form->draft.port, 2200);
    EXPECT_EQ(form->draft.authMode, SessionAuthMode::password);

    const auto password =
        launch({{"VELMORA_HOST", "h"}, {"VELMORA_USER", "u"}, {"VELMORA_PASSWORD", " pw "}});
    ASSERT_TRUE(password);
    EXPECT_TRUE(password->connectsAtOnce);
    EXPECT_EQ(password->draft.password, " pw ");
    EXPECT_EQ(password->draft.authMode, SessionAuthMode::password);

    const auto key = launch({{"VELMORA_HOST", "h"},
                             {"VELMORA_USER", "u"},
                             {"VELMORA_KEY_PATH", "~/.ssh/id"},
                             {"VELMORA_PUBKEY_PATH", "~/.ssh/id.pub"},
                             {"VELMORA_KEY_PASSPHRASE", "words"},
                             {"VELMORA_PASSWORD", "fallback"}});
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->connectsAtOnce);
    EXPECT_EQ(key->draft.authMode, SessionAuthMode::privateKey);
    EXPECT_EQ(key->draft.privateKeyPath, "~/.ssh/id");
    EXPECT_EQ(key->draft.publicKeyPath, "~/.ssh/id.pub");
    EXPECT_EQ(key->draft.passphrase, "words");
    EXPECT_EQ(key->draft.fallbackPassword(), "fallback");
    EXPECT_EQ(key->draft.port, 22);
}

}  // namespace
