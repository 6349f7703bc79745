/*
 * Checks a store that keeps port forward rules per endpoint in one JSON file, by what it hands
 * back and by the exact bytes, modes and neighbouring files it leaves on disk. Rules enter through
 * rule(), come back as canonical text through lines(), and files the store has set aside are found
 * by corruptCopies(). The store looks at the file again on each change, so a test may replace the
 * file behind a live store and expect the next remember() to notice. Failed writes surface as
 * PortForwardRuleStoreError, while failed reads look like an endpoint without rules.
 */
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"

#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/Unprivileged.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Masking with 07777 strips the file type bits: a regular file with st_mode 0100600 gives 0600. If
// stat fails, the zeroed struct makes this return 0 after the failure is recorded.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The local kind is only a default for text without a kind letter, so "D 1080" still becomes a
// dynamic rule.
PortForwardSpec rule(std::string_view text) {
    return PortForwardSpec::parse(text, PortForwardKind::local);
}

// Comparing canonical text keeps failures readable, but it hides the target of a dynamic rule,
// which displayText() leaves out.
std::vector<std::string> lines(const std::vector<PortForwardSpec>& specs) {
    std::vector<std::string> result;
    for (const auto& spec : specs)
        result.push_back(spec.displayText());
    return result;
}

// Matches by prefix because the rest of the name depends on the time. Directory order is
// unspecified, so callers must not rely on which copy comes first.
std::vector<fs::path> corruptCopies(const fs::path& folder) {
    std::vector<fs::path> result;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("forwards.json.corrupt-"))
            result.push_back(entry.path());
    return result;
}

}  // namespace

TEST(PortForwardRuleStore, FirstRememberCreatesPrivateFolderAndExactFile) {
    test::TemporaryHome home;
    const PortForwardRuleStore store(PortForwardRuleStore::defaultFileURL());
    // The default path is taken while TemporaryHome is alive, so it has to resolve inside that
    // folder and not in the real home.
    EXPECT_EQ(store.fileURL, home.path() / ".velmora" / "forwards.json");
    // A file that does not exist yet reads as no rules, not as an error.
    EXPECT_TRUE(store.specs("me@nas").empty());

    store.remember(rule("8080:localhost:80"), "me@nas");
    store.remember(rule("D 1080"), "me@nas:2222");
    store.remember(rule("8080:localhost:80"), "me@nas");  // kept once, file still rewritten

    EXPECT_EQ(modeOf(home.path() / ".velmora"), 0700u);
    EXPECT_EQ(modeOf(store.fileURL), 0600u);
    // The whole text is compared, which pins sorted keys, two-space indents, a space before each
    // colon and no newline at the end. The stored rule is the canonical text, so
    // "8080:localhost:80" appears with both loopback addresses filled in.
    EXPECT_EQ(test::readFile(store.fileURL),
              "{\n"
              "  \"endpoints\" : {\n"
              "    \"me@nas\" : [\n"
              "      \"127.0.0.1:8080:127.0.0.1:80\"\n"
              "    ],\n"
              "    \"me@nas:2222\" : [\n"
              "      \"D 127.0.0.1:1080\"\n"
              "    ]\n"
              "  },\n"
              "  \"version\" : 1\n"
              "}");
    EXPECT_EQ(lines(store.specs("me@nas")), std::vector<std::string>{"127.0.0.1:8080:127.0.0.1:80"});
}

