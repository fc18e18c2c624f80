// Handler chain, filters, the logger's settings and its collector thread.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "base/logger.h"
#include "base/velog.h"
#include "support/log_capture.h"

namespace {

// Records the modules of what reaches the end of a chain.
class ModuleSink : public LogHandler {
public:
    // Keeps only the tag and does not pass the record on, so a sink is the last link of its chain.
    // The record is dereferenced without a check, which means a null one has to be stopped by the
    // handlers before it.
    void handle(std::shared_ptr<LogMessage> record) override { modules.push_back(record->module); }
    std::vector<std::string> modules;
};

// Builds a record by hand, without the C interface, so its text is the bare tag with no time
// stamp, colour or level tag. The level is cast without a range check; the numbers run from 0 for
// Verbose to 4 for Error, and the default 1 is Debug.
std::shared_ptr<LogMessage> record(const std::string& module, int level = 1)
{
    auto r = std::make_shared<LogMessage>();
    r->module = module;
    r->level = static_cast<velmor::LogDefine::LogLevel>(level);
    r->text = module;
    return r;
}

// The message part of a level line: between the tag and the reset sequence.
std::string body(const std::string& text)
{
    // Searches from the back because the location and the level tag both end in a bracket. For
    // "[M:f.1][D]d0" plus the reset sequence this gives "d0". A message that itself contains a
    // closing bracket would be cut short, so the tests using this helper avoid one.
    const size_t start = text.rfind(']') + 1;
    return text.substr(start, text.rfind('\x1b') - start);
}

} // namespace

TEST(LogChain, HandlerLinksIgnoreEmptyPointersAndAppendAtTheEnd)
{
    auto a = std::make_shared<LogHandler>();
    auto b = std::make_shared<LogHandler>();
    auto sink = std::make_shared<ModuleSink>();
    a->setNextHandler(b);
    // A null pointer must leave the existing link to b alone rather than cut the chain.
    a->setNextHandler(nullptr);
    EXPECT_EQ(a->getNextHandler(), b);
    a->appendHandler(nullptr);
    // Called on a, but a already has b behind it, so the sink has to land behind b and not replace
    // it.
    a->appendHandler(sink);
    EXPECT_EQ(b->getNextHandler(), sink);
    EXPECT_FALSE(sink->hasNextHandler());
    a->handle(record("x"));
    // The null record must not travel down the chain: the sink would dereference it. The single
    // "x" expected below shows that it did not arrive.
    a->handle(nullptr);
    EXPECT_EQ(sink->modules, std::vector<std::string>({ "x" }));
}

TEST(LogChain, LevelFilterPassesTheThresholdAndAbove)
{
    auto filter = std::make_shared<LogFilterLevel>(velmor::LogDefine::Warning);
    auto sink = std::make_shared<ModuleSink>();
    filter->setNextHandler(sink);
    // The tag is the level number itself, so the sink's list shows directly which levels passed.
    // Warning is 3, hence "3" and "4".
    for (int level = 0; level <= 4; ++level)
        filter->handle(record(std::to_string(level), level));
    EXPECT_EQ(sink->modules, std::vector<std::string>({ "3", "4" }));
    // The threshold can be changed on a filter that is already linked. Level 0 was dropped in the
    // loop and passes now.
    filter->setLevel(velmor::LogDefine::Verbose);
    filter->handle(record("v", 0));
    EXPECT_EQ(sink->modules.back(), "v");
}

