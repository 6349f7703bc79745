/*
 * Turns error numbers into the user's words from two separate number spaces: errno values, and the
 * EAI codes of getaddrinfo. The errno side ends in one switch, which the resolver side joins only
 * when its code says the cause is in errno. A number without words is shown as it is, so each path
 * yields some text.
 */
#include "VelmoraCore/Support/SystemErrorText.hpp"

#include <cerrno>

#include <netdb.h>

namespace velmora::SystemErrorText {

namespace {

// Null means no words are known, and `describe` then falls back to the number.
const char* wordsFor(int value) {
    switch (value) {
        case EACCES:
        case EPERM:
            return "权限不足";
        case ENOENT:
            return "文件或文件夹不存在";
        case EEXIST:
        case ENOTEMPTY:
            return "已存在同名项目";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case EROFS:
            return "文件系统为只读";
        case ENAMETOOLONG:
            return "名称太长";
        case ENOTDIR:
            return "路径中有一项不是文件夹";
        case EISDIR:
            return "目标是文件夹";
        case EBUSY:
        case ETXTBSY:
            return "文件正被占用";
        case EXDEV:
            return "不能跨文件系统移动";
        case ELOOP:
            return "符号链接层数过多";
        case EIO:
            return "读写出错";
        case EINVAL:
            return "操作无效";
        // On Linux ENOTSUP has the same value, so a case of its own would be a duplicate and not
        // compile.
        case EOPNOTSUPP:
            return "不支持此操作";
        case EFBIG:
        case EOVERFLOW:
            return "文件太大";
        case EMFILE:
        case ENFILE:
            return "打开的文件太多";
        case ENOMEM:
            return "内存不足";
        case ENXIO:
        case ENODEV:
            return "设备不存在";
        // EWOULDBLOCK is this same number on Linux and is covered here.
        case EAGAIN:
            return "资源暂时不可用";
        case EINTR:
            return "操作被中断";
        case ETIMEDOUT:
            return "操作超时";
        case ECONNREFUSED:
            return "连接被拒绝";
        case ECONNRESET:
            return "连接被对方重置";
        case EPIPE:
            return "连接已断开";
        case EADDRINUSE:
            return "地址已被占用";
        case EADDRNOTAVAIL:
            return "地址不可用";
        case ENETUNREACH:
        case EHOSTUNREACH:
            return "网络不可达";
        case ESTALE:
            return "网络文件句柄已失效";
        default:
            return nullptr;
    }
}

}  // namespace

std::string describe(const std::error_code& code) {
    // Only these two categories hold errno values here; the same number in another category means
    // something else, so that category's own message is used.
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return code.message();
    return describe(code.value());
}

std::string describe(int errnoValue) {
    if (const char* words = wordsFor(errnoValue))
        return words;
    // Zero has no case above, so it too ends here, as error code 0.
    return "系统错误（错误码 " + std::to_string(errnoValue) + "）";
}

std::string describeResolver(int code, int errnoValue) {
    switch (code) {
        // The two names below are not defined on every platform, hence the guards; all three say
        // the name gave no usable address.
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return "找不到这个主机名";
        case EAI_AGAIN:
            return "域名服务器暂时没有回应";
        case EAI_FAIL:
            return "域名解析失败";
        case EAI_SERVICE:
            return "端口不可用";
        case EAI_MEMORY:
            return "内存不足";
        case EAI_SYSTEM:
            // The one case that reads `errnoValue`, so the caller must save errno right after the
            // failed lookup: ECONNREFUSED gives "连接被拒绝".
            return describe(errnoValue);
        default:
            return "主机名解析出错（错误码 " + std::to_string(code) + "）";
    }
}

}  // namespace velmora::SystemErrorText
