// The app's folders depend on each other one way only, in the order Sources/README.md lists them:
// a folder includes only folders listed before it. A wrong include compiles fine, so this reads the
// sources and says which line crosses a line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

const fs::path sourcesRoot = fs::path(VELMORA_SOURCE_DIR) / "Sources";
const fs::path appRoot = sourcesRoot / "VelmoraApp";

// The app's folders from the bottom up, as the README's list under "`VelmoraApp/`" names them.
std::vector<std::string> folderOrder() {
    std::ifstream in(sourcesRoot / "README.md");
    std::vector<std::string> order;
    bool inApp = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("`VelmoraApp/`"))
            inApp = true;
        else if (inApp && line.starts_with("- `")) {
            const auto end = line.find("/`", 3);
            if (end != std::string::npos)
                order.push_back(line.substr(3, end - 3));
        } else if (inApp && !order.empty() && !line.starts_with("- "))
            break;
    }
    return order;
}

TEST(AppLayout, IncludesRunDownTheFoldersTheReadmeLists) {
    const std::vector<std::string> order = folderOrder();
    ASSERT_GE(order.size(), 8u) << "the README lists the app's folders";
    const auto rank = [&](const std::string& folder) -> long {
        const auto found = std::find(order.begin(), order.end(), folder);
        return found == order.end() ? -1 : found - order.begin();
    };
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(appRoot)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path relative = fs::relative(entry.path(), appRoot);
        if (std::distance(relative.begin(), relative.end()) == 1)
            continue;  // start-up, on top of everything
        const std::string folder = relative.begin()->string();
        ASSERT_GE(rank(folder), 0) << relative << " is in a folder the README does not list";
        ++files;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::string prefix = "#include \"VelmoraApp/";
            if (!line.starts_with(prefix))
                continue;
            const std::string target =
                line.substr(prefix.size(), line.find('/', prefix.size()) - prefix.size());
            EXPECT_TRUE(target == folder || (rank(target) >= 0 && rank(target) < rank(folder)))
                << relative.string() << ":" << number << " " << line << " runs up from " << folder << " to "
                << target;
        }
    }
    EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace velmora
