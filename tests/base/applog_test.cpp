// The application's log set-up: stream capture, Qt message routing, the day
// folders and their clean-up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <iostream>
#include <sstream>

#include "base/logger_qt.h"
#include "base/logger_qt_p.h"
#include "base/pblogger.h"
#include "base/velog.h"
#include "support/log_capture.h"

using velmor::Logger_Qt;
using velmor::Logger_QtPrivate;
using velmor::OutputBuffer;
using velmor::PbLogger;

namespace {

std::string body(const LogMessage& r)
{
    const size_t start = r.text.find("]", r.text.find("][") + 1) + 1;
    return r.text.substr(start, r.text.rfind('\x1b') - start);
}

// The log folder of the starts under the application name `name`, emptied.
QString freshLogRoot(const char* name)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(name);
    const QString logRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log/"
        + QCoreApplication::applicationName();
    QDir(logRoot).removeRecursively();
    return logRoot;
}

// The logger's file output, once a start opened one.
std::shared_ptr<LogAppenderFile> fileAppender()
{
    return std::dynamic_pointer_cast<LogAppenderFile>(
        Logger::instance()->getAppender(LogAppender::EM_LOGAPPERDER_FILE));
}

} // namespace

TEST(OutputBuffer, HandsOverFinishedLinesAndRestoresTheStream)
{
    std::ostringstream text;
    std::ostream& stream = text;
    std::streambuf* original = stream.rdbuf();
    std::vector<std::string> lines;
    {
        OutputBuffer buffer(stream, [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(stream.rdbuf(), static_cast<std::streambuf*>(&buffer));
        stream << 'a' << 'b' << 'c';
        EXPECT_TRUE(lines.empty());
        stream << '\n';
        stream << "\n";
        stream << "two lines\nat once\nand a rest";
        stream << std::flush;
    }
    EXPECT_EQ(lines, std::vector<std::string>({ "abc", "", "two lines", "at once" }));
    EXPECT_EQ(stream.rdbuf(), original);
    stream << "after";
    EXPECT_EQ(text.str(), "after");
}

TEST(PbLogger, StandardStreamsBecomeLogLines)
{
    LoggerCapture cap;
    {
        PbLogger logger;
        logger.initLog();
        Logger::instance()->setAppender(LogAppender::EM_LOGAPPERDER_FILE, cap.capture);
        std::cout << "abc";
        std::cout << std::endl;
        std::clog << "note " << 5 << "%d" << std::endl;
        std::cerr << "bad thing" << std::endl;
        std::cout << std::endl;
        auto records = cap.take();
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0]->level, velmor::LogDefine::Debug);
        EXPECT_NE(records[0]->text.find("[velmor::PbLogger:processOutput."), std::string::npos);
        EXPECT_EQ(body(*records[0]), "abc");
        EXPECT_EQ(records[1]->level, velmor::LogDefine::Info);
        EXPECT_NE(records[1]->text.find(":processLog."), std::string::npos);
        EXPECT_EQ(body(*records[1]), "note 5%d");
        EXPECT_EQ(records[2]->level, velmor::LogDefine::Error);
        EXPECT_NE(records[2]->text.find(":processError."), std::string::npos);
        EXPECT_EQ(body(*records[2]), "bad thing");
        EXPECT_EQ(body(*records[3]), "");

        EXPECT_TRUE(logger.getOutputAll());
        PbLogger::setOutputCout(false);
        EXPECT_FALSE(logger.getOutputAll());
        std::cout << "dropped" << std::endl;
        std::cerr << "kept" << std::endl;
        records = cap.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(body(*records[0]), "kept");
        logger.setOutputAll(true);
        EXPECT_TRUE(logger.getOutputAll());
        PbLogger::setOutputPrintf(false);
        EXPECT_FALSE(PbLogger::getOutputPrintf());
        printf_output("x.cpp", "f", 1, "hidden");
        EXPECT_TRUE(cap.take().empty());
        logger.setOutputAll(true);
        std::cout << "unfinished";
    }
    std::cout << std::flush;
    EXPECT_TRUE(cap.take().empty()); // the unfinished line was dropped
}

