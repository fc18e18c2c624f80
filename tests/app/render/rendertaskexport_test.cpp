// The export queue on the real pipeline: tasks built from a camera clip made
// by the fixture builders run one at a time through FrameworkCore; progress
// reaches the rows, the outputs are read back by ffprobe; a stop returns the
// task to prepared and says it was cancelled, a write failure ends failed and
// unreported, a taken name is never overwritten (not even one another export
// took while this one was written), and a task short of space runs after
// Retry. A disk that fills, a read-only or too small folder end the
// run with a message that names each cause, and a disk found nearly full
// while writing leaves a playable part of the export that the message names;
// the space estimate follows the export's own size; while a task's size is
// estimated its row says so, with a spinner.
#include "app/feedback/trackmanager.h"
#include "app/processor/frameworkcore.h"
#include "app/processor/renderworker.h"
#include "app/processor/writerworker.h"
#include "app/project/data/datamanager.h"
#include "app/render/exportestimate.h"
#include "app/render/rendertaskcells.h"
#include "app/render/rendertaskdialog.h"
#include "app/render/rendertaskpage.h"
#include "app/render/rendertasktablewidget.h"
#include "base/stuckwork.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "fisheyeclip/fisheye_clip.h"
#include "rendertask_fixtures.h"
#include "support/gl_test_context.h"
#include "support/importedsource/importedsource.h"
#include "tests/app/processor/exportpipeline.h"
#include "tests/app/processor/exportprobe.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"
#include "lutservice/lutservice.h"
#include "videofixture/videofixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cf = vetest::camerafile;
using rendertasktest::BoxAnswerer;

namespace {

using exporttest::Pipeline;

bool waitFor(const std::function<bool()>& done, int ms = 180000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QTest::qWait(10);
    }
    return done();
}

// The size sample's observer, for as long as it lives.
struct SampleObserver {
    explicit SampleObserver(std::function<void()> observer) { setExportSampleObserver(std::move(observer)); }
    ~SampleObserver() { setExportSampleObserver(nullptr); }
};

class RenderTaskExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rendertasktest::useEnglish(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
        ASSERT_TRUE(QDir().mkpath(out()));
    }

    QString out() const { return dir.path() + "/out"; }

    std::string writeClip(int frames)
    {
        vetest::TestVideoSpec spec;
        spec.width = 256;
        spec.height = 128;
        spec.frames = frames;
        spec.audio = true;
        const std::string path = dir.path().toStdString() + "/CLIP" + std::to_string(frames) + ".MP4";
        std::string error;
        EXPECT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
        EXPECT_TRUE(cf::appendBoxes(path,
            cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), cf::textTag("SW_VER", "1.2.7.0") }))));
        return path;
    }

    // A task as the export dialog builds it: the item's configuration with its
    // probed source, the export settings, status prepared.
    // With `keepEstimate`, the task's size estimate is taken beforehand, as
    // the queue's background check takes it while the task waits, so a run
    // starts the task at once; without, the run samples the source first.
    RenderData makeTask(const std::string& clip, const QString& uuid, const QString& name, int codec, int frames,
        bool keepEstimate = true)
    {
        SourceInfo info;
        EXPECT_TRUE(vetest::importSource(QString::fromStdString(clip), "clip", info));
        RenderData d;
        d.renderConfig.source_info = info;
        d.renderConfig.start_frm_idx = 0;
        d.renderConfig.end_frm_idx = frames - 1;
        d.renderConfig.dst_width = 256;
        d.renderConfig.dst_height = 128;
        d.outputInfo.taskId = uuid;
        d.outputInfo.outputType = OutputInfo::OUTPUT_VIDEO;
        d.outputInfo.videoCodec = codec;
        d.outputInfo.videoEncoder = codec == OutputInfo::CODEC_H265 ? "libx265" : "libx264";
        d.outputInfo.width = 256;
        d.outputInfo.height = 128;
        d.outputInfo.fps = 30.0;
        d.outputInfo.outputFolder = out();
        d.outputInfo.fileName = name;
        if (keepEstimate) {
            estimateExportBytes(d.outputInfo, d.renderConfig);
        }
        return d;
    }

    // With `tracked`, finished exports go to the export tracking (posting to
    // the test's server); otherwise they are only noted.
    void openDialog(RenderTaskDialog& dialog, bool tracked = false)
    {
        dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
        if (!tracked) {
            dialog.setExportReporter([this](const OutputInfo& o, const RenderConfig&) { reported.append(o.taskId); });
        }
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    QTemporaryDir dir;
    Pipeline p;
    QStringList reported;
    // The folder's room, where a test opens the dialog with openDialogWithRoom.
    std::atomic<qint64> freeBytes { 0 };

    void openDialogWithRoom(RenderTaskDialog& dialog)
    {
        openDialog(dialog);
        dialog.setFreeSpaceProvider([this](const QString&) { return freeBytes.load(); });
    }
};

} // namespace

