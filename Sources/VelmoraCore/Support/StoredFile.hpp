#pragma once

// Reading one of the program's own files whole, whatever stands at its path: nothing, a folder, a
// device, a pipe, a file the user may not read, or one far larger than the program ever writes.
// Never throws and never blocks on a pipe; the caller decides what an answer means for its store.
// A plain function; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

struct StoredFileRead {
    enum class Outcome {
        /// Nothing at the path: the store starts empty.
        missing,
        /// `bytes` holds the whole file.
        read,
        /// A folder, device or pipe stands there: it is not the program's to replace.
        notAFile,
        /// The file is there but cannot be opened or read (permissions, an I/O error).
        unreadable,
        /// Larger than any file the program writes: left unread.
        tooLarge,
    };

    Outcome outcome = Outcome::missing;
    std::string bytes;
    /// Why it was not read, in the user's words; empty for `missing` and `read`.
    std::string problem;
    /// The size on disk, for `tooLarge`.
    std::uintmax_t size = 0;

    /// Something is there that the program could not read: writing over it would lose it.
    [[nodiscard]] bool mustBeLeftAlone() const {
        return outcome == Outcome::notAFile || outcome == Outcome::unreadable;
    }
};

/// Files of ~/.velmora are small (a queue of a few thousand transfers is well under a megabyte);
/// one far beyond that is not ours to parse.
inline constexpr std::uintmax_t storedFileMaxBytes = 16u * 1024u * 1024u;

/// The file at `path`, read only when it is a regular file of at most `maxBytes`.
[[nodiscard]] StoredFileRead readStoredFile(const std::filesystem::path& path,
                                            std::uintmax_t maxBytes = storedFileMaxBytes);

/// One line of a file read line by line.
struct StoredFileLine {
    /// Counted from 1, as an editor shows them.
    int number = 0;
    /// The bytes between two line feeds, without either; only the first `maxLineBytes` of a line
    /// that is longer.
    std::string_view text;
    /// The line was longer than `maxLineBytes`.
    bool tooLong = false;
};

/// The file at `path` line by line (cut at line feeds only), however large, holding at most one
/// line of `maxLineBytes` in memory; `onLine` answers whether to go on. Opens as readStoredFile
/// does: `bytes` stays empty, and a file that cannot be read whole to its end is `unreadable`.
[[nodiscard]] StoredFileRead readStoredFileLines(const std::filesystem::path& path, std::size_t maxLineBytes,
                                                 const std::function<bool(const StoredFileLine&)>& onLine);

/// "文件过大（50.0 MB，超过上限 16 MB）" and the like: the text of a file left unread for its size.
[[nodiscard]] std::string tooLargeText(std::uintmax_t size, std::uintmax_t maxBytes = storedFileMaxBytes);

/// Why a file that `read` brought in gives its store nothing, in the user's words, the same for
/// every store: the reader's own problem when it was not read whole, "文件是空的", "不是完整的 JSON"
/// when it does not parse, otherwise "内容不是<format>的格式" ("内容不是传输队列的格式").
[[nodiscard]] std::string undecodableText(const StoredFileRead& read, bool parses, std::string_view format);

}  // namespace velmora
