// The calibration manager and its workers over the real configuration store,
// without the GPU: the worker table, the calibration store's folders and file
// names (hostile serials get none), the 360 worker's request, wait and spread
// with a stand-in for the render worker's answer, its refusals and time
// limit, reset (VR180 included) and export; the stereo worker's runs of
// stand-in tools (success, failure texts, exit status, crash, time-out,
// missing tool, unreadable rig) and its reset.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/orvanecalibrationworker.h"
#include "app/calibration/orvanezelkocalibrationworker.h"
#include "app/project/data/datamanager.h"
#include "app/veapplication.h"
#include "base/replychannel.h"
#include "base/worksession.h"
#include "pagerun.h"
#include "rig_checks.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using calibrationtest::PageRun;
using rigchecks::sameRig;
using velmor::opencv::Camera;
using velmor::opencv::Rig;

// A two-lens rig whose numbers tell it apart: focal `focal`, the second lens
// turned by `turn` radians about y.
Rig twoLensRig(double focal, double turn)
{
    Rig rig;
    for (int k = 0; k < 2; ++k) {
        Camera c;
        c.width = 1920;
        c.height = 1920;
        c.set_Intrinsics(focal + k, focal + k, 960, 960);
        const double a = k == 0 ? 0.0 : CV_PI + turn;
        const cv::Matx33d R(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
        c.set_RT(R, cv::Vec3d(k == 0 ? 0.0 : 1.0, 0, 0));
        rig.cams.push_back(c);
    }
    rig.num_cams = 2;
    return rig;
}

// Runs `work` on the global thread pool while this (the workers') thread
// keeps processing events, as the settings page's progress dialog does.
template <typename T> T runOnPool(std::function<T()> work, int* elapsedMs = nullptr)
{
    auto task = std::make_shared<std::packaged_task<T()>>(work);
    std::future<T> result = task->get_future();
    QElapsedTimer clock;
    clock.start();
    QThreadPool::globalInstance()->start([task] { (*task)(); });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (elapsedMs)
        *elapsedMs = int(clock.elapsed());
    return result.get();
}

class CalibrationWorkersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        QCoreApplication::setApplicationName(QStringLiteral("calibration_workers_test"));
        CalibrationManager::instance();
    }
    void SetUp() override
    {
        ASSERT_TRUE(items.isValid());
        DataManager::instance()->clear();
        QDir(CalibrationWorker::calibrationRoot()).removeRecursively();
        VeApplication::setVR180Enable(false);
        VeApplication::setVR180Reversed(false);
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->clear();
        VeApplication::setVR180Enable(false);
        VeApplication::setVR180Reversed(false);
    }

    // Adds an item (it becomes the current one) with metadata of the serial;
    // an empty camera type leaves it without metadata. A uuid given stays.
    int addItem(int index, const char* serial, velmor::OrvaneType type, SourceInfo::OrvaneMedia kind, const Rig& rig,
        const QString& rigFile = QString(), const QString& uuid = QString())
    {
        RenderConfig config = fixtures::storeItem(items, index);
        if (!uuid.isEmpty())
            config.source_info.uuid = uuid; // the same item in every opening of its project
        config.source_info.media_kind = kind;
        config.rig_fn = rigFile;
        if (type == velmor::ORVANE_TYPE_NONE) {
            config.source_info.metadata.reset();
        } else {
            config.source_info.metadata->type = type;
            config.source_info.metadata->serialNumber = serial;
            config.source_info.metadata->hasRig = true;
            config.source_info.metadata->rig = rig;
        }
        config.source_info.rig = rig;
        DataManager::instance()->addRenderConfig(config, false);
        return index;
    }
    static RenderConfig item(int index) { return DataManager::instance()->getRenderConfigByIndex(index); }
    static std::shared_ptr<CalibrationWorker> worker(int type)
    {
        return CalibrationManager::instance()->worker(static_cast<velmor::OrvaneType>(type));
    }
    static OrvaneCalibrationWorker* tarvo()
    {
        return static_cast<OrvaneCalibrationWorker*>(worker(velmor::ORVANE_TYPE_TARVO).get());
    }
    static OrvaneZelkoCalibrationWorker* zelko()
    {
        return static_cast<OrvaneZelkoCalibrationWorker*>(worker(velmor::ORVANE_TYPE_ZELKO).get());
    }
    static QString root() { return CalibrationWorker::calibrationRoot(); }
    static QStringList storeEntries() { return QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    QTemporaryDir items;
};

TEST_F(CalibrationWorkersTest, WorkerTableByCameraType)
{
    for (int type : { -1, 0, 1, 2, 3, 6, 9 }) {
        EXPECT_EQ(worker(type), nullptr) << type;
    }
    std::vector<CalibrationWorker*> threeSixty;
    for (int type : { 4, 7, 8 }) {
        auto w = worker(type);
        ASSERT_NE(w, nullptr) << type;
        EXPECT_NE(dynamic_cast<OrvaneCalibrationWorker*>(w.get()), nullptr) << type;
        EXPECT_EQ(worker(type), w) << "the registry keeps its workers";
        threeSixty.push_back(w.get());
    }
    EXPECT_NE(threeSixty[0], threeSixty[1]);
    EXPECT_NE(threeSixty[1], threeSixty[2]);
    EXPECT_NE(threeSixty[0], threeSixty[2]);
    EXPECT_NE(dynamic_cast<OrvaneZelkoCalibrationWorker*>(worker(5).get()), nullptr);
    EXPECT_EQ(CalibrationManager::instance(), CalibrationManager::instance());
}

