/*
 * Makes thumbnails for imported items on one worker thread and reports them through the stitcher's
 * signals. Adding a task appends it to a mutex-guarded list and releases a semaphore permit; the
 * loop wakes on a permit, takes the first task and works on it outside the lock. A saved picture
 * in the project folder is used if it can be read, otherwise one is rendered: read the source,
 * correct its proportions, project the lenses onto a panorama and level it. Results go back
 * through a reply channel, so signals are emitted on the stitcher's thread. The worker's data is
 * shared-owned, because a stuck read may outlive the stitcher.
 */
#include "app/import/iconstitcher.h"

#include "app/project/projectmanager.h"
#include "app/sourcereader/reader.h"
#include "base/replychannel.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/raw_processor/raw_processor.h"
#include "ve_cv_core/schema_data.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/velmor.pb.h"
#include "ve_cv_core/warper.h"

#include <QDebug>
#include <QFileInfo>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

// A thumbnail to make: the item and the size it is shown at.
struct ImportIconTaskData {
    // The task's own copy: getIcon writes the thumbnail into it and sends it along with the
    // signals.
    SourceInfo sourceInfo;
    int width = 480;
    int height = 240;
};

namespace {

double msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

cv::Mat decodeColour(const std::vector<uint8_t>& bytes, const std::string& name)
{
    return velmor::opencv::decodeImage(bytes, cv::IMREAD_COLOR, name);
}

// Frame 0 of a stream, as a packed BGR picture.
cv::Mat firstFrame(const QStringList& files, const SourceInfo& info, cv::Mat* paired = nullptr)
{
    Reader reader;
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    (void)reader.getSourceInfo(files, 0, SourceInfo::MEDIA_TYPE_VIDEO, errors);
    if (!reader.openReader(files, 0, 0, SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::DECODE_DEVICE_CPU,
            SourceInfo::DECODE_OUTPUT_ALTERNATE)) {
        // An empty picture means failure here and below; the callers test for it.
        return cv::Mat();
    }
    (void)info;
    const Reader::pAVData unit = reader.readAt(0);
    if (!unit) {
        return cv::Mat();
    }
    // Filled only when the unit carries a second picture beside the main one; otherwise the
    // caller's matrix stays empty.
    if (paired && unit->pairedData && !unit->pairedData->image.empty()) {
        *paired = unit->pairedData->image.clone();
    }
    // Cloned so that the pixels do not depend on the reader and its unit, which both end with this
    // function.
    return unit->image.clone();
}

// Guards the observer, which is one for the whole process: it is set from outside and read by the
// worker. Being function-local, mutex and observer are made on first use, whatever the order of
// static initialisation.
std::mutex& readObserverMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const SourceInfo&)>& readObserver()
{
    static std::function<void(const SourceInfo&)> observer;
    return observer;
}

// Width and height of one lens picture where they are known, else of the whole frame. Both lens
// values must be positive to count; the frame values are returned unchecked, so callers test them.
std::pair<int, int> streamSize(const SourceInfo& info)
{
    if (info.lens_width > 0 && info.lens_height > 0) {
        return { info.lens_width, info.lens_height };
    }
    return { info.frame_width, info.frame_height };
}

} // namespace