TEST_F(RenderTaskExportTest, TwoNewestOfThreeTasksRunInOrderToCompletion)
{
    const int frames = 20;
    const std::string clip = writeClip(frames);
    vetest::LutService server;
    ASSERT_TRUE(server.start());
    const QString trackPath = QStringLiteral("/app/v3/tracks/insert");
    vetest::HttpRoute ok;
    ok.body = "{}";
    server.setRoute(trackPath, ok);
    TrackManager::instance()->setUrl(server.url(trackPath));
    TrackManager::instance()->setSignKey("Tk3yTk3yT1");
    RenderTaskDialog dialog;
    openDialog(dialog, true);
    RenderData photo = makeTask(clip, "photo", "still", OutputInfo::CODEC_H264, frames);
    photo.outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
    photo.outputInfo.imageFormat = OutputInfo::IMAGE_JPEG;
    dialog.addOneRenderTask(photo);
    dialog.addOneRenderTask(makeTask(clip, "h264", "clip_h264", OutputInfo::CODEC_H264, frames));
    dialog.addOneRenderTask(makeTask(clip, "h265", "clip_h265", OutputInfo::CODEC_H265, frames));

    BoxAnswerer boxes;
    QStringList startOrder;
    QList<int> progressSeen;
    dialog.executeTasks(2);
    EXPECT_TRUE(dialog.isSleepPrevented());
    EXPECT_EQ(dialog.outputPage()->getStatus("photo"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_EQ(dialog.outputPage()->getStatus("h264"), EM_RENDER_TASK_STATUS_RUNNING);
    EXPECT_EQ(dialog.outputPage()->getStatus("h265"), EM_RENDER_TASK_STATUS_WAITING);
    EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());
    EXPECT_TRUE(dialog.stopButton()->isVisible());
    bool shot = false;
    ASSERT_TRUE(waitFor([&] {
        for (const char* id : { "h264", "h265" }) {
            RenderData d;
            if (dialog.outputPage()->copyRenderData(QLatin1String(id), d) && d.status == EM_RENDER_TASK_STATUS_RUNNING) {
                if (startOrder.isEmpty() || startOrder.last() != QLatin1String(id)) {
                    startOrder.append(QLatin1String(id));
                }
                // Never two at once.
                EXPECT_EQ(dialog.outputPage()->runTaskCount(), 1);
                if (progressSeen.isEmpty() || progressSeen.last() != d.progress) {
                    progressSeen.append(d.progress);
                }
                if (!shot && d.progress > 0 && d.progress < 100) {
                    shot = true;
                    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_running"));
                }
            }
        }
        return dialog.completedPage()->itemCount() == 2 && !boxes.seen().isEmpty();
    }));
    EXPECT_EQ(startOrder, (QStringList { "h264", "h265" }));
    // Progress climbed through the rows and ended at 100.
    EXPECT_TRUE(std::any_of(progressSeen.begin(), progressSeen.end(), [](int v) { return v > 0 && v < 100; }))
        << progressSeen.size();
    for (const char* id : { "h264", "h265" }) {
        RenderData* d = dialog.completedPage()->getRenderData(QLatin1String(id));
        ASSERT_NE(d, nullptr) << id;
        EXPECT_EQ(d->status, EM_RENDER_TASK_STATUS_COMPLETED);
        EXPECT_EQ(d->progress, 100);
    }
    // The oldest task was not part of the run.
    EXPECT_EQ(dialog.outputPage()->itemCount(), 1);
    EXPECT_EQ(dialog.outputPage()->getStatus("photo"), EM_RENDER_TASK_STATUS_PREPARE);
    // One "Export Completed", the assertion released, the completed queue on screen.
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().first().text, "Export Completed");
    EXPECT_FALSE(dialog.isSleepPrevented());
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 1);
    EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
    // One signed record per export, in order, describing that export.
    ASSERT_TRUE(waitFor([&] { return server.bodies(trackPath).size() >= 2; }, 20000));
    QTest::qWait(200);
    const QList<QByteArray> bodies = server.bodies(trackPath);
    ASSERT_EQ(bodies.size(), 2);
    const char* formats[] = { "mp4_h264", "mp4_h265" };
    for (int i = 0; i < 2; ++i) {
        const QJsonObject envelope = QJsonDocument::fromJson(bodies[i]).object();
        const QByteArray data = envelope.value("track_data").toString().toLatin1();
        EXPECT_EQ(envelope.value("sign").toString().toLatin1(),
            TrackManager::hmacSha1Hex("Tk3yTk3yT1", "track_data=" + data));
        const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromBase64(data)).object();
        const QJsonObject event = record.value("events").toArray().at(0).toObject();
        EXPECT_EQ(event.value("event_id").toString(), "export_video_info");
        const QJsonObject props = event.value("props").toObject();
        EXPECT_EQ(props.value("format").toString(), QLatin1String(formats[i]));
        EXPECT_EQ(props.value("export_resolution").toString(), "256x128");
        EXPECT_EQ(props.value("camera_model").toString(), "orvanetarvo");
        EXPECT_EQ(props.value("import_type").toString(), ".MP4");
    }
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_completed_after_run"));

    const std::pair<const char*, const char*> files[] = { { "clip_h264.mp4", "h264" }, { "clip_h265.mp4", "hevc" } };
    for (const auto& f : files) {
        const exporttest::Probe probe = exporttest::probe((out() + "/" + f.first).toStdString());
        ASSERT_TRUE(probe.ok) << f.first << " " << probe.error.toStdString();
        EXPECT_EQ(probe.videoCodec, QLatin1String(f.second));
        EXPECT_EQ(probe.width, 256);
        EXPECT_EQ(probe.height, 128);
        EXPECT_EQ(probe.videoFrames, frames);
        EXPECT_NEAR(probe.videoDuration, frames / 30.0, 1 / 30.0);
    }
    dialog.close();
}

