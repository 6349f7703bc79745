/*
 * Turns each non-empty group of skipped names into one Chinese line, invalid names before overlong
 * ones.
 */
#include "VelmoraCore/Interface/SkippedNamesText.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"

namespace velmora::SkippedNamesText {

namespace {

std::string shown(const SkippedRemoteEntries::Name& name, bool withLength) {
    if (name.bytes == 0)
        return "（空名称）";
    std::string text = FileNameDisplay::visible(name.start);
    // `bytes` is the full length and `start` the part kept, so 200 kept of 5000 bytes gets "…".
    // The raw `start` is measured, because making characters visible can change the length of
    // `text`.
    if (name.start.size() < name.bytes)
        text += "…";
    if (withLength)
        text += "（" + std::to_string(name.bytes) + " 字节）";
    return text;
}

std::string note(const SkippedRemoteEntries::Group& group, const std::string& what, bool withLength) {
    std::string text = "跳过 " + std::to_string(group.count) + " 个" + what + "：";
    for (std::size_t index = 0; index < group.names.size(); ++index)
        text += (index == 0 ? "" : "、") + shown(group.names[index], withLength);
    // `count` is the total and can exceed the names kept: 12 skipped with 3 kept lists three and
    // adds " 等".
    if (static_cast<std::size_t>(group.count) > group.names.size())
        text += " 等";
    return text;
}

}  // namespace

std::vector<std::string> notes(const SkippedRemoteEntries& skipped) {
    std::vector<std::string> lines;
    if (skipped.invalidName.count > 0)
        lines.push_back(note(skipped.invalidName, "名称非法的条目", false));
    if (skipped.nameTooLong.count > 0)
        lines.push_back(note(skipped.nameTooLong, "名称过长的条目", true));
    return lines;
}

}  // namespace velmora::SkippedNamesText