// The worker's side of the stitcher: queue, thread and reply channel. It is held by shared pointer
// and may outlive its owner, so m_stitcher is touched only inside functions posted to the reply
// channel.
class IconStitcherPrivate {
public:
    explicit IconStitcherPrivate(IconStitcher* owner)
        : m_stitcher(owner)
    {
        // One thread means one thumbnail at a time, in list order. The loop occupies that thread
        // until it is stopped, so nothing else could run on this pool.
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ~IconStitcherPrivate()
    {
        // Reached only when the last reference goes. After a normal end the loop has already
        // finished and the waits return at once; stopping twice does no harm.
        stop();
        if (m_loopFuture.isRunning()) {
            qInfo() << "wait for icon stitcher stop begin...";
            m_loopFuture.waitForFinished();
            qInfo() << "wait for icon stitcher stop finished...";
        }
        m_pool.waitForDone();
    }

    // Drops the waiting tasks and ends the loop after the task in hand.
    void stop()
    {
        {
            QMutexLocker lock(&m_taskMutex);
            m_iconTasks.clear();
        }
        // The flag has to be up before the permit is released: the loop tests it right after
        // waking, and in the other order it could miss the stop and sleep again for good.
        m_stop.store(true);
        m_taskSemaphore.release();
    }

    void init()
    {
        m_parser = std::make_unique<velmor::ImageParser>();
        // The flag starts out true, so it must be cleared before the loop starts, or the loop
        // would end at its first test.
        m_stop.store(false);
        m_loopFuture = QtConcurrent::run(&m_pool, [this] { loop(); });
    }

    // Each permit stands for one wake-up, not surely for one task: a deleted task leaves its
    // permit behind. With two tasks added and one deleted, the second wake-up finds an empty list
    // and simply waits again.
    void loop()
    {
        m_taskSemaphore.acquire();
        while (!m_stop.load()) {
            std::shared_ptr<ImportIconTaskData> task;
            bool had = false;
            {
                QMutexLocker lock(&m_taskMutex);
                if (!m_iconTasks.isEmpty()) {
                    // Taken under the lock but worked on after it, so adding, deleting or
                    // reordering tasks does not wait for a render.
                    task = m_iconTasks.takeFirst();
                    had = true;
                }
            }
            if (had) {
                if (task) {
                    getIcon(task->sourceInfo, task->width, task->height);
                } else {
                    qWarning() << "data is nullptr";
                }
            }
            m_taskSemaphore.acquire();
        }
        qDebug() << "stop icon stitcher";
    }

    void getIcon(SourceInfo& info, int width, int height);
    // Emits through the stitcher on its own thread, while it is there: a
    // task left behind by the stitcher's end reports nothing.
    void report(std::function<void(IconStitcher*)> signal)
    {
        // The signal function is moved into the posted one and runs later, so it must own whatever
        // it uses.
        m_reply->post([this, signal = std::move(signal)] { signal(m_stitcher); });
    }

    IconStitcher* m_stitcher;
    // Made with the stitcher on its thread, closed as the stitcher goes.
    const std::shared_ptr<velmor::ReplyChannel> m_reply = velmor::ReplyChannel::make();
    std::unique_ptr<velmor::ImageParser> m_parser;
    // Released once for each added task and once for each stop.
    QSemaphore m_taskSemaphore { 0 };
    QFuture<void> m_loopFuture;
    QList<std::shared_ptr<ImportIconTaskData>> m_iconTasks;
    // Guards m_iconTasks, which the worker and the stitcher's callers both change.
    mutable QMutex m_taskMutex;
    std::atomic<bool> m_stop { true };
    QThreadPool m_pool; // the stitcher's own thread
};

// Reports the start, then tries the saved file, then renders. The flag sent with
// iconStitchFinished is true for a saved picture and false for the rendering path; an exception
// while rendering becomes iconStitchFailed, so it does not end the loop.
void IconStitcherPrivate::getIcon(SourceInfo& info, int width, int height)
{
    // Captured by value: the function runs later on another thread, while this one goes on to set
    // info.thumbnail.
    report([info](IconStitcher* s) { emit s->iconStitchStart(info); });
    std::function<void(const SourceInfo&)> observer;
    {
        std::lock_guard<std::mutex> lock(readObserverMutex());
        // Copied under the lock and called outside it, so an observer may itself call
        // setReadObserver without a deadlock. It runs on the worker thread and holds up the task
        // until it returns.
        observer = readObserver();
    }
    if (observer) {
        observer(info);
    }
    try {
        const QString saved = IconStitcher::thumbnailFile(info.uuid);
        // A regular file only: the read of a named pipe waits for good.
        if (!saved.isEmpty() && QFileInfo(saved).isFile()) {
            const cv::Mat image = velmor::opencv::readImage(saved.toUtf8().toStdString(), cv::IMREAD_COLOR);
            if (!image.empty()) {
                // Used at the size it was saved with; width and height matter only when rendering.
                info.thumbnail = image;
                report([info](IconStitcher* s) { emit s->iconStitchFinished(info, true); });
                return;
            }
        }
    } catch (...) {
        // rendered below instead
    }
    try {
        (void)IconStitcher::renderThumbnail(info, width, height);
        report([info](IconStitcher* s) { emit s->iconStitchFinished(info, false); });
    } catch (const std::exception& e) {
        qWarning() << "getIcon" << info.file_name << e.what();
        report([info](IconStitcher* s) { emit s->iconStitchFailed(info); });
    } catch (...) {
        qWarning() << "getIcon" << info.file_name << "unknown failure";
        report([info](IconStitcher* s) { emit s->iconStitchFailed(info); });
    }
}

bool IconStitcher::renderThumbnail(SourceInfo& info, int W, int H)
{
    const auto readStart = std::chrono::steady_clock::now();
    int layout = info.source_layout;
    const velmor::OrvaneMetadata emptyMeta;
    const velmor::OrvaneMetadata& meta = info.metadata ? *info.metadata : emptyMeta;
    const std::string first = info.file_name.toUtf8().toStdString();
    cv::Mat picture;
    if (SourceInfo::isMediaImage(info.media_type)) {
        velmor::ImageParser parser;
        (void)parser.parse(first);
        const std::vector<uint8_t> thumb = parser.thumbnail();
        // An embedded thumbnail spares decoding the full picture. Files of the ORVANE type are
        // decoded in full even if they have one.
        if (!thumb.empty() && meta.type != velmor::ORVANE_TYPE_ORVANE) {
            picture = decodeColour(thumb, first + " (its thumbnail)");
        } else {
            picture = decodeColour(velmor::readImageToBuffer(first), first);
        }
        // Second chance by kind of file: raw is developed, BMFF goes to the codec manager, and the
        // rest is decoded from the file itself, which helps when it was the embedded thumbnail
        // that did not decode.
        if (picture.empty()) {
            if (SourceInfo::isMediaRaw(info.media_type)) {
                velmor::DNGHelper helper;
                velmor::DNGConfig config;
                config.preProcess = true;
                config.demosaicType = 0;
                config.gainmapMode = velmor::GainmapProcessMode(0);
                config.gainmapValue = 1.0f;
                config.enableRBGain = true;
                config.normalizeRBGain = false;
                config.enableBaselineExposure = true;
                config.enableColorCorrection = true;
                config.colorCorrectionBGR = true;
                cv::Mat raw;
                if (helper.loadDNG(first, raw, config) && !raw.empty()) {
                    picture = velmor::RawProcessor::applyGamma(raw, 2.2f);
                }
            } else if (info.isBmff()) {
                picture = velmor::ImageCodecManager::instance()->decode(first);
            } else {
                picture = decodeColour(velmor::readImageToBuffer(first), first);
            }
        }
        // Integer division, so ratios from 2 up to just below 3 count as two lenses side by side:
        // 6000 x 3000 gives 2 and overrides the item's layout, 4000 x 3000 gives 1 and keeps it.
        if (!picture.empty() && picture.rows > 0 && picture.cols / picture.rows == 2) {
            layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        }
    } else if (info.media_type == SourceInfo::MEDIA_TYPE_VIDEO) {
        if (info.stream_files.size() >= 2) {
            // One W by W square per lens, stacked: for W = 480 the canvas is 480 wide and 960
            // high. The first stream goes on top, later ones into the lower half; a stream without
            // a frame leaves its half black.
            cv::Mat canvas(2 * W, W, CV_8UC3, cv::Scalar::all(0));
            for (int g = 0; g < info.stream_files.size(); ++g) {
                cv::Mat lens = firstFrame(info.stream_files[g], info);
                if (lens.empty()) {
                    continue;
                }
                // Depth and channels must match the 8-bit, three-channel canvas before the copy
                // into it. Dividing by 256 takes 32768 to 128.
                if (lens.depth() != CV_8U) {
                    lens.convertTo(lens, CV_8U, 1.0 / 256.0);
                }
                if (lens.channels() == 4) {
                    cv::cvtColor(lens, lens, cv::COLOR_BGRA2BGR);
                }
                cv::Mat square;
                cv::resize(lens, square, cv::Size(W, W), 0, 0, cv::INTER_LINEAR);
                square.copyTo(canvas(cv::Rect(0, g == 0 ? 0 : W, W, W)));
            }
            picture = canvas;
            layout = SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM;
        } else if (info.stream_files.size() == 1) {
            cv::Mat paired;
            picture = firstFrame(info.stream_files.first(), info, &paired);
            // One stream can deliver both lenses as a pair; they are stacked the same way. The
            // canvas takes the first picture's type, so 16-bit or four-channel data is kept here
            // and reduced further down. Without a pair the frame is used as it is, with the item's
            // own layout.
            if (!picture.empty() && !paired.empty()) {
                cv::Mat canvas(2 * W, W, picture.type(), cv::Scalar::all(0));
                cv::Mat a;
                cv::Mat b;
                cv::resize(picture, a, cv::Size(W, W), 0, 0, cv::INTER_LINEAR);
                cv::resize(paired, b, cv::Size(W, W), 0, 0, cv::INTER_LINEAR);
                a.copyTo(canvas(cv::Rect(0, 0, W, W)));
                b.copyTo(canvas(cv::Rect(0, W, W, W)));
                picture = canvas;
                layout = SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM;
            }
        }
    }
    if (picture.empty()) {
        logE("IconStitcher", "getIcon", __LINE__, "thumbnail read failed for %s\n", first.c_str());
        return false;
    }
    // The steps below count on three channels; the depth may still be 16 bits until after the
    // resize.
    if (picture.channels() == 4) {
        cv::cvtColor(picture, picture, picture.depth() == CV_16U ? cv::COLOR_BGRA2BGR : cv::COLOR_BGRA2BGR);
    } else if (picture.channels() == 1) {
        cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
    }

    if (meta.type == velmor::ORVANE_TYPE_ORVANE) {
        const int half = picture.cols / 2;
        // The halves change places: in a picture 6000 wide, columns 0 to 2999 and 3000 to 5999 are
        // swapped. The clone is needed because the next copy overwrites the left half.
        cv::Mat left = picture(cv::Rect(0, 0, half, picture.rows)).clone();
        picture(cv::Rect(half, 0, half, picture.rows)).copyTo(picture(cv::Rect(0, 0, half, picture.rows)));
        left.copyTo(picture(cv::Rect(half, 0, half, picture.rows)));
    }
    printf_output(__FILE__, "getIcon", __LINE__, "[cpu timer] readThumbnail %.2f ms\n", msSince(readStart));
    const auto stitchStart = std::chrono::steady_clock::now();

    const auto size = streamSize(info);
    if (size.first > 0 && size.second > 0) {
        // Turns the ratio of one lens into that of the whole picture: half for two stacked lenses,
        // double for two side by side. With lenses of 3000 x 3000 side by side, 2.0 is expected;
        // an embedded thumbnail of 1920 x 1080 has 1.78 and is resized to 1920 x 960. Only the
        // height changes, and differences up to 0.01 are let through.
        const double f = layout == SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM ? 0.5
            : layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE          ? 2.0
                                                                        : 1.0;
        const float expected = float(double(float(size.first) / float(size.second)) * f);
        const float actual = float(picture.cols) / float(picture.rows);
        if (std::fabs(expected - actual) > 0.01f && expected > 0.f) {
            const int rows = int(float(picture.cols) / expected);
            if (rows > 0) {
                cv::resize(picture, picture, cv::Size(picture.cols, rows), 0, 0, cv::INTER_LINEAR);
            }
        }
    }
    // The sampling loop reads pixels as three bytes, so 16-bit data must be reduced before it.
    if (picture.depth() == CV_16U) {
        picture.convertTo(picture, CV_8UC3, 1.0 / 256.0);
    }

    // Starts black: pixels that no lens covers are skipped below and stay that way.
    info.thumbnail = cv::Mat(H, W, CV_8UC3, cv::Scalar::all(0));
    // These pictures need no projection and are only scaled, so they must leave before the rig is
    // demanded.
    if (info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO || meta.stitched) {
        cv::resize(picture, info.thumbnail, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        return true;
    }

    const bool vr180 = info.isVR180Media();
    const bool single = info.isSingleMedia();
    // A copy, because scaling changes the rig while the original belongs to the item's metadata.
    velmor::opencv::Rig rig = meta.rig;
    if (rig.cams.empty()) {
        throw std::runtime_error("no rig");
    }
    // The shorter side is the side of one square lens picture in either arrangement: 3000 for 6000
    // x 3000, 480 for 480 x 960. Scaling the rig to it makes projected coordinates match this
    // picture's pixels.
    const int s = std::min(picture.cols, picture.rows);
    velmor::CameraFactory::scaleRigBySize(rig, s, s, false);

    velmor::ObservationParameter dst;
    dst.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    velmor::EquirectangularParameter* eq = dst.mutable_equirectangular_parameter();
    // VR180 shows its 180 degrees twice, one lens beside the other, so the target is half as wide:
    // 240 of 480 columns each. A single lens spreads 180 degrees over the full width, around 0 for
    // lens index 0 and around 180 for others.
    eq->set_width(float(vr180 ? W / 2 : W));
    eq->set_height(float(H));
    if (vr180) {
        eq->add_h_fov(-90.f);
        eq->add_h_fov(90.f);
    } else if (single) {
        if (meta.lensIndex != 0) {
            eq->add_h_fov(90.f);
            eq->add_h_fov(270.f);
        } else {
            eq->add_h_fov(-90.f);
            eq->add_h_fov(90.f);
        }
    }
    const auto lens0
        = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(rig.cams[0], -1.f));
    std::shared_ptr<velmor::Projector> lens1;
    if (rig.cams.size() >= 2) {
        lens1 = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(rig.cams[1], -1.f));
    }
    const auto target = velmor::ProjectorFactory::makeProjector(dst);
    // A missing second lens is no error: the columns that would need it stay black.
    if (!lens0 || !target) {
        throw std::runtime_error("projector");
    }
    // The target projector counts from its full image, so the origin of its region is added to
    // each pixel position.
    const int rx = target->roi.size() >= 2 ? target->roi[0] : 0;
    const int ry = target->roi.size() >= 2 ? target->roi[1] : 0;
    // Columns strictly between x0 and x1 come from the first lens, the rest from the second, with
    // a hard cut and no blending. For W = 480 and two lenses the bounds are 120 and 360: the first
    // lens fills the middle, the second both outer quarters.
    const int x0 = (single || vr180) ? 0 : W / 4;
    const int x1 = single ? W : vr180 ? W / 2 : 3 * (W / 4);
    const int halfW = picture.cols / 2;
    const int halfH = picture.rows / 2;
    for (int y = 0; y < H; ++y) {
        cv::Vec3b* out = info.thumbnail.ptr<cv::Vec3b>(y);
        for (int x = 0; x < W; ++x) {
            // In VR180 the right half looks in the same directions as the left: for W = 480,
            // column 300 uses target column 60, but is sampled through the second lens.
            const int dshift = vr180 && x > W / 2 ? W / 2 : 0;
            float px = 0.f;
            float py = 0.f;
            float pz = 0.f;
            // Works backwards from the thumbnail: pixel to viewing direction, then direction to
            // lens pixel. This way each output pixel is set at most once and no holes arise from
            // scaling.
            if (!target->backward2Point(float(x - dshift + rx), float(y + ry), px, py, pz)) {
                continue;
            }
            float u = 0.f;
            float v = 0.f;
            if (x > x0 && x < x1) {
                if (!lens0->forward2Pixel(px, py, pz, u, v)) {
                    continue;
                }
            } else {
                if (!lens1 || !lens1->forward2Pixel(px, py, pz, u, v)) {
                    continue;
                }
                // The second lens projects into its own picture, so the result is moved to its
                // half: with 960 rows stacked, row 50 of that lens is row 530 here.
                if (layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE) {
                    u += float(halfW);
                } else {
                    v += float(halfH);
                }
            }
            // The bounds test is what protects the access, since at() checks its indices only in
            // debug builds. The nearest pixel by truncation is taken, without interpolation.
            if (u > 0.f && u < float(picture.cols) && v > 0.f && v < float(picture.rows)) {
                out[x] = picture.at<cv::Vec3b>(int(v), int(u));
            }
        }
    }

