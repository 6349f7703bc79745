#pragma once

// The shape every store's failure shares: `what()` is the text the user sees. A store whose
// failure concerns its file (its path and the system's words for what went wrong) derives from
// `StoreFileError`; each store keeps its own type, so that a caller catches only its own store's.

#include <exception>
#include <string>
#include <utility>

namespace velmora {

class StoreError : public std::exception {
public:
    /// The text the user is shown.
    [[nodiscard]] const std::string& description() const { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

protected:
    explicit StoreError(std::string description) : description_(std::move(description)) {}

private:
    std::string description_;
};

class StoreFileError : public StoreError {
public:
    /// The store's file (empty where the failure concerns no file).
    [[nodiscard]] const std::string& path() const { return path_; }
    /// The underlying failure.
    [[nodiscard]] const std::string& message() const { return message_; }

protected:
    StoreFileError(std::string path, std::string message, std::string description)
        : StoreError(std::move(description)), path_(std::move(path)), message_(std::move(message)) {}
    /// "无法写入<subject>（<path>）：<message>", the text of a write that failed.
    [[nodiscard]] static std::string writeFailedText(const std::string& subject, const std::string& path,
                                                     const std::string& message) {
        return "无法写入" + subject + "（" + path + "）：" + message;
    }

private:
    std::string path_;
    std::string message_;
};

}  // namespace velmora
