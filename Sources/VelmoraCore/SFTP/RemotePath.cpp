/*
 * Normalises remote path text and derives parents, children and joined paths from it. Text enters
 * through normalize, which works on the characters alone and throws RemotePathError; results
 * already known to be normal go through the private Trusted constructor, which checks nothing.
 * Single names join through child, which rewrites a bad name, or exactChild, which refuses it. The
 * other methods rely on the normal form, for instance when they search for the last slash.
 */
#include "VelmoraCore/SFTP/RemotePath.hpp"

#include <unicode/utf8.h>

#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

// U8_NEXT gives a negative value for bytes that are not UTF-8: they count as ordinary.
bool isWhiteSpace(UChar32 c) {
    // The sign test comes first because a negative value cast to char32_t would become a huge code
    // point.
    return c >= 0 && UnicodeText::isWhiteSpace(static_cast<char32_t>(c));
}

// Surrounding Unicode white space (spaces, tabs, line ends, no-break and ideographic spaces)
// removed. Bytes that are not valid UTF-8 count as ordinary characters.
std::string_view trimmedUnicode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!isWhiteSpace(c))
            break;
        begin = next;
    }
    // Walks back by whole characters and never past begin; for text that is all white space begin
    // equals length, so the loop is skipped and the result is empty.
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (!isWhiteSpace(c))
            break;
        end = previous;
    }
    // The view points into the caller's text, so it must not outlive it; child copies it at once.
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace

RemotePathError::RemotePathError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {
    // Reads payload_ because the parameter has already been moved from.
    description_ = (kind_ == Kind::invalid ? "非法远端路径：" : "远端路径越出根目录：") + payload_;
}

RemotePathError RemotePathError::invalid(std::string reason) {
    return RemotePathError(Kind::invalid, std::move(reason));
}

RemotePathError RemotePathError::escapesRoot(std::string text) {
    return RemotePathError(Kind::escapesRoot, std::move(text));
}

RemotePath::RemotePath(std::string_view text) : raw_(normalize(text)) {}

const RemotePath& RemotePath::root() {
    static const RemotePath rootPath;
    return rootPath;
}

std::string RemotePath::normalize(std::string_view text) {
    if (text.empty())
        throw RemotePathError::invalid("路径为空");
    if (text.find('\0') != std::string_view::npos)
        throw RemotePathError::invalid("路径包含 NUL 字符");
    if (text.front() != '/')
        throw RemotePathError::invalid("必须是绝对路径：" + std::string(text));

    // Holds views into text, joined only after the loop. "/a/./b//c/.." pushes a, b and c, then
    // pops c, giving "/a/b".
    std::vector<std::string_view> stack;
    size_t position = 0;
    while (position < text.size()) {
        const size_t slash = text.find('/', position);
        const size_t end = slash == std::string_view::npos ? text.size() : slash;
        const std::string_view piece = text.substr(position, end - position);
        position = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            // A ".." with nothing left to pop would climb above the root, as in "/a/../..", so it
            // is refused instead of being dropped.
            if (stack.empty())
                throw RemotePathError::escapesRoot(std::string(text));
            stack.pop_back();
            continue;
        }
        stack.push_back(piece);
    }
    if (stack.empty())
        return "/";
    std::string result;
    for (const auto piece : stack) {
        result += '/';
        result += piece;
    }
    return result;
}

std::string RemotePath::lastComponent() const {
    if (isRoot())
        return "/";
    return raw_.substr(raw_.rfind('/') + 1);
}

RemotePath RemotePath::parent() const {
    const size_t slash = raw_.rfind('/');
    // In "/a" the only slash is at 0, and cutting there would leave an empty string rather than
    // "/".
    if (isRoot() || slash == 0)
        return RemotePath();
    // A normalised path cut before a slash is still normalised, so no second pass is needed.
    return RemotePath(Trusted{}, raw_.substr(0, slash));
}

std::vector<std::string> RemotePath::components() const {
    std::vector<std::string> result;
    // Starts behind the leading slash; the root has length 1, so it yields an empty list.
    size_t position = 1;
    while (position < raw_.size()) {
        const size_t slash = raw_.find('/', position);
        const size_t end = slash == std::string::npos ? raw_.size() : slash;
        if (end > position)
            result.push_back(raw_.substr(position, end - position));
        position = end + 1;
    }
    return result;
}

// The joined text is normalised as a whole, so "../x" on "/a/b" gives "/a/x". A leading slash in
// relative does not restart at the root: "/b" on "/a" gives "/a/b", and empty text returns the
// same path.
RemotePath RemotePath::appending(std::string_view relative) const {
    std::string joined = raw_;
    joined += '/';
    joined += relative;
    return RemotePath(Trusted{}, normalize(joined));
}

RemotePath RemotePath::appending(const std::vector<std::string>& components) const {
    RemotePath result = *this;
    for (const auto& component : components)
        result = result.appending(component);
    return result;
}

bool RemotePath::isDescendant(const RemotePath& other) const {
    if (other.isRoot() || other.raw_ == raw_)
        return true;
    // The slash test keeps "/ab" from counting as inside "/a". The root is handled above because
    // its own slash is the last character of its text, so this test would fail for it.
    return raw_.size() > other.raw_.size() && raw_.starts_with(other.raw_) && raw_[other.raw_.size()] == '/';
}

RemotePath RemotePath::child(std::string_view name) const {
    std::string cleaned(name);
    for (char& c : cleaned) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    // Trimming comes before the dot check, so " .. " is first cut to ".." and then becomes "_".
    std::string trimmed(trimmedUnicode(cleaned));
    if (trimmed.empty() || trimmed == "." || trimmed == "..")
        trimmed = "_";
    return RemotePath(Trusted{}, isRoot() ? "/" + trimmed : raw_ + "/" + trimmed);
}

// Nothing is rewritten or trimmed, so a name such as " a" keeps its space, where child would give
// "a".
std::optional<RemotePath> RemotePath::exactChild(std::string_view name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return RemotePath(Trusted{}, (isRoot() ? "/" : raw_ + "/") + std::string(name));
}

std::optional<RemotePath> TerminalDirectoryReport::remotePath(std::string_view text) {
    const std::optional<std::string> reported = reportedPath(text);
    if (!reported)
        return std::nullopt;
    // Text that was reported but cannot be normalised, such as a path above the root, is turned
    // into nullopt here, so callers see one kind of refusal.
    try {
        return RemotePath(*reported);
    } catch (const RemotePathError&) {
        return std::nullopt;
    }
}

}  // namespace velmora
