#include "VelmoraCore/Interface/SetAsideNotice.hpp"

namespace velmora::SetAsideNotice {

namespace {

struct Words {
    std::string_view what;
    std::string_view consequence;
};

Words wordsFor(Store store) {
    switch (store) {
        case Store::sessions:
            return {"连接配置文件", "书签从空白开始"};
        case Store::transfers:
            return {"传输队列文件", "排队的传输没有恢复"};
        case Store::forwards:
            return {"端口转发配置文件", "保存的转发规则从空白开始"};
        case Store::operationLog:
            return {"操作日志", "日志从这次启动重新记录"};
    }
    return {"文件", "从空白开始"};
}

}  // namespace

std::string paragraph(Store store, const SetAsideFile& kept) {
    const Words words = wordsFor(store);
    std::string text = std::string(words.what) + "无法读取，已备份为 " + kept.copy.filename().string() +
                       "，" + std::string(words.consequence) + "。";
    if (!kept.reason.empty())
        text += "\n原因：" + kept.reason;
    return text + "\n位置：" + kept.file.parent_path().string();
}

std::string logDetail(const SetAsideFile& kept) {
    return kept.file.string() + "｜" + kept.copy.string() + "｜" + kept.reason;
}

}  // namespace velmora::SetAsideNotice