    // Only full panoramas from two lenses are levelled. Videos take the rotation for the item's
    // IMU frame offset, photos the one from gravity.
    if (!vr180 && !single && info.imu_info) {
        Eigen::Matrix3d R = info.isVideo()
            ? velmor::makeEquiRotationAt_AntiShake(*info.imu_info, info.imu_frame_offset, true, false)
            : velmor::makeEquiRotationGravity(*info.imu_info);
        // The CPU equirectangular projector already centres lens 0, as the
        // preview's stitch does: the levelling is the IMU rotation alone.
        const Eigen::Matrix3d M = R;
        velmor::ObservationParameter src;
        src.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
        src.mutable_equirectangular_parameter()->set_width(float(W));
        src.mutable_equirectangular_parameter()->set_height(float(H));
        // Source and destination are the same panorama except for the rotation, which is passed
        // row by row as nine values.
        velmor::ObservationParameter turned = src;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                turned.mutable_equirectangular_parameter()->add_rotation(float(M(r, c)));
            }
        }
        velmor::Warper warper;
        // An identity rotation is skipped, as resampling would only soften the picture. If the
        // warper cannot be set up, the picture stays as stitched.
        if (!M.isIdentity(1e-9) && warper.initFromObservations(src, turned)) {
            warper.buildWarpingTable(velmor::Options());
            cv::Mat levelled;
            // Wrapping lets interpolation at the left and right edges read across the seam, where
            // a panorama joins itself. The result goes to a separate matrix because the source is
            // still being read.
            warper.warpImage(info.thumbnail, levelled, cv::BORDER_WRAP, cv::INTER_CUBIC);
            if (!levelled.empty()) {
                info.thumbnail = levelled;
            }
        }
    }
    printf_output(__FILE__, "getIcon", __LINE__, "[cpu timer] stitchIcon %.2f ms\n", msSince(stitchStart));
    return true;
}