TEST_F(CalibrationWorkersTest, FolderAndFileNamesPerWorker)
{
    const QString folder = root() + QStringLiteral("/KX2A-08_15");
    ASSERT_FALSE(QFileInfo::exists(folder));
    // Asking for the file of a camera never calibrated makes its empty folder.
    EXPECT_EQ(
        tarvo()->calibrationFile(QStringLiteral("KX2A-08_15")), folder + QStringLiteral("/KX2A-08_15_refined.xml"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/KX2A-08_15_refined.xml")));
    EXPECT_EQ(tarvo()->calibrationPath(QStringLiteral("KX2A-08_15")), folder);
    EXPECT_EQ(zelko()->calibrationPath(QStringLiteral("KX2A-08_15")), folder);
    EXPECT_EQ(
        zelko()->calibrationFile(QStringLiteral("KX2A-08_15")), folder + QStringLiteral("/refined_KX2A-08_15.txt"));
    EXPECT_EQ(tarvo()->output(QString()), false);
    EXPECT_TRUE(zelko()->output(QStringLiteral("/nonexistent")));

    // The current item's serial, read up to the first NUL byte.
    addItem(0, "", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, twoLensRig(800, 0));
    RenderConfig config = item(0);
    config.source_info.metadata->serialNumber = std::string("ZK77\0junk", 9);
    DataManager::instance()->updateRenderConfig(config, 0, false);
    EXPECT_EQ(tarvo()->calibrationPath(), root() + QStringLiteral("/ZK77"));
    EXPECT_EQ(tarvo()->calibrationFile(), root() + QStringLiteral("/ZK77/ZK77_refined.xml"));
    EXPECT_EQ(zelko()->calibrationFile(), root() + QStringLiteral("/ZK77/refined_ZK77.txt"));
}

TEST_F(CalibrationWorkersTest, SerialsThatCannotNameAFolderGetNone)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    const QStringList before = storeEntries();
    // A folder beside the store that a "../x" serial would reach.
    const QString outside = QFileInfo(root()).path() + QStringLiteral("/x");
    for (const char* serial : { "", ".", "..", "../x", "a/b", "/abs", "a\\b", "sn 1", "sn.1", "~", "x\n" }) {
        const QString s = QString::fromLatin1(serial);
        EXPECT_TRUE(tarvo()->calibrationPath(s).isEmpty()) << serial;
        EXPECT_TRUE(tarvo()->calibrationFile(s).isEmpty()) << serial;
        EXPECT_TRUE(zelko()->calibrationPath(s).isEmpty()) << serial;
        EXPECT_TRUE(zelko()->calibrationFile(s).isEmpty()) << serial;
    }
    EXPECT_EQ(storeEntries(), before);
    EXPECT_FALSE(QFileInfo::exists(outside));

    // A current item whose serial is ".." can neither be calibrated nor reset:
    // nothing outside the store is removed.
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/keep")));
    addItem(0, "..", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, twoLensRig(800, 0));
    addItem(1, "..", velmor::ORVANE_TYPE_ZELKO, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, twoLensRig(800, 0));
    EXPECT_FALSE(zelko()->reset());
    EXPECT_FALSE(tarvo()->reset());
    EXPECT_FALSE(runOnPool<bool>([] { return tarvo()->start(); }));
    EXPECT_FALSE(runOnPool<bool>([] { return zelko()->start(); }));
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/keep")).isDir());
}

TEST_F(CalibrationWorkersTest, CurrentItemWithoutMetadataHasNoPaths)
{
    fixtures::QtMessages messages;
    EXPECT_TRUE(tarvo()->calibrationPath().isEmpty()) << "no current item";
    addItem(0, "", velmor::ORVANE_TYPE_NONE, SourceInfo::ORVANE_MEDIA_ORVANE_360, twoLensRig(800, 0));
    EXPECT_TRUE(tarvo()->calibrationPath().isEmpty());
    EXPECT_TRUE(tarvo()->calibrationFile().isEmpty());
    EXPECT_TRUE(zelko()->calibrationPath().isEmpty());
    EXPECT_TRUE(zelko()->calibrationFile().isEmpty());
    EXPECT_TRUE(messages.contains("metadata is nullptr"));
    EXPECT_FALSE(tarvo()->reset());
    EXPECT_TRUE(storeEntries().isEmpty());
}

// The render worker as far as the 360 worker sees it: the request arrives
// as a refresh job carrying the folder and its answer; the answer writes the
// result files, puts the refined rig into the current item's metadata and
// reports to the request, then through the store's signal.
class RenderStandIn {
public:
    RenderStandIn(bool accept, Rig refined)
    {
        QObject::connect(
            DataManager::instance(), &DataManager::previewUpdate, &context,
            [this, accept, refined](QSharedPointer<RenderJob> job) {
                if (job->calibrationFolder.isEmpty())
                    return; // the re-render after the result was applied
                folders.push_back(job->calibrationFolder);
                types.push_back(job->jobType);
                // Answered on another thread, as the render thread does: the
                // store sends the request with its lock held.
                QThreadPool::globalInstance()->start([this, job, accept, refined] {
                    if (meanwhile)
                        meanwhile();
                    emit DataManager::instance()->updateCalibrationProgress(0);
                    emit DataManager::instance()->updateCalibrationProgress(50);
                    if (accept) {
                        const QString folder = job->calibrationFolder;
                        QDir().mkpath(folder + "/cache");
                        const std::string serial = job->renderConfig.source_info.metadata->serialNumber;
                        EXPECT_TRUE(refined.save(
                            (folder + "/" + QString::fromStdString(serial) + "_refined.xml").toStdString()));
                        EXPECT_TRUE(refined.saveTxt((folder + "/cache/refined.txt").toStdString()));
                        // Published as a new record, as the render worker does.
                        DataManager::instance()->publishMetadata(
                            job->renderConfig.source_info.uuid,
                            [&refined](velmor::OrvaneMetadata& m) { m.rig = refined; }, false);
                    }
                    emit DataManager::instance()->updateCalibrationProgress(100);
                    // The request's own answer, then the store's signal.
                    if (job->calibration)
                        job->calibration->answer(accept);
                    emit DataManager::instance()->calibrationFinished(accept);
                });
            },
            Qt::DirectConnection);
    }
    // The store re-renders on the global pool after a result is applied.
    ~RenderStandIn() { QThreadPool::globalInstance()->waitForDone(); }
    RenderStandIn(const RenderStandIn&) = delete;
    RenderStandIn& operator=(const RenderStandIn&) = delete;
    std::vector<QString> folders;
    std::vector<RenderJob::JobType> types;
    std::function<void()> meanwhile; // what the user does while the calibration runs
    QObject context; // last: its connection ends before the lists it fills
};

TEST_F(CalibrationWorkersTest, AcceptedCalibrationSpreadsToTheCamerasOtherItems)
{
    const Rig import = twoLensRig(800, 0.01);
    const Rig other = twoLensRig(700, 0.02);
    const Rig refined = twoLensRig(805, 0.0);
    addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, import, "/old/rig.xml");
    addItem(1, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, import, "/old/single.xml");
    addItem(2, "SN2", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, other, "/old/other.xml");
    addItem(3, "", velmor::ORVANE_TYPE_NONE, SourceInfo::ORVANE_MEDIA_TARVO_360, other);
    addItem(4, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, import);
    addItem(5, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, import); // current
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 5);

    std::vector<int> progress;
    tarvo()->setProgress([&progress](int value) { progress.push_back(value); });
    RenderStandIn render(true, refined);
    ASSERT_TRUE(runOnPool<bool>([] { return tarvo()->start(); }));

    const QString folder = root() + "/SN1";
    ASSERT_EQ(render.folders, std::vector<QString>({ folder }));
    EXPECT_EQ(render.types, std::vector<RenderJob::JobType>({ RenderJob::JOB_REFRESH }));
    EXPECT_EQ(progress, std::vector<int>({ 0, 50, 100 }));

    const QString result = folder + "/SN1_refined.xml";
    for (int i : { 5, 0, 4 }) {
        EXPECT_EQ(item(i).rig_fn, result) << i;
        EXPECT_TRUE(sameRig(item(i).source_info.metadata->rig, refined)) << i;
        EXPECT_TRUE(sameRig(item(i).source_info.rig, import)) << "the import rig is kept for a reset: " << i;
    }
    // The single-lens item, another camera and an item without metadata keep theirs.
    EXPECT_EQ(item(1).rig_fn, "/old/single.xml");
    EXPECT_TRUE(sameRig(item(1).source_info.metadata->rig, import));
    EXPECT_EQ(item(2).rig_fn, "/old/other.xml");
    EXPECT_TRUE(sameRig(item(2).source_info.metadata->rig, other));
    EXPECT_TRUE(item(3).rig_fn.isEmpty());
    EXPECT_TRUE(item(3).source_info.metadata.isNull());

    // A later callback replaces the first.
    std::vector<int> second;
    tarvo()->setProgress([&second](int value) { second.push_back(value); });
    emit DataManager::instance()->updateCalibrationProgress(7);
    QCoreApplication::processEvents();
    EXPECT_EQ(second, std::vector<int>({ 7 }));
    EXPECT_EQ(progress.size(), 3u);
    tarvo()->setProgress({});
}

