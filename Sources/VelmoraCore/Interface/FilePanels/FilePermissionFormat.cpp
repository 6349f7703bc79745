/*
 * Converts mode bits to text and back, three bits to an octal digit or rwx triple. The formatters
 * mask the mode first, so bits above 07777 never reach the text. An unchanged entryString passed
 * through parseOctal gives the same permission and special bits.
 */
#include "VelmoraCore/Interface/FilePanels/FilePermissionFormat.hpp"

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora::FilePermissionFormat {

namespace {

std::string octalDigits(unsigned value, int count) {
    std::string text(static_cast<std::size_t>(count), '0');
    // Fills from the last character backwards: 0640 with three digits writes 0, then 4, then 6.
    for (int digit = 0; digit < count; ++digit)
        text[static_cast<std::size_t>(count - 1 - digit)] =
            static_cast<char>('0' + ((value >> (3 * digit)) & 07u));
    return text;
}

}  // namespace

std::optional<std::uint16_t> parseOctal(std::string_view text) {
    const std::string trimmed = UnicodeText::trimmed(text);
    // The limit counts leading zeros, so "00644" is refused.
    if (trimmed.empty() || trimmed.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (const char digit : trimmed) {
        if (digit < '0' || digit > '7')
            return std::nullopt;
        // For "755" the value goes 7, 7 * 8 + 5 = 61, 61 * 8 + 5 = 493, which is 0755.
        value = value * 8 + static_cast<unsigned>(digit - '0');
    }
    return static_cast<std::uint16_t>(value);  // four octal digits stay below 010000
}

std::string octalString(std::uint16_t mode) {
    return octalDigits(mode & 0777u, 3);
}

std::string entryString(std::uint16_t mode) {
    if ((mode & 07000u) != 0)
        return octalDigits(mode & 07777u, 4);
    return octalString(mode);
}

std::string symbolicString(std::uint16_t mode) {
    std::string text;
    // The shifts pick owner, group and other in turn: 0750 gives "rwxr-x---".
    for (const int shift : {6, 3, 0}) {
        const unsigned triple = (static_cast<unsigned>(mode) >> shift) & 07u;
        text += (triple & 04u) != 0 ? 'r' : '-';
        text += (triple & 02u) != 0 ? 'w' : '-';
        text += (triple & 01u) != 0 ? 'x' : '-';
    }
    return text;
}

std::string_view hint(std::uint16_t mode) {
    // Special bits are masked off, so 04755 gets the hint of 0755.
    switch (mode & 0777u) {
        case 0600:
            return "私有文件：仅所有者可读写（密钥、配置）";
        case 0644:
            return "文件默认：所有者可读写，其他人只读";
        case 0666:
            return "全员可写，慎用";
        case 0700:
            return "私有目录：仅所有者可进入";
        case 0755:
            return "可执行/目录：所有者可写，其他人可读可进入";
        case 0777:
            return "全员可读写执行，极不安全";
        default:
            return "自定义权限";
    }
}

}  // namespace velmora::FilePermissionFormat
