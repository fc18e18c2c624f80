// Console, file-ring and callback outputs.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logappender.h"
#include "support/log_capture.h"

namespace {

using Batch = std::vector<std::shared_ptr<LogMessage>>;

// Builds a record around finished text. The outputs end a normal record with a line feed; a raw
// one must bring its own.
std::shared_ptr<LogMessage> line(const std::string& text, bool raw = false, int level = 2)
{
    auto r = std::make_shared<LogMessage>();
    r->raw = raw;
    r->level = static_cast<velmor::LogDefine::LogLevel>(level);
    r->text = text;
    return r;
}

// Wraps the text in the colour codes of its level, the form the console prints unchanged and the
// file and callback outputs strip.
std::string colored(const std::string& text, int level = 2)
{
    return s_levelColors().at(level) + text + s_colorReset;
}

// Returns -1 when stat fails, so a missing file is not mistaken for an empty one.
long long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

TEST(LogAppender, RemoveStrDoesNotRescanJoinedText)
{
    // Removing "ab" from "aabb" joins the outer letters into a new "ab", which must stay because
    // the search goes on behind the join. An empty pattern leaves the text alone.
    struct Case {
        const char* text;
        const char* pattern;
        const char* result;
    } cases[] = {
        { "aabb", "ab", "ab" },
        { "abab", "ab", "" },
        { "xaby", "ab", "xy" },
        { "xyz", "", "xyz" },
        { "", "ab", "" },
        { "abc", "abcd", "abc" },
    };
    NullAppender appender;
    for (const auto& c : cases) {
        std::string text = c.text;
        appender.removeStr(text, c.pattern);
        EXPECT_EQ(text, c.result) << c.text << " - " << c.pattern;
    }
}

TEST(LogAppender, ConsoleKeepsColoursAndAddsNoLineFeedToRawText)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/stdout.txt").toStdString();
    // Text still in the stdio buffer would otherwise end up in the test's file once the descriptor
    // is switched.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    LogAppenderConsole console;
    console.process({ line(colored("first")), line(colored("raw\n", 1), true), line(colored("raw-no-lf", 1), true),
        line(colored("last", 4)) });
    // Has to happen while the descriptor still points at the file; later the buffered text would
    // go to the real standard output and be missing from the comparison.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The raw text without a line feed is followed directly by "last" on the same line.
    EXPECT_EQ(readAll(path),
        colored("first") + "\n" + colored("raw\n", 1) + colored("raw-no-lf", 1) + colored("last", 4) + "\n");
}

TEST(LogAppender, FileRingUsesSlotsInTurnAndEmptiesEachWhenChosen)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    writeAll(base + "/velog_0.log", "left over\n");
    writeAll(base + "/velog_1.log", "left over\n");
    // With a limit of one byte, any line puts its file past the limit, so each process() call
    // below after the first moves to the next of the three slots.
    LogAppenderFile file(base, "velog_%d.log", 3, 1);
    EXPECT_FALSE(exists(base + "/velog_0.log")); // emptied on creation
    EXPECT_TRUE(exists(base + "/velog_1.log")); // not chosen yet
    for (int i = 0; i < 4; ++i)
        file.process({ line(colored("entry " + std::to_string(i))) });
    // Entries 0, 1 and 2 fill slots 0, 1 and 2; entry 3 wraps round to slot 0, which is emptied
    // first, so entry 0 is gone.
    EXPECT_EQ(readAll(base + "/velog_0.log"), "entry 3\n");
    EXPECT_EQ(readAll(base + "/velog_1.log"), "entry 1\n");
    EXPECT_EQ(readAll(base + "/velog_2.log"), "entry 2\n");
    // The move to the next slot waits for the next write: slot 0 is already past the limit here,
    // but the index has not gone on to 1.
    EXPECT_EQ(file.getIndex(), 0);
}

TEST(LogAppender, FilePatternReceivesIndexAndCount)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // The first conversion gets the slot index and the second the number of slots.
    LogAppenderFile file(base, "log_%d_of_%d.txt", 2, 1);
    file.process({ line("a") });
    file.process({ line("b") });
    EXPECT_EQ(readAll(base + "/log_0_of_2.txt"), "a\n");
    EXPECT_EQ(readAll(base + "/log_1_of_2.txt"), "b\n");
}

