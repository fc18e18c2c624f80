// The usage manager: "feedback.json" handling, click counters, stay timers,
// exit bookkeeping and the post of the counter file to a local server.
#include "app/feedback/feedbackimp.h"
#include "app/feedback/feedbackmanager.h"
#include "external/qt_module/qt_utils/networkquit.h"
#include "support/lutservice/lutservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Keeps this thread's event loop turning for at least ms milliseconds, in slices of up to 10 ms,
// so that timers and queued calls due here get delivered. A plain sleep would hold them back.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Gives a test its own folder with a path for a user copy and one for a shipped file. The counter
// file and user.ini lie in the application data folder that the suite's tests share, which is why
// SetUp removes both.
class FeedbackManagerTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. QStandardPaths derives its folders from these
    // variables, so they have to be set before a path is asked for. The directory is static and so
    // lasts until the process ends, not just for one test.
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        userConfig = dir.filePath("user/feedback.json");
        shippedConfig = dir.filePath("shipped/feedback.json");
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // writableLocation only names the folder; it does not create it.
        QDir().mkpath(data);
        QFile::remove(FeedBackImp::configPath());
        QFile::remove(data + "/user.ini");
    }
    // ASSERT_TRUE returns from the enclosing function, so this has to be void, and a failed open
    // ends the helper but not the calling test. The file is closed when f goes out of scope, so a
    // reader that comes next finds all the bytes.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty one give the same empty result. Tests that depend on the file
    // being there assert that the bytes are not empty.
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QString userConfig, shippedConfig;
};