IconStitcher::IconStitcher(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<IconStitcherPrivate>(this))
{
    // Needed for signals carrying a SourceInfo to pass through queued connections.
    qRegisterMetaType<SourceInfo>("SourceInfo");
    d->init();
}

IconStitcher::~IconStitcher()
{
    // The thumbnail loop is stopped and waited for a grace time; stuck for
    // good on a read (a folder that does not answer), it is left behind with
    // its data (and its thread), never freed. What the loop reported so far
    // is still told here; once the stitcher is gone, a task left behind ends
    // without reporting.
    d->stop();
    const std::shared_ptr<IconStitcherPrivate> data = d;
    const bool ended
        = velmor::stuckwork::waitUntil([data] { return !data->m_loopFuture.isRunning(); }, "the thumbnail task");
    d->m_reply->deliverPending();
    d->m_reply->close();
    if (!ended) {
        // Left on the heap on purpose: this reference keeps the count above zero, so the private
        // destructor, which would wait for the stuck loop, does not run.
        new std::shared_ptr<IconStitcherPrivate>(d);
    }
    d.reset();
}

// Applies to every stitcher in the process, from the next task that starts. An empty function
// switches it off.
void IconStitcher::setReadObserver(std::function<void(const SourceInfo&)> observer)
{
    std::lock_guard<std::mutex> lock(readObserverMutex());
    readObserver() = std::move(observer);
}

