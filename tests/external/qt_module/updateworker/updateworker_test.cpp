// The update worker against a small HTTP server on 127.0.0.1: checks, the
// skipped version, downloads accepted only by size and digests, stop, stalls,
// and that nothing downloaded is ever started.
#include "base/winsysteminfo.h"
#include "external/qt_module/updateworker/updateworker.h"
#include "support/lutservice/lutservice.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

using velmor::UpdateWorker;

namespace {

// Drives an UpdateWorker through check, download and update() against a local server whose answers
// each test sets as routes. The worker's signals are queued to the fixture's context object and
// recorded in an Outcome, which the tests poll with waitUntil() because that also runs the event
// loop. The settings files must be in place before makeWorker(), since a running worker does not
// take up a newly ignored version. A download follows a check, which supplies the address, size
// and digests that the file must match.
struct Outcome {
    int latest = 0;
    int failed = 0;
    std::vector<std::pair<bool, int>> updates; // ignored, code
    std::vector<std::pair<bool, int>> states; // downloading, error
};

// The bound only ends a wait for something that never comes; a loaded machine
// (CI runs beside other work) may take many seconds for a pool thread, the
// test server and the download to get their turns.
bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    // The queued slots run inside processEvents(), on this thread, so an Outcome needs no lock.
    // Without this call no answer would ever be recorded.
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked once more after the loop, so an answer that came in the last round still counts. The
    // condition must therefore bear being called repeatedly.
    return done();
}

// toHex() writes lower case, the form the check accepts; the same digest in upper case is refused.
QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Builds the service's reply. The md5 key is left out when none is given, while sha256 is written
// even when empty. The size passes through a double, which is exact up to 2^53 and so holds the
// largest size used here, 2^50.
QByteArray announce(int code, qint64 size, const QString& sha, const QString& uri, const QString& md5 = {})
{
    QJsonObject o { { "version_code", code }, { "version_name", "2.0.0.0" }, { "description", "<b>notes</b>" },
        { "size", double(size) }, { "sha256", sha }, { "release_uri", uri } };
    if (!md5.isEmpty())
        o.insert("md5", md5);
    return QJsonDocument(o).toJson();
}

// GoogleTest makes a new object for each test, so the folder, server and context are fresh each
// time. The settings folder from SetUpTestSuite() is the one thing they share.
class UpdateWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Settings ("UpdatePath") go to the test's own folder, not the user's.
        static QTemporaryDir settingsHome;
        // The folder is static and so lasts until the process ends, which keeps this path valid
        // for each test of the suite.
        qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(service.start());
        // Neither the user file nor its folder is created here, so a worker starts from the
        // shipped file alone.
        userConfig = dir.filePath("user/config.json");
        shippedConfig = dir.filePath("shipped/config.json");
        updateFolder = dir.filePath("update");
        QDir().mkpath(updateFolder);
        QDir().mkpath(dir.filePath("shipped"));
        // The "other" entry has nothing to do with updates; it shows later that saving a setting
        // carries the rest of the file along.
        writeFile(shippedConfig,
            QJsonDocument(QJsonObject { { "update",
                                            QJsonObject { { "post_url", service.url("/app/v1/check/update") },
                                                { "ignore_version", 0 } } },
                              { "other", "kept" } })
                .toJson());
    }
    // The answers are queued to `context` for the test body's Outcome, which
    // is gone now: any still waiting (a check that answered after its wait
    // gave up) must not reach the next test.
    void TearDown() override { QCoreApplication::removePostedEvents(&context); }

    // Replaces the content of an existing file but does not create folders, so the parent must be
    // made first.
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // The slots keep a reference to out, so callers declare the Outcome before the worker; locals
    // are destroyed in reverse order and the worker goes first.
    std::unique_ptr<UpdateWorker> makeWorker(Outcome& out)
    {
        auto w = std::make_unique<UpdateWorker>();
        w->setConfigFiles(userConfig, shippedConfig);
        // Short enough for the stalled download, which has to end in less than 8000 ms.
        w->setStallTimeout(800);
        w->setTitle("Studio Title");
        // The version that the announced codes are measured against: 1000005 is newer, 999999 is
        // older.
        w->setVersion(1000004);
        w->setLanguage("JP");
        w->setTenantId("0123456789abcdef0123456789abcdef");
        w->init();
        w->setUpdatePath(updateFolder);
        // A queued connection delivers on the thread of context, the test's own, whichever thread
        // emits the signal. Having context as receiver also lets TearDown() drop what is still
        // waiting.
        QObject::connect(
            w.get(), &UpdateWorker::showLatestDialog, &context, [&out] { ++out.latest; }, Qt::QueuedConnection);
        QObject::connect(
            w.get(), &UpdateWorker::checkFailed, &context, [&out](const QString&) { ++out.failed; },
            Qt::QueuedConnection);
        QObject::connect(
            w.get(), &UpdateWorker::showUpdateDialog, &context,
            [&out](bool ignored, int code, const QString&) { out.updates.emplace_back(ignored, code); },
            Qt::QueuedConnection);
        QObject::connect(
            w.get(), &UpdateWorker::downloadStateChanged, &context,
            [&out](bool on, UpdateWorker::EM_UPDATE_ERROR_TYPE e) { out.states.emplace_back(on, int(e)); },
            Qt::QueuedConnection);
        return w;
    }

    // Check, then wait for the one answer.
    void check(UpdateWorker& w, Outcome& out)
    {
        w.checkSoftwareVersion();
        // Any one of the three counters ends the wait, so out must be fresh; with an earlier
        // answer in it the wait would be over at once.
        ASSERT_TRUE(waitUntil([&] { return out.latest + out.failed + int(out.updates.size()) > 0; }));
    }

    // A state with downloading false marks the end, for success (error 0) as well as for failure.
    bool finished(const Outcome& out) const
    {
        for (const auto& s : out.states)
            if (!s.first)
                return true;
        return false;
    }

    QTemporaryDir dir;
    vetest::LutService service;
    QObject context;
    QString userConfig, shippedConfig, updateFolder;
};

