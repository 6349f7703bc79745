#include "VelmoraCore/Interface/SetAsideNotice.hpp"

namespace velmora::SetAsideNotice {

namespace {

struct Words {
    std::string_view what;
    std::string_view consequence;
    // While the file stays where it is and nothing is written over it.
    std::string_view leftAlone;
};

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
        case Store::knownHosts:
            return {"已知主机文件", "之前信任的服务器密钥需要重新确认",
                    "本次运行中信任的服务器密钥无法保存，只保留到程序退出"};
    }
    return {"文件", "从空白开始", "本次运行中的改动不会保存"};
}

}  // namespace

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

std::string paragraph(Store store, const LeftAloneFile& file) {
    return notice(store, file) + "\n位置：" + file.file.string();
}

std::string logDetail(const LeftAloneFile& file) {
    return file.file.string() + "｜" + file.reason;
}

std::string unwritableParagraph(Store store, const LeftAloneFile& file) {
    const Words words = wordsFor(store);
    std::string text = std::string(words.what) + "无法写入，文件保持原样；" +
                       (store == Store::knownHosts ? "之前信任的服务器密钥照常使用，" : "") +
                       std::string(words.leftAlone) + "。";
    if (!file.reason.empty())
        text += "\n原因：" + file.reason;
    return text + "\n位置：" + file.file.string();
}

std::string skippedLinesParagraph(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    // A file damaged throughout would fill the screen: the first few say what it is.
    constexpr std::size_t shown = 5;
    std::string list;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i)
        list += (i == 0 ? "" : "；") + lines[i];
    if (lines.size() > shown)
        list += "；等";
    return "已知主机文件有 " + std::to_string(lines.size()) + " 行无法使用，已跳过：" + list +
           "。其余记录照常使用，吊销记录仍然生效；下次写入这个文件前，原文件会整份备份在同一文件夹。\n位置"
           "：" +
           file.string();
}

std::string programFolderParagraph(const LeftAloneFile& folder) {
    std::string text =
        "程序文件夹无法使用：书签、端口转发规则、传输队列、偏好设置和本次信任的服务器密钥只保留到程序退出，"
        "改动都不会保存，也不记录操作日志；连接、终端和文件传输照常可用。";
    if (!folder.reason.empty())
        text += "\n原因：" + folder.reason;
    return text + "\n位置：" + folder.file.string();
}

}  // namespace velmora::SetAsideNotice
