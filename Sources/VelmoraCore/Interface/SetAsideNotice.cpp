/*
 * Builds the Chinese texts about stored files that could not be read or written. A `Store` picks
 * its wording from one table, and the builders join that wording with the path and reason in the
 * file record. Each `paragraph` calls the matching `notice` and appends a location line, while
 * `logDetail` joins the bare facts with "｜". Nothing is kept between calls, so their order does
 * not matter.
 */
#include "VelmoraCore/Interface/SetAsideNotice.hpp"

#include <cstdio>

namespace velmora::SetAsideNotice {

namespace {

// The views point at string literals; a view of a temporary string would dangle once `wordsFor`
// returns. `unwritable` must stay declared after `leftAlone`, because its default reads that
// member.
struct Words {
    std::string_view what;
    std::string_view consequence;
    // While the file stays where it is and nothing is written over it.
    std::string_view leftAlone;
    // While the file is read but cannot be written.
    std::string_view unwritable = leftAlone;
};

// The switch has no default, so a compiler that checks enum switches can report a store without
// wording. The return after it covers values outside the enum.
Words wordsFor(Store store) {
    switch (store) {
        case Store::sessions:
            return {"连接配置文件", "书签从空白开始", "书签从空白开始，本次运行中的书签改动不会保存"};
        case Store::transfers:
            return {"传输队列文件", "排队的传输没有恢复", "排队的传输没有恢复，本次运行的传输队列不会保存"};
        case Store::forwards:
            return {"端口转发配置文件", "保存的转发规则从空白开始",
                    "保存的转发规则没有恢复，本次运行中的规则改动不会保存"};
        case Store::operationLog:
            return {"操作日志", "日志从这次启动重新记录", "本次运行不记录操作日志"};
        case Store::preferences:
            return {"偏好设置文件", "终端字体使用默认设置", "终端字体使用默认设置，本次运行中的改动不会保存"};
        // Needs its own fourth text: an unreadable file makes connections fail, but one that only
        // cannot be written still serves to check keys.
        case Store::knownHosts:
            return {"已知主机文件", "之前信任的服务器密钥需要重新确认",
                    "无法核对服务器的主机密钥和吊销记录，连接都会被拒绝并说明原因，直到这个文件可以读取",
                    "之前信任的服务器密钥照常使用，本次运行中信任的服务器密钥无法保存，只保留到程序退出"};
        case Store::settings:
            return {"界面设置文件", "主题、面板布局和窗口位置恢复为默认",
                    "主题、面板布局和窗口位置使用默认设置，本次运行中的改动不会保存"};
    }
    return {"文件", "从空白开始", "本次运行中的改动不会保存"};
}

}  // namespace

// Gives only the copy's file name; the folder is left to `paragraph`. Without a reason the second
// line is dropped.
std::string notice(Store store, const SetAsideFile& kept) {
    const Words words = wordsFor(store);
    std::string text = std::string(words.what) + "无法读取，已备份为 " + kept.copy.filename().string() +
                       "，" + std::string(words.consequence) + "。";
    if (!kept.reason.empty())
        text += "\n原因：" + kept.reason;
    return text;
}

std::string paragraph(Store store, const SetAsideFile& kept) {
    return notice(store, kept) + "\n位置：" + kept.file.parent_path().string();
}

// The last separator stays even when the reason is empty, so the reason's place in the record does
// not shift.
std::string logDetail(const SetAsideFile& kept) {
    return kept.file.string() + "｜" + kept.copy.string() + "｜" + kept.reason;
}

std::string notice(Store store, const LeftAloneFile& file) {
    const Words words = wordsFor(store);
    std::string text =
        std::string(words.what) + "无法读取，文件保持原样，没有改动；" + std::string(words.leftAlone) + "。";
    if (!file.reason.empty())
        text += "\n原因：" + file.reason;
    return text;
}

// Gives the file's full path, since the left-alone notice does not mention its name.
std::string paragraph(Store store, const LeftAloneFile& file) {
    return notice(store, file) + "\n位置：" + file.file.string();
}

std::string logDetail(const LeftAloneFile& file) {
    return file.file.string() + "｜" + file.reason;
}

std::string unwritableParagraph(Store store, const LeftAloneFile& file) {
    const Words words = wordsFor(store);
    std::string text =
        std::string(words.what) + "无法写入，文件保持原样；" + std::string(words.unwritable) + "。";
    if (!file.reason.empty())
        text += "\n原因：" + file.reason;
    return text + "\n位置：" + file.file.string();
}

std::string skippedLinesParagraph(const std::filesystem::path& file, const std::vector<std::string>& lines,
                                  const std::optional<std::filesystem::path>& copy) {
    // A file damaged throughout would fill the screen: the first few say what it is.
    constexpr std::size_t shown = 5;
    std::string list;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i)
        list += (i == 0 ? "" : "；") + lines[i];
    // The count in the sentence covers all lines, not just those listed: 7 lines give "7 行", five
    // entries and "；等", while exactly 5 give no "；等".
    if (lines.size() > shown)
        list += "；等";
    std::string text = "已知主机文件有 " + std::to_string(lines.size()) + " 行无法使用，已跳过：" + list +
                       "。其余记录照常使用，吊销记录仍然生效；";
    text += copy ? "原文件已整份备份为 " + copy->filename().string() + "，下次写入这个文件时不再保留这些行。"
                 : "文件保持原样，本次运行不会改写它。";
    return text + "\n位置：" + file.string();
}

std::string programFolderParagraph(const LeftAloneFile& folder, ProgramFolderState state) {
    std::string text =
        "程序文件夹无法使用：书签、端口转发规则、传输队列、偏好设置和本次信任的服务器密钥只保留到程序退出，"
        "改动都不会保存";
    // The sentence is still open here. Each clause brings its own leading punctuation, and the
    // `connectionsWork` choice must come last because both its texts end with the full stop.
    text += state.logWritten ? "；操作日志照常记录在原有的日志文件里" : "，也不记录操作日志";
    text += state.connectionsWork ? "；连接、终端和文件传输照常可用。" : "。";
    if (!folder.reason.empty())
        text += "\n原因：" + folder.reason;
    return text + "\n位置：" + folder.file.string();
}

std::string tightenedParagraph(std::span<const ProgramFolders::Tightened> tightened) {
    std::string list;
    for (const ProgramFolders::Tightened& item : tightened) {
        char modes[32];
        // The masks keep each mode to four octal digits, so in UTF-8 the text takes 22 bytes and a
        // terminator, within the 32 of `modes`.
        std::snprintf(modes, sizeof modes, "（%04o 改为 %04o）",
                      static_cast<unsigned>(item.previousMode & 07777),
                      static_cast<unsigned>(item.mode & 07777));
        list += (list.empty() ? "" : "；") + item.folder.string() + modes;
    }
    return "程序的文件夹和文件原来其他用户也能访问，已去掉他们的权限，你自己的权限没有改动：" + list + "。";
}

}  // namespace velmora::SetAsideNotice
