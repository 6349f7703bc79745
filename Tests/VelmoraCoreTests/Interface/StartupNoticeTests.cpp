// What start-up tells as a whole: the paragraphs of the program's folders and stores in the
// order the user reads them. Every store's own state is in the start-up table (SetAsideNoticeTests).

#include "VelmoraCore/Interface/StartupNotice.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> copiesOf(const fs::path& file) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-"))
            copies.push_back(entry.path());
    }
    return copies;
}

// The notice said known_hosts could not be written and, in the next paragraph, that the file would
// be kept whole "before the next write". A copy is named only when it was made; a file that cannot
// be written is said to stay as it is.
TEST(StartupNotice, KnownHostsSkippedLinesNameTheCopyOrPromiseNoWrite) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "a folder at its lock");
        test::TemporaryDirectory folder;
        const fs::path file = folder.path() / "known_hosts";
        test::writeFile(file, "# mine\ndb01 ssh-ed25519 AAAA\n");
        if (!writable)
            fs::create_directories(folder.path() / "known_hosts.lock");
        StartupNotice notice;
        notice.addKnownHosts(file, HostKeyStore(file.string()).checkOwnFileAtStart());
        std::string told;
        for (const StartupNotice::Entry& entry : notice.entries())
            told += entry.paragraph + "\n\n";
        EXPECT_NE(told.find("已知主机文件有 1 行无法使用，已跳过：第 2 行已损坏。"), std::string::npos)
            << told;
        const std::vector<fs::path> copies = copiesOf(file);
        if (writable) {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_NE(told.find("原文件已整份备份为 " + copies.front().filename().string() +
                                "，下次写入这个文件时不再保留这些行。"),
                      std::string::npos)
                << told;
            EXPECT_EQ(told.find("无法写入"), std::string::npos) << told;
        } else {
            EXPECT_EQ(copies, std::vector<fs::path>{});
            EXPECT_NE(told.find("已知主机文件无法写入"), std::string::npos) << told;
            EXPECT_NE(told.find("文件保持原样，本次运行不会改写它。"), std::string::npos) << told;
            EXPECT_EQ(told.find("备份"), std::string::npos) << told;
            EXPECT_EQ(told.find("下次写入"), std::string::npos) << told;
        }
    }
}

// The program folder's paragraph said connections work while known_hosts could not be read (every
// connection is then refused), and that nothing is logged while lines still went to the log.
TEST(StartupNotice, TheProgramFolderParagraphSaysOnlyWhatStillWorks) {
    const fs::path folder = "/home/u/.velmora";
    struct Row {
        bool knownHostsReadable;
        bool logWritten;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    };
    const std::vector<Row> rows = {
        {true, false, {"也不记录操作日志", "连接、终端和文件传输照常可用。"}, {"连接都会被拒绝"}},
        {false, false, {"也不记录操作日志。", "连接都会被拒绝"}, {"照常可用"}},
        {true, true, {"操作日志照常记录在原有的日志文件里", "照常可用"}, {"不记录操作日志"}},
    };
    for (const Row& row : rows) {
        StartupNotice notice;
        notice.addProgramFolder(LeftAloneFile{folder, "无法在文件夹里写入：权限不足"}, row.logWritten);
        HostKeyStartupCheck check;
        if (!row.knownHostsReadable)
            check.leftAlone = LeftAloneFile{folder / "known_hosts", "权限不足"};
        notice.addKnownHosts(folder / "known_hosts", check);
        std::string told;
        for (const StartupNotice::Entry& entry : notice.entries()) {
            told += entry.paragraph + "\n\n";
            EXPECT_TRUE(entry.log) << entry.paragraph;
        }
        for (const std::string& words : row.said)
            EXPECT_NE(told.find(words), std::string::npos) << words << " in:\n" << told;
        for (const std::string& words : row.unsaid)
            EXPECT_EQ(told.find(words), std::string::npos) << words << " in:\n" << told;
    }
}

}  // namespace
}  // namespace velmora