TEST(UpdateWorkerRules, NewerIsPlainIntegerOrder)
{
    // Compared as text, "999999" would sort after "1000004"; as integers it is the lower one and
    // must not be offered.
    struct Case {
        int current, code;
        bool newer;
    } cases[] = {
        { 1000004, 1000005, true },
        { 1000004, 1000004, false },
        { 1000004, 10000050, true },
        { 1000004, 999999, false }, // no downgrade offered
        { 1000004, 0, false },
        { 1000004, -5, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateWorker::isNewer(c.current, c.code), c.newer) << c.current << " vs " << c.code;
}

TEST(UpdateWorkerRules, OnlyHttpsOrLoopbackHttp)
{
    // Plain http passes for the local machine, by number or by name, with or without a port.
    // Another host needs https, and other schemes are refused even when the path looks like a
    // package.
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        { "https://service.example/app/v1/check/update", true },
        { "http://127.0.0.1:8080/pkg", true },
        { "http://localhost/pkg", true },
        { "http://service.example/pkg", false },
        { "file:///tmp/update.pkg", false },
        { "ftp://service.example/update.pkg", false },
        { "", false },
        { "not a url", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateWorker::isAllowedAddress(c.address), c.allowed) << c.address;
}

TEST_F(UpdateWorkerTest, CheckAnswersByVersionAndRefusesHostileReplies)
{
    const QString sha(64, 'a');
    const QString pkg = service.url("/pkg/update.pkg");
    // The three expected counts add up to 1 in each row, because a check gives one answer, and a
    // reply that cannot be used is a failure and not "latest". A size written as text is accepted,
    // a version code written as text is not. The row with status 500 carries a good body, so the
    // status alone makes it fail.
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        int latest, failed, updates;
    } cases[] = {
        { "newer", 200, announce(1000005, 10, sha, pkg), 0, 0, 1 },
        { "equal", 200, announce(1000004, 10, sha, pkg), 1, 0, 0 },
        { "older", 200, announce(999999, 10, sha, pkg), 1, 0, 0 },
        { "size as text", 200,
            QJsonDocument(QJsonObject { { "version_code", 1000006 }, { "size", "42" }, { "sha256", sha },
                              { "release_uri", pkg } })
                .toJson(),
            0, 0, 1 },
        { "not json", 200, "<html>offline portal</html>", 0, 1, 0 },
        { "json array", 200, "[1,2,3]", 0, 1, 0 },
        { "code as text", 200, R"({"version_code":"1000005"})", 0, 1, 0 },
        { "negative size", 200, announce(1000005, -10, sha, pkg), 0, 1, 0 },
        { "huge size", 200, announce(1000005, qint64(1) << 50, sha, pkg), 0, 1, 0 },
        { "no sha256", 200, announce(1000005, 10, QString(), pkg), 0, 1, 0 },
        { "file uri", 200, announce(1000005, 10, sha, "file:///tmp/update.pkg"), 0, 1, 0 },
        { "plain http elsewhere", 200, announce(1000005, 10, sha, "http://service.example/update.pkg"), 0, 1, 0 },
        { "server error", 500, announce(1000005, 10, sha, pkg), 0, 1, 0 },
        { "huge body", 200, QByteArray(3 * 1024 * 1024, ' ') + "{}", 0, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setRoute("/app/v1/check/update", { c.status, c.body });
        Outcome out;
        auto w = makeWorker(out);
        check(*w, out);
        EXPECT_EQ(out.latest, c.latest);
        EXPECT_EQ(out.failed, c.failed);
        EXPECT_EQ(int(out.updates.size()), c.updates);
    }
    // The request carried title, platform, language and the tenant.
    ASSERT_FALSE(service.targets().isEmpty());
    // The space in the title is percent-encoded. The worker's own version is not sent, so deciding
    // what is newer is left to the worker; the tenant travels as a header.
    EXPECT_EQ(service.targets().last(), "/app/v1/check/update?title=Studio%20Title&p=Linux&language=JP");
    EXPECT_EQ(service.lastHeaders().value("tenant-id"), "0123456789abcdef0123456789abcdef");
}

// Version numbers beyond an int's range, from the service or from the
// settings file, are refused (a failed check, no ignored version), never
// converted; the largest int is an ordinary version.
TEST_F(UpdateWorkerTest, VersionNumbersOutOfRangeAreRefusedNotConverted)
{
    const QString sha(64, 'a');
    // 2147483647 is the largest 32-bit int. The rows around it are one too high and, at the other
    // end, one below -2147483648. 1000007.5 is in range but not whole. Converting a double that an
    // int cannot hold is undefined in C++, so the range has to be tested first.
    const struct {
        const char* text;
        bool whole; // a whole number an int holds
    } cases[] = {
        { "1e30", false },
        { "-1e30", false },
        { "1e10", false },
        { "2147483648", false },
        { "2147483647", true },
        { "-2147483649", false },
        { "1000007.5", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // From the service: the announced version.
        QByteArray body = announce(1000005, 10, sha, service.url("/pkg/update.pkg"));
        // The number is swapped in as text so that the service sends it exactly as written here.
        // The ASSERT below catches a replacement that found nothing.
        body.replace("1000005", c.text);
        ASSERT_TRUE(body.contains(c.text));
        service.setRoute("/app/v1/check/update", { 200, body });
        // From the settings file: the version the user skipped.
        writeFile(shippedConfig,
            QByteArray(R"({"update": {"post_url": ")") + service.url("/app/v1/check/update").toUtf8()
                + R"(", "ignore_version": )" + c.text + "}}");
        Outcome out;
        auto w = makeWorker(out);
        // 0 stands for no ignored version, which is what a refused number leaves.
        EXPECT_EQ(w->ignoredVersion(), c.whole ? 2147483647 : 0);
        check(*w, out);
        EXPECT_EQ(out.failed, c.whole ? 0 : 1);
        // The settings skip the same version that the service announces. It is still reported,
        // with the ignored flag set, rather than held back.
        ASSERT_EQ(out.updates.size(), c.whole ? 1u : 0u);
        if (c.whole) {
            EXPECT_EQ(out.updates[0], std::make_pair(true, 2147483647)) << "newer, and the skipped one";
        }
    }
}