TEST(LogChain, ModuleFilterFollowsItsLists)
{
    // Each step is an operation on the filter followed by the modules that
    // must pass afterwards, out of A, B and the empty tag of raw records.
    struct Step {
        const char* op;
        const char* name;
        bool a, b, empty;
    } steps[] = {
        { "start", "", true, true, true },
        { "disable", "A", false, true, true },
        { "enable", "A", true, true, true },
        { "disableAll", "", false, false, false },
        { "enable", "A", true, false, false },
        { "enable", "", true, false, true },
        { "disable", "A", false, false, true },
        { "enableAll", "", true, true, true },
        { "disable", "", true, true, false },
        { "disableAll", "", false, false, false },
        { "enableAll", "", true, true, true },
    };
    LogFilterModule filter;
    auto sink = std::make_shared<ModuleSink>();
    filter.setNextHandler(sink);
    // One filter lives through all steps, so each row builds on the state left by the rows above
    // and their order matters. After "disableAll", for example, enabling A lets A through alone,
    // and B stays blocked until "enableAll".
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.op) + " " + s.name);
        const std::string op = s.op;
        // The "start" row matches none of these names, so it checks the filter exactly as
        // constructed.
        if (op == "disable")
            filter.disable(s.name);
        else if (op == "enable")
            filter.enable(s.name);
        else if (op == "disableAll")
            filter.disableAll();
        else if (op == "enableAll")
            filter.enableAll();
        // The query and the real path through handle() are both checked, so that the two cannot
        // drift apart. The empty tag is switched like a module name of its own.
        EXPECT_EQ(filter.isEnabled("A"), s.a);
        EXPECT_EQ(filter.isEnabled("B"), s.b);
        EXPECT_EQ(filter.isEnabled(""), s.empty);
        // The sink is shared by the steps, so what it collected in the step before has to go
        // first.
        sink->modules.clear();
        filter.handle(record("A"));
        filter.handle(record("B"));
        filter.handle(record(""));
        std::vector<std::string> expected;
        if (s.a)
            expected.push_back("A");
        if (s.b)
            expected.push_back("B");
        if (s.empty)
            expected.push_back("");
        EXPECT_EQ(sink->modules, expected);
    }
}

TEST(LogChain, NewLoggerStartsWithDebugLevelConsoleAndCallback)
{
    // A local object instead of Logger::instance(), so settings made by other tests cannot
    // influence the defaults seen here.
    Logger logger;
    EXPECT_EQ(logger.getLevel(), velmor::LogDefine::Debug);
    EXPECT_TRUE(logger.getEnablePrintfOutput());
    EXPECT_TRUE(std::dynamic_pointer_cast<LogAppenderConsole>(logger.getAppender(LogAppender::EM_LOGAPPERDER_CONSOLE)));
    EXPECT_TRUE(
        std::dynamic_pointer_cast<LogAppenderCallback>(logger.getAppender(LogAppender::EM_LOGAPPERDER_CALLBACK)));
    EXPECT_FALSE(logger.getAppender(LogAppender::EM_LOGAPPERDER_FILE));

    auto capture = std::make_shared<CaptureAppender>();
    // Putting an appender in an occupied slot replaces the one there, so the capture now receives
    // what the console would have. The file slot is set to null next, and delivery has to cope
    // with that.
    logger.setAppender(LogAppender::EM_LOGAPPERDER_CONSOLE, capture);
    logger.setAppender(LogAppender::EM_LOGAPPERDER_FILE, nullptr);
    logger.handle(record("verbose", 0));
    logger.handle(record("debug", 1));
    // Records pass through the collector thread, so the queue has to be flushed before the capture
    // is read; otherwise "debug" might not have arrived yet.
    logger.flush();
    auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->module, "debug");
}

TEST(LogChain, SetLevelThroughTheCInterface)
{
    LoggerCapture cap;
    // Dropped, because the level in force at the start is Debug. The expected list therefore
    // begins with "d0".
    logV("M", "f", 1, "v0");
    logD("M", "f", 1, "d0");
    // The C interface takes the level as a plain number. With 3, Warning, "i3" is dropped while
    // "w3" and "e3" pass; the later 0 opens the way for Verbose, so "v0b" is seen although "v0"
    // was not.
    velog_set_level(3);
    logI("M", "f", 1, "i3");
    logW("M", "f", 1, "w3");
    logE("M", "f", 1, "e3");
    velog_set_level(0);
    logV("M", "f", 1, "v0b");
    auto records = cap.take();
    std::vector<std::string> seen;
    for (auto& r : records)
        seen.push_back(body(r->text));
    EXPECT_EQ(seen, std::vector<std::string>({ "d0", "w3", "e3", "v0b" }));
}

