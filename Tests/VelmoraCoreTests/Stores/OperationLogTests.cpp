#include "VelmoraCore/Stores/OperationLog.hpp"

#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// A local wall-clock time, so that the day the log sees is the day written here in any time zone.
OperationLog::Time local(int year, int month, int day, int hour, int minute, int second, int millis = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> result;
    std::istringstream text(test::readFile(path));
    for (std::string line; std::getline(text, line);)
        result.push_back(line);
    return result;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(OperationLog, LineFormatLabelsAndFlattening) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "logs" / "operations.log";
    OperationLog log(file, OperationLogConfiguration::defaults(), true);
    EXPECT_FALSE(fs::exists(root.path() / "logs"));

    log.record(OperationCategory::app, "启动", "", local(2026, 3, 1, 9, 5, 7, 42));
    log.record(OperationCategory::forwarding, "开始转发\r\nline\ttwo", "L 8080｜127.0.0.1:80",
               local(2026, 3, 1, 9, 5, 8));
    log.record(OperationCategory::session, "only", "  ", local(2026, 3, 1, 9, 5, 9));
    EXPECT_EQ(lines(file), (std::vector<std::string>{
                               "2026-03-01 09:05:07.042 [应用] 启动",
                               "2026-03-01 09:05:08.000 [端口转发] 开始转发  line two | L 8080｜127.0.0.1:80",
                               "2026-03-01 09:05:09.000 [会话] only |   ",
                           }));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(label(OperationCategory::connection), "连接");
    EXPECT_EQ(label(OperationCategory::transfer), "传输");
    EXPECT_EQ(label(OperationCategory::file), "文件");
    EXPECT_EQ(operationCategoryFromString("forwarding"), OperationCategory::forwarding);
    EXPECT_EQ(OperationLog::defaultFileURL().filename(), "operations.log");
}

// Names from a server reached the file raw: `cat operations.log` ran "\x1b[31m" and U+202E turned
// the line around. Every line carries the marks the file panels show.
TEST(OperationLog, HostileNamesAreWrittenWithTheirVisibleMarks) {
    const struct {
        std::string name;
        std::string written;
    } cases[] = {
        {"esc\x1b[31mred.txt", "esc<U+001B>[31mred.txt"},
        {"rtl\u202Etxt.exe", "rtl<U+202E>txt.exe"},
        {"a\u2066b\u2069\u200F", "a<U+2066>b<U+2069><U+200F>"},
        {"bell\x07"
         "del\x7f",
         "bell<U+0007>del<U+007F>"},
        {"c1\u0085", "c1<U+0085>"},
        {"bad\xff\xc3", "bad<0xFF><0xC3>"},
        {"two\nlines", "two lines"},  // line breaks stay flattened into blanks
        {"👩\u200D💻", "👩\u200D💻"},
    };
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "operations.log";
    OperationLog log(file, OperationLogConfiguration::defaults(), true);
    for (const auto& example : cases) {
        EXPECT_EQ(OperationLog::sanitize(example.name), example.written) << example.written;
        log.record(OperationCategory::transfer, "发起下载", "1 个｜" + example.name,
                   local(2026, 3, 1, 9, 0, 0));
    }
    const std::string written = test::readFile(file);
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    EXPECT_EQ(written.find("\u202E"), std::string::npos);
    EXPECT_EQ(lines(file).size(), std::size(cases));
    EXPECT_NE(written.find("[传输] 发起下载 | 1 个｜esc<U+001B>[31mred.txt\n"), std::string::npos) << written;
}

TEST(OperationLog, SanitizeMasksSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"login PASSWORD:   hunter2 ok", "login PASSWORD=[已隐藏] ok"},
        {"passwd=abc;next", "passwd=[已隐藏];next"},
        {"Passphrase = a,b", "Passphrase=[已隐藏],b"},
        {"mysecret:x", "mysecret=[已隐藏]"},
        {"api_key=1 api-key=2 apikey=3 private_key: 4",
         "api_key=[已隐藏] api-key=[已隐藏] apikey=[已隐藏] private_key=[已隐藏]"},
        {"token:abc\tnext", "token=[已隐藏] next"},
        {"口令：x 口令:y 密码=z 密钥 : w", "口令：x 口令=[已隐藏] 密码=[已隐藏] 密钥=[已隐藏]"},
        {"sftp://root:pa55@db.lan/srv", "sftp://root:[已隐藏]@db.lan/srv"},
        {"see https://user@host/x and ssh://a:b@c", "see https://user@host/x and ssh://a:[已隐藏]@c"},
        {"no secrets here", "no secrets here"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(OperationLog::sanitize(input), expected) << input;

    test::TemporaryDirectory root;
    OperationLog log(root.path() / "operations.log", OperationLogConfiguration::defaults(), true);
    log.record(OperationCategory::connection, "password: hunter2", "ssh://root:hunter2@db",
               local(2026, 3, 1, 9, 0, 0));
    EXPECT_EQ(test::readFile(root.path() / "operations.log").find("hunter2"), std::string::npos);
}