TEST(PortForwardRuleStore, KeepsOrderOtherEndpointsUnparsableTextsAndVersion) {
    test::TemporaryDirectory folder;
    const fs::path file = folder.path() / "forwards.json";
    // The short and the canonical form of one rule, a text that is no rule, a path-like endpoint.
    test::writeFile(file, R"({"version": 5, "endpoints": {
        "a@h": ["8080:localhost:80", "127.0.0.1:8080:127.0.0.1:80", "nonsense", "R 9000:web:80"],
        "b@h/x": ["D 1080"]}})");
    const PortForwardRuleStore store(file);
    // Four stored texts give two rules: the first two share one canonical form and collapse,
    // "nonsense" is skipped, and the remote rule gains its default bind address.
    EXPECT_EQ(lines(store.specs("a@h")),
              (std::vector<std::string>{"127.0.0.1:8080:127.0.0.1:80", "R 127.0.0.1:9000:web:80"}));

    // A new rule joins at the end, so the order already on disk is kept.
    store.remember(rule("2222:nas:22"), "a@h");
    EXPECT_EQ(lines(store.specs("a@h")).back(), "127.0.0.1:2222:nas:22");

    // Forgetting removes the canonical text only; the short form brings the rule back.
    store.forget(rule("8080:localhost:80"), "a@h");
    EXPECT_EQ(lines(store.specs("a@h")),
              (std::vector<std::string>{"127.0.0.1:8080:127.0.0.1:80", "R 127.0.0.1:9000:web:80",
                                        "127.0.0.1:2222:nas:22"}));
    const std::string text = test::readFile(file);
    // Text that does not parse must survive rewrites, and the version found in the file is carried
    // over instead of being reset to 1.
    EXPECT_NE(text.find("\"nonsense\""), std::string::npos);
    EXPECT_NE(text.find("\"version\" : 5"), std::string::npos);
    EXPECT_NE(text.find("\"b@h\\/x\" : [\n      \"D 1080\""), std::string::npos) << text;
}

TEST(PortForwardRuleStore, ForgettingLastRuleDropsEndpointAndUnknownEndpointWritesNothing) {
    test::TemporaryDirectory folder;
    const fs::path file = folder.path() / "forwards.json";
    const PortForwardRuleStore store(file);
    store.forget(rule("D 1080"), "nobody@h");
    EXPECT_FALSE(fs::exists(file));

    store.remember(rule("D 1080"), "a@h");
    store.forget(rule("D 1080"), "a@h");
    // The emptied endpoint loses its key, but the empty "endpoints" object stays, since a file
    // without that key does not decode.
    EXPECT_EQ(test::readFile(file), "{\n  \"endpoints\" : {},\n  \"version\" : 1\n}");
}

TEST(PortForwardRuleStore, UndecodableFileReadsEmptyAndIsSetAsideBeforeFirstWrite) {
    // Each text breaks one requirement: valid syntax, both keys present, an integer version, lists
    // of strings only, and an object for the endpoints. The single 7 spoils the whole file,
    // whereas a string that is no rule is merely skipped.
    const std::vector<std::string> undecodable = {
        "{ not json",
        R"({"endpoints": {}})",
        R"({"version": 1})",
        R"({"version": "1", "endpoints": {}})",
        R"({"version": 1.5, "endpoints": {}})",
        R"({"version": 1, "endpoints": {"a@h": ["D 1080", 7]}})",
        R"({"version": 1, "endpoints": []})",
    };
    for (const auto& contents : undecodable) {
        SCOPED_TRACE(contents);
        test::TemporaryDirectory folder;
        const fs::path file = folder.path() / "forwards.json";
        test::writeFile(file, contents);
        ::chmod(file.c_str(), 0644);
        const PortForwardRuleStore store(file);
        EXPECT_TRUE(store.specs("a@h").empty());
        EXPECT_TRUE(corruptCopies(folder.path()).empty());  // reading leaves it alone

        store.remember(rule("D 1080"), "a@h");
        const auto copies = corruptCopies(folder.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::readFile(copies[0]), contents);
        // The broken file was given mode 0644 above, so 0600 here shows that setting it aside also
        // tightens its mode.
        EXPECT_EQ(modeOf(copies[0]), 0600u);
        // The name carries the time: forwards.json.corrupt-yyyyMMdd-HHmmss.
        EXPECT_EQ(copies[0].filename().string().size(),
                  std::string("forwards.json.corrupt-20260101-120000").size());
        EXPECT_EQ(lines(store.specs("a@h")), std::vector<std::string>{"D 127.0.0.1:1080"});

        // The new file decodes, so later writes set nothing else aside.
        store.remember(rule("D 1081"), "a@h");
        EXPECT_EQ(corruptCopies(folder.path()).size(), 1u);
    }
}