// The width is fixed at 480; the height is 240 for a panorama and 480 for a single lens. The
// stereo kind follows its source at half height: 5760 x 2880 gives 2880 * 480 / 5760 / 2 = 120.
// Multiplying first keeps the integer division from losing the ratio.
QSize IconStitcher::thumbnailSize(const SourceInfo& info)
{
    int h = 240;
    if (info.isSingleMedia()) {
        h = 480;
    } else if (info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        const auto size = streamSize(info);
        h = size.first > 0 ? size.second * 480 / size.first / 2 : 240;
    }
    return QSize(480, h);
}

// Empty without an open project folder or an item id; getIcon then goes straight to rendering.
QString IconStitcher::thumbnailFile(const QString& itemUuid)
{
    const QString folder = ProjectManager::instance()->curProjFolder();
    if (folder.isEmpty() || itemUuid.isEmpty()) {
        return QString();
    }
    return folder + QStringLiteral("/") + itemUuid + QStringLiteral(".jpg");
}

void IconStitcher::addTask(const SourceInfo& info)
{
    auto task = std::make_shared<ImportIconTaskData>();
    task->sourceInfo = info;
    const QSize size = thumbnailSize(info);
    task->width = size.width();
    task->height = size.height();
    {
        QMutexLocker lock(&d->m_taskMutex);
        qInfo().noquote() << QStringLiteral("add sourceIndex:%1 icon stitcher task").arg(info.source_index);
        d->m_iconTasks.append(task);
    }
    // Released after the append, so the woken loop finds the task, and outside the lock, so it
    // need not wait for it.
    d->m_taskSemaphore.release();
}

