#include "VelmoraCore/Interface/FilePanels/TransferLogBook.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A drop of thousands of files is one line: the first few are named, the rest counted.
constexpr std::size_t namedItems = 5;

std::string itemText(const TransferSubject::Item& item) {
    const std::string name = "「" + FileNameDisplay::visible(item.name) + "」";
    if (!item.isFolder)
        return name;
    return (*item.isFolder ? "文件夹" : "文件") + name;
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const fs::path& item) {
    std::error_code error;
    return fs::is_directory(item, error);
}

void append(std::vector<TransferLogBook::Line>& lines, std::vector<TransferLogBook::Line> more) {
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

TransferSubject TransferSubject::upload(const std::vector<fs::path>& items, const RemotePath& folder) {
    TransferSubject subject;
    subject.direction = TransferDirection::upload;
    for (const fs::path& item : items) {
        // A folder chosen as "/a/b/" is named by its last real component.
        const fs::path named = item.has_filename() ? item : item.parent_path();
        subject.items.push_back({named.filename().string(), isFolder(item)});
    }
    subject.destination = folder.raw();
    return subject;
}

TransferSubject TransferSubject::download(const std::vector<RemoteEntry>& entries, const fs::path& folder) {
    TransferSubject subject;
    subject.direction = TransferDirection::download;
    for (const RemoteEntry& entry : entries)
        subject.items.push_back({entry.listedName(), entry.isDirectory()});
    subject.destination = folder.string();
    return subject;
}

std::string TransferSubject::text() const {
    std::string what;
    if (items.size() == 1) {
        what = itemText(items.front());
    } else {
        what = std::to_string(items.size()) + " 项：";
        for (std::size_t index = 0; index < items.size() && index < namedItems; ++index)
            what += (index == 0 ? "" : "、") + itemText(items[index]);
        if (items.size() > namedItems)
            what += " 等";
    }
    return what + " → " + FileNameDisplay::visiblePath(destination);
}

void TransferLogBook::expectBegin() {
    ++awaited_;
}

TransferLogBook::Said TransferLogBook::began(const TransferID& id, const TransferSubject& subject) {
    notifier_.name(id, subject.text());
    started_.insert(id);
    Said said;
    said.lines.push_back(
        {subject.direction == TransferDirection::upload ? "发起上传" : "发起下载", subject.text()});
    return settle(std::move(said));
}

TransferLogBook::Said TransferLogBook::retried(const TransferID& previous, const TransferID& id) {
    Said said;
    // The snapshots held since the retry was asked still show the failed task and its name.
    const std::optional<std::string> subject = notifier_.subjectOf(previous);
    if (subject)
        notifier_.name(id, *subject);
    started_.insert(id);
    said.lines.push_back({"重试传输", subject.value_or("（未知项目）")});
    return settle(std::move(said));
}

TransferLogBook::Said TransferLogBook::beginFailed() {
    return settle({});
}

TransferLogBook::Said TransferLogBook::settle(Said said) {
    if (awaited_ > 0)
        --awaited_;
    if (awaited_ > 0)
        return said;
    while (!held_.empty()) {
        auto [snapshot, active] = std::move(held_.front());
        held_.pop_front();
        process(snapshot, active, said);
    }
    return said;
}

TransferLogBook::Said TransferLogBook::handle(const std::vector<TransferTask>& snapshot,
                                              bool applicationActive) {
    Said said;
    if (awaited_ > 0) {
        held_.emplace_back(snapshot, applicationActive);
        if (held_.size() < heldSnapshots)
            return said;
        // The id never came: what can be said is said, unnamed where it must be.
        awaited_ = 1;
        return settle(std::move(said));
    }
    process(snapshot, applicationActive, said);
    return said;
}

void TransferLogBook::process(const std::vector<TransferTask>& snapshot, bool applicationActive, Said& said) {
    // A transfer under way that was not queued here in this connection comes back from the
    // saved queue: it says so once, by the name it shows before its first file when it has none.
    for (const TransferTask& task : snapshot) {
        if (!isActive(task.state) || !started_.insert(task.id).second)
            continue;
        if (!notifier_.subjectOf(task.id)) {
            const std::string shown = lastComponent(task.progress.currentFile.value_or(""));
            notifier_.name(task.id, shown.empty() ? std::string("（未知项目）")
                                                  : "「" + FileNameDisplay::visible(shown) + "」");
        }
        said.lines.push_back({"继续传输", notifier_.lineDetail(task)});
    }
    if (const std::optional<TransferNotifier::Report> report =
            notifier_.handle(snapshot, applicationActive)) {
        append(said.lines, report->lines);
        if (report->announce)
            said.notices.push_back({report->title, report->body});
    }
    append(said.lines, pauses_.handle(snapshot));
    // A task seen and gone is forgotten; one queued but not shown yet is kept.
    std::set<TransferID> shown;
    for (const TransferTask& task : snapshot)
        shown.insert(task.id);
    std::erase_if(started_,
                  [&](const TransferID& id) { return lastShown_.contains(id) && !shown.contains(id); });
    lastShown_ = std::move(shown);
    last_ = snapshot;
}

TransferLogBook::Said TransferLogBook::detached(bool discarded) {
    awaited_ = 0;
    Said said = settle({});
    for (const TransferTask& task : last_) {
        if (!isActive(task.state))
            continue;
        if (discarded)
            said.lines.push_back({"传输已放弃", notifier_.lineDetail(task) + "｜标签页已关闭，不再继续"});
        else
            said.lines.push_back(
                {"传输中断", notifier_.lineDetail(task) + "｜已留在传输队列，下次连接时继续"});
    }
    last_.clear();
    lastShown_.clear();
    // What the next connection takes over from the saved queue starts anew there.
    started_.clear();
    return said;
}

}  // namespace velmora