// The size a task needs is measured on a sample of its source, decoded and
// encoded as the export would: seconds for a large clip. A run that has no
// sample of its task yet, whose folder has too little room for the task's
// pictures uncoded, takes it on a pool thread, with the queue live and
// showing a run (its stop works), and starts the task when it is kept.
TEST_F(RenderTaskExportTest, ASizeSampleIsTakenOffTheInterfaceThreadAndAStopEndsItsRun)
{
    // The sample is held until the test lets it go.
    std::atomic<bool> release { false };
    std::atomic<int> samples { 0 };
    std::atomic<bool> onInterfaceThread { false };
    QThread* const interfaceThread = QThread::currentThread();
    const SampleObserver observer([&] {
        onInterfaceThread = onInterfaceThread || QThread::currentThread() == interfaceThread;
        ++samples;
        QElapsedTimer held;
        held.start();
        while (!release.load() && held.elapsed() < 20000) {
            QThread::msleep(5);
        }
    });

    RenderTaskDialog dialog;
    // A byte less than the task's pictures take uncoded.
    openDialogWithRoom(dialog);
    BoxAnswerer boxes;
    // Stopped while the sample is taken: nothing starts, nothing is told, and
    // the queue is idle again once the sample returns.
    const int stoppedFrames = 12;
    const RenderData stopped
        = makeTask(writeClip(stoppedFrames), "stopped", "stopped", OutputInfo::CODEC_H264, stoppedFrames, false);
    freeBytes = exportBytesAtMost(stopped.outputInfo, stopped.renderConfig) - 1;
    ASSERT_GT(freeBytes.load(), 0);
    dialog.addOneRenderTask(stopped);
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] { return samples.load() == 1; }, 10000));
    QElapsedTimer live;
    live.start();
    QTest::qWait(200); // the interface answers while the sample is taken
    EXPECT_LT(live.elapsed(), 2000);
    EXPECT_EQ(dialog.outputPage()->getStatus("stopped"), EM_RENDER_TASK_STATUS_WAITING);
    EXPECT_EQ(dialog.waitingUuids(), QStringList { "stopped" });
    EXPECT_TRUE(dialog.stopButton()->isVisible());
    EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());
    EXPECT_TRUE(dialog.isSleepPrevented());
    // The row says that its size is being estimated, with a turning spinner,
    // not a bare "Waiting".
    RenderTaskTableColStatus* cell = dialog.outputPage()->table()->getStatusWidget("stopped");
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isEstimating());
    EXPECT_EQ(cell->statusLabel()->text(), "Estimating the size…");
    EXPECT_TRUE(cell->spinner()->isVisible());
    const int turn = cell->spinner()->currentCounter();
    EXPECT_TRUE(waitFor([&] { return cell->spinner()->currentCounter() != turn; }, 5000)) << "the spinner stands still";
    dialog.grab().save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertask_size_sample.png"));
    QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.loadingWidget()->isVisible());
    EXPECT_EQ(dialog.outputPage()->getStatus("stopped"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_FALSE(cell->isEstimating());
    EXPECT_FALSE(cell->spinner()->isVisible());
    EXPECT_NE(cell->statusLabel()->text(), "Estimating the size…");
    release = true;
    ASSERT_TRUE(waitFor([&] { return !dialog.loadingWidget()->isVisible(); }, 20000));
    QTest::qWait(300);
    EXPECT_EQ(dialog.outputPage()->getStatus("stopped"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_FALSE(dialog.stopButton()->isVisible());
    EXPECT_FALSE(dialog.isSleepPrevented());
    EXPECT_TRUE(boxes.seen().isEmpty()) << boxes.texts().join("|").toStdString();
    EXPECT_FALSE(QFileInfo::exists(out() + "/stopped.mp4"));

    // Let go: the task starts once its sample is kept and exports whole.
    release = false;
    const int frames = 15;
    const RenderData sampled = makeTask(writeClip(frames), "sampled", "sampled", OutputInfo::CODEC_H264, frames, false);
    freeBytes = exportBytesAtMost(sampled.outputInfo, sampled.renderConfig) - 1;
    dialog.addOneRenderTask(sampled);
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] { return samples.load() == 2; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(dialog.outputPage()->getStatus("sampled"), EM_RENDER_TASK_STATUS_WAITING);
    RenderTaskTableColStatus* sampledCell = dialog.outputPage()->table()->getStatusWidget("sampled");
    ASSERT_NE(sampledCell, nullptr);
    EXPECT_TRUE(sampledCell->isEstimating());
    release = true;
    // The sign goes once the export starts.
    EXPECT_TRUE(waitFor([&] {
        return dialog.outputPage()->getStatus("sampled") != EM_RENDER_TASK_STATUS_WAITING
            || dialog.completedPage()->itemCount() == 1;
    }));
    if (RenderTaskTableColStatus* running = dialog.outputPage()->table()->getStatusWidget("sampled")) {
        EXPECT_FALSE(running->isEstimating());
        EXPECT_FALSE(running->spinner()->isVisible());
    }
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 1; }));
    EXPECT_FALSE(onInterfaceThread.load());
    EXPECT_EQ(samples.load(), 2);
    const exporttest::Probe probe = exporttest::probe((out() + "/sampled.mp4").toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.videoFrames, frames);
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }, 10000));
    EXPECT_EQ(boxes.texts(), QStringList { "Export Completed" });
    dialog.close();
}

// A task whose pictures fit its folder uncoded (no quality level codes them
// larger) needs no estimate: the run starts it at once and the background
// check passes it, neither taking a sample; with a byte less room, the run
// takes its sample first.
TEST_F(RenderTaskExportTest, ATaskWhosePicturesFitUncodedStartsWithoutASample)
{
    std::atomic<int> samples { 0 };
    const SampleObserver observer([&] { ++samples; });
    RenderTaskDialog dialog;
    openDialogWithRoom(dialog);
    BoxAnswerer boxes;
    const int frames = 12;
    const RenderData roomy = makeTask(writeClip(frames), "roomy", "roomy", OutputInfo::CODEC_H264, frames, false);
    const qint64 most = exportBytesAtMost(roomy.outputInfo, roomy.renderConfig);
    // The pictures uncoded, 4:2:0 at 8 bits, are within the bound.
    ASSERT_GE(double(most), 256.0 * 128.0 * 1.5 * frames);
    freeBytes = most + 1;
    dialog.addOneRenderTask(roomy);
    dialog.onCheckTimeout();
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 1; }));
    EXPECT_EQ(samples.load(), 0) << "a sample was taken for a task that fits uncoded";
    EXPECT_FALSE(exportEstimateIsKept(roomy.outputInfo, roomy.renderConfig));
    const exporttest::Probe probe = exporttest::probe((out() + "/roomy.mp4").toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.videoFrames, frames);
    EXPECT_LT(double(QFileInfo(out() + "/roomy.mp4").size()), double(most));
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }, 10000));
    EXPECT_EQ(boxes.texts(), QStringList { "Export Completed" });

    // A byte less: the sample is taken, and the task, far smaller, starts.
    const RenderData tight = makeTask(writeClip(frames), "tight", "tight", OutputInfo::CODEC_H264, frames, false);
    freeBytes = exportBytesAtMost(tight.outputInfo, tight.renderConfig) - 1;
    dialog.addOneRenderTask(tight);
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 2; }));
    EXPECT_EQ(samples.load(), 1);
    EXPECT_TRUE(exportEstimateIsKept(tight.outputInfo, tight.renderConfig));
    dialog.grab().save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertask_fits_uncoded.png"));
    dialog.close();
}

