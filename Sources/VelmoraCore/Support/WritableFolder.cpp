#include "VelmoraCore/Support/WritableFolder.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora::WritableFolder {

namespace fs = std::filesystem;

std::optional<Problem> problem(const fs::path& folder) {
    // The nearest folder that exists must let us make what is missing below it.
    for (fs::path at = folder.empty() ? fs::path(".") : folder;; at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return Problem{"这里是一个文件，不是文件夹", at};
            if (::access(at.c_str(), W_OK | X_OK) != 0)
                return Problem{"无法在文件夹里写入：" + SystemErrorText::describe(errno), at};
            return std::nullopt;
        }
        const int code = errno;
        if (code != ENOENT)
            return Problem{SystemErrorText::describe(code), at};
        // A link whose target is gone (a drive not mounted): creating the folder would fail, and
        // creating its target is not ours to do.
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(at, error))) {
            const fs::path target = fs::read_symlink(at, error);
            return Problem{"链接指向的位置不存在：" + target.string(), at};
        }
        if (at == at.parent_path() || !at.has_parent_path())
            return std::nullopt;
    }
}

}  // namespace velmora::WritableFolder
