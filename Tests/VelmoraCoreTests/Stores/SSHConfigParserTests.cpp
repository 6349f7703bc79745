/*
 * Parses OpenSSH client configuration, from strings and from files in a temporary home, and checks
 * the entries that come out. A text goes through block matching, token expansion and includes, and
 * each concrete alias ends as one SSHConfigEntry, which can then be turned into a session profile
 * or a chain of jump hosts. Reading from files adds the failures: a top file or include that
 * cannot be read must raise an error naming the file. The last test also runs the real ssh
 * program, so it needs one on the machine.
 */
#include "VelmoraCore/Stores/SSHConfigParser.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Support/UserHome.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// The pointer aims into the given vector, so that vector has to outlive it. An alias that is not
// there gives nullptr.
const SSHConfigEntry* find(const std::vector<SSHConfigEntry>& entries, const std::string& alias) {
    for (const auto& entry : entries) {
        if (entry.alias == alias)
            return &entry;
    }
    return nullptr;
}

// Keeps the order of the entries, so comparing the result checks order and duplicates as well as
// presence.
std::vector<std::string> aliases(const std::vector<SSHConfigEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.alias);
    return result;
}

}  // namespace

TEST(SSHConfigParser, HostBlocksPatternsAndFirstValueWins) {
    const std::string login = UserHome::loginName();
    const auto entries = SSHConfigParser::parseText(
        "# global lines apply first and win\n"
        "Port 2200\n"
        "\n"
        "Host web db\n"
        "    HostName 10.0.0.5\n"
        "    HostName 10.0.0.6\n"
        "    Port 22\n"
        "Host *.lan db? !ignored\n"
        "    User lan\n"
        "Host app !app\n"
        "    User never\n"
        "Host quoted\n"
        "  IdentityFile \"~/.ssh/id x\"\n"
        "  ProxyJump 'jump@bastion' # a note\n"
        "  HostName host#1\n"
        "Host matched\n"
        "  User before\n"
        "Match host matched\n"
        "  Port 9999\n"
        "  HostName from-match\n"
        "Host web\n"
        "  User late\n"
        "Host *\n"
        "    User admin\n"
        "    HostName fallback.example\n");
    // Only plain names become entries: *.lan, db?, !ignored and * are patterns and give none. The
    // name web stands in two Host lines but is listed once, at its first place.
    EXPECT_EQ(aliases(entries), (std::vector<std::string>{"web", "db", "app", "quoted", "matched"}));

    const auto* web = find(entries, "web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->hostName, "10.0.0.5");
    EXPECT_EQ(web->port, 2200);
    EXPECT_EQ(web->user, "late");  // the first matching block with a User, in file order
    EXPECT_EQ(web->identityFile, std::nullopt);
    // Without an identity file the profile falls back to password login and has no key path.
    const SessionProfile profile = web->profile();
    EXPECT_EQ(profile.name, "web");
    EXPECT_EQ(profile.authMode, SessionAuthMode::password);
    EXPECT_EQ(profile.privateKeyPath, std::nullopt);

    EXPECT_EQ(find(entries, "db")->user, "admin");   // "db?" needs one more character
    EXPECT_EQ(find(entries, "app")->user, "admin");  // its own block excludes it
    EXPECT_EQ(find(entries, "app")->hostName, "fallback.example");

    const auto* quoted = find(entries, "quoted");
    // Quotes are removed and the space inside them is kept. A # after white space starts a note,
    // while the one inside host#1 belongs to the value.
    EXPECT_EQ(quoted->identityFile, "~/.ssh/id x");
    EXPECT_EQ(quoted->proxyJump, "jump@bastion");
    EXPECT_EQ(quoted->hostName, "host#1");
    EXPECT_EQ(quoted->proxyChain(), (std::vector<ProxyJumpHop>{{"jump", "bastion", 22}}));

    const auto* matched = find(entries, "matched");
    EXPECT_EQ(matched->user, "before");
    EXPECT_EQ(matched->port, 2200);
    EXPECT_EQ(matched->hostName, "fallback.example");  // the Match block's lines are skipped

    // Without a User anywhere the login name is used.
    EXPECT_EQ(SSHConfigParser::parseText("Host solo\n").at(0).user, login);
}

TEST(SSHConfigParser, TokensPortsAndDirectiveForms) {
    // The temporary home decides what "~" means when profile() builds the key path further down.
    test::TemporaryHome home;
    const auto entries = SSHConfigParser::parseText(
        "Host web\n  HostName %h.internal\n  User deploy\n  IdentityFile ~/.ssh/id_%r\n  Port %p\n"
        "  ProxyJump %r@gw-%n:%p,%x%%\n"
        "Host big\n  Port 70000\nHost word\n  Port abc\nHost zero\n  Port 0\nHost eq\n  Port=2200\n"
        "Host spaced\n  Port = 2201\nHost plus\n  port +2202\nHost empty\n  Port \"\"\n"
        "Host crlf\r\n  HostName crlf.lan\r\n  User\tcr\r\n"
        "Host bad-jump\n  ProxyJump a,,b\n");
    const auto* web = find(entries, "web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->hostName, "web.internal");
    // "%p" is not a number, so the port stays at the default 22, and that 22 is what %p in
    // ProxyJump expands to.
    EXPECT_EQ(web->port, 22);
    EXPECT_EQ(web->identityFile, "~/.ssh/id_deploy");
    // %r becomes the user deploy, %n the alias web, and %% a single percent sign. The unknown
    // token %x is kept as it was written.
    EXPECT_EQ(web->proxyJump, "deploy@gw-web:22,%x%");
    const SessionProfile profile = web->profile();
    EXPECT_EQ(profile.authMode, SessionAuthMode::privateKey);
    // The entry keeps the tilde as written; it is replaced by the home folder only in the profile.
    EXPECT_EQ(profile.privateKeyPath, (home.path() / ".ssh/id_deploy").string());

    // 70000 does not fit into 16 bits, and "abc" and the empty value are no numbers, so these
    // three fall back to 22. Zero is a number that fits and is kept. An equals sign, with or
    // without spaces, separates like a blank, and the keyword's letter case does not matter.
    const std::vector<std::pair<std::string, std::uint16_t>> ports = {
        {"big", 22},      {"word", 22},   {"zero", 0},  {"eq", 2200},
        {"spaced", 2201}, {"plus", 2202}, {"empty", 22}};
    for (const auto& [alias, port] : ports) {
        SCOPED_TRACE(alias);
        ASSERT_NE(find(entries, alias), nullptr);
        EXPECT_EQ(find(entries, alias)->port, port);
    }
    // The carriage return must not end up in the alias or the values, or find would not see "crlf"
    // at all. A tab separates as well as a space.
    EXPECT_EQ(find(entries, "crlf")->hostName, "crlf.lan");
    EXPECT_EQ(find(entries, "crlf")->user, "cr");
    // The empty chain alone would not show that the text was refused, so the entry has a separate
    // flag for it.
    EXPECT_TRUE(find(entries, "bad-jump")->hasInvalidProxyJump());
    EXPECT_TRUE(find(entries, "bad-jump")->proxyChain().empty());
    EXPECT_FALSE(web->hasInvalidProxyJump());

    // The percent sign is the last character, so no token letter follows and it stays.
    EXPECT_EQ(SSHConfigParser::expand("100%", "a", std::nullopt, std::nullopt), "100%");
    EXPECT_EQ(SSHConfigParser::expand("no tokens", "a", std::nullopt, std::nullopt), "no tokens");
}

TEST(SSHConfigParser, FollowsIncludesInPlaceOnceAndNoDeeperThanSixteen) {
    test::TemporaryHome home;
    const fs::path ssh = home.path() / ".ssh";
    fs::create_directories(ssh / "conf.d");
    // Covers the forms an Include can take: a glob, a quoted name, a path with a tilde, an
    // absolute path, and several on one line. The file "extra" is named twice but gives one entry,
    // and missing-file is passed over without an error.
    test::writeFile(ssh / "config",
                    "Host first\n"
                    "Include conf.d/*  \"extra\" # note\n"
                    "Include ~/.ssh/extra missing-file\n"
                    "Include " +
                        (ssh / "deep0").string() +
                        "\n"
                        "Host last\n");
    // Written before a.conf, yet a is expected before b: the matches of the glob are taken in name
    // order, not in order of creation.
    test::writeFile(ssh / "conf.d" / "b.conf", "Host b\n  User from-b\n");
    test::writeFile(ssh / "conf.d" / "a.conf", "Host a\nInclude config\n");  // a cycle back to the top
    fs::create_directories(ssh / "conf.d" / "folder.conf");                  // a folder reads as nothing
    test::writeFile(ssh / "extra", "Host extra\n");
    // Files exist up to deep19, so the absence of deep16 from the result comes from the depth
    // limit and not from a missing file.
    for (int level = 0; level < 20; ++level)
        test::writeFile(
            ssh / ("deep" + std::to_string(level)),
            "Host deep" + std::to_string(level) + "\nInclude deep" + std::to_string(level + 1) + "\n");

    const auto entries = SSHConfigParser::parse(SSHConfigParser::defaultConfigURL());
    std::vector<std::string> expected = {"first", "a", "b", "extra"};
    // The top file is depth 0, so deep0 … deep15 are read at depths 1 … 16.
    for (int level = 0; level < 16; ++level)
        expected.push_back("deep" + std::to_string(level));
    // The included hosts stand where the Include lines are, so the host after those lines comes
    // last.
    expected.push_back("last");
    EXPECT_EQ(aliases(entries), expected);
    EXPECT_EQ(find(entries, "b")->user, "from-b");

    // A missing file is passed over only when it is included; as the top file it is an error.
    try {
        (void)SSHConfigParser::parse(ssh / "nothing-here");
        ADD_FAILURE() << "read a missing file";
    } catch (const SSHConfigReadError& error) {
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(std::string(error.what()).rfind("无法读取 OpenSSH 配置文件（", 0), 0u) << error.what();
    }
    // A lone byte E9 is a letter in Latin-1 but not valid UTF-8, and the whole file is refused for
    // it.
    test::writeFile(ssh / "latin1", "Host caf\xe9\n");
    EXPECT_THROW((void)SSHConfigParser::parse(ssh / "latin1"), SSHConfigReadError);
}

// A pipe at ~/.ssh/config, or at a file it Includes, blocked the import thread for ever (and quitting
// joined it). Every such file is now read without waiting and named with what stands there.
TEST(SSHConfigParser, APipeOrUnreadableIncludeIsNamedNotWaitedFor) {
    test::TemporaryHome home;
    const fs::path ssh = home.path() / ".ssh";
    fs::create_directories(ssh);
    // Nothing ever opens the pipe for writing, so a plain blocking open would wait here without
    // end: a mistake in this area shows up as a hanging test, not as a failed check.
    ASSERT_EQ(::mkfifo((ssh / "pipe").c_str(), 0600), 0);
    test::writeFile(ssh / "includes-pipe", "Host a\nInclude pipe\n");
    test::writeFile(ssh / "latin1", "Host caf\xe9\n");
    test::writeFile(ssh / "includes-latin1", "Host a\nInclude latin1\n");
    // First the file handed to the parser, then the file the error has to name. For an include
    // that is the included file, not the one with the Include line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pipe", "pipe"},
        {"includes-pipe", "pipe"},
        {"includes-latin1", "latin1"},
    };
    for (const auto& [top, named] : cases) {
        try {
            (void)SSHConfigParser::parse(ssh / top);
            ADD_FAILURE() << top << " read";
        } catch (const SSHConfigReadError& error) {
            EXPECT_EQ(error.path(), (ssh / named).string()) << error.what();
            EXPECT_FALSE(error.message().empty());
        }
    }
}

// An imported "ProxyJump jumpA" kept the alias, and connecting failed with "无法解析主机名 jumpA":
// ssh reaches a jump host with that alias's HostName, User and Port (and its own ProxyJump).
TEST(SSHConfigParser, AJumpHostNamingAnotherAliasConnectsAsSshWould) {
    test::TemporaryHome home;
    const fs::path config = home.path() / "config";
    // Kept apart from the rest so that the same block can be given to ssh on its own below.
    const std::string jumpA = "Host jumpA\n  HostName 127.0.0.1\n  Port 2291\n  User ops\n";
    test::writeFile(config, jumpA +
                                "Host jumpB\n  HostName inner.lan\n  User ops2\n  ProxyJump jumpA\n"
                                "Host v6\n  HostName fe80::1\n  Port 2222\n  User admin\n"
                                "Host tgt\n  HostName 10.0.0.3\n  User dev\n  ProxyJump jumpA\n"
                                "Host chain\n  ProxyJump root@jumpA:2200, JUMPB ,plain.example:2022\n"
                                "Host via-v6\n  ProxyJump v6\n"
                                "Host stays\n  ProxyJump gw.example,nobody@gw2.example:2022\n"
                                "Host loop1\n  ProxyJump loop2\nHost loop2\n  ProxyJump loop1\n"
                                "Host self\n  ProxyJump jumpA,self\n"
                                "Host via-loop\n  ProxyJump jumpA,loop1\n"
                                "Host unparsable\n  ProxyJump jumpA,,x\n");
    const auto entries = SSHConfigParser::parse(config);
    struct Case {
        std::string alias;
        std::optional<std::string> proxyJump;
        // Empty when the jump hosts lead to an end. Otherwise it holds the circle alone, from the
        // repeated alias back to itself: via-loop gets loop1, loop2, loop1, without via-loop or
        // jumpA.
        std::vector<std::string> loop = {};
    };
    const std::vector<Case> cases = {
        {"tgt", "ops@127.0.0.1:2291"},
        {"jumpB", "ops@127.0.0.1:2291"},
        // A user or port written in the hop wins; a jump host's own ProxyJump comes before it.
        {"chain", "root@127.0.0.1:2200,ops@127.0.0.1:2291,ops2@inner.lan,plain.example:2022"},
        {"via-v6", "admin@[fe80::1]:2222"},
        {"stays", "gw.example,nobody@gw2.example:2022"},
        {"unparsable", "jumpA,,x"},
        {"jumpA", std::nullopt},
        // Aliases whose jump hosts come back to them have no endpoint to write: the text stays as
        // written and the circle is named (it used to read "loop1,user@…", loop1 a host name).
        {"loop1", "loop2", {"loop1", "loop2", "loop1"}},
        {"loop2", "loop1", {"loop2", "loop1", "loop2"}},
        {"self", "jumpA,self", {"self", "self"}},
        {"via-loop", "jumpA,loop1", {"loop1", "loop2", "loop1"}},
    };
    for (const Case& c : cases) {
        const SSHConfigEntry* entry = find(entries, c.alias);
        ASSERT_NE(entry, nullptr) << c.alias;
        EXPECT_EQ(entry->proxyJump, c.proxyJump) << c.alias;
        EXPECT_EQ(entry->proxyJumpLoop, c.loop) << c.alias;
    }

    // OpenSSH's own reading of the jump host, as ssh -G prints it (it refuses the odd chains above).
    const fs::path oracle = home.path() / "jump-only";
    // With -F ssh does not read the user's or the system's configuration, and with -G it prints
    // the resulting settings and exits without connecting.
    test::writeFile(oracle, jumpA);
    const test::ProcessResult effective = test::runProcess({"ssh", "-F", oracle.string(), "-G", "jumpA"});
    ASSERT_EQ(effective.exitStatus, 0) << effective.output;
    // The output has one "key value" pair per line. The leading newline in the search keeps "port"
    // from matching the end of a longer key, and the 2 skips that newline and the blank after the
    // key.
    const auto value = [&](const std::string& key) {
        const auto at = effective.output.find("\n" + key + " ");
        const auto start = at + key.size() + 2;
        return effective.output.substr(start, effective.output.find('\n', start) - start);
    };
    // jumpA has no jump host of its own, so tgt has exactly one hop, and its user, host and port
    // can be compared with what ssh printed.
    const std::vector<ProxyJumpHop> hops = find(entries, "tgt")->proxyChain();
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0], (ProxyJumpHop{value("user"), value("hostname"),
                                     static_cast<std::uint16_t>(std::stoi(value("port")))}));
}