// The queue's background check takes the size sample of a task it has no
// estimate for yet: seconds for a large clip. The editor window, the queue's
// parent, is deleted meanwhile (the user goes back to the project page): the
// queue's end waits for the check a grace time only, and the check, let go
// afterwards, ends without reporting anything to the freed queue (the task is
// short of space here: a report would ask about it) and leaves no pool
// thread behind.
TEST_F(RenderTaskExportTest, ACheckThatOutlivesTheQueueEndsWithoutReporting)
{
    // Shared with the sample, which ends after the test's queue is gone.
    struct Sample {
        std::atomic<bool> entered { false };
        std::atomic<bool> release { false };
        std::atomic<int> returned { 0 };
    };
    const auto sample = std::make_shared<Sample>();
    setExportSampleObserver([sample] {
        sample->entered = true;
        QElapsedTimer held;
        held.start();
        while (!sample->release.load() && held.elapsed() < 60000) {
            QThread::msleep(5);
        }
        ++sample->returned;
    });
    struct Unset {
        std::shared_ptr<Sample> sample;
        ~Unset()
        {
            sample->release = true;
            setExportSampleObserver(nullptr);
        }
    } unset { sample };

    auto* editor = new QWidget;
    auto* dialog = new RenderTaskDialog(editor);
    openDialog(*dialog);
    dialog->setFreeSpaceProvider([](const QString&) { return qint64(0); });
    const int frames = 12;
    dialog->addOneRenderTask(makeTask(writeClip(frames), "large", "large", OutputInfo::CODEC_H264, frames, false));
    BoxAnswerer boxes;
    dialog->onCheckTimeout(); // as its timer calls it every second
    ASSERT_TRUE(waitFor([&] { return sample->entered.load(); }, 30000)) << "the check never took its sample";

    const int stuckBefore = velmor::stuckwork::count();
    QElapsedTimer closing;
    closing.start();
    delete editor; // as the editor window goes, with the queue in it
    const qint64 ms = closing.elapsed();
    EXPECT_GE(ms, velmor::stuckwork::kQuitGraceMs - 100) << "the check was given its grace time";
    EXPECT_LT(ms, velmor::stuckwork::kQuitGraceMs + 10000) << ms << " ms";
    EXPECT_EQ(velmor::stuckwork::count(), stuckBefore + 1) << "the check left behind is not noted";

    // The sample ends: the check ends too, and every pool thread is free again.
    sample->release = true;
    EXPECT_TRUE(waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000))
        << "a pool thread stays busy";
    EXPECT_EQ(sample->returned.load(), 1);
    // Whatever the check had posted would run now.
    QTest::qWait(500);
    EXPECT_TRUE(boxes.seen().isEmpty()) << boxes.texts().join("|").toStdString();
}

TEST_F(RenderTaskExportTest, StopReturnsTheTaskToPreparedAndATakenNameIsKept)
{
    const int frames = 300;
    const std::string clip = writeClip(frames);
    // A file already where the task would write.
    QFile taken(out() + "/long.mp4");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep me");
    taken.close();

    RenderTaskDialog dialog;
    openDialog(dialog);
    dialog.addOneRenderTask(makeTask(clip, "long", "long", OutputInfo::CODEC_H264, frames));
    dialog.addOneRenderTask(makeTask(clip, "next", "next", OutputInfo::CODEC_H264, frames));
    BoxAnswerer boxes;
    dialog.executeTasks(2);
    // The runner gave the task a free name and shows it.
    EXPECT_EQ(dialog.outputPage()->getRenderData("long")->outputInfo.fileName, "long(1)");
    ASSERT_TRUE(waitFor([&] {
        RenderData d;
        return dialog.outputPage()->copyRenderData("long", d) && d.progress >= 3;
    }));
    QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
    // At once: spinner, run list empty, waiting task prepared, assertion released.
    EXPECT_TRUE(dialog.loadingWidget()->isVisible());
    EXPECT_TRUE(dialog.waitingUuids().isEmpty());
    EXPECT_EQ(dialog.outputPage()->getStatus("next"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_FALSE(dialog.isSleepPrevented());
    EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());
    // The buttons come back with the cancel.
    ASSERT_TRUE(waitFor([&] { return dialog.outputPage()->getStatus("long") == EM_RENDER_TASK_STATUS_PREPARE; }));
    EXPECT_FALSE(dialog.loadingWidget()->isVisible());
    EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
    EXPECT_FALSE(dialog.stopButton()->isVisible());
    EXPECT_EQ(dialog.completedPage()->itemCount(), 0);
    EXPECT_TRUE(reported.isEmpty());
    QTest::qWait(300);
    EXPECT_TRUE(boxes.seen().isEmpty());
    // Prepared again, and the row says why.
    EXPECT_EQ(dialog.outputPage()->table()->getStatusWidget(QStringLiteral("long"))->statusLabel()->text(),
        "Cancelled");
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_cancelled"));
    // The earlier file is untouched; the stopped export kept its frames under
    // a name that says they are partial, and nothing under its own name.
    QFile kept(out() + "/long.mp4");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFile::exists(out() + "/long(1).mp4"));
    const exporttest::Probe partial = exporttest::probe((out() + "/long(1) (partial).mp4").toStdString());
    ASSERT_TRUE(partial.ok) << partial.error.toStdString();
    EXPECT_GE(partial.videoFrames, 1);
    EXPECT_LT(partial.videoFrames, frames);
    // A new run of the task is no longer "Cancelled".
    dialog.outputPage()->table()->waitingOneTask(dialog.outputPage()->table()->getRow(QStringLiteral("long")));
    EXPECT_EQ(dialog.outputPage()->table()->getStatusWidget(QStringLiteral("long"))->statusLabel()->text(),
        "Waiting");
    dialog.outputPage()->table()->prepareAllTask();
    dialog.close();
}

TEST_F(RenderTaskExportTest, AWriteFailureEndsFailedAndUnreportedAndTheQueueGoesOn)
{
    const int frames = 15;
    const std::string clip = writeClip(frames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    // The rendered frames do not fit the output size: the writer fails.
    RenderData broken = makeTask(clip, "broken", "broken", OutputInfo::CODEC_H264, frames);
    broken.outputInfo.width = 128;
    broken.outputInfo.height = 64;
    dialog.addOneRenderTask(broken);
    dialog.addOneRenderTask(makeTask(clip, "fine", "fine", OutputInfo::CODEC_H264, frames));
    BoxAnswerer boxes;
    dialog.executeTasks(2);
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 2 && !boxes.seen().isEmpty(); }));
    RenderData* failed = dialog.completedPage()->getRenderData("broken");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->status, EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(failed->errorType, EM_RENDER_TASK_ERROR_EXPORT_FAILED);
    EXPECT_EQ(dialog.completedPage()->table()->getStatusWidget(QStringLiteral("broken"))->toolTip(),
        "The file " + out() + "/broken.mp4 could not be written.");
    // The run's closing message names the failure; it is no success message.
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().first().text.split('\n'),
        (QStringList { "1 of 2 exports completed; these failed:",
            "broken: The file " + out() + "/broken.mp4 could not be written." }));
    EXPECT_FALSE(QFile::exists(out() + "/broken.mp4"));
    RenderData* fine = dialog.completedPage()->getRenderData("fine");
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->status, EM_RENDER_TASK_STATUS_COMPLETED);
    EXPECT_EQ(reported, QStringList { "fine" });
    const exporttest::Probe probe = exporttest::probe((out() + "/fine.mp4").toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.videoFrames, frames);
    dialog.close();
}