// The user copy is looked at before the shipped file. A missing entry, or one that is no object,
// makes the manager write the default into the user copy. An entry that is an object with an
// unusable url stays on disk as it is: {"url":5} gives the fallback from url() but remains 5 in
// the file.
TEST_F(FeedbackManagerTest, ConfigurationFileCases)
{
    const QString fallback = "https://service.velmor.example/app/v1/tracks/insert";
    struct Case {
        const char* name;
        QByteArray user; // empty: no user copy
        QByteArray shipped; // empty: no shipped file
        QString url;
        QByteArray userAfter; // empty: check only the entry below
        bool entryWritten;
    } cases[] = {
        { "no files", {}, {}, fallback, {}, true },
        { "shipped url", {}, R"({"buriedpoint":{"url":"https://a.example/t"}})", "https://a.example/t", {}, false },
        { "user copy wins", R"({"buriedpoint":{"url":"https://u.example/t"}})",
            R"({"buriedpoint":{"url":"https://a.example/t"}})", "https://u.example/t",
            R"({"buriedpoint":{"url":"https://u.example/t"}})", false },
        { "entry is a string", R"({"buriedpoint":"x","feedback":{"url":"https://f.example"}})", {}, fallback, {},
            true },
        { "url is a number", R"({"buriedpoint":{"url":5}})", {}, fallback, R"({"buriedpoint":{"url":5}})", false },
        { "plain http elsewhere", R"({"buriedpoint":{"url":"http://a.example/t"}})", {}, fallback,
            R"({"buriedpoint":{"url":"http://a.example/t"}})", false },
        { "broken user copy", "{ broken", R"({"buriedpoint":{"url":"https://a.example/t"}})", fallback, "{ broken",
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the user copy written in "no files" would still be there in "shipped url"
        // and win over the shipped file.
        QFile::remove(userConfig);
        QFile::remove(shippedConfig);
        if (!c.user.isEmpty())
            writeFile(userConfig, c.user);
        if (!c.shipped.isEmpty())
            writeFile(shippedConfig, c.shipped);
        FeedbackManager manager(userConfig, shippedConfig);
        EXPECT_EQ(manager.url(), c.url);
        // Compared byte for byte, since the broken copy cannot be compared as JSON. Its text has
        // to survive, and the valid shipped url must not step in for it.
        if (!c.userAfter.isEmpty()) {
            EXPECT_EQ(readFile(userConfig), c.userAfter);
        }
        if (c.entryWritten) {
            const QJsonObject root = QJsonDocument::fromJson(readFile(userConfig)).object();
            EXPECT_EQ(root.value("buriedpoint").toObject().value("url").toString(), fallback);
            // The string under "buriedpoint" gives way to an object while its neighbour "feedback"
            // stays, so the default is merged into the existing root and does not replace the
            // file's content.
            if (QByteArray(c.name) == "entry is a string") {
                EXPECT_EQ(root.value("feedback").toObject().value("url").toString(), "https://f.example");
            }
        }
        if (!c.shipped.isEmpty()) {
            EXPECT_EQ(readFile(shippedConfig), c.shipped); // never written
        }
    }
}

TEST_F(FeedbackManagerTest, ClickCountersRewriteTheFile)
{
    FeedbackManager manager(userConfig, shippedConfig);
    // Reads and writes back in turn, 0 to 1 to 2 to 3. The start at 0 relies on SetUp having
    // removed the counter file.
    for (int i = 0; i < 3; ++i)
        manager.setWebsiteClickedCount(manager.getWebsiteClickedCount() + 1);
    manager.setFaqClickedCount(manager.getFaqClickedCount() + 1);
    const BuriedPointParam stored = manager.parseJsonFromConfig();
    EXPECT_EQ(stored.global.Menu_OfficialWebsite_Click, "3");
    EXPECT_EQ(stored.global.Menu_FAQ_Click, "1");
    // A counter that was not touched reads back as "0", not as an empty string.
    EXPECT_EQ(stored.global.Menu_Update_Click, "0");
    EXPECT_EQ(manager.getWebsiteClickedCount(), 3);
}

TEST_F(FeedbackManagerTest, StayTimersAndExitBookkeeping)
{
    FeedbackManager manager(userConfig, shippedConfig);
    BuriedPointParam p = manager.getBuriedPointParam();
    // Sets the start 90 seconds back so that a long stay can be tested without waiting for it. The
    // spins below add about 2.5 seconds, so the stay at quit is near 92, inside the range of 90 to
    // 95 checked at the end.
    p.detail.Software_Start_time = QDateTime::currentDateTime().addSecs(-90).toString("yyyy-MM-dd hh:mm:ss");
    manager.setBuriedPointParam(p);
    manager.setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, true);
    manager.setTimerStatusChange(FeedbackManager::EM_TIMER_TYPE(7), true); // no such timer: nothing
    // 2500 ms lies midway between the second and the third full second, so a tick that comes
    // somewhat late still leaves the count at 2.
    spin(2500);
    manager.setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, false);
    spin(50);
    EXPECT_EQ(manager.staySeconds(FeedbackManager::EM_RENDER_PARAMETER_PAGE), 2);
    // The editor timer was never started, so time spent on the other page must not be added to it.
    EXPECT_EQ(manager.staySeconds(FeedbackManager::EM_EDITOR_PAGE), 0);

    // Closes the record: the stay counts, the close time, the close click and the whole stay are
    // expected in the file right after this call, without a further setter.
    manager.quitProgram();
    const BuriedPointParam stored = manager.parseJsonFromConfig();
    EXPECT_EQ(stored.page.Render_Parameter_Page_Stay, "2");
    EXPECT_EQ(stored.page.Editor_Page_Stay, "0");
    EXPECT_EQ(stored.global.Software_Close_Click, "1");
    EXPECT_GE(stored.page.Software_Stay.toInt(), 90);
    EXPECT_LE(stored.page.Software_Stay.toInt(), 95);
    EXPECT_FALSE(stored.detail.Software_Close_time.isEmpty());
    QSettings counts(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/user.ini", QSettings::IniFormat);
    // SetUp removed user.ini, so this value was written during this test and not carried over from
    // another.
    EXPECT_EQ(counts.value("normalquit").toInt(), 2);
}

TEST_F(FeedbackManagerTest, PostDeletesOnlyWhatWasSentOnSuccess)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    struct Case {
        const char* name;
        int status;
        // Selects port 1 on the local host, where no server is expected to listen. The status is
        // not used in that case.
        bool unreachable;
        bool removed;
    } cases[] = {
        { "accepted", 200, false, true },
        { "server error", 500, false, false },
        { "unreachable", 200, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url
            = c.unreachable ? "http://127.0.0.1:1/app/v1/tracks/insert" : service.url("/app/v1/tracks/insert");
        // Has to be written before the manager is built from it. Plain http is accepted for this
        // local address, while the table of file cases shows it refused for another host.
        writeFile(
            userConfig, QJsonDocument(QJsonObject { { "buriedpoint", QJsonObject { { "url", url } } } }).toJson());
        service.setRoute("/app/v1/tracks/insert", { c.status, "{}" });
        FeedbackManager manager(userConfig, shippedConfig);
        manager.setPostTimeout(1000);
        manager.setFaqClickedCount(4);
        // Taken before the post, because an accepted post removes the file and the body could not
        // be compared afterwards.
        const QByteArray file = readFile(FeedBackImp::configPath());
        ASSERT_FALSE(file.isEmpty());
        // The service lives through all three cases and its count goes on, so the test compares
        // the difference and not the total.
        const int hitsBefore = service.hits("/app/v1/tracks/insert");
        int callbacks = 0;
        manager.postBuriedPointData([&callbacks] { ++callbacks; });
        spin(50);
        // The callback comes once whether the post was accepted, refused or never connected, so it
        // tells that the post ended, not that it succeeded.
        EXPECT_EQ(callbacks, 1);
        EXPECT_EQ(manager.isJsonConfigExist(), !c.removed);
        if (!c.unreachable) {
            EXPECT_EQ(service.hits("/app/v1/tracks/insert"), hitsBefore + 1);
            // The body is the file's bytes in base64, not the JSON text itself, although the
            // content type names JSON.
            EXPECT_EQ(service.lastBody(), file.toBase64());
            EXPECT_EQ(service.lastHeaders().value("content-type"), "application/json");
        }
        if (!c.removed) {
            EXPECT_EQ(readFile(FeedBackImp::configPath()), file);
        }
    }
}

TEST_F(FeedbackManagerTest, PostFromAPoolThreadKeepsAFileRewrittenMeanwhile)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    // The service answers late, while this run already writes its own record.
    vetest::HttpRoute late { 200, "{}" };
    // Leaves 400 ms between the arrival of the request and its answer, in which the main thread
    // rewrites the file.
    late.delayMs = 400;
    service.setRoute("/app/v1/tracks/insert", late);
    writeFile(userConfig,
        QJsonDocument(
            QJsonObject { { "buriedpoint", QJsonObject { { "url", service.url("/app/v1/tracks/insert") } } } })
            .toJson());
    FeedbackManager manager(userConfig, shippedConfig);
    manager.setFaqClickedCount(1); // the earlier run's file
    bool done = false;
    // The post blocks its own thread until it ends, leaving this one free for the rewrite. The
    // lambda holds manager and done by reference, so both have to outlive the thread, which the
    // wait below ensures.
    QThread* poster = QThread::create([&] { manager.postBuriedPointData([&done] { done = true; }); });
    // Once the service holds the request, this run rewrites the file; the
    // answer comes after that.
    poster->start();
    // Once the request has arrived, the file with count 1 has been read. The isFinished check ends
    // the loop if the post gives up without reaching the service.
    while (service.hits("/app/v1/tracks/insert") == 0 && !poster->isFinished())
        QThread::msleep(1);
    manager.setFaqClickedCount(2);
    poster->wait();
    delete poster;
    spin(50);
    EXPECT_TRUE(done);
    // The answer was 200, yet the file stays: it now holds count 2, which was not what the service
    // received. Removing it would lose that count.
    ASSERT_TRUE(manager.isJsonConfigExist());
    EXPECT_EQ(manager.parseJsonFromConfig().global.Menu_FAQ_Click, "2");
}

// A server that answers late or drips its answer byte by byte: quitting the
// program ends the post at once (the counter file kept for the next run), a
// post asked for after that never reaches the server, and without a quit
// the drip is cut off by the post's own deadline.
TEST_F(FeedbackManagerTest, QuittingEndsAPostWhateverTheServerDoes)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    const QString path = "/app/v1/tracks/insert";
    writeFile(userConfig,
        QJsonDocument(QJsonObject { { "buriedpoint", QJsonObject { { "url", service.url(path) } } } }).toJson());
    vetest::HttpRoute late { 200, "{}" };
    late.delayMs = 30000;
    vetest::HttpRoute drip { 200, "" }; // no body: a huge length, a byte at a time without end
    drip.mode = vetest::HttpRoute::Mode::Drip;
    drip.dripMs = 100;
    const struct {
        const char* name;
        vetest::HttpRoute route;
    } servers[] = { { "answers after 30 s", late }, { "drips a byte every 100 ms", drip } };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        service.setRoute(path, server.route);
        FeedbackManager manager(userConfig, shippedConfig);
        // Well above the 1000 ms allowed after the quit, so a post that merely ran into this
        // time-out would fail the check.
        manager.setPostTimeout(3000);
        manager.setFaqClickedCount(3);
        const QByteArray file = readFile(FeedBackImp::configPath());
        ASSERT_FALSE(file.isEmpty());
        const int hitsBefore = service.hits(path);
        bool called = false;
        QThread* poster = QThread::create([&] { manager.postBuriedPointData([&called] { called = true; }); });
        poster->start();
        // Quitting before the request has arrived would test a post that never started. The second
        // condition stops the wait early if the post has already ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.hits(path) > hitsBefore || poster->isFinished(); }, 10000));
        ASSERT_FALSE(poster->isFinished()) << "the post waits for the server";
        QElapsedTimer sinceQuit;
        sinceQuit.start();
        velmor::NetworkQuit::quit();
        const bool ended = poster->wait(5000);
        const qint64 ms = sinceQuit.elapsed();
        EXPECT_TRUE(ended);
        EXPECT_LT(ms, 1000) << "the post ended " << ms << " ms after the quit";
        delete poster;
        // Gives a callback that was queued to this thread the chance to run.
        spin(20);
        EXPECT_TRUE(called);
        EXPECT_EQ(readFile(FeedBackImp::configPath()), file) << "nothing was delivered, the file stays";

        // Asked for after the quit: the server sees nothing.
        QElapsedTimer after;
        after.start();
        manager.postBuriedPointData(nullptr);
        EXPECT_LT(after.elapsed(), 500);
        EXPECT_EQ(service.hits(path), hitsBefore + 1);
        EXPECT_TRUE(manager.isJsonConfigExist());
        // The quit holds for the whole process. Without the reset the next server's post would be
        // turned away like the one just above.
        velmor::NetworkQuit::resetForTest();
    }

    // No quit: a drip that never trips the transfer time-out is cut off by
    // the deadline of the whole post.
    service.setRoute(path, drip);
    FeedbackManager manager(userConfig, shippedConfig);
    // A byte comes every 100 ms, so the silence never lasts the 300 ms that would end the
    // transfer. What ends it is the overall deadline, expected between 1000 and 4000 ms.
    manager.setPostTimeout(300);
    manager.setFaqClickedCount(5);
    const QByteArray file = readFile(FeedBackImp::configPath());
    QElapsedTimer t;
    t.start();
    // Runs on the test's own thread and returns when the post is over, so the elapsed time covers
    // the whole post.
    manager.postBuriedPointData(nullptr);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_GE(t.elapsed(), 1000) << "the drip kept the transfer alive until the deadline";
    EXPECT_EQ(readFile(FeedBackImp::configPath()), file);
}

} // namespace