TEST(PbLogger, LoggerThreadsWritingToStderrDoNotFeedBack)
{
    LoggerCapture cap;
    PbLogger logger;
    logger.initLog();
    Logger::instance()->setAppender(LogAppender::EM_LOGAPPERDER_FILE, cap.capture);
    int calls = 0;
    // A callback that reports every line on standard error would otherwise
    // turn each line into a new one, forever.
    velog_output_to_callback([&](const char* line) {
        ++calls;
        std::cerr << "seen: " << line << std::endl;
    });
    logW("Test", "fn", 1, "once");
    velog_flush();
    velog_flush();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cap.take().size(), 1u);
    velog_output_to_callback(nullptr);
}

TEST(Logger_Qt, ConvertStrCutsAtTheChosenSeparator)
{
    struct Case {
        const char* text;
        const char* separators;
        bool first, keepFront;
        const char* result;
    } cases[] = {
        { "a/b/c.cpp", "/", false, false, "c.cpp" },
        { "void f(int)", "(", true, true, "void f" },
        { "x::y::z", ":", false, false, "z" },
        { "abc", "/", false, false, "abc" },
        { "", "/", false, false, "" },
        { "abc", "", false, false, "abc" },
        { "a", "ab", false, false, "a" },
        { "a b", "ab", false, false, "a b" }, // the separator text must occur whole
        { "x ab y", "ab", true, false, "b y" },
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        Logger_QtPrivate::convertStr(text, c.separators, c.first, c.keepFront);
        EXPECT_EQ(text, c.result) << c.text;
    }
}

TEST(Logger_Qt, QtMessagesAreRoutedWithTheirPlaceAndLevel)
{
    LoggerCapture cap;
    struct Case {
        QtMsgType type;
        const char* file;
        const char* function;
        const char* message;
        int level; // -1: dropped
        const char* module;
        const char* functionName;
        const char* category = "default";
    } cases[] = {
        { QtWarningMsg, "src\\ui/main_window.cpp", "void MainWindow::onOpen(bool)", "100% done", 3, "main_window.cpp",
            "onOpen" },
        { QtDebugMsg, "main.cpp", "int main(int, char **)", "start", 1, "main.cpp", "main" },
        { QtInfoMsg, "a/b.cpp", "static void velmor::QtCommonFunction::modifyDirPermissions(const QString &)", "info",
            2, "b.cpp", "modifyDirPermissions" },
        { QtCriticalMsg, "c.cpp", "void f()", "critical", 4, "c.cpp", "f" },
        { QtWarningMsg, "d.cpp", "void f()", "x libpng warning: iCCP", -1, "", "" },
        // Without source context a message keeps what it has: its category
        // (or "Qt" for the default one), its function, its line.
        { QtWarningMsg, nullptr, "void f()", "no file", 3, "Qt", "f" },
        { QtWarningMsg, "d.cpp", nullptr, "no function", 3, "d.cpp", "" },
        { QtCriticalMsg, nullptr, nullptr, "nothing at all", 4, "Qt", "" },
        { QtWarningMsg, "", nullptr, "empty file name", 3, "Qt", "" },
        { QtInfoMsg, nullptr, nullptr, "from a category", 2, "qt.qpa.xcb", "", "qt.qpa.xcb" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        QMessageLogContext context(c.file, 77, c.function, c.category);
        Logger_QtPrivate::messageOutput(c.type, context, QString::fromUtf8(c.message));
        auto records = cap.take();
        if (c.level < 0) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->level, c.level);
        EXPECT_EQ(records[0]->module, c.module);
        EXPECT_NE(
            records[0]->text.find(std::string("[") + c.module + ":" + c.functionName + ".77]"), std::string::npos);
        EXPECT_EQ(body(*records[0]), c.message);
    }
}

TEST(Logger_Qt, FatalMessageReachesTheFileBeforeTheProcessEnds)
{
    QTemporaryDir dir;
    QProcess child;
    child.start(VE_BASE_TEST_CHILD, { "qt-fatal", dir.path() });
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const std::string log = readAll((dir.path() + "/fatal.log").toStdString());
    EXPECT_NE(log.find("[W]before the end"), std::string::npos) << log;
    EXPECT_NE(log.find("[E]fatal 42"), std::string::npos) << log;
}

