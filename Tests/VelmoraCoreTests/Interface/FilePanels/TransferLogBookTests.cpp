#include "VelmoraCore/Interface/FilePanels/TransferLogBook.hpp"

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using Line = TransferLogBook::Line;
using Lines = std::vector<Line>;

namespace {

namespace fs = std::filesystem;

RemoteEntry remoteEntry(const std::string& name, bool folder = false) {
    RemoteEntry made;
    made.name = name;
    made.path = RemotePath("/srv").child(name);
    made.attributes.isDirectory = folder;
    return made;
}

TransferTask task(const TransferID& id, TransferState state, TransferDirection direction, int filesDone,
                  int filesTotal, std::uint64_t bytes) {
    TransferTask made;
    made.id = id;
    made.state = state;
    made.direction = direction;
    made.progress.filesDone = filesDone;
    made.progress.filesTotal = filesTotal;
    made.progress.bytesDone = bytes;
    return made;
}

TransferSubject photosUpload() {
    return {TransferDirection::upload, {{"photos", true}}, "/srv/www"};
}

}  // namespace

TEST(TransferSubject, NamesWhatMovesAndWhereWithTheirMarks) {
    test::TemporaryDirectory local;
    test::writeFile(local.path() / "a.txt", "a");
    fs::create_directories(local.path() / "pics");
    const std::vector<std::pair<TransferSubject, std::string>> cases{
        {TransferSubject::upload({local.path() / "pics/"}, RemotePath("/srv")), "文件夹「pics」 → /srv"},
        {TransferSubject::upload({local.path() / "a.txt", local.path() / "pics"}, RemotePath("/srv")),
         "2 项：文件「a.txt」、文件夹「pics」 → /srv"},
        {TransferSubject::download({remoteEntry("a"), remoteEntry("b", true)}, "/home/me/下载"),
         "2 项：文件「a」、文件夹「b」 → /home/me/下载"},
        // Thousands of dropped files are one line: five named, the rest counted.
        {TransferSubject::download({remoteEntry("1"), remoteEntry("2"), remoteEntry("3"), remoteEntry("4"),
                                    remoteEntry("5"), remoteEntry("6"), remoteEntry("7")},
                                   "/in"),
         "7 项：文件「1」、文件「2」、文件「3」、文件「4」、文件「5」 等 → /in"},
        // A server's names once reached the log raw: ESC ran its sequence under `cat`, U+202E turned
        // the line around, and a line feed read as a blank. They carry the panel's marks.
        {TransferSubject::download(
             {remoteEntry("esc\x1b[31mred.txt"), remoteEntry("rtl\u202Etxt.exe"), remoteEntry("two\nlines")},
             "/home/me"),
         "3 项：文件「esc<U+001B>[31mred.txt」、文件「rtl<U+202E>txt.exe」、文件「two<U+000A>lines」 → "
         "/home/me"},
        {TransferSubject::upload({"/nowhere/two\nlines"}, RemotePath("/srv/\x1b]0;x\x07")),
         "文件「two<U+000A>lines」 → /srv/<U+001B>]0;x<U+0007>"},
    };
    for (const auto& [subject, text] : cases)
        EXPECT_EQ(subject.text(), text);
}

// A dragged upload was logged only as "传输完成 | 上传｜4/4 个文件": no start line, nothing named,
// and parallel downloads could not be told apart. Each transfer now starts and ends by name.
TEST(TransferLogBook, EachTransferHasAStartAndAnEndLineNamingWhatMoved) {
    using enum TransferState;
    using enum TransferDirection;
    TransferLogBook book;
    const TransferID up = TransferID::make();
    const TransferID down = TransferID::make();
    book.expectBegin();
    EXPECT_EQ(book.began(up, photosUpload()).lines, (Lines{{"发起上传", "文件夹「photos」 → /srv/www"}}));
    book.expectBegin();
    const TransferSubject report{download, {{"report.pdf", false}}, "/home/me"};
    EXPECT_EQ(book.began(down, report).lines, (Lines{{"发起下载", "文件「report.pdf」 → /home/me"}}));

    EXPECT_TRUE(
        book.handle({task(up, transferring, upload, 1, 4, 100), task(down, transferring, download, 0, 1, 5)},
                    true)
            .lines.empty());
    const TransferLogBook::Said ended = book.handle(
        {task(up, completed, upload, 4, 4, 4096), task(down, completed, download, 1, 1, 2048)}, true);
    EXPECT_EQ(ended.lines, (Lines{{"传输完成", "上传｜文件夹「photos」 → /srv/www｜4/4 个文件｜4.0 KB"},
                                  {"传输完成", "下载｜文件「report.pdf」 → /home/me｜1/1 个文件｜2.0 KB"}}));
    EXPECT_TRUE(ended.notices.empty()) << "in the foreground nothing is announced";

    // In the background the end is announced too.
    const TransferID late = TransferID::make();
    book.expectBegin();
    (void)book.began(late, report);
    (void)book.handle({task(late, transferring, download, 0, 1, 0)}, false);
    const TransferLogBook::Said announced = book.handle({task(late, failed, download, 0, 1, 0)}, false);
    EXPECT_EQ(announced.lines,
              (Lines{{"传输失败", "下载｜文件「report.pdf」 → /home/me｜0/1 个文件｜0 B｜失败：未知原因"}}));
    EXPECT_EQ(announced.notices, (std::vector<TransferLogBook::Notice>{{"下载失败", ""}}));
}