TEST(PortForwardRuleStore, SecondSetAsideInOneSecondKeepsBoth) {
    test::TemporaryDirectory folder;
    const fs::path file = folder.path() / "forwards.json";
    const PortForwardRuleStore store(file);
    // The names only resolve to seconds, so two rounds this close together usually want the same
    // one. Each round overwrites the valid file left by the previous remember() with broken text,
    // which forces another set-aside.
    for (const std::string contents : {"first broken", "second broken"}) {
        test::writeFile(file, contents);
        store.remember(rule("D 1080"), "a@h");
    }
    const auto copies = corruptCopies(folder.path());
    ASSERT_EQ(copies.size(), 2u);
    std::set<std::string> contents;
    for (const auto& copy : copies)
        contents.insert(test::readFile(copy));
    EXPECT_EQ(contents, (std::set<std::string>{"first broken", "second broken"}));
}

TEST(PortForwardRuleStore, WriteFailureNamesTheFile) {
    test::TemporaryDirectory folder;
    // A plain file where the parent folder should be makes the write fail even for root, which
    // permission bits would not.
    const fs::path blocker = folder.path() / "not-a-folder";
    test::writeFile(blocker, "x");
    const PortForwardRuleStore store(blocker / "forwards.json");
    try {
        store.remember(rule("D 1080"), "a@h");
        FAIL() << "no error";
    } catch (const PortForwardRuleStoreError& error) {
        EXPECT_EQ(error.path(), (blocker / "forwards.json").string());
        EXPECT_EQ(std::string(error.what()),
                  "无法写入端口转发配置（" + error.path() + "）：" + error.message());
        // The comparison above would also hold with an empty reason, so the reason is checked
        // separately.
        EXPECT_FALSE(error.message().empty());
    }
}

// A folder in the file's place ended the program ("Is a directory" thrown from the read); a file
// the user cannot read was read as no rules and renamed away at the next change. Both stay as they
// are: no rules come back, and a change is refused with the reason instead of written over them.
TEST(PortForwardRuleStore, AFolderOrAnUnreadableFileIsLeftAsItIs) {
    test::TemporaryDirectory folder;
    fs::permissions(folder.path(), fs::perms::all);  // the unreadable case runs as an ordinary user
    const fs::path file = folder.path() / "forwards.json";
    fs::create_directory(file);
    test::writeFile(file / "inside", "kept");
    const PortForwardRuleStore store(file);
    EXPECT_TRUE(store.specs("a@h").empty());
    EXPECT_THROW(store.remember(rule("D 1080"), "a@h"), PortForwardRuleStoreError);
    EXPECT_EQ(test::readFile(file / "inside"), "kept");

    fs::remove_all(file);
    const std::string saved = R"({"version": 1, "endpoints": {"a@h": ["D 1080"]}})";
    test::writeFile(file, saved);
    fs::permissions(file, fs::perms::none);
    // Root ignores mode 0, so the read and the write run as an ordinary user. Both results return
    // in one string, which is checked out here.
    const std::string asUser = test::runUnprivileged([&] {
        std::string result = store.specs("a@h").empty() ? "none" : "rules";
        try {
            store.remember(rule("D 1081"), "a@h");
            result += " written";
        } catch (const PortForwardRuleStoreError& error) {
            result += std::string(" refused: ") + error.what();
        }
        return result;
    });
    // Only the start is compared, because the reason after it comes from the system.
    EXPECT_TRUE(asUser.starts_with("none refused: 无法写入端口转发配置（" + file.string() + "）")) << asUser;
    EXPECT_EQ(test::readFile(file), saved);
    EXPECT_EQ(modeOf(file), 0u);
    EXPECT_TRUE(corruptCopies(folder.path()).empty());
}

TEST(PortForwardRuleStore, VolatileStoresNeverTouchDevNull) {
    const auto memory = PortForwardRuleStore::makeVolatile();
    EXPECT_TRUE(memory.isInMemory);
    // An in-memory store accepts the change without an error and keeps nothing.
    memory.remember(rule("D 1080"), "a@h");
    EXPECT_TRUE(memory.specs("a@h").empty());

    // Not in memory: /dev/null reads as empty, and writing over a device is refused, not done.
    const auto onDevice = PortForwardRuleStore::makeVolatile(false);
    EXPECT_TRUE(onDevice.specs("a@h").empty());
    EXPECT_THROW(onDevice.remember(rule("D 1080"), "a@h"), PortForwardRuleStoreError);
    // Replacing the path by a rename would leave a regular file there, so the node must still be a
    // character device.
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}