TEST(Logger_Qt, FatalMessageFromALogCallbackEndsTheProcess)
{
    // The callback runs on the logger's delivery thread; flushing there used to
    // wait for that same thread forever, holding the message handler's lock.
    QTemporaryDir dir;
    QProcess child;
    child.start(VE_BASE_TEST_CHILD, { "qt-fatal-callback", dir.path() });
    const bool finished = child.waitForFinished(30000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_NE(child.readAllStandardError().indexOf("fatal from the callback"), -1);
}

TEST(Logger_Qt, OldDayFoldersAreRemoved)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* name : { "2024-01-31", "2024-01-30", "2023-12-01", "2024-02-30", "old", "2024-04-30" })
        ASSERT_TRUE(QDir(root).mkpath(QString(name) + "/inner"));
    QFile(root + "/2023-12-01/inner/x.log").open(QIODevice::WriteOnly);
    // A link that looks like an old day folder must not lead the removal
    // into its target.
    QTemporaryDir outside;
    QFile(outside.path() + "/precious").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside.path(), root + "/2020-01-01"));

    LoggerCapture cap;
    Logger_QtPrivate::handleLogs(QDateTime(QDate(2024, 4, 30), QTime(10, 0)), root, 90);
    QStringList left = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, QStringList({ "2020-01-01", "2024-01-31", "2024-02-30", "2024-04-30", "old" }));
    EXPECT_TRUE(QFile::exists(outside.path() + "/precious"));
    size_t removals = 0;
    for (auto& r : cap.take())
        removals += r->text.find("keepDays is more than setting:90 remove it") != std::string::npos;
    EXPECT_EQ(removals, 2u);

    Logger_QtPrivate::handleLogs(QDateTime(), root, 90);
    Logger_QtPrivate::handleLogs(QDateTime::currentDateTime(), root + "/missing", 90);
    QTemporaryDir empty;
    Logger_QtPrivate::handleLogs(QDateTime::currentDateTime(), empty.path(), 90);
    auto records = cap.take();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0]->text.find("[W]dateTime is inValid"), std::string::npos);
    EXPECT_NE(
        records[1]->text.find("[W]dirPath:" + (root + "/missing").toStdString() + " is not exists"), std::string::npos);
    EXPECT_NE(records[2]->text.find("[I]fileInfoList is empty"), std::string::npos);
}