TEST_F(UpdateWorkerTest, UnreachableServerIsAFailedCheckNotLatest)
{
    // Written before the worker is made. With nothing listening on port 1 the connection is
    // refused, so no reply of any kind arrives.
    writeFile(shippedConfig,
        QJsonDocument(
            QJsonObject { { "update", QJsonObject { { "post_url", "http://127.0.0.1:1/app/v1/check/update" } } } })
            .toJson());
    Outcome out;
    auto w = makeWorker(out);
    check(*w, out);
    EXPECT_EQ(out.latest, 0);
    EXPECT_EQ(out.failed, 1);
}

TEST_F(UpdateWorkerTest, IgnoredVersionKeptInUserCopyAndReadByNewWorker)
{
    // Taken before a worker exists and compared byte for byte below, since saving a skipped
    // version must leave the shipped file alone.
    const QByteArray shippedBefore = [&] {
        QFile f(shippedConfig);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    service.setRoute("/app/v1/check/update", { 200, announce(1000007, 10, QString(64, 'b'), service.url("/p")) });
    {
        Outcome out;
        auto w = makeWorker(out);
        w->setIgnoreVersion(1000007);
        // The running worker goes on with the value it had; the saved one counts from the next
        // worker on.
        EXPECT_EQ(w->ignoredVersion(), 0);
    }
    QFile shipped(shippedConfig);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(shipped.readAll(), shippedBefore);
    QFile user(userConfig);
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(user.readAll()).object();
    // The user file is a full copy of the shipped one with a single value changed, not a file with
    // just that value.
    EXPECT_EQ(root.value("other").toString(), "kept");
    EXPECT_EQ(root.value("update").toObject().value("ignore_version").toInt(), 1000007);

    Outcome out;
    auto w = makeWorker(out);
    // Both files now hold an ignore_version, 0 in the shipped one and 1000007 in the user's, and
    // the user's wins.
    EXPECT_EQ(w->ignoredVersion(), 1000007);
    check(*w, out);
    ASSERT_EQ(out.updates.size(), 1u);
    EXPECT_TRUE(out.updates[0].first);
    EXPECT_EQ(out.updates[0].second, 1000007);
}

TEST_F(UpdateWorkerTest, BrokenUserCopyIsNeitherUsedNorOverwritten)
{
    // SetUp() makes no user folder, and writeFile() would fail without it.
    QDir().mkpath(QFileInfo(userConfig).absolutePath());
    writeFile(userConfig, "{ broken");
    Outcome out;
    auto w = makeWorker(out);
    // The shipped file still gives the check address.
    EXPECT_EQ(w->checkAddress(), service.url("/app/v1/check/update"));
    // Saving needs the present content to build on. As that cannot be parsed, the file is left as
    // it is, so the user's other settings in it can still be rescued by hand.
    w->setIgnoreVersion(5);
    QFile user(userConfig);
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), "{ broken");
}