// The user opens an item of another camera while the calibration runs: the
// result still goes to the calibrated item and its camera's other items, and
// the item now open keeps its rig and rig file.
TEST_F(CalibrationWorkersTest, AnItemOpenedDuringTheCalibrationKeepsItsOwnRig)
{
    const Rig import = twoLensRig(800, 0.01);
    const Rig other = twoLensRig(700, 0.02);
    const Rig refined = twoLensRig(805, 0.0);
    addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, import, "/old/rig.xml");
    addItem(1, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, import); // calibrated
    RenderStandIn render(true, refined);
    render.meanwhile = [&] {
        addItem(2, "SN2", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, other, "/old/other.xml");
    };
    ASSERT_TRUE(runOnPool<bool>([] { return tarvo()->start(); }));
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 2);
    const QString result = root() + "/SN1/SN1_refined.xml";
    for (int i : { 1, 0 }) {
        EXPECT_EQ(item(i).rig_fn, result) << i;
        EXPECT_TRUE(sameRig(item(i).source_info.metadata->rig, refined)) << i;
    }
    EXPECT_EQ(item(2).rig_fn, "/old/other.xml");
    EXPECT_TRUE(sameRig(item(2).source_info.metadata->rig, other));
}

// Calibration requests that reach the render side and stay there unanswered
// (its worker stuck inside the routine, then left behind); the test answers
// them, or lets them go, when it likes.
class HeldRequests {
public:
    HeldRequests()
    {
        QObject::connect(
            DataManager::instance(), &DataManager::previewUpdate, &context,
            [this](QSharedPointer<RenderJob> job) {
                if (job->calibrationFolder.isEmpty())
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                jobs.push_back(job);
            },
            Qt::DirectConnection);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return jobs.size();
    }
    QSharedPointer<RenderJob> first()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return jobs.empty() ? QSharedPointer<RenderJob>() : jobs.front();
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.clear();
    }
    std::mutex mutex;
    std::vector<QSharedPointer<RenderJob>> jobs;
    QObject context; // last: its connection ends first
};

