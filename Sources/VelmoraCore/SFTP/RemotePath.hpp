#pragma once

// A path on the server: always absolute and normalised ("/" or "/a/b", no "." or "..", no empty
// components, no trailing "/"). Untrusted text becomes a RemotePath only through `normalize`, and a
// single untrusted name joins a folder only through `child`, which cannot leave that folder. The
// type never asks a server anything: it follows no links and expands no tilde. A plain value; any
// thread may use it.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// Refusal of a path text. `what()` is the text the user sees.
class RemotePathError final : public std::exception {
public:
    enum class Kind { invalid, escapesRoot };

    /// `reason` is one of the fixed reasons below (or "必须是绝对路径：" + the text).
    [[nodiscard]] static RemotePathError invalid(std::string reason);
    /// `text` is the whole text that was being normalised.
    [[nodiscard]] static RemotePathError escapesRoot(std::string text);

    [[nodiscard]] Kind kind() const { return kind_; }
    /// The reason for `invalid`, the refused text for `escapesRoot`.
    [[nodiscard]] const std::string& payload() const { return payload_; }
    [[nodiscard]] const std::string& description() const { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const RemotePathError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    RemotePathError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string description_;
};

class RemotePath final {
public:
    /// The root "/".
    RemotePath() = default;
    /// Normalises `text`; throws RemotePathError when it is empty, relative, holds NUL or climbs
    /// above the root.
    explicit RemotePath(std::string_view text);

    [[nodiscard]] static const RemotePath& root();
    /// The normalised form of `text`; throws RemotePathError.
    [[nodiscard]] static std::string normalize(std::string_view text);

    [[nodiscard]] const std::string& raw() const { return raw_; }
    [[nodiscard]] const std::string& description() const { return raw_; }
    [[nodiscard]] bool isRoot() const { return raw_ == "/"; }
    /// "/" for the root, else the text after the last "/".
    [[nodiscard]] std::string lastComponent() const;
    /// The root for the root and for "/a".
    [[nodiscard]] RemotePath parent() const;
    [[nodiscard]] std::vector<std::string> components() const;

    /// `relative` is a relative path, not one name: "a/b" adds two levels, "../x" replaces the last
    /// component. Throws RemotePathError.
    [[nodiscard]] RemotePath appending(std::string_view relative) const;
    /// `appending` once per element, stopping at the first error.
    [[nodiscard]] RemotePath appending(const std::vector<std::string>& components) const;

    /// True when `other` is the root, equals this path or is a folder above it.
    [[nodiscard]] bool isDescendant(const RemotePath& other) const;
    /// This folder's child for an untrusted single name: "/" and NUL become "_", surrounding Unicode
    /// white space is trimmed, and "", "." or ".." become "_". Never throws.
    [[nodiscard]] RemotePath child(std::string_view name) const;
    /// This folder's child named exactly `name` (bytes as given, UTF-8 or not) when it is one
    /// valid component: not empty, not "." or "..", without "/" or NUL; nullopt otherwise.
    [[nodiscard]] std::optional<RemotePath> exactChild(std::string_view name) const;

    bool operator==(const RemotePath& other) const = default;
    /// Byte order of `raw`, for ordered containers.
    auto operator<=>(const RemotePath& other) const = default;

private:
    struct Trusted {};
    RemotePath(Trusted, std::string raw) : raw_(std::move(raw)) {}

    std::string raw_ = "/";
};

namespace TerminalDirectoryReport {
/// The normalised absolute path of an OSC 7 text (a plain path or a file:// URL); nothing when the
/// text is rejected.
[[nodiscard]] std::optional<RemotePath> remotePath(std::string_view text);
}  // namespace TerminalDirectoryReport

}  // namespace velmora

template <>
struct std::hash<velmora::RemotePath> {
    std::size_t operator()(const velmora::RemotePath& path) const noexcept {
        return std::hash<std::string>{}(path.raw());
    }
};