TEST_F(UpdateWorkerTest, CheckConditionOnTheUpdateFolder)
{
    Outcome out;
    auto w = makeWorker(out);
    // No check has run yet, so there is no announced size to compare and the folder alone decides.
    EXPECT_EQ(w->checkCondition(), UpdateWorker::EM_NO_ERROR);
    w->setUpdatePath(dir.filePath("missing"));
    EXPECT_EQ(w->checkCondition(), UpdateWorker::EM_PATH_NOT_EXISTS);
    w->setUpdatePath(updateFolder);
    // The real free space of the disk, which other programs may change while the test runs; the
    // sizes below keep well away from the limit.
    const qint64 free = velmor::WinSystemInfo::getFreeSpace(updateFolder.toStdString());
    ASSERT_GT(free, 1024);
    // The package needs 1.4 times its size free.
    struct Case {
        qint64 size;
        UpdateWorker::EM_UPDATE_ERROR_TYPE result;
    } cases[] = { { free, UpdateWorker::EM_NO_SPACE }, { free / 2, UpdateWorker::EM_NO_ERROR } };
    for (const Case& c : cases) {
        service.setRoute(
            "/app/v1/check/update", { 200, announce(1000005, c.size, QString(64, 'c'), service.url("/p")) });
        // One Outcome serves both rounds, so the wait looks for one more answer than before;
        // check() would return at once in the second round.
        const size_t before = out.updates.size();
        w->checkSoftwareVersion();
        ASSERT_TRUE(waitUntil([&] { return out.updates.size() > before; }));
        EXPECT_EQ(w->checkCondition(), c.result) << c.size;
    }
}