// An import changes the record once an item, from its worker thread: the
// file is written once for the changes of a second, not once a change (each
// write holds every item so far), and holds every change once written. A
// change still pending is written when the file is read and when the
// manager ends.
TEST_F(FeedbackManagerTest, ChangesOfTheRecordAreWrittenTogetherAndNoneIsLost)
{
    constexpr int kItems = 500;
    const QString path = FeedBackImp::configPath();
    {
        FeedbackManager manager(userConfig, shippedConfig);
        QThread* importer = QThread::create([&] {
            for (int i = 0; i < kItems; ++i) {
                manager.updateBuriedPointParam([i](BuriedPointParam& param) {
                    BuriedTaskRecord task;
                    task.importRecord.mediaId = QStringLiteral("clip_%1.mp4").arg(i);
                    task.importRecord.ImportMode_Drag_Click = QString::number(i);
                    param.tasks.append(task);
                });
            }
        });
        importer->start();
        // Blocks this thread without handling events, so nothing that depends on its event loop
        // can run before the check below.
        importer->wait();
        delete importer;
        EXPECT_FALSE(QFileInfo::exists(path)) << "nothing is written before the record's changes are gathered";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 5000);
        // A separate reader goes straight to the file. Asking the manager would write a pending
        // change first and hide whether the gathered write had taken place.
        const BuriedPointParam stored = FeedBackImp().parseJsonFromConfig();
        ASSERT_EQ(stored.tasks.size(), kItems);
        EXPECT_EQ(stored.tasks.first().importRecord.ImportMode_Drag_Click, "0");
        EXPECT_EQ(stored.tasks.last().importRecord.ImportMode_Drag_Click, "499");

        // A change read back at once is on disk when the file is read.
        manager.updateBuriedPointParam([](BuriedPointParam& param) { param.tasks.removeFirst(); });
        // The manager writes the pending removal before it reads, so 500 items have become 499.
        EXPECT_EQ(manager.parseJsonFromConfig().tasks.size(), kItems - 1);

        // A change pending when the manager ends.
        manager.updateBuriedPointParam([](BuriedPointParam& param) { param.tasks.clear(); });
        // The record in memory is already empty, but the separate reader still finds 499 on disk:
        // the change is pending.
        EXPECT_EQ(FeedBackImp().parseJsonFromConfig().tasks.size(), kItems - 1);
    }
    // The manager was destroyed at the end of the block above, and its end wrote the cleared list.
    EXPECT_TRUE(FeedBackImp().parseJsonFromConfig().tasks.isEmpty());
}