TEST(LogAppender, FilePatternWithOtherConversionsIsTakenLiterally)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // With index 0 and count 2, only the first two integer conversions are filled, keeping their
    // width and base: %03d gives 000 and %x gives 2. A third %d, as well as %s and %n, has no
    // argument to take and stays as text, while %% becomes a single percent sign.
    struct Case {
        const char* pattern;
        const char* name;
    } cases[] = {
        { "log_%s_%n.txt", "log_%s_%n.txt" },
        { "a%03d-%x.log", "a000-2.log" },
        { "%d_%d_%d.log", "0_2_%d.log" },
        { "100%%.log", "100%.log" },
        { "end%", "end%" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        LogAppenderFile file(base, c.pattern, 2, 0);
        EXPECT_EQ(file.getCurrentPath(), base + "/" + c.name);
    }
}

TEST(LogAppender, FileMovesOnOnlyWhenPastTheLimit)
{
    // "abcd\n" is 5 bytes: a file of exactly maxSize still takes the next chunk.
    struct Case {
        long long maxSize;
        const char* first;
        const char* second;
    } cases[] = {
        { 5, "abcd\nefgh\n", "" },
        { 4, "abcd\n", "efgh\n" },
        { 0, "abcd\nefgh\n", "" },
        { -1, "abcd\nefgh\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxSize);
        QTemporaryDir dir;
        const std::string base = dir.path().toStdString();
        LogAppenderFile file(base, "f%d.log", 2, c.maxSize);
        file.process({ line("abcd") });
        file.process({ line("efgh") });
        EXPECT_EQ(readAll(base + "/f0.log"), c.first);
        EXPECT_EQ(readAll(base + "/f1.log"), c.second);
    }
}

TEST(LogAppender, FileWritesLargeBatchesInChunks)
{
    // 250 records of 99 characters: chunks of 10,100, 10,100 and 4,800 bytes,
    // each of which lands in a new slot because the limit is one byte.
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    LogAppenderFile file(base, "c%d.log", 3, 1);
    // With its line feed each record takes 100 bytes, so the chunks hold 101, 101 and 48 records,
    // and no record is split between two files.
    Batch batch;
    for (int i = 0; i < 250; ++i)
        batch.push_back(line(std::string(99, static_cast<char>('a' + i % 26))));
    file.process(batch);
    EXPECT_EQ(fileSize(base + "/c0.log"), 10100);
    EXPECT_EQ(fileSize(base + "/c1.log"), 10100);
    EXPECT_EQ(fileSize(base + "/c2.log"), 4800);
}

TEST(LogAppender, FileHoldsPlainTextAndRawRecordsGetNoLineFeed)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    LogAppenderFile file(base, "plain.log", 1, 0);
    file.process({ line(colored("one", 3)), line(colored("two\n", 1), true), line(colored("three", 0), true) });
    EXPECT_EQ(readAll(base + "/plain.log"), "one\ntwo\nthree");
}

TEST(LogAppender, SingleFileKeepsItsPreviousContentsWhenFull)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // With one file there is no next slot to move to, so a full file is renamed to .old and a new
    // one is started under the same name.
    LogAppenderFile file(base, "app.log", 1, 8);
    file.process({ line("first line") });
    // "first line" and its line feed make 11 bytes, past the limit of 8, so the file is set aside
    // before this write.
    file.process({ line("second") });
    EXPECT_EQ(readAll(base + "/app.log"), "second\n");
    EXPECT_EQ(readAll(base + "/app.log.old"), "first line\n");
    // "second" and its line feed are 7 bytes, still within 8, so this line is appended although
    // the file then grows to 13 bytes.
    file.process({ line("third") });
    EXPECT_EQ(readAll(base + "/app.log"), "second\nthird\n");
}