TEST_F(UpdateWorkerTest, DownloadAcceptedOnlyWhenSizeAndDigestsMatch)
{
    // 14 + 200000 = 200014 bytes, so the two size rows announce 200024 and 200004 for the same
    // file.
    const QByteArray package = QByteArray("package-bytes-") + QByteArray(200000, 'p');
    const QString sha = sha256Hex(package);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    const QString uri = service.url("/pkg/update.pkg");
    // The error is the number in the last state: 2 when bytes arrive but do not match the
    // announcement, 1 when there is no package to compare, as after a refused check or a 404. A
    // wrong md5 fails even though the sha256 is right, so both have to match.
    struct Case {
        const char* name;
        qint64 announcedSize;
        QString sha, md5;
        QByteArray served;
        int status;
        int error;
    } cases[] = {
        { "good", package.size(), sha, md5, package, 200, 0 },
        { "wrong sha256", package.size(), QString(64, '0'), md5, package, 200, 2 },
        { "sha256 upper case", package.size(), sha.toUpper(), md5, package, 200, 1 }, // refused at the check
        { "wrong md5", package.size(), sha, QString(32, '0'), package, 200, 2 },
        { "shorter than announced", package.size() + 10, sha, md5, package, 200, 2 },
        { "longer than announced", package.size() - 10, sha, md5, package, 200, 2 },
        { "not found", package.size(), sha, md5, "nope", 404, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setRoute("/app/v1/check/update", { 200, announce(1000005, c.announcedSize, c.sha, uri, c.md5) });
        service.setRoute("/pkg/update.pkg", { c.status, c.served });
        Outcome out;
        auto w = makeWorker(out);
        check(*w, out);
        int lastProgress = -1;
        w->download([&lastProgress](int p) { lastProgress = p; });
        ASSERT_TRUE(waitUntil([&] { return finished(out); }));
        ASSERT_FALSE(out.states.empty());
        EXPECT_EQ(out.states.back().second, c.error);
        if (c.error == 0) {
            // A good download reports its start first, and the end comes as a later state with the
            // same error 0.
            EXPECT_EQ(out.states.front(), std::make_pair(true, 0));
            EXPECT_EQ(lastProgress, 100);
            // update() hands out the path of the accepted package, and the file there must equal
            // the served bytes.
            const QString path = w->update();
            ASSERT_FALSE(path.isEmpty());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), package);
        } else {
            // After a failure there is no path to hand out and no file left that could be taken
            // for a good package.
            EXPECT_TRUE(w->update().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(w->packagePath()));
        }
    }
}

TEST_F(UpdateWorkerTest, StalledDownloadTimesOut)
{
    const QByteArray package(100000, 's');
    service.setRoute("/app/v1/check/update",
        { 200, announce(1000005, package.size(), sha256Hex(package), service.url("/pkg/update.pkg")) });
    service.setRoute("/pkg/update.pkg", { 200, package, vetest::HttpRoute::Mode::Stall });
    Outcome out;
    auto w = makeWorker(out);
    check(*w, out);
    QElapsedTimer t;
    t.start();
    // The braces pass no progress callback, and the download has to work without one.
    w->download({});
    ASSERT_TRUE(waitUntil([&] { return finished(out); }));
    // Far below the 60000 ms of waitUntil(), so it is the worker's own timeout that ends the
    // download and not the test's patience.
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_EQ(out.states.back().second, int(UpdateWorker::EM_NETWORK_ERROR));
    EXPECT_FALSE(QFileInfo::exists(w->packagePath()));
}

TEST_F(UpdateWorkerTest, StopMidTransferRemovesThePartialFile)
{
    // 2^33 bytes are 8 GiB, too much to arrive before the stop, so the made-up digest is never
    // compared.
    service.setRoute("/app/v1/check/update",
        { 200, announce(1000005, qint64(1) << 33, QString(64, 'd'), service.url("/pkg/update.pkg")) });
    service.setRoute("/pkg/update.pkg", { 200, {}, vetest::HttpRoute::Mode::Endless });
    Outcome out;
    auto w = makeWorker(out);
    check(*w, out);
    // Atomic, so the count can be read here even while the callback runs on another thread.
    std::atomic<int> progressCalls { 0 };
    w->download([&progressCalls](int) { ++progressCalls; });
    // Several progress calls show that data is flowing, so the stop falls in the middle of the
    // transfer.
    ASSERT_TRUE(waitUntil([&] { return progressCalls > 3; }));
    EXPECT_TRUE(QFileInfo::exists(w->packagePath()));
    w->stopDownload();
    // The file may outlive the return of stopDownload() for a moment, so its removal is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(w->packagePath()); }));
    QCoreApplication::processEvents();
    // The pause and the second round of events give a late end signal time to arrive; without them
    // the next check could pass too early.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished(out)); // a stop sends no end signal
    ASSERT_EQ(out.states.size(), 1u);
    EXPECT_TRUE(out.states[0].first);
}

