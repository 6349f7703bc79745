/*
 * Checks how the raw texts of the connection form become a draft, and what a draft then derives
 * from its fields. The validation tests start from a set of texts that passes, edit a copy and run
 * it through validatedDraft, which yields either a draft or the first problem found; two helpers
 * unwrap the one or the other. The later tests set draft fields directly and look at the names,
 * credential and profile built from them. The key path test writes real files into the home folder
 * and removes them at its end.
 */
#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;

namespace {

// Every value is padded with whitespace on purpose: host, port and user name must come out
// trimmed, the password untouched. The sign-in method is left at its default, which asks for a
// password.
ConnectionFormTexts filled() {
    ConnectionFormTexts texts;
    texts.host = " example.org\n";
    texts.port = " 22 ";
    texts.username = " alice ";
    texts.password = " secret ";
    return texts;
}

// If validation unexpectedly succeeds, the placeholder message "(draft)" matches no expected
// problem, so the comparison fails with a readable value.
ConnectionFormProblem problemOf(const ConnectionFormTexts& texts, bool requireSecret = true) {
    const auto result = validatedDraft(texts, requireSecret);
    if (const auto* problem = std::get_if<ConnectionFormProblem>(&result))
        return *problem;
    return {"(draft)", ConnectionFormField::host};
}

// ADD_FAILURE is used because the fatal gtest macros can't be used in a function that returns a
// value. The caller goes on with a default draft, so its own checks may fail as well.
ConnectionDraft draftOf(const ConnectionFormTexts& texts, bool requireSecret = true) {
    const auto result = validatedDraft(texts, requireSecret);
    if (const auto* problem = std::get_if<ConnectionFormProblem>(&result)) {
        ADD_FAILURE() << problem->message;
        return {};
    }
    return std::get<ConnectionDraft>(result);
}

// Rows with two bad entries pin the order of the checks: host before port, port before user name,
// jump host before password, private key before public key. Swapping two of these checks would
// change which field is reported.
TEST(ConnectionDraftValidation, TheFirstFailingCheckNamesItsFieldInOrder) {
    using Field = ConnectionFormField;
    struct Case {
        std::string name;
        std::function<void(ConnectionFormTexts&)> edit;
        ConnectionFormProblem expected;
    };
    // Zero, too large, negative and non-numeric ports share one message; 0 and 65536 sit just
    // outside the accepted range.
    const std::string portMessage = "端口需为 1–65535 的整数";
    const std::vector<Case> cases = {
        {"blank host and bad port",
         [](auto& t) {
             t.host = " \t";
             t.port = "0";
         },
         {"请填写主机地址", Field::host}},
        {"empty port", [](auto& t) { t.port = ""; }, {portMessage, Field::port}},
        {"zero", [](auto& t) { t.port = "0"; }, {portMessage, Field::port}},
        {"too big", [](auto& t) { t.port = "65536"; }, {portMessage, Field::port}},
        {"negative", [](auto& t) { t.port = "-22"; }, {portMessage, Field::port}},
        {"trailing letter", [](auto& t) { t.port = "22a"; }, {portMessage, Field::port}},
        {"bad port before user",
         [](auto& t) {
             t.port = "x";
             t.username = "";
         },
         {portMessage, Field::port}},
        {"blank user", [](auto& t) { t.username = " "; }, {"请填写用户名", Field::username}},
        {"bad jump text",
         [](auto& t) {
             // The password is emptied too, so this row passes only if the jump text is checked
             // before the secret.
             t.proxyJump = "a@b:c:d:e";
             t.password = "";
         },
         {"跳板机写法不正确，示例：user@jump:22（多跳用逗号分隔）", Field::proxyJump}},
        {"empty password", [](auto& t) { t.password = ""; }, {"请填写密码", Field::password}},
        {"no private key",
         [](auto& t) {
             t.authMode = SessionAuthMode::privateKey;
             t.privateKey = "  ";
         },
         {"请选择私钥文件", Field::privateKey}},
        {"missing private key",
         [](auto& t) {
             t.authMode = SessionAuthMode::privateKey;
             t.privateKey = "/nonexistent/id_ed25519";
             t.publicKey = "/nonexistent/id_ed25519.pub";
         },
         {"私钥文件不存在或不可读：/nonexistent/id_ed25519", Field::privateKey}},
    };
    for (const Case& c : cases) {
        // A fresh set for each row keeps one row's edits from reaching the next.
        ConnectionFormTexts texts = filled();
        c.edit(texts);
        EXPECT_EQ(problemOf(texts), c.expected) << c.name;
    }
}

TEST(ConnectionDraftValidation, BuildsTheDraftFromTrimmedTextsAndKeepsSecretsAsTyped) {
    // A leading plus sign is accepted, unlike the minus sign refused above, and 65535 is the
    // highest port allowed.
    for (const auto& [text, port] :
         std::vector<std::pair<std::string, std::uint16_t>>{{" 22 ", 22}, {"+22", 22}, {"65535", 65535}}) {
        ConnectionFormTexts texts = filled();
        texts.port = text;
        EXPECT_EQ(draftOf(texts).port, port) << text;
    }

    ConnectionFormTexts texts = filled();
    // Blank optional texts end up differently: the name becomes absent, while the jump host
    // becomes an empty string in the draft.
    texts.name = "  ";
    texts.proxyJump = "  ";
    const ConnectionDraft draft = draftOf(texts);
    EXPECT_EQ(draft.host, "example.org");
    EXPECT_EQ(draft.username, "alice");
    EXPECT_EQ(draft.password, " secret ");
    EXPECT_EQ(draft.proxyJump, "");
    EXPECT_FALSE(draft.profileName);

    // Saving a bookmark needs no password; a selected bookmark's id survives every edit.
    const Uuid bookmark = Uuid::random();
    texts.password = "";
    texts.bookmarkID = bookmark;
    texts.host = "other.example.org";
    // Passing false for requireSecret lets the empty password through; with true these texts would
    // be refused.
    EXPECT_EQ(draftOf(texts, false).profileID, bookmark);
    // Without a bookmark id each validation makes a new one, so two drafts from equal texts
    // differ.
    EXPECT_NE(draftOf(filled()).profileID, draftOf(filled()).profileID);
}

TEST(ConnectionDraftValidation, KeyPathsAreCheckedExpandedButStoredAsTyped) {
    const fs::path home = homeFolder();
    // The random part keeps the test from overwriting a real file in the user's home folder, where
    // the files must lie for "~/" to reach them.
    const std::string fileName = "velmora-draft-key-" + Uuid::random().toString();
    writeFile(home / fileName, "key");
    const fs::path unreadable = home / (fileName + ".pub");
    writeFile(unreadable, "pub");

    ConnectionFormTexts texts = filled();
    texts.authMode = SessionAuthMode::privateKey;
    texts.privateKey = " ~/" + fileName + " ";
    texts.passphrase = " phrase ";
    ConnectionDraft draft = draftOf(texts);
    // The draft keeps the short form, trimmed; only credential() turns it into the full path.
    EXPECT_EQ(draft.privateKeyPath, "~/" + fileName);
    EXPECT_EQ(draft.passphrase, " phrase ");
    EXPECT_EQ(draft.credential().privateKeyPath, (home / fileName).string());

    // Root can read a file whatever its mode, so the unreadable case can't be produced when
    // running as root.
    if (::geteuid() != 0) {
        ::chmod(unreadable.c_str(), 0);
        texts.publicKey = "~/" + fileName + ".pub";
        // The message names the expanded path, not the "~/" text that was typed.
        EXPECT_EQ(problemOf(texts), (ConnectionFormProblem{"公钥文件不存在或不可读：" + unreadable.string(),
                                                           ConnectionFormField::publicKey}));
    }
    fs::remove(home / fileName);
    fs::remove(unreadable);
}

// One draft is changed step by step, so later checks rely on earlier values: the name set near the
// top is checked again in the profile at the end.
TEST(ConnectionDraft, DerivedValues) {
    ConnectionDraft draft;
    draft.host = "h";
    draft.username = "u";
    draft.port = 22;
    draft.profileName = "   ";
    EXPECT_EQ(draft.sessionName(), "u@h");
    draft.profileName = "  生产 ";
    EXPECT_EQ(draft.sessionName(), "生产");
    EXPECT_EQ(draft.endpointDescription(), "u@h");
    // Port 22 is left out of the description; any other port, such as 2222 here, is appended.
    draft.port = 2222;
    EXPECT_EQ(draft.endpointDescription(), "u@h:2222");

    draft.authMode = SessionAuthMode::password;
    draft.password = "";
    EXPECT_EQ(draft.credential().kind, SSHCredential::Kind::password);
    draft.password = "pw";
    // The password is a fallback only for key sign-in. Password and agent modes give none, though
    // "pw" is still in the draft.
    EXPECT_FALSE(draft.fallbackPassword());
    draft.authMode = SessionAuthMode::agent;
    EXPECT_FALSE(draft.fallbackPassword());
    EXPECT_EQ(draft.credential().kind, SSHCredential::Kind::agent);

    draft.authMode = SessionAuthMode::privateKey;
    EXPECT_EQ(draft.fallbackPassword(), "pw");
    // An empty key path doesn't change the credential's kind, and the unset public key and
    // passphrase come out absent, not as empty strings.
    draft.privateKeyPath = "";
    const SSHCredential key = draft.credential();
    EXPECT_EQ(key.kind, SSHCredential::Kind::privateKey);
    EXPECT_FALSE(key.publicKeyPath);
    EXPECT_FALSE(key.passphrase);

    draft.authMode = SessionAuthMode::password;
    // The profile carries the expanded key path even in password mode, while a blank jump host
    // becomes absent.
    draft.privateKeyPath = "~/id";
    draft.proxyJump = "  ";
    const SessionProfile profile = draft.profile();
    EXPECT_EQ(profile.privateKeyPath, (homeFolder() / "id").string());
    EXPECT_FALSE(profile.publicKeyPath);
    EXPECT_FALSE(profile.proxyJump);
    EXPECT_EQ(profile.name, "生产");
    EXPECT_FALSE(ConnectionDraft::trimmedProxyJump(" \n"));
}

// A tilde counts only at the start of the text. An unknown user's name leaves the path as it was,
// and the "~root" check expects root's home to be /root.
TEST(ConnectionDraft, TildeExpansion) {
    const std::string home = homeFolder().string();
    EXPECT_EQ(expandTilde("~"), home);
    EXPECT_EQ(expandTilde("~/a"), home + "/a");
    EXPECT_EQ(expandTilde("~root/a"), "/root/a");
    EXPECT_EQ(expandTilde("~no-such-user-velmora/a"), "~no-such-user-velmora/a");
    EXPECT_EQ(expandTilde("a/~"), "a/~");
    EXPECT_EQ(expandTilde(""), "");
}

}  // namespace
