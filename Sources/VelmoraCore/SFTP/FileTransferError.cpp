/*
 * Builds the exception for failed file transfers and composes its Chinese text once, at
 * construction. The constructor is private, so new errors come from the named factories, each of
 * which picks a kind and fills the payloads that describe uses for it. Because the finished text
 * is stored, what() only hands out a pointer and can be noexcept; the pointer lives as long as the
 * error object.
 */
#include "VelmoraCore/SFTP/FileTransferError.hpp"

namespace velmora {

namespace {

std::string describe(FileTransferError::Kind kind, const std::string& text, std::uint32_t code,
                     const std::string& context, const std::string& message) {
    using Kind = FileTransferError::Kind;
    switch (kind) {
        case Kind::sftpUnavailable:
            return "SFTP 子系统不可用：" + text;
        case Kind::noAnswer:
            // The subsystem is there; the server is silent, and the text says for how long.
            return text;
        case Kind::notFound:
            return "远端路径不存在：" + text;
        case Kind::permissionDenied:
            return "没有权限访问：" + text;
        case Kind::alreadyExists:
            return "目标已存在：" + text;
        case Kind::invalidPath:
            return "路径非法：" + text;
        case Kind::io:
            return "本地文件读写失败：" + text;
        case Kind::remote:
            // Code 3, context "创建远端目录" and message "Permission denied" give "创建远端目录失败（SFTP
            // 3）：Permission denied".
            return context + "失败（SFTP " + std::to_string(code) + "）：" + message;
        case Kind::notConnected:
            return "SSH 会话尚未就绪，无法传输文件";
        case Kind::cancelled:
            return "传输已取消";
    }
    // A kind added without a case above would end here and leave what() empty.
    return {};
}

}  // namespace

// Fields are initialised in the order the class declares them, so description_ must stay declared
// last. It is built from the fields and not the parameters, whose strings have been moved away by
// then.
FileTransferError::FileTransferError(Kind kind, std::string text, std::uint32_t code, std::string context,
                                     std::string message)
    : kind_(kind),
      text_(std::move(text)),
      code_(code),
      context_(std::move(context)),
      message_(std::move(message)),
      description_(describe(kind_, text_, code_, context_, message_)) {}

FileTransferError FileTransferError::sftpUnavailable(std::string text) {
    return {Kind::sftpUnavailable, std::move(text)};
}
FileTransferError FileTransferError::notFound(std::string path) {
    return {Kind::notFound, std::move(path)};
}
FileTransferError FileTransferError::permissionDenied(std::string path) {
    return {Kind::permissionDenied, std::move(path)};
}
FileTransferError FileTransferError::alreadyExists(std::string path) {
    return {Kind::alreadyExists, std::move(path)};
}
FileTransferError FileTransferError::invalidPath(std::string text) {
    return {Kind::invalidPath, std::move(text)};
}
FileTransferError FileTransferError::io(std::string text) {
    return {Kind::io, std::move(text)};
}
FileTransferError FileTransferError::remote(std::uint32_t code, std::string context, std::string message) {
    // The one-text payload stays empty here; two such errors are equal when code, context and
    // message agree.
    return {Kind::remote, {}, code, std::move(context), std::move(message)};
}
FileTransferError FileTransferError::notConnected() {
    // Without payloads, two errors of this kind always compare equal.
    return {Kind::notConnected, {}};
}
FileTransferError FileTransferError::cancelled() {
    return {Kind::cancelled, {}};
}
// The caller passes the whole sentence, since describe puts no prefix before it.
FileTransferError FileTransferError::noAnswer(std::string text) {
    return {Kind::noAnswer, std::move(text)};
}

}  // namespace velmora
