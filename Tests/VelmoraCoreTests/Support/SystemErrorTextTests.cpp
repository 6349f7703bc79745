/*
 * Makes system calls, name resolution and file writes fail and checks that the message names the
 * reason in Chinese instead of the C library's English. Resolver codes are described directly. The
 * stores and the cache folder are pointed below a plain file so that each write fails with
 * ENOTDIR, and a socket connects to a port that has just been released. The shared test is a
 * search for the strerror texts of a few common codes.
 */
#include "VelmoraCore/Support/SystemErrorText.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/SSH/SocketTransport.hpp"
#include "VelmoraCore/Stores/SessionStore.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"
#include "VelmoraCore/Support/CacheFolder.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// No word of the C library's English ("Not a directory", "Permission denied", …).
bool saysItInChinese(const std::string& text) {
    // Only the texts of these codes are looked for, so English from another code would pass
    // unnoticed. Add a code here when a test provokes a new kind of failure.
    for (const int code : {ENOTDIR, EACCES, ENOENT, EEXIST, EROFS, ENOSPC, ECONNREFUSED}) {
        if (text.find(std::strerror(code)) != std::string::npos)
            return false;
    }
    return true;
}

// A loopback port nothing listens on: bound, then let go.
std::uint16_t closedLoopbackPort() {
    // The port is free again once the socket is closed, so the result holds only as long as no
    // other process binds it. Use it right after the call.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address leaves the port at 0, which asks the kernel to choose a free one.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel writes the chosen port back into the address, in network byte order.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(SystemErrorText, ResolverCodesAreSaidInWords) {
    // The second number matters for EAI_SYSTEM, which says that the real reason is in errno: with
    // EACCES the words are those for a refused permission. The last case gives only the start of
    // the text, because the code's number follows it.
    const struct {
        int code;
        int errnoValue;
        const char* words;
    } cases[] = {
        {EAI_NONAME, 0, "找不到这个主机名"},
        {EAI_AGAIN, 0, "域名服务器暂时没有回应"},
        {EAI_FAIL, 0, "域名解析失败"},
        {EAI_SYSTEM, EACCES, "权限不足"},
        {EAI_BADFLAGS, 0, "主机名解析出错（错误码 "},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(SystemErrorText::describeResolver(c.code, c.errnoValue).starts_with(c.words)) << c.code;
}

// The stores and the cache folder wrote the C library's English after their Chinese sentence: the
// preferences window said "…无法写入偏好设置（…）：Not a directory" in red, a refused bookmark save
// "Permission denied". A file standing where their folder should be makes every one of them fail.
TEST(SystemErrorText, WhatCannotBeWrittenSaysWhyInChinese) {
    test::TemporaryDirectory root;
    const fs::path blocked = root.path() / "blocked";
    test::writeFile(blocked, "a file where a folder should be");
    // Returns the exception's message, or the word "written" when nothing was thrown, so that a
    // write that succeeds by surprise fails the check below with a clear value.
    const auto failure = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("written");
    };
    const std::vector<std::pair<const char*, std::function<void()>>> writers{
        {"sessions.json",
         [&] {
             SessionStore store(blocked / "sessions.json");
             store.upsertBookmark(SessionProfile(Uuid::random(), "web", "w", 22, "u", SessionAuthMode::agent,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt));
         }},
        {"preferences.json",
         [&] {
             TerminalPreferenceStore(blocked / "preferences.json").save(TerminalAppearancePreferences());
         }},
        {"transfers.json",
         [&] { TransferQueueStore(blocked / "transfers.json").save({}, {}, std::nullopt, "u@h"); }},
        {"forwards.json",
         [&] {
             PortForwardRuleStore(blocked / "forwards.json")
                 .remember(PortForwardSpec::parse("8080:localhost:80", PortForwardKind::local), "u@h");
         }},
        {"cache folder",
         [&] {
             const test::ScopedVariable cache("XDG_CACHE_HOME", blocked.string());
             (void)CacheFolder::makeStagingFolder("Drops");
         }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        // The message has to contain the description of ENOTDIR, so a failure for some other
        // reason does not count as a pass.
        const std::string told = failure(write);
        EXPECT_NE(told, "written");
        EXPECT_NE(told.find(SystemErrorText::describe(ENOTDIR)), std::string::npos) << told;
        EXPECT_TRUE(saysItInChinese(told)) << told;
    }

    // A connection refused on loopback: the technical detail under the guidance was English too.
    const std::uint16_t port = closedLoopbackPort();
    try {
        (void)SocketTransport::connect("127.0.0.1", port, 5);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const SSHError& error) {
        // The message is compared whole, while the detail may hold more text and is only searched
        // for English.
        EXPECT_EQ(error.message(), SystemErrorText::describe(ECONNREFUSED));
        const std::string detail = error.guidance("127.0.0.1", port, std::nullopt).detail;
        EXPECT_TRUE(saysItInChinese(detail)) << detail;
    }
}

}  // namespace velmora
