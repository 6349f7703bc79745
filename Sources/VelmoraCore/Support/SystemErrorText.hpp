#pragma once

// The system's failure codes in the user's words: every text here is Chinese, because the C
// library's own text (strerror) is English whatever the locale of a desktop session says. Pure;
// any thread.

#include <string>
#include <system_error>

namespace velmora::SystemErrorText {

/// "权限不足", "磁盘空间不足", …; a code without words of its own becomes "系统错误（错误码 N）".
/// Codes of other categories keep their category's text.
[[nodiscard]] std::string describe(const std::error_code& code);
/// The same for an errno value.
[[nodiscard]] std::string describe(int errnoValue);
/// The same for a code of getaddrinfo(3) (EAI_…), whose own text (gai_strerror) is English too.
/// EAI_SYSTEM takes the errno that goes with it.
[[nodiscard]] std::string describeResolver(int code, int errnoValue = 0);

}  // namespace velmora::SystemErrorText
