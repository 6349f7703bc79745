// Reading a stored file line by line in bounded memory gives the lines a split of the whole text at
// line feeds gives, wherever the reads' blocks fall, and holds no more of a line than its cap.

#include "VelmoraCore/Support/StoredFile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct Line {
    int number;
    std::string text;
    bool tooLong;
    bool operator==(const Line&) const = default;
};

std::vector<Line> linesOf(const fs::path& file, std::size_t cap, std::size_t stopAfter = 1'000'000) {
    std::vector<Line> lines;
    const StoredFileRead read = readStoredFileLines(file, cap, [&](const StoredFileLine& line) {
        lines.push_back({line.number, std::string(line.text), line.tooLong});
        return lines.size() < stopAfter;
    });
    EXPECT_EQ(read.outcome, StoredFileRead::Outcome::read) << read.problem;
    EXPECT_TRUE(read.bytes.empty());
    return lines;
}

// The lines of `text` split at every line feed, each cut at `cap`.
std::vector<Line> split(const std::string& text, std::size_t cap) {
    std::vector<Line> lines;
    std::size_t start = 0;
    for (int number = 1;; ++number) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        lines.push_back({number, line.substr(0, cap), line.size() > cap});
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

TEST(StoredFileLines, AreTheLinesOfTheWholeTextWhereverTheBlocksFall) {
    constexpr std::size_t block = 64 * 1024;
    constexpr std::size_t cap = 100;
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"empty", ""},
        {"one line, no line feed", "abc"},
        {"line feed at the end", "abc\n"},
        {"blank lines and CR LF", "\n\na\r\nb\n\n"},
        {"line feed at a block's end", std::string(block - 1, 'a') + "\nb"},
        {"line feed at a block's start",
         std::string(50, 'a') + "\n" + std::string(block - 51, 'b') + "\nc\n"},
        {"a long line over a block", "x\n" + std::string(3 * block + 5, 'y') + "\nz"},
        {"exactly at the cap", std::string(cap, 'q') + "\n" + std::string(cap + 1, 'r')},
    };
    test::TemporaryDirectory folder;
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const fs::path file = folder.path() / "lines";
        test::writeFile(file, text);
        EXPECT_EQ(linesOf(file, cap), split(text, cap));
    }
    // The reader stops when told to.
    test::writeFile(folder.path() / "lines", "a\nb\nc\n");
    EXPECT_EQ(linesOf(folder.path() / "lines", cap, 2),
              (std::vector<Line>{{1, "a", false}, {2, "b", false}}));
    // Nothing there, or a folder, as readStoredFile tells them; no line is given.
    bool called = false;
    const auto onLine = [&](const StoredFileLine&) { return called = true; };
    EXPECT_EQ(readStoredFileLines(folder.path() / "missing", cap, onLine).outcome,
              StoredFileRead::Outcome::missing);
    EXPECT_EQ(readStoredFileLines(folder.path(), cap, onLine).outcome, StoredFileRead::Outcome::notAFile);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velmora
