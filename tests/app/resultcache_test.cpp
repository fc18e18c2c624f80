// Result caches: header bytes, version rule, busy marks during a write, two
// writers of one result, short and foreign files, files past the size cap,
// removal.
#include "app/project/data/datamanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/worksession.h"
#include "tests/support/peakmemory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ResultCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() + "/project";
        const QString f = folder;
        VePublicFunc::setCacheProjectFolderProvider([f]() { return f; });
    }
    void TearDown() override { VePublicFunc::setCacheProjectFolderProvider({}); }

    static void plant(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray bytesOf(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(ResultCache, VersionValues)
{
    const std::vector<std::pair<const char*, int>> cases = {
        { "1.0.0.4", 1000004 },
        { "2.1", 2010000 },
        { "1.2.3.4.5", 1020304 },
        { "x.1..2", 10002 },
        { "", 0 },
        { "10.0.0.0", 10000000 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VePublicFunc::getVersionValue(c.first), c.second) << c.first;
    }
}

TEST_F(ResultCache, FileLayoutAndRoundTrip)
{
    const QByteArray payload("\x00\x01pixels\xff", 9);
    ASSERT_TRUE(VePublicFunc::writeCache(payload, "item", AIDenoise, false));
    const QString path = VePublicFunc::getCacheFileName("item", AIDenoise);
    EXPECT_EQ(path, folder + "/cache/AIDenoise/item.");
    EXPECT_EQ(bytesOf(path), QByteArray("Ver.1000004.") + payload);
    eChacheErrorCode error = CacheBusy;
    EXPECT_EQ(VePublicFunc::readCache("item", AIDenoise, error), payload);
    EXPECT_EQ(error, CacheSuccess);
    EXPECT_TRUE(VePublicFunc::readCache("item", Dng2Jpg, error).isEmpty());
    EXPECT_EQ(error, CacheSuccess);
    EXPECT_TRUE(VePublicFunc::getCacheFileName("../x", Dng2Jpg).isEmpty()) << "a key is a name, not a path";
    // The file system name would end at the NUL: "item" + NUL + "x" is not "item".
    const QString cut = QStringLiteral("item") + QChar(0) + QStringLiteral("x");
    EXPECT_TRUE(VePublicFunc::getCacheFileName(cut, AIDenoise).isEmpty());
    EXPECT_TRUE(VePublicFunc::readCache(cut, AIDenoise, error).isEmpty()) << "another key's result read";
    EXPECT_FALSE(VePublicFunc::writeCache("other", cut, AIDenoise, false));
    EXPECT_EQ(VePublicFunc::readCache("item", AIDenoise, error), payload) << "another key's result replaced";
    EXPECT_TRUE(VePublicFunc::getCacheFileName("k", static_cast<eCacheType>(9)).isEmpty());
}

TEST_F(ResultCache, PlantedFilesAsATable)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray payload;
        eChacheErrorCode error;
    };
    const std::vector<Case> cases = {
        { "no prefix", "Other.1000004.data", "", CacheSuccess },
        { "letters as version", "Ver.abcdefg.data", "data", CacheSuccess },
        { "version ten", "Ver.10000000.data", "data", CacheSuccess },
        { "short file", "Ver.100", "", CacheReadFailed },
        { "header only", "Ver.1000004.", "", CacheSuccess },
        { "empty file", "", "", CacheSuccess },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant(VePublicFunc::getCacheFileName("k", Dng2Jpg), c.bytes);
        eChacheErrorCode error = CacheBusy;
        EXPECT_EQ(VePublicFunc::readCache("k", Dng2Jpg, error), c.payload);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ResultCache, BusyDuringAWriteAndTwoWritersKeepOneCompleteResult)
{
    VePublicFunc::setCacheBusy("k", AIDenoise, true);
    eChacheErrorCode error = CacheSuccess;
    EXPECT_TRUE(VePublicFunc::readCache("k", AIDenoise, error).isEmpty());
    EXPECT_EQ(error, CacheBusy);
    VePublicFunc::readCache("k", Dng2Jpg, error);
    EXPECT_EQ(error, CacheSuccess) << "other kinds of the key are not blocked";
    VePublicFunc::setCacheBusy("k", AIDenoise, false);
    EXPECT_FALSE(VePublicFunc::isCacheBusy("k", AIDenoise));

    // A stored result survives a second writer that finds the first one busy.
    ASSERT_TRUE(VePublicFunc::writeCache("first", "k", StabEnhance, false));
    VePublicFunc::setCacheBusy("k", StabEnhance, true);
    EXPECT_FALSE(VePublicFunc::writeCache("second", "k", StabEnhance, false));
    EXPECT_FALSE(VePublicFunc::writeCache("third", "k", StabEnhance, true));
    VePublicFunc::setCacheBusy("k", StabEnhance, false);
    EXPECT_EQ(VePublicFunc::readCache("k", StabEnhance, error), QByteArray("first"));

    // Many writers at once: every read afterwards gives one whole payload.
    const QByteArray a(1 << 20, 'a');
    const QByteArray b(1 << 20, 'b');
    std::atomic<int> done { 0 };
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([&, i]() {
            VePublicFunc::writeCache(i % 2 ? a : b, "big", Dng2Jpg, false);
            ++done;
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    const QByteArray back = VePublicFunc::readCache("big", Dng2Jpg, error);
    EXPECT_EQ(error, CacheSuccess);
    EXPECT_TRUE(back == a || back == b);
    EXPECT_FALSE(VePublicFunc::isCacheBusy("big", Dng2Jpg)) << "no busy mark left behind";
}

TEST_F(ResultCache, AsynchronousWriteReportsItsOutcome)
{
    std::atomic<int> outcome { -1 };
    QObject context; // ends the connection with the test, also when an assertion returns early
    const auto c = QObject::connect(
        VeSignaler::instance(), &VeSignaler::sig_cacheWriteComplete, &context,
        [&](const QString&, eCacheType, eChacheErrorCode code) { outcome = code; }, Qt::DirectConnection);
    ASSERT_TRUE(VePublicFunc::writeCache("async", "k", Dng2JpgDenoised, true));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(outcome.load(), int(CacheSuccess));
    // A project folder that cannot be created: the outcome says so.
    plant(dir.path() + "/blocked", "file");
    VePublicFunc::setCacheProjectFolderProvider([this]() { return dir.path() + "/blocked"; });
    ASSERT_TRUE(VePublicFunc::writeCache("async", "k", Dng2JpgDenoised, true));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(outcome.load(), int(CacheWriteFailed));
    EXPECT_FALSE(VePublicFunc::writeCache("sync", "k", Dng2JpgDenoised, false));
    QObject::disconnect(c);
}

// A result of work started before the editor closed lands in no project
// folder: not when it is written, and not when its write on the pool runs
// only after the close (the project opened again has the same item keys).
TEST_F(ResultCache, AResultOfAClosedSessionLandsInNoProjectFolder)
{
    const auto absent = [](const char* key) {
        eChacheErrorCode error = CacheSuccess;
        return VePublicFunc::readCache(key, AIDenoise, error).isEmpty();
    };
    const velmor::worksession::Id closed = velmor::worksession::current();
    velmor::worksession::renew();
    for (const bool async : { false, true }) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        std::thread([async, closed] {
            const velmor::worksession::Scope scope(closed);
            EXPECT_FALSE(VePublicFunc::writeCache("late", "late", AIDenoise, async));
        }).join();
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_TRUE(absent("late"));
    }

    // Asked in the open session; the editor closes before the pool writes it.
    std::atomic<int> outcome { -1 };
    QObject context;
    QObject::connect(
        VeSignaler::instance(), &VeSignaler::sig_cacheWriteComplete, &context,
        [&](const QString&, eCacheType, eChacheErrorCode code) { outcome = code; }, Qt::DirectConnection);
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::atomic<bool> letGo { false };
    pool->start([&letGo] {
        while (!letGo.load())
            QThread::msleep(1);
    });
    ASSERT_TRUE(VePublicFunc::writeCache("queued", "queued", AIDenoise, true));
    velmor::worksession::renew();
    letGo = true;
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    EXPECT_TRUE(absent("queued"));
    EXPECT_EQ(outcome.load(), int(CacheWriteFailed));
    // The open session's own write lands.
    ASSERT_TRUE(VePublicFunc::writeCache("now", "now", AIDenoise, false));
    EXPECT_FALSE(absent("now"));
}

TEST_F(ResultCache, RemovalKeepsOtherKeysAndProjectFiles)
{
    for (eCacheType t : { Dng2Jpg, Dng2JpgDenoised, StabEnhance, AIDenoise }) {
        ASSERT_TRUE(VePublicFunc::writeCache("x", "gone", t, false));
        ASSERT_TRUE(VePublicFunc::writeCache("x", "kept", t, false));
    }
    plant(folder + "/p.veproj", "{}");
    VePublicFunc::removeCache("gone");
    eChacheErrorCode error;
    for (eCacheType t : { Dng2Jpg, Dng2JpgDenoised, StabEnhance, AIDenoise }) {
        EXPECT_FALSE(QFileInfo::exists(VePublicFunc::getCacheFileName("gone", t)));
        EXPECT_EQ(VePublicFunc::readCache("kept", t, error), QByteArray("x"));
    }
    VePublicFunc::removeAllCache();
    EXPECT_FALSE(QFileInfo::exists(folder + "/cache"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/p.veproj"));
}

// A project received as an archive (or through a synced folder) whose cache
// folder, or one kind's folder in it, is a symbolic link out of the project,
// to a folder of the user's or to nothing: results are neither written, read
// nor removed through it, clearing the cache empties nothing behind it, and
// the link stays as it was. A named pipe in a result's place is not read.
TEST_F(ResultCache, NothingIsWrittenReadOrRemovedThroughALinkOutOfTheProject)
{
    struct Case {
        const char* name;
        const char* link; // inside the project folder
        bool dangling;
    };
    const Case cases[] = {
        { "cache folder", "cache", false },
        { "kind folder", "cache/StabEnhance", false },
        { "cache folder to nothing", "cache", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir outside;
        ASSERT_TRUE(outside.isValid());
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        // What the link names: the user's own files, as a kind's folder would hold them.
        const QString target = c.dangling ? outside.path() + "/gone" : outside.path() + "/mine";
        const QString linked = folder + "/" + QString::fromLatin1(c.link);
        const QString keyFile = QString::fromLatin1(c.link) == QLatin1String("cache") ? "StabEnhance/item." : "item.";
        if (!c.dangling) {
            plant(target + "/" + keyFile, "Ver.1000004.the user's");
            plant(target + "/StabEnhance/other.", "Ver.1000004.other");
            plant(target + "/notes.txt", "keep me");
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(linked).absolutePath()));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);

        eChacheErrorCode error = CacheBusy;
        EXPECT_TRUE(VePublicFunc::readCache("item", StabEnhance, error).isEmpty()) << "read through the link";
        EXPECT_EQ(error, CacheSuccess) << "nothing cached, as for a new project";
        EXPECT_FALSE(VePublicFunc::writeCache("new result", "item", StabEnhance, false));
        EXPECT_FALSE(VePublicFunc::isCacheBusy("item", StabEnhance));
        VePublicFunc::removeCache("item");
        VePublicFunc::removeAllCache();

        EXPECT_EQ(QFileInfo(linked).symLinkTarget(), target) << "the link was changed";
        if (c.dangling) {
            EXPECT_FALSE(QFileInfo::exists(target)) << "a folder was made where the link points";
        } else {
            EXPECT_EQ(bytesOf(target + "/" + keyFile), QByteArray("Ver.1000004.the user's"));
            EXPECT_EQ(bytesOf(target + "/StabEnhance/other."), QByteArray("Ver.1000004.other"));
            EXPECT_EQ(bytesOf(target + "/notes.txt"), QByteArray("keep me"));
            QStringList files;
            QDirIterator all(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (all.hasNext()) {
                files << QDir(target).relativeFilePath(all.next());
            }
            files.sort();
            QStringList planted { keyFile, "StabEnhance/other.", "notes.txt" };
            planted.sort();
            EXPECT_EQ(files, planted) << "files appeared behind the link: " << files.join(",").toStdString();
        }
        // The other kinds, in the project's own folders, work as before.
        if (QString::fromLatin1(c.link) != QLatin1String("cache")) {
            ASSERT_TRUE(VePublicFunc::writeCache("x", "item", AIDenoise, false));
            EXPECT_EQ(VePublicFunc::readCache("item", AIDenoise, error), QByteArray("x"));
        }
    }

    // A named pipe in a result's place reads as an unreadable result, at once.
    QDir(folder).removeRecursively();
    const QString pipe = VePublicFunc::getCacheFileName("piped", AIDenoise);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(pipe).absolutePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QElapsedTimer reading;
    reading.start();
    eChacheErrorCode error = CacheSuccess;
    EXPECT_TRUE(VePublicFunc::readCache("piped", AIDenoise, error).isEmpty());
    EXPECT_EQ(error, CacheReadFailed);
    EXPECT_LT(reading.elapsed(), 5000);
}

TEST_F(ResultCache, ResetOfTheCurrentItemClearsTheEnhancementWithoutSaving)
{
    DataManager* store = DataManager::instance();
    store->clear();
    VePublicFunc::removeCurrentCache(); // no item: nothing happens
    EXPECT_EQ(store->getRenderConfigCount(), 0);
    int saves = 0;
    DataManager::setProjectSaveHook([&saves](velmor::PbMutexList<RenderConfig>&) { ++saves; });
    RenderConfig c;
    c.use_visual_stab = true;
    c.seam_width = 3;
    c.source_info.source_index = 0; // the item added last is the current one
    store->addRenderConfig(c, false);
    VePublicFunc::removeCurrentCache();
    QThreadPool::globalInstance()->waitForDone(); // the preview restart
    RenderConfig back;
    ASSERT_TRUE(store->tryGetCurRenderConfig(back));
    EXPECT_FALSE(back.use_visual_stab);
    EXPECT_EQ(back.seam_width, 3);
    EXPECT_EQ(saves, 0);
    DataManager::setProjectSaveHook({});
    store->clear();
}

namespace {

QStringList g_warnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg) {
        g_warnings << text;
    }
}

} // namespace

// A cache file larger than any this program writes (a project received with
// a hostile or damaged cache) is not read into memory: it counts as no
// cache, so the result is made afresh, a log line names it, and the file is
// left as it is. Sparse files, one byte past each kind's cap; a file of the
// cap itself is still read whole.
TEST_F(ResultCache, AFileLargerThanItsKindsCapIsNotRead)
{
    const QByteArray header("Ver.1000004.");
    for (eCacheType kind : { Dng2Jpg, StabEnhance, AIDenoise }) {
        SCOPED_TRACE(int(kind));
        const qint64 cap = VePublicFunc::maxCacheFileBytes(kind);
        // Above any real file: a whole still of the widest size, or ten hours of bias lists.
        EXPECT_GE(cap, kind == StabEnhance ? 2LL * 1024 * 1024 : 13888LL * 6944 * 6 + header.size());
        const QString path = VePublicFunc::getCacheFileName("big", kind);
        plant(path, header);
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), cap + 1), 0);
        const QDateTime modified = QFileInfo(path).lastModified();

        g_warnings.clear();
        const QtMessageHandler former = qInstallMessageHandler(keepWarning);
        eChacheErrorCode error = CacheBusy;
        QByteArray read;
        const double grewMb = fixtures::peakGrowthMb([&] { read = VePublicFunc::readCache("big", kind, error); });
        qInstallMessageHandler(former);

        EXPECT_TRUE(read.isEmpty()) << read.size() << " bytes read";
        EXPECT_EQ(error, CacheSuccess) << "counts as no cache: the result is made afresh";
        EXPECT_LT(grewMb, 32.0) << "the refused file was read into memory";
        EXPECT_TRUE(g_warnings.filter("is larger than").filter(path).size() == 1)
            << g_warnings.join("\n").toStdString();
        const QFileInfo after(path);
        EXPECT_TRUE(after.exists());
        EXPECT_EQ(after.size(), cap + 1) << "the file was changed";
        EXPECT_EQ(after.lastModified(), modified) << "the file was written";
        QFile::remove(path);
    }

    // The cap itself is read (the bias lists' kind; an image kind's cap is hundreds of MiB).
    const qint64 cap = VePublicFunc::maxCacheFileBytes(StabEnhance);
    QByteArray whole(int(cap), 'b');
    whole.replace(0, header.size(), header);
    plant(VePublicFunc::getCacheFileName("full", StabEnhance), whole);
    eChacheErrorCode error = CacheBusy;
    const QByteArray payload = VePublicFunc::readCache("full", StabEnhance, error);
    EXPECT_EQ(error, CacheSuccess);
    EXPECT_EQ(payload.size(), int(cap) - header.size());
    EXPECT_EQ(payload, whole.mid(header.size()));
}