TEST(LogChain, ModuleSwitchesThroughTheCInterface)
{
    LoggerCapture cap;
    velog_disable_module("Noisy");
    logI("Noisy", "f", 1, "a");
    logI("Other", "f", 1, "b");
    // Raw output has an empty tag. Blocking one named module does not touch it, so "raw" passes,
    // but switching off all modules also stops "raw2" further down.
    logO(1, "raw");
    velog_disable_all_modules();
    velog_enable_module("Chosen");
    logI("Other", "f", 1, "c");
    logI("Chosen", "f", 1, "d");
    logO(1, "raw2");
    // Lifts the individual block on "Noisy" from the start of the test as well, so "e" gets
    // through.
    velog_enable_all_modules();
    logI("Noisy", "f", 1, "e");
    std::vector<std::string> modules;
    for (auto& r : cap.take())
        modules.push_back(r->module);
    EXPECT_EQ(modules, std::vector<std::string>({ "Other", "", "Chosen", "Noisy" }));
}

TEST(LogChain, SecondFileOutputReceivesTheLines)
{
    // Both folders are declared outside the inner scope so that they still exist when the files
    // are read after the capture has gone.
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    {
        LoggerCapture cap; // restores the file slot afterwards
        velog_output_to_file(first.path().toUtf8().constData(), "out.log", 1, 0);
        logI("M", "f", 1, "to first");
        // The first line has to be written before the output moves on; the expected content of the
        // first file depends on this order.
        velog_flush();
        velog_output_to_file(second.path().toUtf8().constData(), "out.log", 1, 0);
        logI("M", "f", 1, "to second");
        velog_flush();
        // The slot hands out the base type, so the cast also checks that a file appender sits
        // there. Its path must be that of the second call.
        auto current = std::dynamic_pointer_cast<LogAppenderFile>(
            Logger::instance()->getAppender(LogAppender::EM_LOGAPPERDER_FILE));
        ASSERT_TRUE(current);
        EXPECT_EQ(current->getCurrentPath(), (second.path() + "/out.log").toStdString());
    }
    auto firstLines = readLines((first.path() + "/out.log").toStdString());
    auto secondLines = readLines((second.path() + "/out.log").toStdString());
    // Exactly one line in each file shows both that nothing was lost in the switch and that
    // neither file got the other's line.
    ASSERT_EQ(firstLines.size(), 1u);
    ASSERT_EQ(secondLines.size(), 1u);
    EXPECT_NE(firstLines[0].find("to first"), std::string::npos);
    EXPECT_NE(secondLines[0].find("to second"), std::string::npos);
}

TEST(LogChain, FileSizeOfMinusOneIsWidenedWithoutSign)
{
    QTemporaryDir dir;
    LoggerCapture cap;
    // As an unsigned int, -1 is 4294967295. The maximum size is held in a wider type and has to
    // keep that value; a detour through a signed int would turn it back into -1.
    velog_output_to_file(dir.path().toUtf8().constData(), "", 2, static_cast<unsigned int>(-1));
    auto file
        = std::dynamic_pointer_cast<LogAppenderFile>(Logger::instance()->getAppender(LogAppender::EM_LOGAPPERDER_FILE));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getMaxSize(), 4294967295LL);
    // An empty pattern falls back to the default names.
    EXPECT_EQ(file->getCurrentPath(), (dir.path() + "/velog_0.log").toStdString());
}