// Removes the first waiting task with this source index. A task the loop has already taken is not
// stopped and still reports.
void IconStitcher::deleteTask(const SourceInfo& info)
{
    QMutexLocker lock(&d->m_taskMutex);
    for (int i = 0; i < d->m_iconTasks.size(); ++i) {
        const auto& task = d->m_iconTasks[i];
        if (task && task->sourceInfo.source_index == info.source_index) {
            qInfo().noquote() << QStringLiteral("delete sourceIndex:%1 icon stitcher task").arg(info.source_index);
            d->m_iconTasks.removeAt(i);
            return;
        }
    }
}

// The others keep their order, and the task in hand is finished first. No permit is released,
// since the number of tasks stays the same.
void IconStitcher::bringTaskToHead(const QString& uuid)
{
    QMutexLocker lock(&d->m_taskMutex);
    for (int i = 0; i < d->m_iconTasks.size(); ++i) {
        const auto& task = d->m_iconTasks[i];
        if (task && task->sourceInfo.uuid == uuid) {
            d->m_iconTasks.move(i, 0);
            return;
        }
    }
}

// Counts waiting tasks only; the one being worked on has already left the list.
int IconStitcher::pendingCount() const
{
    QMutexLocker lock(&d->m_taskMutex);
    return d->m_iconTasks.size();
}
