/*
 * Checks how a start-up connection is built from VELMORA_* variables. The port rule and the draft
 * rules run on fixed values, the latter through a lookup backed by a map, so the real environment
 * cannot disturb them. The last test changes the process environment itself: secrets are taken out
 * first, and the first read after that hands them over.
 */
#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A name absent from the map reads as nullopt, while a name mapped to "" reads as a present but
// empty value.
std::optional<LaunchConnection> launch(const std::map<std::string, std::string>& variables) {
    return LaunchConnection::fromEnvironment([&](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found != variables.end() ? std::optional(found->second) : std::nullopt;
    });
}

TEST(LaunchConnection, PortTextRule) {
    // Text that is not wholly a number from 0 to 65535 falls back to 22. So 65536 gives 22 instead
    // of wrapping to 0 in 16 bits, and surrounding spaces are not trimmed. Length does not matter:
    // twenty digits with leading zeros still give 2222.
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
    // Host and user are trimmed before the check, so a value of nothing but whitespace counts as
    // missing.
    EXPECT_FALSE(launch({{"VELMORA_HOST", " \n"}, {"VELMORA_USER", "alice"}}));
    EXPECT_FALSE(launch({{"VELMORA_HOST", "example.org"}, {"VELMORA_USER", "\t"}}));

    // Without a password or key the draft only prefills the form.
    const auto form =
        launch({{"VELMORA_HOST", " example.org\n"}, {"VELMORA_USER", " alice "}, {"VELMORA_PORT", "2200"}});
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->connectsAtOnce);
    EXPECT_EQ(form->draft.host, "example.org");
    EXPECT_EQ(form->draft.username, "alice");
    EXPECT_EQ(form->draft.port, 2200);
    EXPECT_EQ(form->draft.authMode, SessionAuthMode::password);

    // Unlike host and user, the password keeps its outer spaces, since they may belong to it.
    const auto password =
        launch({{"VELMORA_HOST", "h"}, {"VELMORA_USER", "u"}, {"VELMORA_PASSWORD", " pw "}});
    ASSERT_TRUE(password);
    EXPECT_TRUE(password->connectsAtOnce);
    EXPECT_EQ(password->draft.password, " pw ");
    EXPECT_EQ(password->draft.authMode, SessionAuthMode::password);

    // With both a key path and a password, the key decides the auth mode and the password is kept
    // as the fallback. Paths keep their "~" unexpanded here.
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

// The secrets used to stay in the environment, so every program the app started later (a
// preview opener, a link) inherited them.
TEST(LaunchConnection, ProcessEnvironmentSecretsAreTakenOutOnceRead) {
    ::setenv("VELMORA_HOST", "h.example", 1);
    ::setenv("VELMORA_USER", "u", 1);
    ::setenv("VELMORA_PASSWORD", "launch-secret", 1);
    ::setenv("VELMORA_KEY_PASSPHRASE", "launch-phrase", 1);
    // Has to run before the child below starts, because a child copies the environment as it is at
    // that moment.
    LaunchConnection::takeSecretsFromEnvironment();
    EXPECT_EQ(std::getenv("VELMORA_PASSWORD"), nullptr);
    EXPECT_EQ(std::getenv("VELMORA_KEY_PASSPHRASE"), nullptr);
    EXPECT_NE(std::getenv("VELMORA_HOST"), nullptr);

    std::string childEnvironment;
    if (FILE* child = ::popen("env", "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, child))
            childEnvironment.append(buffer, n);
        ::pclose(child);
    }
    // Finding the host proves the child's output was captured; with an empty string the two checks
    // below would pass without testing anything.
    EXPECT_NE(childEnvironment.find("VELMORA_HOST=h.example"), std::string::npos);
    EXPECT_EQ(childEnvironment.find("launch-secret"), std::string::npos);
    EXPECT_EQ(childEnvironment.find("launch-phrase"), std::string::npos);

    // The start-up connection still gets them, once.
    const auto launch = LaunchConnection::fromProcessEnvironment();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->draft.password, "launch-secret");
    EXPECT_EQ(launch->draft.passphrase, "launch-phrase");
    // Host and user are still set, so a second read gives a launch again, but the password was
    // handed over by the first.
    const auto again = LaunchConnection::fromProcessEnvironment();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->draft.password, "");
    ::unsetenv("VELMORA_HOST");
    ::unsetenv("VELMORA_USER");
}

}  // namespace