TEST(LogChain, BothCallbackEntryPointsDeliverPlainLines)
{
    LoggerCapture cap;
    using Setter = void (*)(std::function<void(const char*)>);
    // Both entry points have the same signature, so one body can test them through a function
    // pointer.
    for (Setter setter : { &velog_output_to_callback, &velog_output_to_callback1 }) {
        std::vector<std::string> lines;
        setter([&](const char* line) { lines.push_back(line); });
        logW("Cb", "fn", 9, "value %s", "seven");
        // Has to come before the callback is removed, or the line might still be queued and never
        // reach it.
        velog_flush();
        // The callback holds a reference to lines, which dies at the end of this loop pass, so it
        // must be unset here. The line logged next shows that the removal works, since the count
        // stays at one.
        setter(nullptr);
        logW("Cb", "fn", 9, "after reset");
        velog_flush();
        ASSERT_EQ(lines.size(), 1u);
        // regex_match needs the whole line to fit, so a colour sequence at either end would fail.
        // Callback lines begin directly with the date.
        EXPECT_TRUE(std::regex_match(lines[0],
            std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}"
                       "\\[Cb:fn\\.9\\]\\[W\\]value seven$")))
            << lines[0];
    }
}

TEST(LogChain, ManyThreadsLoseAndInterleaveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    // Outlives the capture scope because the callback writes to it by reference. Nothing locks it,
    // so the test relies on callback calls not overlapping, and it is read only after the flush.
    std::vector<std::string> callbackLines;
    {
        LoggerCapture cap;
        velog_output_to_file(dir.path().toUtf8().constData(), "mt.log", 1, 0);
        velog_output_to_callback([&](const char* line) { callbackLines.emplace_back(line); });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, since the loop goes on changing it while the thread runs.
            threads.emplace_back([t] {
                const std::string module = "T" + std::to_string(t);
                // The item number is passed twice, as line number and inside the text, and so is
                // the thread number. A line mixed from two records would show numbers that
                // disagree.
                for (int i = 0; i < kPerThread; ++i)
                    logI(module.c_str(), "run", i, "thread %d item %d of a fairly long line of text", t, i);
            });
        }
        // Joining comes before the flush, so all 16000 lines are already queued when the flush
        // starts.
        for (auto& th : threads)
            th.join();
        velog_flush();
    }
    // Groups 1 and 3 are the thread number, 2 and 4 the item number. A thread number is matched as
    // a single digit, which limits kThreads to 10.
    const std::regex line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\[T(\\d):run\\.(\\d+)\\]\\[I\\]"
                          "thread (\\d) item (\\d+) of a fairly long line of text$");
    // An ASSERT leaves only this lambda, so the callback lines are still checked if the file check
    // fails.
    auto check = [&](const std::vector<std::string>& lines) {
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
        // Holds the item number expected next from each thread. Lines of different threads may
        // alternate freely; within one thread a missing, doubled or swapped line breaks the count.
        std::vector<int> next(kThreads, 0);
        for (const auto& l : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            const int t = std::stoi(m[1]);
            ASSERT_EQ(std::stoi(m[3]), t);
            ASSERT_EQ(std::stoi(m[2]), std::stoi(m[4]));
            // Each thread's lines arrive in the order it wrote them.
            ASSERT_EQ(std::stoi(m[4]), next[t]);
            ++next[t];
        }
    };
    check(readLines((dir.path() + "/mt.log").toStdString()));
    check(callbackLines);
}

TEST(LogChain, LinesQueuedJustBeforeExitAreWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    // A separate process is needed because the subject is what happens to queued lines when a
    // process ends. The folder and the number of lines go in as arguments.
    child.start(VE_BASE_TEST_CHILD, { "log-exit", dir.path(), "5000" });
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);
    auto lines = readLines((dir.path() + "/exit.log").toStdString());
    ASSERT_EQ(lines.size(), 5000u);
    // Numbering starts at 0, so the last of 5000 lines is 4999. Together with the count this shows
    // that the end of the queue was not cut off.
    EXPECT_NE(lines.back().find("line 4999"), std::string::npos);
    EXPECT_EQ(lines.back().find('\x1b'), std::string::npos);
}