// A single file left at the name by an earlier run is that run's log: it is
// appended to, not removed; a ring starts its first file afresh.
TEST(LogAppender, ASingleFileAppendsToAnEarlierRunsLog)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    for (const char* name : { "app.log", "r0.log" }) {
        FILE* earlier = std::fopen((base + "/" + name).c_str(), "w");
        ASSERT_TRUE(earlier);
        std::fputs("earlier run\n", earlier);
        std::fclose(earlier);
    }
    LogAppenderFile single(base, "app.log", 1, 0);
    single.process({ line("this run") });
    EXPECT_EQ(readAll(base + "/app.log"), "earlier run\nthis run\n");
    // A count of 2 makes this a ring, and its slot 0 is emptied as soon as it is chosen, here on
    // creation.
    LogAppenderFile ring(base, "r%d.log", 2, 0);
    ring.process({ line("this run") });
    EXPECT_EQ(readAll(base + "/r0.log"), "this run\n");
}

TEST(LogAppender, FileThatCannotBeOpenedDropsTheChunk)
{
    QTemporaryDir dir;
    const std::string missing = dir.path().toStdString() + "/no/such/folder";
    // The folder is not created on demand: the line is lost and process() still returns normally.
    LogAppenderFile file(missing, "x.log", 2, 10);
    file.process({ line("lost") });
    EXPECT_FALSE(exists(missing + "/x.log"));
    // A count of zero leaves no slot to choose, so the path stays empty and nothing is written.
    LogAppenderFile none(dir.path().toStdString(), "x.log", 0, 10);
    none.process({ line("lost") });
    EXPECT_EQ(none.getCurrentPath(), "");
    EXPECT_FALSE(exists(dir.path().toStdString() + "/x.log"));
}

TEST(LogAppender, CallbacksRunInOrderAndSkipEmptyOnes)
{
    LogAppenderCallback appender;
    std::vector<std::string> first, second;
    // With no callback set, a batch must still be used up, or the flush below would not return.
    appender.setCallback(nullptr);
    appender.process({ line(colored("nobody")) });
    appender.flush();
    appender.appendCallback(nullptr);
    appender.appendCallback([&](const char* l) { first.emplace_back(l); });
    appender.appendCallback([&](const char* l) { second.emplace_back(l); });
    appender.process({ line(colored("a", 4)), line(colored("b\n", 1), true) });
    // Delivery runs on another thread; only after the flush may the test read the two vectors,
    // which have no lock.
    appender.flush();
    // Callbacks get the text without colour codes. No line feed is added to "a", and the one in
    // the raw "b" is kept.
    EXPECT_EQ(first, std::vector<std::string>({ "a", "b\n" }));
    EXPECT_EQ(second, first);
    // setCallback replaces the whole list, so the first vector stays at two lines.
    appender.setCallback([&](const char* l) { second.emplace_back(std::string("only ") + l); });
    appender.process({ line("c") });
    appender.flush();
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second.back(), "only c");
}

TEST(LogAppender, FlushFromTheCallbackItselfReturns)
{
    // A callback that flushes (the fatal-message path does) runs on the delivery
    // thread: the flush must not wait for that thread to finish the callback.
    LogAppenderCallback appender;
    std::promise<void> flushed;
    // The promise is set only after the inner flush has returned, so the timed wait below shows
    // whether it got stuck.
    appender.setCallback([&](const char*) {
        appender.flush();
        flushed.set_value();
    });
    appender.process({ line("x") });
    ASSERT_EQ(flushed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The callback refers to the promise, which is destroyed before the appender, so it is taken
    // out first.
    appender.setCallback(nullptr);
    appender.flush();
}

TEST(LogAppender, CallbackKeepsLinesThatArriveWhileItIsBusy)
{
    LogAppenderCallback appender;
    std::promise<void> started;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::vector<std::string> seen;
    // Blocks the callback on its first line only. Like the vector above, the flag is used on the
    // delivery thread alone until the flush.
    bool first = true;
    appender.setCallback([&](const char* l) {
        if (first) {
            first = false;
            started.set_value();
            releaseFuture.wait();
        }
        seen.emplace_back(l);
    });
    appender.process({ line("1") });
    // Without this wait the later lines could be queued before "1" is picked up, and nothing would
    // arrive during a running callback.
    started.get_future().wait();
    // The callback thread is busy with "1": these batches wait together.
    appender.process({ line("2"), line("3") });
    appender.process({ line("4") });
    appender.process({ line("5") });
    // Must come before the flush, which would otherwise wait for a callback that is itself waiting
    // for this release.
    release.set_value();
    appender.flush();
    EXPECT_EQ(seen, std::vector<std::string>({ "1", "2", "3", "4", "5" }));
}