TEST_F(UpdateWorkerTest, NothingInTheUpdateFolderIsEverRun)
{
    // A script left in the update folder would leave a marker if started.
    const QString marker = dir.filePath("marker");
    // The script is also given the execute bit below, so nothing but the worker's restraint keeps
    // it from running.
    writeFile(updateFolder + "/update.sh", QString("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    QFile::setPermissions(updateFolder + "/update.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The package is itself a script that makes the same marker, so running the download would be
    // noticed too.
    const QByteArray package = "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n";
    service.setRoute("/app/v1/check/update",
        { 200, announce(1000005, package.size(), sha256Hex(package), service.url("/pkg/update.pkg")) });
    service.setRoute("/pkg/update.pkg", { 200, package });
    Outcome out;
    auto w = makeWorker(out);
    check(*w, out);
    w->download({});
    ASSERT_TRUE(waitUntil([&] { return finished(out); }));
    EXPECT_EQ(out.states.back().second, 0);
    EXPECT_FALSE(w->update().isEmpty());
    // Time for a started process to make the marker; checking at once would prove little.
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(marker));
    // The accepted package is also stored without the owner's execute bit.
    EXPECT_FALSE(QFileInfo(w->packagePath()).permissions() & QFile::ExeOwner);
}

} // namespace

namespace {

// Trusts `certificatePem` (when given) for the life of the object.
class TrustedForTheTest {
public:
    // The default configuration is shared by the whole process and is taken up by sockets made
    // later, so this object has to exist before the connection is opened.
    explicit TrustedForTheTest(const QByteArray& certificatePem)
        : saved(QSslConfiguration::defaultConfiguration())
    {
        // With no certificate the default stays as it was, and the destructor puts back the same
        // configuration.
        if (certificatePem.isEmpty())
            return;
        QSslConfiguration conf = saved;
        conf.addCaCertificates(QSslCertificate::fromData(certificatePem, QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    ~TrustedForTheTest() { QSslConfiguration::setDefaultConfiguration(saved); }

private:
    QSslConfiguration saved;
};

} // namespace

TEST_F(UpdateWorkerTest, TlsServiceIsUsedOnlyWithAVerifiedCertificate)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    const vetest::TlsIdentity local = vetest::makeSelfSignedIdentity({ "127.0.0.1", "localhost" });
    const vetest::TlsIdentity elsewhere = vetest::makeSelfSignedIdentity({ "service.example" });
    ASSERT_FALSE(local.certificatePem.isEmpty());
    ASSERT_FALSE(elsewhere.certificatePem.isEmpty());
    const QString sha(64, 'a');
    // Trust and a matching host name are both needed. The second row lacks the trust, the third
    // lacks the name, and each must end as a failed check.
    struct Case {
        const char* name;
        const vetest::TlsIdentity* served;
        bool trusted;
        bool answered;
    } cases[] = {
        { "certificate made by the test, trusted", &local, true, true },
        { "the same certificate, not trusted", &local, false, false },
        { "trusted, but made for another host", &elsewhere, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, since the identity is given when it starts. Its address is
        // known only then, so the route and the settings file follow.
        vetest::LutService tls;
        ASSERT_TRUE(tls.startTls(*c.served));
        ASSERT_TRUE(tls.url("/x").startsWith("https://127.0.0.1:"));
        tls.setRoute("/app/v1/check/update", { 200, announce(1000005, 10, sha, tls.url("/pkg/update.pkg")) });
        writeFile(shippedConfig,
            QJsonDocument(QJsonObject { { "update", QJsonObject { { "post_url", tls.url("/app/v1/check/update") } } } })
                .toJson());
        // Declared before the worker and so destroyed after it: the trust covers the worker's
        // whole life and is gone before the next row.
        TrustedForTheTest trust(c.trusted ? c.served->certificatePem : QByteArray());
        Outcome out;
        auto w = makeWorker(out);
        check(*w, out);
        EXPECT_EQ(int(out.updates.size()), c.answered ? 1 : 0);
        EXPECT_EQ(out.failed, c.answered ? 0 : 1);
        // a refused handshake never gets as far as the request
        EXPECT_EQ(tls.hits("/app/v1/check/update"), c.answered ? 1 : 0);
    }
}