TEST(Logger_Qt, EachStartWritesAFileInTheDayFolder)
{
    const QString logRoot = freshLogRoot("ve_base_applog_test");
    std::vector<std::string> lines;
    {
        LoggerCapture cap;
        const QDateTime before = QDateTime::currentDateTime();
        {
            Logger_Qt logger(90, 1, -1);
            logger.initLog();
            auto file = fileAppender();
            ASSERT_TRUE(file);
            EXPECT_EQ(file->getMaxSize(), 4294967295LL);
            qInfo("hello %s", "world");
            qWarning() << "warned";
            velog_flush();
            const QString day = before.toString("yyyy-MM-dd");
            const QString path = QString::fromStdString(file->getCurrentPath());
            EXPECT_TRUE(path.startsWith(logRoot + "/" + day + "/Client-")) << path.toStdString();
            EXPECT_TRUE(path.endsWith(".log"));
            lines = readLines(path.toStdString());
        }
        // The handler is gone with the logger.
        qInfo("not routed");
    }
    // The folder clean-up on the thread pool may log in between; find the
    // test's own lines by their text and check their order.
    auto indexOf = [&lines](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Logger_Qt:initLog."), std::string::npos);
    EXPECT_NE(lines[0].find("[I]log path:" + logRoot.toStdString() + "/"), std::string::npos);
    const int hello = indexOf("[I]hello world");
    ASSERT_GT(hello, 0);
    EXPECT_NE(lines[hello].find("[applog_test.cpp:TestBody."), std::string::npos);
    EXPECT_GT(indexOf("[W]warned"), hello);
    QDir(logRoot).removeRecursively();
}

// A start in the same second as an earlier one (a restart after a crash, a
// second instance) writes a file of its own: the earlier run's log stays whole.
TEST(Logger_Qt, AStartInTheSameSecondKeepsTheEarlierLog)
{
    const QString logRoot = freshLogRoot("ve_base_applog_samesecond");
    const QDateTime now = QDateTime::currentDateTime();
    const QString day = logRoot + "/" + now.toString("yyyy-MM-dd");
    ASSERT_TRUE(QDir().mkpath(day));
    // The earlier runs' files for this second and the next few, in case the
    // clock moves on before the start below.
    QStringList earlier;
    for (int s = 0; s < 5; ++s) {
        earlier << day + "/Client-" + now.addSecs(s).toString("hh-mm-ss") + ".log";
        QFile file(earlier.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier run\n");
    }
    // Links at the next names, to a file that is not there: not written through.
    const QString target = logRoot + "/not-a-log";
    for (int s = 0; s < 5; ++s)
        ASSERT_TRUE(QFile::link(target, day + "/Client-" + now.addSecs(s).toString("hh-mm-ss") + "-2.log"));
    std::string path, log;
    {
        LoggerCapture cap;
        Logger_Qt logger(90, 1, -1);
        logger.initLog();
        auto file = fileAppender();
        ASSERT_TRUE(file);
        qInfo("this run");
        velog_flush();
        path = file->getCurrentPath();
        log = readAll(path);
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(earlier.contains(QString::fromStdString(path))) << path;
    EXPECT_TRUE(QString::fromStdString(path).endsWith("-3.log")) << path;
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_NE(log.find("this run"), std::string::npos) << log;
    EXPECT_EQ(log.find("an earlier run"), std::string::npos) << log;
    for (const QString& name : earlier)
        EXPECT_EQ(readAll(name.toStdString()), "an earlier run\n") << name.toStdString();
    QDir(logRoot).removeRecursively();
}

TEST(Logger_Qt, MessagesWithoutSourceContextReachTheLogFile)
{
    // Code built without source context (Qt itself, libraries that do not link
    // the base library) logs through a message logger with no file, function
    // or line; such lines used to be dropped on their way to the file.
    const QString logRoot = freshLogRoot("ve_base_applog_nocontext");
    std::string log;
    {
        LoggerCapture cap;
        Logger_Qt logger(90, 1, -1);
        logger.initLog();
        auto file = fileAppender();
        ASSERT_TRUE(file);
        // What qWarning and qCritical expand to in a build without context.
        QMessageLogger().warning("plain warning %d", 7);
        QMessageLogger().critical() << "streamed critical";
        // A warning from inside Qt's own library.
        QObject::connect(nullptr, SIGNAL(destroyed()), nullptr, SLOT(deleteLater()));
        velog_flush();
        log = readAll(file->getCurrentPath());
    }
    QThreadPool::globalInstance()->waitForDone();
    QDir(logRoot).removeRecursively();
    EXPECT_NE(log.find("[Qt:.0][W]plain warning 7"), std::string::npos) << log;
    EXPECT_NE(log.find("[Qt:.0][E]streamed critical"), std::string::npos) << log;
    EXPECT_NE(log.find("[W]QObject::connect: Cannot connect"), std::string::npos) << log;
}

TEST(Logger_Qt, DebugModeOpensNoFile)
{
    const QString logRoot = freshLogRoot("ve_base_applog_debug");
    // An earlier start's clean-up of old day folders runs on the thread pool
    // and logs; let it finish and reach the outputs before capturing.
    QThreadPool::globalInstance()->waitForDone();
    velog_flush();
    LoggerCapture cap;
    {
        Logger_Qt logger(90, 1, -1);
        Logger_QtPrivate::s_isDebugMode = true;
        logger.initLog();
        Logger::instance()->setAppender(LogAppender::EM_LOGAPPERDER_FILE, cap.capture);
        qWarning("still routed");
        Logger_QtPrivate::s_isDebugMode = false;
    }
    EXPECT_FALSE(QDir(logRoot).exists());
    auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(body(*records[0]), "still routed");
}