TEST_F(RenderTaskExportTest, RetryStartsATaskThatWasShortOfSpaceOnce)
{
    const int frames = 15;
    const std::string clip = writeClip(frames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    std::atomic<qint64> freeBytes { 0 };
    dialog.setFreeSpaceProvider([&](const QString&) { return freeBytes.load(); });
    dialog.addOneRenderTask(makeTask(clip, "space", "space", OutputInfo::CODEC_H264, frames));
    // Too little space at the start: failed with error 2, kept in the output
    // queue, told once by the run's closing message.
    {
        BoxAnswerer boxes;
        dialog.executeTasks(1);
        EXPECT_EQ(dialog.outputPage()->getStatus("space"), EM_RENDER_TASK_STATUS_FAILED);
        EXPECT_EQ(dialog.outputPage()->getRenderData("space")->errorType, EM_RENDER_TASK_ERROR_NO_SPACE);
        EXPECT_EQ(dialog.completedPage()->itemCount(), 0);
        QTest::qWait(2500);
        EXPECT_EQ(boxes.seen().size(), 1) << boxes.texts().join("|").toStdString();
    }
    // Space comes and goes again: the background check resets the task, then
    // prompts for the new shortage; space is back when the user answers Retry.
    freeBytes.store(qint64(1) << 40);
    ASSERT_TRUE(waitFor([&] { return dialog.outputPage()->getStatus("space") == EM_RENDER_TASK_STATUS_PREPARE; }, 20000));
    BoxAnswerer retry(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL);
    freeBytes.store(0);
    retry.setBeforeAnswer([&] {
        freeBytes.store(qint64(1) << 40);
        retry.setAnswer(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK); // "Export Completed" later
    });
    ASSERT_TRUE(waitFor([&] { return !retry.seen().isEmpty(); }, 20000));
    EXPECT_EQ(retry.seen().first().cancelText, "Retry");
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 1; }));
    EXPECT_EQ(dialog.completedPage()->getRenderData("space")->status, EM_RENDER_TASK_STATUS_COMPLETED);
    EXPECT_EQ(reported, QStringList { "space" });
    // Once: one output file, named as the task.
    EXPECT_TRUE(QFile::exists(out() + "/space.mp4"));
    EXPECT_FALSE(QFile::exists(out() + "/space(1).mp4"));
    dialog.close();
}

TEST_F(RenderTaskExportTest, ClosingDuringARunAsksAndCancelsOnlyWhenConfirmed)
{
    const int frames = 300;
    const std::string clip = writeClip(frames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    dialog.addOneRenderTask(makeTask(clip, "first", "first", OutputInfo::CODEC_H264, frames));
    dialog.addOneRenderTask(makeTask(clip, "second", "second", OutputInfo::CODEC_H264, frames));
    {
        BoxAnswerer boxes;
        dialog.executeTasks(2);
        ASSERT_TRUE(waitFor([&] {
            RenderData d;
            return dialog.outputPage()->copyRenderData("first", d) && d.progress >= 2;
        }));
    }
    // No: the dialog stays and the run goes on.
    {
        BoxAnswerer no(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_NO);
        dialog.close();
        ASSERT_EQ(no.seen().size(), 1);
        EXPECT_EQ(no.seen().first().title, "Prompt");
        EXPECT_EQ(no.seen().first().text,
            "Exporting task is in progress now. Exporting will stop if you exit. Do you wish to exit?");
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.outputPage()->getStatus("first"), EM_RENDER_TASK_STATUS_RUNNING);
    EXPECT_EQ(dialog.waitingUuids(), QStringList { "second" });
    // OK: spinner, the export cancelled, the dialog closes by itself, every unfinished task prepared.
    BoxAnswerer ok;
    dialog.close();
    ASSERT_EQ(ok.seen().size(), 1);
    EXPECT_TRUE(dialog.loadingWidget()->isVisible());
    EXPECT_FALSE(dialog.isSleepPrevented());
    // A close while the spinner shows is refused without a question.
    dialog.close();
    EXPECT_EQ(ok.seen().size(), 1);
    ASSERT_TRUE(waitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.outputPage()->getStatus("first"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_EQ(dialog.outputPage()->getStatus("second"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_EQ(dialog.completedPage()->itemCount(), 0);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(RenderTaskExportTest, DeletingTheRunningTaskStartsTheCheckedRows)
{
    const int frames = 300;
    const std::string clip = writeClip(frames);
    const int shortFrames = 10;
    const std::string shortClip = writeClip(shortFrames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    dialog.addOneRenderTask(makeTask(clip, "long", "long", OutputInfo::CODEC_H264, frames));
    dialog.addOneRenderTask(makeTask(shortClip, "short", "short", OutputInfo::CODEC_H264, shortFrames));
    BoxAnswerer boxes;
    dialog.executeTasks(2);
    ASSERT_TRUE(waitFor([&] {
        RenderData d;
        return dialog.outputPage()->copyRenderData("long", d) && d.progress >= 2;
    }));
    QTest::mouseClick(dialog.outputPage()->table()->getActionWidget(QStringLiteral("long"))->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.outputPage()->itemCount(), 1);
    EXPECT_TRUE(dialog.loadingWidget()->isVisible());
    // The cancel comes back; the still checked row runs as a new run to completion.
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 1; }));
    EXPECT_EQ(dialog.completedPage()->getRenderData("short")->status, EM_RENDER_TASK_STATUS_COMPLETED);
    EXPECT_EQ(reported, QStringList { "short" });
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
    EXPECT_EQ(boxes.seen().last().text, "Export Completed");
    EXPECT_FALSE(dialog.loadingWidget()->isVisible());
    // The buttons are back; with the queue empty there is nothing to start.
    EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());
    // Nothing is left running or waiting: a later stop does not restart anything.
    dialog.addOneRenderTask(makeTask(shortClip, "later", "later", OutputInfo::CODEC_H264, shortFrames));
    EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
    dialog.onStitchingCanceled(QStringLiteral("gone"));
    QTest::qWait(300);
    EXPECT_EQ(dialog.outputPage()->getStatus("later"), EM_RENDER_TASK_STATUS_PREPARE);
    dialog.close();
}

TEST_F(RenderTaskExportTest, AFolderThatVanishesDuringTheExportFailsTheTaskWithThatReason)
{
    const int frames = 300;
    const std::string clip = writeClip(frames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    dialog.addOneRenderTask(makeTask(clip, "vanish", "vanish", OutputInfo::CODEC_H264, frames));
    BoxAnswerer boxes;
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] {
        RenderData d;
        return dialog.outputPage()->copyRenderData("vanish", d) && d.progress >= 2;
    }));
    ASSERT_TRUE(QDir(out()).removeRecursively());
    ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 1; }));
    RenderData* d = dialog.completedPage()->getRenderData("vanish");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(d->errorType, EM_RENDER_TASK_ERROR_PATH_MISSING);
    EXPECT_TRUE(reported.isEmpty());
    dialog.close();
}

