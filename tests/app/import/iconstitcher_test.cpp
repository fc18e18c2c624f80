// The thumbnail stitcher: a dual-fisheye picture of a known panorama comes
// back as that panorama at 480 x 240 (photo and video); the queue renders
// each task once per add, reads a saved thumbnail instead of rendering,
// drops and promotes tasks, reports an unreadable item as finished without a
// picture, and drops waiting tasks silently when destroyed. It keeps a thread
// of its own: the global pool stays free.

#include "app/import/iconstitcher.h"
#include "app/project/projectmanager.h"
#include "base/stuckwork.h"
#include "fisheyepair/fisheye_pair.h"
#include "import_test_util.h"
#include "importfiles/importfiles.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fx = vetest::importfiles;

namespace {

constexpr int kLens = 480;

const cv::Mat& panorama()
{
    return fx::knownPanorama();
}

const cv::Mat& expectedThumbnail()
{
    return fx::knownThumbnail();
}

SourceInfo cameraItem(const QString& file, SourceInfo::MediaType type)
{
    SourceInfo info;
    info.setFilename(file);
    info.stream_files = { QStringList { file } };
    info.media_type = type;
    info.media_kind = SourceInfo::ORVANE_MEDIA_DREMI_360;
    info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    info.lens_width = kLens;
    info.lens_height = kLens;
    info.frame_width = 2 * kLens;
    info.frame_height = kLens;
    info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.metadata->type = velmor::ORVANE_TYPE_DREMI;
    info.metadata->rig = vetest::fisheyeRig(kLens);
    info.metadata->hasRig = true;
    return info;
}

double psnrOf(const cv::Mat& thumbnail)
{
    const double value = vetest::psnrInBand(thumbnail, expectedThumbnail(), 30, 150);
    const cv::Mat turned = vetest::turnEquirectangular(expectedThumbnail(), vetest::rotY(180));
    const double off = vetest::psnrInBand(thumbnail, turned, 30, 150);
    std::printf("[ measured ] thumbnail PSNR %.2f dB (turned half way: %.2f dB)\n", value, off);
    return value;
}

} // namespace

TEST(IconStitcherRender, FisheyePhotoAndVideoComeBackAsThePanorama)
{
    QTemporaryDir dir;
    const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama(), vetest::fisheyeRig(kLens));
    cv::Mat frame;
    cv::hconcat(lenses[0], lenses[1], frame);
    const QString photo = dir.path() + "/IMG_0001.jpg";
    ASSERT_TRUE(cv::imwrite(photo.toStdString(), frame, { cv::IMWRITE_JPEG_QUALITY, 95 }));

    SourceInfo info = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    ASSERT_TRUE(IconStitcher::renderThumbnail(info, 480, 240));
    ASSERT_EQ(info.thumbnail.size(), cv::Size(480, 240));
    ASSERT_EQ(info.thumbnail.type(), CV_8UC3);
    cv::imwrite("iconstitcher_photo.png", info.thumbnail);
    EXPECT_GE(psnrOf(info.thumbnail), 22.0);

    const QString clip = dir.path() + "/VID_0001.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), panorama(), kLens, 2));
    SourceInfo video = cameraItem(clip, SourceInfo::MEDIA_TYPE_VIDEO);
    ASSERT_TRUE(IconStitcher::renderThumbnail(video, 480, 240));
    cv::imwrite("iconstitcher_video.png", video.thumbnail);
    EXPECT_GE(psnrOf(video.thumbnail), 22.0);

    // A panorama already stitched is resized; the stereo model's frame too.
    SourceInfo stitched = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    const QString pano = dir.path() + "/PANO.jpg";
    ASSERT_TRUE(cv::imwrite(pano.toStdString(), panorama()));
    stitched.setFilename(pano);
    stitched.metadata->stitched = true;
    ASSERT_TRUE(IconStitcher::renderThumbnail(stitched, 480, 240));
    EXPECT_GE(vetest::psnrInBand(stitched.thumbnail, expectedThumbnail(), 30, 150), 28.0);
    SourceInfo zelko = stitched;
    zelko.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    zelko.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    zelko.lens_width = 3840;
    zelko.lens_height = 2160;
    EXPECT_EQ(IconStitcher::thumbnailSize(zelko), QSize(480, 135));
    ASSERT_TRUE(IconStitcher::renderThumbnail(zelko, 480, 135));
    EXPECT_EQ(zelko.thumbnail.size(), cv::Size(480, 135));
}

TEST(IconStitcherRender, SizesByKind)
{
    SourceInfo info;
    info.media_kind = SourceInfo::ORVANE_MEDIA_DREMI_360;
    EXPECT_EQ(IconStitcher::thumbnailSize(info), QSize(480, 240));
    info.media_kind = SourceInfo::ORVANE_MEDIA_DREMI_SINGLE;
    EXPECT_EQ(IconStitcher::thumbnailSize(info), QSize(480, 480));
    info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    EXPECT_EQ(IconStitcher::thumbnailSize(info), QSize(480, 240));
}