// A calibration the user left waiting ends as soon as what it was started for
// is gone, without waiting out its limit, and writes nothing whatever comes
// later: the editor closed and the same project opened again (same uuids)
// while another camera is calibrated, the page that asked gone, the request
// let go of by the render side.
TEST_F(CalibrationWorkersTest, ACalibrationLeftWaitingEndsAndWritesNothing)
{
    const Rig own = twoLensRig(800, 0.01);
    const Rig other = twoLensRig(700, 0.02);
    const Rig refined = twoLensRig(805, 0.0);
    auto tarvoMax = worker(velmor::ORVANE_TYPE_TARVO_MAX);
    auto* first = tarvo();
    const int limit = first->timeLimit();
    const int longLimit = 120000;
    first->setTimeLimit(longLimit);
    // The project: two items of the camera calibrated first, one of another camera.
    const auto openProject = [&] {
        addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, own, "/own/a.xml", "u0");
        addItem(
            1, "SN2", velmor::ORVANE_TYPE_TARVO_MAX, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, other, "/own/c.xml", "u1");
        addItem(2, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, own, "/own/b.xml", "u2");
    };
    struct Case {
        const char* name;
        // What happens while the request is held; `page` is the asking page's channel.
        std::function<void(HeldRequests&, velmor::ReplyChannel& page)> meanwhile;
        bool reopened;
    };
    const std::vector<Case> cases {
        { "the editor closed and the project opened again",
            [&](HeldRequests&, velmor::ReplyChannel&) {
                DataManager::instance()->clear();
                openProject();
            },
            true },
        { "the page closed", [](HeldRequests&, velmor::ReplyChannel& page) { page.close(); }, false },
        { "the request let go of unanswered", [](HeldRequests& held, velmor::ReplyChannel&) { held.letGo(); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataManager::instance()->clear();
        openProject();
        const QString uuid0 = item(0).source_info.uuid;
        ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 2);
        auto held = std::make_unique<HeldRequests>();
        auto page = velmor::ReplyChannel::make();
        PageRun run(worker(velmor::ORVANE_TYPE_TARVO), page);
        for (int i = 0; i < 20000 && held->count() == 0; ++i)
            QThread::msleep(1);
        ASSERT_EQ(held->count(), 1u) << "the request never reached the render side";

        c.meanwhile(*held, *page);
        // Ends within a few poll steps: far from its limit.
        const qint64 took = run.waitEnd(longLimit);
        ASSERT_GE(took, 0) << "the run waited out its limit";
        EXPECT_LT(took, longLimit / 4);
        EXPECT_FALSE(run.state->ok.load());
        if (c.reopened) {
            ASSERT_EQ(item(0).source_info.uuid, uuid0) << "the same project";
        }

        // Whatever comes now: the held request answered after all (its
        // files written, the store's signal sent), and another camera
        // calibrated on the render side's next worker.
        if (const QSharedPointer<RenderJob> late = held->first())
            late->calibration->answer(true);
        held.reset();
        emit DataManager::instance()->calibrationFinished(true);
        if (c.reopened) {
            DataManager::instance()->startPreview(1, 0, false, false); // the other camera's item opened
            ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 1);
            RenderStandIn render(true, refined);
            ASSERT_TRUE(runOnPool<bool>([tarvoMax] { return tarvoMax->start(); }));
            EXPECT_EQ(item(1).rig_fn, root() + "/SN2/SN2_refined.xml");
            EXPECT_TRUE(sameRig(item(1).source_info.metadata->rig, refined));
        }
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        // The items of the camera calibrated first keep their own rig file and rig.
        EXPECT_EQ(item(0).rig_fn, "/own/a.xml");
        EXPECT_EQ(item(2).rig_fn, "/own/b.xml");
        EXPECT_TRUE(sameRig(item(0).source_info.metadata->rig, own));
        EXPECT_TRUE(sameRig(item(2).source_info.metadata->rig, own));
        if (!c.reopened) {
            EXPECT_EQ(item(1).rig_fn, "/own/c.xml");
        }
    }
    first->setTimeLimit(limit);
}