// The disk fills while a task is written (the file system's answer injected
// into the writer): the run ends with a message naming the cause, never the
// success message, and where the frames written before are kept, playable,
// under a partial name; the task is failed in the history with that reason;
// nothing of it is under its own name. With another task completed the
// message says so; alone it says the export failed.
TEST_F(RenderTaskExportTest, ADiskThatFillsEndsTheRunWithItsCause)
{
    const int frames = 15;
    const std::string clip = writeClip(frames);
    struct Case {
        const char* name;
        bool withFine;
        const char* title;
        const char* head;
    };
    const Case cases[] = {
        { "alone", false, "Error", "Export Failed" },
        { "beside a finished one", true, "Prompt", "1 of 2 exports completed; these failed:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        const QString full = QStringLiteral("full_%1").arg(c.withFine ? 2 : 1);
        std::atomic<bool> armed { true };
        struct FaultReset {
            ~FaultReset() { WriterWorker::setWriteFaultForTests({}); }
        } faultReset;
        WriterWorker::setWriteFaultForTests([&armed](int frame) { return frame >= 5 && armed.exchange(false) ? ENOSPC : 0; });
        RenderTaskDialog dialog;
        openDialog(dialog);
        dialog.addOneRenderTask(makeTask(clip, full, full, OutputInfo::CODEC_H264, frames));
        if (c.withFine) {
            dialog.addOneRenderTask(makeTask(clip, "fine", "fine", OutputInfo::CODEC_H264, frames));
        }
        BoxAnswerer boxes;
        boxes.setBeforeAnswer([&c] {
            vetest::saveScreenshot(QApplication::activeModalWidget(),
                QStringLiteral("rendertaskdialog_disk_full_message_%1").arg(c.withFine ? "some" : "all"));
        });
        dialog.executeTasks(c.withFine ? 2 : 1);
        ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
        WriterWorker::setWriteFaultForTests({});
        QTest::qWait(200);
        ASSERT_EQ(boxes.seen().size(), 1);
        EXPECT_EQ(boxes.seen().first().title, QLatin1String(c.title));
        const QString partial = out() + "/" + full + " (partial).mp4";
        const QString reason
            = "The disk became full while writing into " + out() + ". The first 5 frames are kept as " + partial + ".";
        // The message keeps the kept file's path on one line, elided in the
        // middle where it is too long; the history row has it whole.
        const QStringList said = boxes.seen().first().text.split('\n');
        ASSERT_EQ(said.size(), 2);
        EXPECT_EQ(said[0], QLatin1String(c.head));
        const QString keptAt = "The first 5 frames are kept as ";
        EXPECT_TRUE(said[1].startsWith(full + ": " + reason.left(reason.indexOf(keptAt) + keptAt.size())))
            << said[1].toStdString();
        EXPECT_TRUE(said[1].endsWith(full + " (partial).mp4.")) << said[1].toStdString();
        RenderData* failed = dialog.completedPage()->getRenderData(full);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->status, EM_RENDER_TASK_STATUS_FAILED);
        EXPECT_EQ(dialog.completedPage()->table()->getNameWidget(full)->toolTip(),
            reason + "\n" + out() + "/" + full + ".mp4");
        EXPECT_FALSE(QFile::exists(out() + "/" + full + ".mp4"));
        EXPECT_EQ(exporttest::probe(partial.toStdString()).videoFrames, 5);
        EXPECT_TRUE(QDir(out()).entryList({ "*.writing" }, QDir::Files | QDir::Hidden).isEmpty());
        if (c.withFine) {
            EXPECT_EQ(reported, QStringList { "fine" });
            // A finished row tells its file too: rows of one name in two folders differ.
            EXPECT_EQ(dialog.completedPage()->table()->getNameWidget("fine")->toolTip(), out() + "/fine.mp4");
            EXPECT_EQ(exporttest::probe((out() + "/fine.mp4").toStdString()).videoFrames, frames);
            QApplication::processEvents();
            vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_disk_full_history"));
        } else {
            EXPECT_TRUE(reported.isEmpty());
        }
        dialog.close();
    }
}