TEST(OperationLog, KeepsOnlyTheCurrentDay) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "operations.log";
    for (const char* name :
         {"operations.1.log", "operations.3.log", "operations.old.log", "keep.log", "operations.txt"})
        test::writeFile(root.path() / name, "x\n");

    {
        // An unknown day deletes everything of the log before the first line.
        OperationLog log(file, OperationLogConfiguration::defaults(), true);
        log.record(OperationCategory::app, "a", "", local(2026, 3, 1, 23, 59, 59, 999));
        EXPECT_FALSE(fs::exists(root.path() / "operations.1.log"));
        EXPECT_FALSE(fs::exists(root.path() / "operations.3.log"));
        EXPECT_FALSE(fs::exists(root.path() / "operations.old.log"));
        EXPECT_TRUE(fs::exists(root.path() / "keep.log"));
        EXPECT_TRUE(fs::exists(root.path() / "operations.txt"));
        log.record(OperationCategory::app, "b", "", local(2026, 3, 1, 23, 59, 59, 999));
        EXPECT_EQ(lines(file).size(), 2u);
    }
    {
        // A restart on the same day continues the file.
        OperationLog log(file, OperationLogConfiguration::defaults(), true);
        log.record(OperationCategory::app, "c", "", local(2026, 3, 1, 23, 59, 59, 999));
        EXPECT_EQ(lines(file).size(), 3u);
        test::writeFile(root.path() / "operations.1.log", "archive\n");
        // After midnight the log and its archives go, and the record starts the new day.
        log.record(OperationCategory::app, "d", "", local(2026, 3, 2, 0, 0, 0));
        EXPECT_EQ(lines(file), (std::vector<std::string>{"2026-03-02 00:00:00.000 [应用] d"}));
        EXPECT_FALSE(fs::exists(root.path() / "operations.1.log"));
    }
    {
        // A log whose first line is of an earlier day is deleted at the first record.
        OperationLog log(file, OperationLogConfiguration::defaults(), true);
        log.record(OperationCategory::app, "e", "", local(2026, 3, 5, 8, 0, 0));
        EXPECT_EQ(lines(file).size(), 1u);
    }
}