// Two cameras' calibrations wait at once: each outcome reaches only the run
// that asked for it, whatever order they come in.
TEST_F(CalibrationWorkersTest, EachOutcomeReachesOnlyTheRunThatAskedForIt)
{
    const Rig own = twoLensRig(800, 0.01);
    const Rig other = twoLensRig(700, 0.02);
    const Rig refined = twoLensRig(805, 0.0);
    addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, own, "/own/a.xml", "u0");
    HeldRequests held;
    auto page = velmor::ReplyChannel::make();
    PageRun first(worker(velmor::ORVANE_TYPE_TARVO), page);
    for (int i = 0; i < 20000 && held.count() < 1; ++i)
        QThread::msleep(1);
    addItem(1, "SN2", velmor::ORVANE_TYPE_TARVO_MAX, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, other, "/own/b.xml", "u1");
    PageRun second(worker(velmor::ORVANE_TYPE_TARVO_MAX), page);
    for (int i = 0; i < 20000 && held.count() < 2; ++i)
        QThread::msleep(1);
    ASSERT_EQ(held.count(), 2u);
    QSharedPointer<RenderJob> requestOfFirst, requestOfSecond;
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        requestOfFirst = held.jobs[0];
        requestOfSecond = held.jobs[1];
    }
    ASSERT_EQ(requestOfSecond->renderConfig.source_info.uuid, "u1");

    // The second camera's result comes first, as the render worker gives it.
    DataManager::instance()->publishMetadata("u1", [&refined](velmor::OrvaneMetadata& m) { m.rig = refined; }, false);
    requestOfSecond->calibration->answer(true);
    emit DataManager::instance()->calibrationFinished(true);
    ASSERT_GE(second.waitEnd(20000), 0);
    EXPECT_TRUE(second.state->ok.load());
    EXPECT_EQ(item(1).rig_fn, root() + "/SN2/SN2_refined.xml");
    // The first run goes on waiting for its own.
    QElapsedTimer meanwhile;
    meanwhile.start();
    while (meanwhile.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(first.state->done.load()) << "woken by another run's outcome";
    EXPECT_EQ(item(0).rig_fn, "/own/a.xml");
    EXPECT_TRUE(sameRig(item(0).source_info.metadata->rig, own));

    requestOfFirst->calibration->answer(false);
    emit DataManager::instance()->calibrationFinished(false);
    ASSERT_GE(first.waitEnd(20000), 0);
    EXPECT_FALSE(first.state->ok.load());
    EXPECT_EQ(item(0).rig_fn, "/own/a.xml");
    EXPECT_TRUE(sameRig(item(0).source_info.metadata->rig, own));
}

TEST_F(CalibrationWorkersTest, RejectedCalibrationChangesNoItem)
{
    const Rig import = twoLensRig(800, 0.01);
    addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO_MAX, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, import, "/old/a.xml");
    addItem(1, "SN1", velmor::ORVANE_TYPE_TARVO_MAX, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, import, "/old/b.xml");
    RenderStandIn render(false, twoLensRig(900, 0));
    auto w = worker(velmor::ORVANE_TYPE_TARVO_MAX);
    EXPECT_FALSE(runOnPool<bool>([w] { return w->start(); }));
    EXPECT_EQ(render.folders.size(), 1u);
    EXPECT_EQ(item(0).rig_fn, "/old/a.xml");
    EXPECT_EQ(item(1).rig_fn, "/old/b.xml");
    EXPECT_TRUE(sameRig(item(0).source_info.metadata->rig, import));
    EXPECT_TRUE(sameRig(item(1).source_info.metadata->rig, import));
}

TEST_F(CalibrationWorkersTest, RequestsThatCannotBeAnsweredFailInsteadOfWaiting)
{
    addItem(0, "SN1", velmor::ORVANE_TYPE_DREMI, SourceInfo::ORVANE_MEDIA_DREMI_360, twoLensRig(800, 0), "/old/a.xml");
    fixtures::StoreRecorder sent;
    auto* w = static_cast<OrvaneCalibrationWorker*>(worker(velmor::ORVANE_TYPE_DREMI).get());
    const int limit = w->timeLimit();
    // Refusals are timed against a long limit, so that a loaded machine cannot
    // make an answer at once look like a wait; the wait against a short one.
    const int longLimit = 10000;
    const int shortLimit = 400;
    w->setTimeLimit(longLimit);

    // During playback the store drops the request: refused at once.
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    int elapsed = 0;
    EXPECT_FALSE(runOnPool<bool>([w] { return w->start(); }, &elapsed));
    EXPECT_LT(elapsed, longLimit);
    EXPECT_TRUE(sent.jobs().empty());

    // Nobody answers: the time limit ends the wait.
    w->setTimeLimit(shortLimit);
    DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
    EXPECT_FALSE(runOnPool<bool>([w] { return w->start(); }, &elapsed));
    EXPECT_GE(elapsed, shortLimit);
    ASSERT_EQ(sent.jobs().size(), 1u);
    EXPECT_EQ(sent.jobs()[0].job->calibrationFolder, root() + "/SN1");
    EXPECT_EQ(item(0).rig_fn, "/old/a.xml");

    // Without metadata there is no folder and so no request.
    w->setTimeLimit(longLimit);
    addItem(1, "", velmor::ORVANE_TYPE_NONE, SourceInfo::ORVANE_MEDIA_DREMI_360, twoLensRig(800, 0));
    EXPECT_FALSE(runOnPool<bool>([w] { return w->start(); }, &elapsed));
    EXPECT_LT(elapsed, longLimit);
    EXPECT_EQ(sent.jobs().size(), 1u);

    // On the worker's own thread the queued answer still arrives.
    DataManager::instance()->clear();
    addItem(0, "SN1", velmor::ORVANE_TYPE_DREMI, SourceInfo::ORVANE_MEDIA_DREMI_360, twoLensRig(800, 0));
    w->setTimeLimit(60000);
    RenderStandIn render(true, twoLensRig(805, 0));
    EXPECT_TRUE(w->start());
    EXPECT_EQ(item(0).rig_fn, root() + "/SN1/SN1_refined.xml");
    w->setTimeLimit(limit);
}