// A disk that is nearly full while a task is written, on a small file system
// of its own (a tmpfs the test mounts, as the superuser): the queue lets the
// task start (as when its estimate errs low), and the writer ends the export
// before the disk is full, but not long before. The message says so, how many
// frames are kept and where; the kept file plays and holds that many frames;
// an earlier file of the task's name stays to the byte, and nothing else of
// the export is left.
TEST_F(RenderTaskExportTest, ADiskNearlyFullEndsTheExportWithAPlayablePartOfIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the small file system this test writes to needs the superuser";
    }
    // Grain in every frame: the export takes about what the source does.
    const int frames = 240, lens = 512;
    const std::string clip = dir.path().toStdString() + "/GRAIN.MP4";
    {
        vetest::FisheyeClipSpec spec;
        spec.lensSize = lens;
        spec.frames = frames;
        spec.grain = 8.0;
        spec.bitsPerPixel = 1.0;
        std::string error;
        ASSERT_TRUE(vetest::writeFisheyeClip(clip, vetest::landscapePanorama(4 * lens, 2 * lens), spec, &error))
            << error;
        ASSERT_TRUE(cf::appendBoxes(clip, cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo") }))));
    }
    auto grainTask = [&](const QString& name) {
        RenderData task = makeTask(clip, name, name, OutputInfo::CODEC_H264, frames, false);
        task.renderConfig.dst_width = task.outputInfo.width = 2 * lens;
        task.renderConfig.dst_height = task.outputInfo.height = lens;
        estimateExportBytes(task.outputInfo, task.renderConfig);
        return task;
    };
    // The whole export on the ordinary disk, for its size.
    qint64 whole = 0;
    {
        RenderTaskDialog dialog;
        openDialog(dialog);
        dialog.addOneRenderTask(grainTask("whole"));
        BoxAnswerer boxes;
        dialog.executeTasks(1);
        ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
        ASSERT_EQ(boxes.texts(), QStringList { "Export Completed" });
        whole = QFileInfo(out() + "/whole.mp4").size();
        dialog.close();
        reported.clear();
    }
    const QString small = dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(small));
    const QByteArray mountPoint = QFile::encodeName(small);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64m") != 0) {
        GTEST_SKIP() << "no small file system can be mounted at " << small.toStdString() << ": "
                     << std::strerror(errno);
    }
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount { mountPoint };
    auto freeBytes = [&] {
        struct statvfs volume { };
        return ::statvfs(mountPoint.constData(), &volume) == 0 ? qint64(volume.f_bavail) * qint64(volume.f_frsize)
                                                               : qint64(-1);
    };
    // An earlier export of the name, and what another program takes: left
    // free is half the export and what the writer keeps for the frames it
    // has in hand and the file's index.
    const QByteArray earlier(300 * 1024, 'e');
    {
        QFile file(small + "/nearly.mp4");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(earlier), earlier.size());
    }
    const qint64 leave = whole / 2 + 1024 * 1024;
    ASSERT_GT(whole, leave + 256 * 1024) << "the export (" << whole << " bytes) is too small to fill the disk";
    {
        QFile filler(small + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(::posix_fallocate(filler.handle(), 0, freeBytes() - leave), 0);
    }
    ASSERT_LT(freeBytes(), leave + 64 * 1024);

    RenderTaskDialog dialog;
    openDialog(dialog);
    RenderData task = grainTask("nearly");
    task.outputInfo.outputFolder = small;
    dialog.addOneRenderTask(task);
    BoxAnswerer boxes;
    boxes.setBeforeAnswer(
        [] { vetest::saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("rendertaskdialog_disk_nearly_full")); });
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().first().title, QLatin1String("Error"));
    const RenderData* failed = dialog.completedPage()->getRenderData("nearly");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->status, EM_RENDER_TASK_STATUS_FAILED);
    // The task took the first free name before it started, since one of its
    // own was there; the history row has the whole reason.
    EXPECT_EQ(failed->outputInfo.fileName, "nearly(1)");
    const QString said = dialog.completedPage()->table()->getNameWidget("nearly")->toolTip();
    const QString partial = small + "/nearly(1) (partial).mp4";
    const QRegularExpression reason("^The disk was nearly full while writing into "
        + QRegularExpression::escape(small)
        + ": the export was ended before it ran out of space. The first (\\d+) frames are kept as "
        + QRegularExpression::escape(partial) + "\\.\n" + QRegularExpression::escape(small + "/nearly(1).mp4")
        + "$");
    const QRegularExpressionMatch m = reason.match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    // The export ends near where the disk would have filled (it had room
    // for about half the frames), not at its first frames for fear of them.
    const int kept = m.captured(1).toInt();
    EXPECT_GT(kept, frames / 4);
    EXPECT_LT(kept, frames);
    EXPECT_TRUE(boxes.seen().first().text.contains(QStringLiteral("The first %1 frames are kept as").arg(kept)))
        << boxes.seen().first().text.toStdString();
    const exporttest::Probe probe = exporttest::probe(partial.toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.videoFrames, kept);
    QFile after(small + "/nearly.mp4");
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_TRUE(after.readAll() == earlier) << "the earlier file of the name was changed";
    EXPECT_EQ(QDir(small).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList { "filler", "nearly(1) (partial).mp4", "nearly.mp4" }));
    EXPECT_GT(freeBytes(), 0) << "the disk was left full";
    EXPECT_TRUE(reported.isEmpty());
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_disk_nearly_full_history"));
    dialog.close();
}

// An export held just before it takes its name while another export of the
// same name finishes there: the other file stays to the byte, and the task
// completes under the numbered name its file was given, which its row shows
// and the closing message calls a success.
TEST_F(RenderTaskExportTest, AnExportHeldWhileAnotherOfItsNameFinishesCompletesUnderANumberedName)
{
    const int frames = 15;
    const std::string clip = writeClip(frames);
    const QString final = out() + "/twin.mp4";
    const QByteArray others("the other export of this name");
    std::atomic<bool> armed { true };
    struct HoldReset {
        ~HoldReset() { WriterWorker::setBeforeFinalNameForTests({}); }
    } holdReset;
    WriterWorker::setBeforeFinalNameForTests([&](const QString& path) {
        if (path == final && armed.exchange(false)) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(others);
            }
        }
    });
    RenderTaskDialog dialog;
    openDialog(dialog);
    dialog.addOneRenderTask(makeTask(clip, "twin", "twin", OutputInfo::CODEC_H264, frames));
    BoxAnswerer boxes;
    dialog.executeTasks(1);
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
    EXPECT_FALSE(armed.load()) << "the export was not held before its name";
    // The message names the file the export was kept as.
    EXPECT_EQ(boxes.texts(),
        QStringList { "Export Completed\nSaved under a new name, as another file took its name meanwhile:\ntwin(1).mp4" });
    RenderData* twin = dialog.completedPage()->getRenderData("twin");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->status, EM_RENDER_TASK_STATUS_COMPLETED);
    EXPECT_EQ(twin->outputInfo.fileName, "twin(1)");
    EXPECT_EQ(dialog.completedPage()->table()->getNameWidget("twin")->toolTip(), out() + "/twin(1).mp4");
    QFile other(final);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), others);
    const exporttest::Probe p = exporttest::probe((out() + "/twin(1).mp4").toStdString());
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.videoFrames, frames);
    EXPECT_EQ(reported, QStringList { "twin" });
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_numbered_name"));
    dialog.close();
}