TEST(IconStitcherQueue, TasksSavedThumbnailsFailuresAndShutdown)
{
    QTemporaryDir dir;
    const QString photo = dir.path() + "/IMG_0002.jpg";
    {
        const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama(), vetest::fisheyeRig(kLens));
        cv::Mat frame;
        cv::hconcat(lenses[0], lenses[1], frame);
        ASSERT_TRUE(cv::imwrite(photo.toStdString(), frame));
    }
    // The global pool keeps all its threads while the stitcher lives.
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    auto stitcher = std::make_unique<IconStitcher>();
    QSignalSpy started(stitcher.get(), &IconStitcher::iconStitchStart);
    QSignalSpy finished(stitcher.get(), &IconStitcher::iconStitchFinished);
    QSignalSpy failed(stitcher.get(), &IconStitcher::iconStitchFailed);
    {
        std::atomic<int> ran { 0 };
        QList<QFuture<void>> all;
        for (int i = 0; i < poolThreads; ++i) {
            all.append(QtConcurrent::run([&ran] {
                ++ran;
                QThread::msleep(50);
            }));
        }
        for (auto& f : all) {
            f.waitForFinished();
        }
        EXPECT_EQ(ran.load(), poolThreads);
        // A stitcher loop on the global pool would never let it drain.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    }

    // Queued twice: rendered twice.
    SourceInfo item = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    item.source_index = 0;
    stitcher->addTask(item);
    stitcher->addTask(item);
    ASSERT_TRUE(importtest::waitFor([&] { return finished.count() == 2; }));
    EXPECT_EQ(started.count(), 2);
    for (const auto& args : finished) {
        EXPECT_FALSE(args.at(1).toBool());
        EXPECT_EQ(args.at(0).value<SourceInfo>().thumbnail.size(), cv::Size(480, 240));
    }

    // An unreadable item: finished without a picture; a missing rig: failed.
    SourceInfo broken = cameraItem(dir.path() + "/missing.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    stitcher->addTask(broken);
    ASSERT_TRUE(importtest::waitFor([&] { return finished.count() == 3; }));
    EXPECT_TRUE(finished.last().at(0).value<SourceInfo>().thumbnail.empty());
    SourceInfo noRig = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    noRig.metadata->rig = velmor::opencv::Rig();
    stitcher->addTask(noRig);
    ASSERT_TRUE(importtest::waitFor([&] { return failed.count() == 1; }));

    // A saved thumbnail of the current project is read instead.
    ProjectManager::instance()->createNewProjData();
    const QString folder = ProjectManager::instance()->curProjFolder();
    ASSERT_FALSE(folder.isEmpty());
    QDir().mkpath(folder);
    SourceInfo savedItem = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    cv::Mat savedPicture(240, 480, CV_8UC3, cv::Scalar(10, 200, 30));
    ASSERT_TRUE(cv::imwrite(IconStitcher::thumbnailFile(savedItem.uuid).toStdString(), savedPicture));
    stitcher->addTask(savedItem);
    ASSERT_TRUE(importtest::waitFor([&] { return finished.count() == 4; }));
    EXPECT_TRUE(finished.last().at(1).toBool());
    EXPECT_NEAR(cv::mean(finished.last().at(0).value<SourceInfo>().thumbnail)[1], 200, 3);
    QFile::remove(IconStitcher::thumbnailFile(savedItem.uuid));

    // Deleted and promoted tasks, then a shutdown with waiting tasks.
    SourceInfo a = item;
    a.source_index = 10;
    a.uuid = "a";
    SourceInfo b = item;
    b.source_index = 11;
    b.uuid = "b";
    SourceInfo c = item;
    c.source_index = 12;
    c.uuid = "c";
    for (int i = 0; i < 6; ++i) {
        stitcher->addTask(i % 3 == 0 ? a : i % 3 == 1 ? b : c);
    }
    stitcher->deleteTask(b);
    stitcher->deleteTask(b);
    stitcher->bringTaskToHead("c");
    stitcher->bringTaskToHead("nobody");
    stitcher.reset();
    QCoreApplication::processEvents();
    // Whatever had started finished; nothing else was reported.
    EXPECT_EQ(started.count(), finished.count() + failed.count());
    EXPECT_LT(finished.count(), 4 + 4);
}

// The stitcher goes (the editor closes) while its thread reads an item in a
// folder that answers slowly: its end waits for the task a grace time only,
// tells what the task reported so far, and the task, let go afterwards, ends
// without reporting through the freed stitcher.
TEST(IconStitcherQueue, ATaskThatOutlivesTheStitcherEndsWithoutReporting)
{
    QTemporaryDir dir;
    // Shared with the read, which ends after the stitcher is gone.
    struct Read {
        std::atomic<bool> entered { false };
        std::atomic<bool> release { false };
        std::atomic<int> returned { 0 };
    };
    const auto read = std::make_shared<Read>();
    IconStitcher::setReadObserver([read](const SourceInfo&) {
        read->entered = true;
        QElapsedTimer held;
        held.start();
        while (!read->release.load() && held.elapsed() < 60000) {
            QThread::msleep(5);
        }
        ++read->returned;
    });
    struct Unset {
        std::shared_ptr<Read> read;
        ~Unset()
        {
            read->release = true;
            IconStitcher::setReadObserver(nullptr);
        }
    } unset { read };

    // Connected as the import panel connects them.
    QObject panel;
    int started = 0;
    int ended = 0;
    auto* stitcher = new IconStitcher();
    QObject::connect(
        stitcher, &IconStitcher::iconStitchStart, &panel, [&started] { ++started; }, Qt::QueuedConnection);
    QObject::connect(
        stitcher, &IconStitcher::iconStitchFinished, &panel, [&ended] { ++ended; }, Qt::QueuedConnection);
    QObject::connect(stitcher, &IconStitcher::iconStitchFailed, &panel, [&ended] { ++ended; }, Qt::QueuedConnection);
    // An item whose file is not there: once read, it is done with at once.
    stitcher->addTask(cameraItem(dir.path() + "/IMG_0003.jpg", SourceInfo::MEDIA_TYPE_IMAGE));
    ASSERT_TRUE(importtest::waitFor([&] { return read->entered.load(); }, 30000)) << "the task never started";

    const int stuckBefore = velmor::stuckwork::count();
    QElapsedTimer closing;
    closing.start();
    delete stitcher;
    const qint64 ms = closing.elapsed();
    EXPECT_GE(ms, velmor::stuckwork::kQuitGraceMs - 100) << "the task was given its grace time";
    EXPECT_LT(ms, velmor::stuckwork::kQuitGraceMs + 10000) << ms << " ms";
    EXPECT_EQ(velmor::stuckwork::count(), stuckBefore + 1) << "the task left behind is not noted";

    read->release = true;
    ASSERT_TRUE(importtest::waitFor([&] { return read->returned.load() == 1; }, 10000));
    // The task ends on its own; whatever it reported would be handled now.
    importtest::waitFor([] { return false; }, 1500);
    EXPECT_EQ(started, 1) << "the start reported before the stitcher went is told";
    EXPECT_EQ(ended, 0);
}

TEST(IconStitcherRender, Vr180AndSingleLensLayouts)
{
    QTemporaryDir dir;
    // Lens 0 red, lens 1 blue, side by side.
    cv::Mat frame(kLens, 2 * kLens, CV_8UC3, cv::Scalar(0, 0, 255));
    frame(cv::Rect(kLens, 0, kLens, kLens)).setTo(cv::Scalar(255, 0, 0));
    const QString photo = dir.path() + "/IMG_VR.jpg";
    ASSERT_TRUE(cv::imwrite(photo.toStdString(), frame));
    auto isRed = [](const cv::Vec3b& p) { return p[2] > 180 && p[0] < 80; };
    auto isBlue = [](const cv::Vec3b& p) { return p[0] > 180 && p[2] < 80; };

    SourceInfo vr = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    vr.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    vr.metadata->rig = vetest::vr180Rig(kLens);
    ASSERT_TRUE(IconStitcher::renderThumbnail(vr, 480, 240));
    ASSERT_EQ(vr.thumbnail.size(), cv::Size(480, 240));
    // Lens 0 fills the left half (but column 0), lens 1 the right half.
    for (int x : { 1, 60, 120, 200, 238 }) {
        EXPECT_TRUE(isRed(vr.thumbnail.at<cv::Vec3b>(120, x))) << x;
    }
    for (int x : { 241, 300, 360, 420, 478 }) {
        EXPECT_TRUE(isBlue(vr.thumbnail.at<cv::Vec3b>(120, x))) << x;
    }

    SourceInfo single = cameraItem(photo, SourceInfo::MEDIA_TYPE_IMAGE);
    single.media_kind = SourceInfo::ORVANE_MEDIA_DREMI_SINGLE;
    const QSize size = IconStitcher::thumbnailSize(single);
    ASSERT_EQ(size, QSize(480, 480));
    ASSERT_TRUE(IconStitcher::renderThumbnail(single, size.width(), size.height()));
    // One hemisphere of lens 0 across the whole width.
    for (int x : { 40, 240, 440 }) {
        EXPECT_TRUE(isRed(single.thumbnail.at<cv::Vec3b>(240, x))) << x;
    }
}