TEST_F(CalibrationWorkersTest, ResetGivesBackTheImportRigsOfTheCamera)
{
    const Rig import = twoLensRig(800, 0.01);
    const Rig other = twoLensRig(700, 0.02);
    const Rig refined = twoLensRig(805, 0.0);
    addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, import, "/r.xml");
    addItem(1, "SN2", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, other, "/o.xml");
    addItem(2, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, import, "/r.xml");
    for (int i : { 0, 1, 2 }) {
        RenderConfig config = item(i);
        config.source_info.metadata->rig = refined;
        DataManager::instance()->updateRenderConfig(config, i, false);
    }
    const QString folder = tarvo()->calibrationPath();
    ASSERT_EQ(folder, root() + "/SN1");
    ASSERT_TRUE(QDir().mkpath(folder + "/cache"));
    QFile file(folder + "/cache/refined.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    fixtures::StoreRecorder sent;

    EXPECT_TRUE(tarvo()->reset());
    EXPECT_FALSE(QFileInfo::exists(folder));
    for (int i : { 0, 2 }) {
        EXPECT_TRUE(item(i).rig_fn.isEmpty()) << i;
        EXPECT_TRUE(sameRig(item(i).source_info.metadata->rig, import)) << i;
    }
    EXPECT_EQ(item(1).rig_fn, "/o.xml");
    EXPECT_TRUE(sameRig(item(1).source_info.metadata->rig, refined));
    // The current item is opened again at its current frame.
    QThreadPool::globalInstance()->waitForDone();
    bool reopened = false;
    for (const auto& s : sent.jobs())
        reopened = reopened || (s.signal == "previewAt" && s.job->renderConfig.source_info.source_index == 2);
    EXPECT_TRUE(reopened);
}

TEST_F(CalibrationWorkersTest, ResetOfAVR180ItemRebuildsTheStereoPair)
{
    const Rig import = twoLensRig(800, 0.3);
    struct Case {
        bool enabled;
        bool reversed;
    };
    for (const Case c : { Case { false, false }, Case { true, false }, Case { true, true } }) {
        SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " reversed " << c.reversed);
        DataManager::instance()->clear();
        VeApplication::setVR180Enable(c.enabled);
        VeApplication::setVR180Reversed(c.reversed);
        addItem(0, "SN9", velmor::ORVANE_TYPE_TARVO_MAX, SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180, import, "/r.xml");
        RenderConfig config = item(0);
        config.source_info.metadata->rig = twoLensRig(900, 0);
        DataManager::instance()->updateRenderConfig(config, 0, false);
        auto w = worker(velmor::ORVANE_TYPE_TARVO_MAX);
        ASSERT_FALSE(w->calibrationPath().isEmpty());
        ASSERT_TRUE(w->reset());
        QThreadPool::globalInstance()->waitForDone();
        const Rig rig = item(0).source_info.metadata->rig;
        ASSERT_EQ(rig.cams.size(), 2u);
        EXPECT_TRUE(item(0).rig_fn.isEmpty());
        if (!c.enabled) {
            EXPECT_TRUE(sameRig(rig, import));
            continue;
        }
        // Both lenses look along the first lens's axis; the lens models swap
        // when reversed.
        const Camera& first = import.cams[c.reversed ? 1 : 0];
        const Camera& second = import.cams[c.reversed ? 0 : 1];
        EXPECT_EQ(rig.cams[0].fx, first.fx);
        EXPECT_EQ(rig.cams[1].fx, second.fx);
        EXPECT_EQ(rig.cams[0].R, import.cams[0].R);
        EXPECT_EQ(rig.cams[1].R, import.cams[0].R);
        EXPECT_EQ(rig.cams[0].T, cv::Vec3d(0, 0, 0));
        EXPECT_EQ(rig.cams[0].C, cv::Vec3d(0, 0, 0));
        EXPECT_EQ(rig.cams[1].T, cv::Vec3d(-6.5, 0, 0));
        EXPECT_EQ(rig.cams[1].C, cv::Vec3d(6.5, 0, 0));
    }
}

TEST_F(CalibrationWorkersTest, ExportReplacesRefinedTxtOnlyWithACompleteCopy)
{
    QTemporaryDir target;
    const QString exported = target.path() + "/refined.txt";
    fixtures::QtMessages messages;
    EXPECT_FALSE(tarvo()->output(QString()));
    EXPECT_TRUE(messages.contains("outputPath is empty"));
    EXPECT_FALSE(tarvo()->output(target.path() + "/missing"));
    EXPECT_TRUE(messages.contains("is not exists"));

    addItem(0, "SN1", velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_360, twoLensRig(800, 0));
    EXPECT_FALSE(tarvo()->output(target.path())) << "nothing calibrated yet";
    EXPECT_TRUE(messages.contains("calibration cache file:"));

    const Rig refined = twoLensRig(805, 0);
    ASSERT_TRUE(QDir().mkpath(root() + "/SN1/cache"));
    ASSERT_TRUE(refined.saveTxt((root() + "/SN1/cache/refined.txt").toStdString()));
    QFile old(exported);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export");
    old.close();
    ASSERT_TRUE(tarvo()->output(target.path()));
    Rig copy;
    ASSERT_TRUE(copy.loadTxt(exported.toStdString()));
    EXPECT_TRUE(sameRig(copy, refined));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList({ "refined.txt" })) << "no temporary file left";

    // A destination that cannot be replaced is left as it was.
    QTemporaryDir blocked;
    ASSERT_TRUE(QDir().mkpath(blocked.path() + "/refined.txt/inside"));
    EXPECT_FALSE(tarvo()->output(blocked.path()));
    EXPECT_TRUE(QFileInfo(blocked.path() + "/refined.txt/inside").isDir());
    EXPECT_TRUE(messages.contains("copy to new file:"));

    // A link at the name on the card (to a user's file, or to nothing) is
    // replaced by the export, never written through.
    QTemporaryDir card;
    QTemporaryDir outside;
    const QString notes = outside.path() + "/notes.txt";
    QFile user(notes);
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("the user's notes");
    user.close();
    for (const QString& target : { notes, outside.path() + "/made.txt" }) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(card.path() + "/refined.txt");
        ASSERT_TRUE(QFile::link(target, card.path() + "/refined.txt"));
        ASSERT_TRUE(tarvo()->output(card.path()));
        EXPECT_FALSE(QFileInfo(card.path() + "/refined.txt").isSymLink());
        Rig linked;
        ASSERT_TRUE(linked.loadTxt((card.path() + "/refined.txt").toStdString()));
        EXPECT_TRUE(sameRig(linked, refined));
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList({ "notes.txt" }));
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), QByteArray("the user's notes"));
        user.close();
    }

    // The stereo worker has nothing to export.
    EXPECT_TRUE(zelko()->output(blocked.path()));
    EXPECT_TRUE(QFileInfo(blocked.path() + "/refined.txt/inside").isDir());
}