TEST(OperationLog, DayOfAnExistingLogFromItsFirst64Bytes) {
    const std::string today = "2026-03-01";
    struct Case {
        std::string contents;
        bool continued;
    };
    // 23 bytes of timestamp, 10 of " [应用] " and 27 of x: the second 3-byte character straddles byte 64.
    const std::string straddling = today + " 09:00:00.000 [应用] " + std::string(27, 'x') + "隐藏\n";
    const std::vector<Case> cases = {
        {today + " 09:00:00.000 [应用] a\n", true},
        {"\n\n" + today + " 09:00:00.000 [应用] a\n", true},
        {straddling, true},
        {"2026-03 x\n", false},
        {"20-26-03-01 09:00:00\n", false},
        {"short\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        test::TemporaryDirectory root;
        const fs::path file = root.path() / "operations.log";
        test::writeFile(file, c.contents);
        OperationLog log(file, OperationLogConfiguration::defaults(), true);
        log.record(OperationCategory::app, "next", "", local(2026, 3, 1, 10, 0, 0));
        EXPECT_EQ(test::readFile(file).starts_with(c.contents) && !c.contents.empty(), c.continued);
    }
}

// A log that starts as ours but ends in the middle of a line (bytes of a crash, of something else)
// keeps every byte it had, and the next record is a line of its own after them.
TEST(OperationLog, ARecordAfterADamagedTailStartsOnItsOwnLine) {
    // Longer than the 64 bytes the day is read from: the damage lies past them.
    const std::string first =
        "2026-03-01 09:00:00.000 [应用] 启动 Velmora | 版本 0.1.0\n2026-03-01 09:00:00.500 [连接] 发起连接\n";
    const std::string binary("\xd9\x63\x21\x00\x32\xff\xfe\x7e\xd5", 9);
    const std::string record = "2026-03-01 10:00:00.000 [应用] next\n";
    struct Case {
        std::string contents;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {first + binary, first + binary + "\n" + record},
        {first + "2026-03-01 09:00:01.000 [连接] 发起",
         first + "2026-03-01 09:00:01.000 [连接] 发起\n" + record},
        {first, first + record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        test::TemporaryDirectory root;
        const fs::path file = root.path() / "operations.log";
        test::writeFile(file, c.contents);
        OperationLog log(file, OperationLogConfiguration::defaults(), true);
        log.record(OperationCategory::app, "next", "", local(2026, 3, 1, 10, 0, 0));
        EXPECT_EQ(test::readFile(file), c.expected);
        EXPECT_FALSE(log.setAsideFile());
    }
}

TEST(OperationLog, RotatesIntoNumberedArchives) {
    EXPECT_EQ(OperationLogConfiguration(0, -2).maxBytes, 1);
    EXPECT_EQ(OperationLogConfiguration(0, -2).maxArchives, 0);

    test::TemporaryDirectory root;
    const fs::path file = root.path() / "operations.log";
    OperationLog log(file, OperationLogConfiguration(60, 2), true);
    const auto at = local(2026, 3, 1, 9, 0, 0);
    // Each line is 24 + 9 + 20 + 1 = 54 bytes, so every second record rotates.
    for (int i = 0; i < 8; ++i)
        log.record(OperationCategory::file, "line " + std::to_string(i) + std::string(13, '.'), "", at);
    EXPECT_EQ(lines(file).size(), 2u);
    EXPECT_NE(lines(file)[0].find("line 6"), std::string::npos);
    EXPECT_NE(lines(root.path() / "operations.1.log")[0].find("line 4"), std::string::npos);
    EXPECT_NE(lines(root.path() / "operations.2.log")[0].find("line 2"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.path() / "operations.3.log"));
    EXPECT_EQ(modeOf(file), 0600u);

    test::TemporaryDirectory bare;
    OperationLog noArchives(bare.path() / "operations.log", OperationLogConfiguration(1, 0), true);
    noArchives.record(OperationCategory::file, "one", "", at);
    noArchives.record(OperationCategory::file, "two", "", at);
    EXPECT_EQ(lines(bare.path() / "operations.log").size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(bare.path()), fs::directory_iterator{}), 1);
}

TEST(OperationLog, DisabledWritesNothingAndClearRemovesOnlyLogFiles) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "operations.log";
    OperationLog log(file, OperationLogConfiguration::defaults(), false);
    EXPECT_FALSE(log.isEnabled());
    log.record(OperationCategory::app, "x", "", local(2026, 3, 1, 9, 0, 0));
    EXPECT_FALSE(fs::exists(file));

    log.setEnabled(true);
    log.record(OperationCategory::app, "x", "", local(2026, 3, 1, 9, 0, 0));
    log.setEnabled(false);
    log.record(OperationCategory::app, "y", "", local(2026, 3, 2, 9, 0, 0));  // a new day, but disabled
    EXPECT_EQ(lines(file).size(), 1u);
    log.setEnabled(true);
    log.record(OperationCategory::app, "z", "", local(2026, 3, 1, 9, 1, 0));  // same day as the file
    EXPECT_EQ(lines(file).size(), 2u);

    test::writeFile(root.path() / "operations.2.log", "x\n");
    test::writeFile(root.path() / "operations.json", "x\n");
    test::writeFile(root.path() / "other.log", "x\n");
    log.clear();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(root.path() / "operations.2.log"));
    EXPECT_TRUE(fs::exists(root.path() / "operations.json"));
    EXPECT_TRUE(fs::exists(root.path() / "other.log"));
    log.record(OperationCategory::app, "after clear", "", local(2026, 3, 1, 9, 2, 0));
    EXPECT_EQ(lines(file).size(), 1u);
}

TEST(OperationLog, LinesFromManyThreadsStayWhole) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "operations.log";
    OperationLog log(file, OperationLogConfiguration(4000, 50), true);
    constexpr int threads = 4;
    constexpr int perThread = 100;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i)
                    log.record(OperationCategory::transfer, "thread " + std::to_string(t), std::to_string(i),
                               local(2026, 3, 1, 9, 0, 0));
            });
        }
    }
    std::size_t total = 0;
    for (const auto& entry : fs::directory_iterator(root.path())) {
        for (const auto& line : lines(entry.path())) {
            EXPECT_TRUE(line.starts_with("2026-03-01 09:00:00.000 [传输] thread ")) << line;
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(threads * perThread));
}