// The engine's snapshots reach the panel before the id of the transfer it queued: a small file can
// be done by then. Its end waits for its name, and never comes before its start.
TEST(TransferLogBook, AnEndSeenBeforeItsIdIsHeldUntilItCanBeNamed) {
    using enum TransferState;
    using enum TransferDirection;
    TransferLogBook book;
    const TransferID id = TransferID::make();
    book.expectBegin();
    EXPECT_EQ(book.handle({}, true), TransferLogBook::Said{});
    EXPECT_EQ(book.handle({task(id, queued, upload, 0, 1, 0)}, true), TransferLogBook::Said{});
    EXPECT_EQ(book.handle({task(id, completed, upload, 1, 1, 12)}, true), TransferLogBook::Said{});
    EXPECT_EQ(book.began(id, photosUpload()).lines,
              (Lines{{"发起上传", "文件夹「photos」 → /srv/www"},
                     {"传输完成", "上传｜文件夹「photos」 → /srv/www｜1/1 个文件｜12 B"}}));

    // An id that never comes holds nothing for ever: past the limit what was held is said, by
    // what the snapshots show.
    const TransferID lost = TransferID::make();
    book.expectBegin();
    for (std::size_t held = 1; held < TransferLogBook::heldSnapshots; ++held)
        EXPECT_TRUE(book.handle({task(lost, transferring, download, 0, 1, 0)}, true).lines.empty());
    EXPECT_EQ(book.handle({task(lost, completed, download, 1, 1, 3)}, true).lines,
              (Lines{{"继续传输", "下载｜（未知项目）｜0/1 个文件｜0 B"},
                     {"传输完成", "下载｜（未知项目）｜1/1 个文件｜3 B"}}));
}

TEST(TransferLogBook, CancelledRetriedAbandonedAndRestoredTransfersHaveTheirLines) {
    using enum TransferState;
    using enum TransferDirection;
    TransferLogBook book;
    const TransferID id = TransferID::make();
    book.expectBegin();
    (void)book.began(id, photosUpload());
    (void)book.handle({task(id, transferring, upload, 1, 4, 10)}, true);
    // A cancelled running upload left no line at all.
    EXPECT_EQ(book.handle({task(id, cancelled, upload, 1, 4, 10)}, true).lines,
              (Lines{{"传输已取消", "上传｜文件夹「photos」 → /srv/www｜1/4 个文件｜10 B"}}));
    // Closing a finished row (the engine cancels it) is no cancelled transfer.
    const TransferID done = TransferID::make();
    book.expectBegin();
    (void)book.began(done, photosUpload());
    (void)book.handle({task(done, transferring, upload, 0, 1, 0)}, true);
    (void)book.handle({task(done, failed, upload, 0, 1, 0)}, true);
    // Retried, it carries its name on under its new id.
    const TransferID again = TransferID::make();
    book.expectBegin();
    EXPECT_EQ(book.handle({task(done, cancelled, upload, 0, 1, 0)}, true).lines, Lines{});
    EXPECT_EQ(book.retried(done, again).lines, (Lines{{"重试传输", "文件夹「photos」 → /srv/www"}}));
    (void)book.handle({task(again, transferring, upload, 0, 1, 0)}, true);

    // The tab closes while it runs: given up, said so. A dropped connection keeps it queued.
    EXPECT_EQ(
        book.detached(false).lines,
        (Lines{{"传输中断",
                "上传｜文件夹「photos」 → /srv/www｜0/1 个文件｜0 B｜已留在传输队列，下次连接时继续"}}));
    // The next connection takes it over from the saved queue, with one from an earlier run that
    // only shows the name of its first item.
    TransferTask earlier = task(TransferID::make(), queued, download, 0, 0, 0);
    earlier.progress.currentFile = "/var/log/old.log";
    EXPECT_EQ(book.handle({task(again, queued, upload, 0, 1, 0), earlier}, true).lines,
              (Lines{{"继续传输", "上传｜文件夹「photos」 → /srv/www｜0/1 个文件｜0 B"},
                     {"继续传输", "下载｜「old.log」｜0/0 个文件｜0 B"}}));
    (void)book.handle({task(again, transferring, upload, 0, 1, 0), earlier}, true);
    EXPECT_EQ(
        book.detached(true).lines,
        (Lines{{"传输已放弃", "上传｜文件夹「photos」 → /srv/www｜0/1 个文件｜0 B｜标签页已关闭，不再继续"},
               {"传输已放弃", "下载｜「old.log」｜0/0 个文件｜0 B｜标签页已关闭，不再继续"}}));
}