// ---- stereo worker --------------------------------------------------------

class StereoToolTest : public CalibrationWorkersTest {
protected:
    void SetUp() override
    {
        CalibrationWorkersTest::SetUp();
        ASSERT_TRUE(tools.isValid());
        // A media path that a shell would split and expand.
        media = items.path() + "/clip $(touch pwned) 'a b'.mp4";
        QFile file(media);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        RenderConfig config = fixtures::storeItem(items, 0);
        config.source_info.setFilename(media);
        config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
        config.source_info.metadata->type = velmor::ORVANE_TYPE_ZELKO;
        config.source_info.metadata->serialNumber = "ZK0001";
        config.rig_fn = "/old/zelko.txt";
        DataManager::instance()->addRenderConfig(config, false);
        ASSERT_TRUE(twoLensRig(810, 0).saveTxt((tools.path() + "/good_rig.txt").toStdString()));
        savedTool = zelko()->toolPath();
        savedLimit = zelko()->timeLimit();
    }
    void TearDown() override
    {
        zelko()->setToolPath(savedTool);
        zelko()->setTimeLimit(savedLimit);
        CalibrationWorkersTest::TearDown();
    }
    // A stand-in tool: a script that records its arguments one per line and
    // then runs `body` ($4 is the output file, $6 the status file).
    QString tool(const QString& name, const QString& body)
    {
        const QString path = tools.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"%1/args.txt\"\n%2\n")
                       .arg(tools.path(), body)
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString output() const { return root() + "/ZK0001/refined_ZK0001.txt"; }
    QString status() const { return root() + "/ZK0001/refined_status_ZK0001.txt"; }

    QTemporaryDir tools;
    QString media, savedTool;
    int savedLimit = 0;
};

TEST_F(StereoToolTest, ToolRunDecidesByExitOutputAndRigFile)
{
    struct Case {
        const char* name;
        const char* body;
        bool ok;
    };
    const QString good = QStringLiteral("cp '%1/good_rig.txt' \"$4\"; echo calibration done").arg(tools.path());
    const QByteArray goodBytes = good.toUtf8();
    const Case cases[] = {
        { "success", goodBytes.constData(), true },
        { "failure text on stderr only",
            "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; echo 'no enough feature points' >&2", true },
        { "not a valid image", "echo \"$2 is not a valid image file\"", false },
        { "cache", "echo 'cache process failed'", false },
        { "calibration", "echo 'calibration process failed'", false },
        { "features with exit 0 and a rig",
            "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; echo 'x'; echo 'step 3: no enough feature points!'; exit 0",
            false },
        { "exit status", "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; exit 3", false },
        { "crash", "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; kill -SEGV $$", false },
        { "no rig file", "echo ok", false },
        { "unreadable rig", "echo 'not a rig' > \"$4\"", false },
        // Far more output than is kept for the log: the text at its end still counts.
        { "failure text after 1 MB of output",
            "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; head -c 1000000 /dev/zero | tr '\\0' x; "
            "echo; echo 'calibration process failed'",
            false },
        { "1 MB of output", "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; head -c 1000000 /dev/zero | tr '\\0' x",
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(output());
        RenderConfig config = item(0);
        config.rig_fn = "/old/zelko.txt";
        DataManager::instance()->updateRenderConfig(config, 0, false);
        zelko()->setToolPath(
            tool(QStringLiteral("tool_%1").arg(QString::fromLatin1(c.name).replace(' ', '_')), c.body));
        EXPECT_EQ(runOnPool<bool>([] { return zelko()->start(); }), c.ok);
        EXPECT_EQ(item(0).rig_fn, c.ok ? output() : QStringLiteral("/old/zelko.txt"));
    }
    // Each path reached the tool as one argument, in order, and no shell ran.
    QFile args(tools.path() + "/args.txt");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList({ "-work_img", media, "-output_txt", output(), "-stats_txt", status() }));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(items.path() + "/pwned"));
}

TEST_F(StereoToolTest, MissingOrHangingToolFails)
{
    zelko()->setToolPath(tools.path() + "/absent");
    EXPECT_FALSE(runOnPool<bool>([] { return zelko()->start(); }));
    // Not addressed by a relative name from the working folder.
    zelko()->setToolPath(QStringLiteral("Test.CalibSfm"));
    EXPECT_FALSE(runOnPool<bool>([] { return zelko()->start(); }));

    zelko()->setTimeLimit(300);
    zelko()->setToolPath(tool("hang", "cp \"$(dirname \"$0\")/good_rig.txt\" \"$4\"; exec sleep 30"));
    int elapsed = 0;
    EXPECT_FALSE(runOnPool<bool>([] { return zelko()->start(); }, &elapsed));
    EXPECT_LT(elapsed, 10000);
    EXPECT_EQ(item(0).rig_fn, "/old/zelko.txt");

    // The default program lies beside the application's executable.
    zelko()->setToolPath(QString());
    EXPECT_EQ(zelko()->toolPath(), QCoreApplication::applicationDirPath() + "/Test.CalibSfm");
}

