// The core's folders depend on each other one way only, and the core never sees Qt or the app.
// A wrong include compiles fine, so this reads the sources and says which line crosses a line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

const fs::path coreRoot = fs::path(VELMORA_SOURCE_DIR) / "Sources" / "VelmoraCore";

// Which folders each folder may include from (its own is always allowed).
const std::map<std::string, std::set<std::string>> allowedFolders = {
    {"Support", {}},
    {"SSH", {"Support"}},
    {"SFTP", {"Support", "SSH"}},
    {"Transfers", {"Support", "SSH", "SFTP"}},
    {"Stores", {"Support", "SSH"}},
    {"Forwarding", {"Support", "SSH"}},
    {"Terminal", {"Support"}},
    {"Interface", {"Support", "SSH", "SFTP", "Transfers", "Stores", "Forwarding", "Terminal"}},
};

struct Include {
    fs::path file;
    int line = 0;
    char kind = '"';
    std::string name;
};

// The target of an include line, or nothing; std::regex is avoided because g++ 12 warns inside it
// under the sanitizer build.
std::optional<std::pair<char, std::string>> parseInclude(std::string_view text) {
    const auto skipSpace = [&] {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
    };
    skipSpace();
    if (!text.starts_with('#')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    skipSpace();
    if (!text.starts_with("include")) {
        return std::nullopt;
    }
    text.remove_prefix(std::string_view("include").size());
    skipSpace();
    if (text.empty() || (text.front() != '<' && text.front() != '"')) {
        return std::nullopt;
    }
    const char kind = text.front();
    const auto end = text.find(kind == '<' ? '>' : '"', 1);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{kind, std::string(text.substr(1, end - 1))};
}

std::vector<Include> includesUnder(const fs::path& root) {
    std::vector<Include> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            if (const auto include = parseInclude(text)) {
                found.push_back({entry.path(), number, include->first, include->second});
            }
        }
    }
    return found;
}

std::string folderOf(const fs::path& file) {
    return fs::relative(file, coreRoot).begin()->string();
}

std::string where(const Include& include) {
    return fs::relative(include.file, coreRoot).string() + ":" + std::to_string(include.line) + " " +
           include.name;
}

TEST(SourceLayout, EveryCoreFileLivesInAKnownFolder) {
    ASSERT_TRUE(fs::is_directory(coreRoot)) << coreRoot;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(coreRoot)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const auto relative = fs::relative(entry.path(), coreRoot);
        EXPECT_NE(std::distance(relative.begin(), relative.end()), 1)
            << relative << " sits outside every folder";
        EXPECT_TRUE(allowedFolders.contains(folderOf(entry.path())))
            << relative << " is in an unknown folder";
    }
    EXPECT_GT(files, 50);
}

TEST(SourceLayout, CoreIncludesRunOneWayAndNeverReachQtOrTheApp) {
    std::vector<std::string> wrong;
    for (const auto& include : includesUnder(coreRoot)) {
        const std::string& name = include.name;
        if (include.kind == '<') {
            if (name.starts_with("Q") || name.starts_with("qt")) {
                wrong.push_back(where(include) + " (Qt in the core)");
            }
            continue;
        }
        if (name.starts_with("VelmoraApp/")) {
            wrong.push_back(where(include) + " (the core includes the app)");
            continue;
        }
        if (!name.starts_with("VelmoraCore/")) {
            wrong.push_back(where(include) + " (include the core by its folder)");
            continue;
        }
        const std::string inside = name.substr(std::string("VelmoraCore/").size());
        const std::string targetFolder = inside.substr(0, inside.find('/'));
        const std::string sourceFolder = folderOf(include.file);
        const auto& allowed = allowedFolders.at(sourceFolder);
        const bool ok = targetFolder == sourceFolder || allowed.contains(targetFolder);
        if (!ok) {
            wrong.push_back(where(include) + " (" + sourceFolder + " may not depend on " + targetFolder +
                            ")");
        }
    }
    EXPECT_TRUE(wrong.empty()) << [&] {
        std::string text;
        for (const auto& line : wrong) {
            text += line + "\n";
        }
        return text;
    }();
}

}  // namespace
}  // namespace velmora