// A read-only folder and a folder too small for the export: both are refused
// before anything is written, and the run's message says why, with the folder
// and the sizes, once: the background check does not offer a retry for the
// same refusal. The task short of space waits in the output queue, which
// stays on screen; a second attempt says it again.
TEST_F(RenderTaskExportTest, RefusedTasksSayWhy)
{
    const int frames = 15;
    const std::string clip = writeClip(frames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    const QString small = dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(small));
    // Below the export's file (its pictures and sound take some 20 KB).
    const qint64 smallFree = 16 * 1024;
    dialog.setFreeSpaceProvider([&](const QString& folder) { return folder == small ? smallFree : qint64(1) << 40; });
    // A folder nobody can create a file in, root included.
    RenderData readOnly = makeTask(clip, "readonly", "readonly", OutputInfo::CODEC_H264, frames);
    readOnly.outputInfo.outputFolder = QStringLiteral("/proc");
    RenderData tooSmall = makeTask(clip, "small", "small", OutputInfo::CODEC_H264, frames);
    tooSmall.outputInfo.outputFolder = small;
    dialog.addOneRenderTask(readOnly);
    dialog.addOneRenderTask(tooSmall);
    const qint64 needed = estimateExportBytes(tooSmall.outputInfo, tooSmall.renderConfig);
    ASSERT_GT(needed, smallFree);
    const QString megabytes = QString::number(double(needed) / 1048576.0, 'f', 1);
    const QStringList expected { "Export Failed", "readonly: The folder /proc is read-only: choose another folder.",
        "small: The export needs about " + megabytes + " MB; " + QString::number(double(smallFree) / 1048576.0, 'f', 1)
            + " MB are free on " + small + "." };
    BoxAnswerer boxes;
    boxes.setBeforeAnswer([&boxes] {
        if (boxes.seen().size() == 1) {
            vetest::saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("rendertaskdialog_refused_message"));
        }
    });
    dialog.executeTasks(2);
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }, 20000));
    EXPECT_EQ(boxes.seen().first().title, "Error");
    EXPECT_EQ(boxes.seen().first().text.split('\n'), expected);
    // The background checks that follow (one a second) find the shortage
    // already told.
    QTest::qWait(2500);
    EXPECT_EQ(boxes.seen().size(), 1) << boxes.texts().join("|").toStdString();
    EXPECT_EQ(dialog.completedPage()->getRenderData("readonly")->status, EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(dialog.outputPage()->getStatus("small"), EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(QDir(small).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_refused_small"));
    // Export All again into the full folder: told again, once.
    const int before = boxes.seen().size();
    QTest::mouseClick(dialog.renderSelectedButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return boxes.seen().size() > before; }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(boxes.seen().size(), before + 1);
    EXPECT_EQ(boxes.seen().last().text.split('\n'), (QStringList { expected.at(0), expected.at(2) }));
    EXPECT_TRUE(reported.isEmpty());
    dialog.close();
}

// The space check follows the export's own size: a reduced export of a clip
// runs, and its file is no larger than the estimate; with the same free space
// an enlarged export of the same clip is refused (by the source file's size
// the reduced and the enlarged export would be alike). A high chosen bit rate
// that the clip's smooth picture cannot fill even at the encoder's finest
// quantiser is estimated by what the encoder spends: it runs, and its file
// stays within its estimate too.
TEST_F(RenderTaskExportTest, TheSpaceEstimateFollowsTheExportsOwnSize)
{
    const int frames = 15;
    const std::string clip = writeClip(frames);
    RenderTaskDialog dialog;
    openDialog(dialog);
    RenderData reduced = makeTask(clip, "reduced", "reduced", OutputInfo::CODEC_H264, frames);
    reduced.renderConfig.dst_width = reduced.outputInfo.width = 128;
    reduced.renderConfig.dst_height = reduced.outputInfo.height = 64;
    RenderData rich = makeTask(clip, "rich", "rich", OutputInfo::CODEC_H264, frames);
    rich.outputInfo.bitrateType = 3;
    rich.outputInfo.bitrate = 400;
    RenderData large = makeTask(clip, "large", "large", OutputInfo::CODEC_H264, frames);
    large.renderConfig.dst_width = large.outputInfo.width = 2048;
    large.renderConfig.dst_height = large.outputInfo.height = 1024;
    const qint64 estimate = estimateExportBytes(reduced.outputInfo, reduced.renderConfig);
    const qint64 richEstimate = estimateExportBytes(rich.outputInfo, rich.renderConfig);
    // Room for the reduced and the rich export with some to spare (a quarter
    // of what the pictures of the larger take beside the estimate's fixed
    // allowance for the file's boxes).
    const qint64 roomy = std::max(estimate, richEstimate);
    const qint64 free = roomy + (roomy - kExportEstimateFixedBytes) / 4;
    ASSERT_GT(estimateExportBytes(large.outputInfo, large.renderConfig), free);
    dialog.setFreeSpaceProvider([free](const QString&) { return free; });
    dialog.addOneRenderTask(reduced);
    dialog.addOneRenderTask(rich);
    dialog.addOneRenderTask(large);
    BoxAnswerer boxes;
    dialog.executeTasks(3);
    // The run's closing message (the background check may offer a retry for
    // the refused task meanwhile).
    auto closing = [&] {
        for (const BoxAnswerer::Seen& b : boxes.seen()) {
            if (b.text.startsWith("2 of 3 exports completed; these failed:")) {
                return b.text;
            }
        }
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !closing().isEmpty(); }));
    ASSERT_NE(dialog.completedPage()->getRenderData("reduced"), nullptr);
    EXPECT_EQ(dialog.completedPage()->getRenderData("reduced")->status, EM_RENDER_TASK_STATUS_COMPLETED);
    for (const char* refused : { "large" }) {
        EXPECT_EQ(dialog.outputPage()->getStatus(refused), EM_RENDER_TASK_STATUS_FAILED) << refused;
        EXPECT_EQ(dialog.outputPage()->getRenderData(refused)->errorType, EM_RENDER_TASK_ERROR_NO_SPACE) << refused;
        EXPECT_FALSE(QFile::exists(out() + "/" + refused + ".mp4")) << refused;
    }
    const QStringList lines = closing().split('\n');
    ASSERT_EQ(lines.size(), 2) << closing().toStdString();
    EXPECT_TRUE(lines.at(1).startsWith("large: The export needs about "));
    ASSERT_NE(dialog.completedPage()->getRenderData("rich"), nullptr);
    EXPECT_EQ(dialog.completedPage()->getRenderData("rich")->status, EM_RENDER_TASK_STATUS_COMPLETED);
    const qint64 richBytes = QFileInfo(out() + "/rich.mp4").size();
    EXPECT_GT(richBytes, 0);
    EXPECT_LE(richBytes, richEstimate);
    const QString written = out() + "/reduced.mp4";
    const exporttest::Probe probe = exporttest::probe(written.toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.width, 128);
    EXPECT_EQ(probe.videoFrames, frames);
    EXPECT_LE(QFileInfo(written).size(), estimate);
    dialog.close();
}