// The tool runs for minutes; meanwhile the user edits the item and opens
// another one. The rig file goes into the item the tool ran for, and nothing
// else of it changes: the edit stays, the item now open keeps its own slot.
TEST_F(StereoToolTest, TheRigFileGoesIntoTheItemTheToolRanFor)
{
    const QString go = tools.path() + "/go";
    const QString args = tools.path() + "/args.txt";
    QFile::remove(args);
    zelko()->setToolPath(tool(QStringLiteral("waiting_tool"),
        QStringLiteral("i=0; while [ ! -e '%1' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
                       "cp '%2/good_rig.txt' \"$4\"")
            .arg(go, tools.path())));
    const QString uuid = item(0).source_info.uuid;
    std::future<bool> run = std::async(std::launch::async, [] { return zelko()->start(); });
    for (int i = 0; i < 3000 && !QFileInfo::exists(args); ++i) // the tool has started
        QThread::msleep(10);
    ASSERT_TRUE(QFileInfo::exists(args));

    RenderConfig edit = item(0);
    edit.parallax_adjust = 9;
    DataManager::instance()->updateRenderConfig(edit, 0, false);
    RenderConfig other = fixtures::storeItem(items, 1);
    other.rig_fn = "/other.txt";
    DataManager::instance()->addRenderConfig(other, false); // now the current item
    QFile flag(go);
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.close();

    ASSERT_TRUE(run.get());
    EXPECT_EQ(item(0).source_info.uuid, uuid);
    EXPECT_EQ(item(0).rig_fn, output());
    EXPECT_EQ(item(0).parallax_adjust, 9);
    EXPECT_EQ(item(1).source_info.uuid, other.source_info.uuid);
    EXPECT_EQ(item(1).rig_fn, "/other.txt");
}

// The tool runs for minutes; the user closes the page (or the editor) that
// asked: the tool is stopped within a poll step and the item keeps its rig
// file, though the tool would have left a good rig.
TEST_F(StereoToolTest, ARunNoLongerWantedStopsTheToolAndWritesNothing)
{
    const QString started = tools.path() + "/started";
    const QString go = tools.path() + "/go";
    zelko()->setToolPath(tool(QStringLiteral("slow_tool"),
        QStringLiteral("touch '%1'; i=0; while [ ! -e '%2' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; "
                       "cp '%3/good_rig.txt' \"$4\"")
            .arg(started, go, tools.path())));
    for (const bool editorCloses : { false, true }) {
        SCOPED_TRACE(editorCloses ? "the editor closes" : "the page closes");
        QFile::remove(started);
        auto page = velmor::ReplyChannel::make();
        PageRun run(worker(velmor::ORVANE_TYPE_ZELKO), page);
        for (int i = 0; i < 20000 && !QFileInfo::exists(started); ++i)
            QThread::msleep(1);
        ASSERT_TRUE(QFileInfo::exists(started)) << "the tool never started";
        const QString uuid = item(0).source_info.uuid;
        if (editorCloses) {
            // The same project again, the item as it was.
            RenderConfig same = item(0);
            DataManager::instance()->clear();
            DataManager::instance()->addRenderConfig(same, false);
        } else {
            page->close();
        }
        const qint64 took = run.waitEnd(60000);
        ASSERT_GE(took, 0);
        EXPECT_LT(took, 30000) << "the tool ran to its end";
        EXPECT_FALSE(run.state->ok.load());
        EXPECT_EQ(item(0).source_info.uuid, uuid);
        EXPECT_EQ(item(0).rig_fn, "/old/zelko.txt");
        EXPECT_FALSE(QFileInfo::exists(output())) << "the stopped tool left its rig";
    }
}

TEST_F(StereoToolTest, ResetClearsOnlyTheCurrentItemsRigFile)
{
    RenderConfig sibling = fixtures::storeItem(items, 1);
    sibling.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    sibling.source_info.metadata->type = velmor::ORVANE_TYPE_ZELKO;
    sibling.source_info.metadata->serialNumber = "ZK0001";
    sibling.rig_fn = output();
    DataManager::instance()->addRenderConfig(sibling, false);
    RenderConfig current = fixtures::storeItem(items, 2);
    current.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    current.source_info.metadata->type = velmor::ORVANE_TYPE_ZELKO;
    current.source_info.metadata->serialNumber = "ZK0001";
    current.source_info.metadata->rig = twoLensRig(810, 0);
    current.rig_fn = output();
    DataManager::instance()->addRenderConfig(current, false);
    ASSERT_EQ(zelko()->calibrationPath(), root() + "/ZK0001");

    EXPECT_TRUE(zelko()->reset());
    EXPECT_FALSE(QFileInfo::exists(root() + "/ZK0001"));
    EXPECT_TRUE(item(2).rig_fn.isEmpty());
    EXPECT_TRUE(sameRig(item(2).source_info.metadata->rig, twoLensRig(810, 0))) << "metadata rigs stay";
    EXPECT_EQ(item(1).rig_fn, output());
    EXPECT_EQ(item(0).rig_fn, "/old/zelko.txt");
}

} // namespace
