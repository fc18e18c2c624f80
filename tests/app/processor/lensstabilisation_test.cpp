// Offline stabilisation of single-lens and VR180 media on the render thread:
// the crop views, one processing per stabiliser (none again after a failure),
// the frame's rotation and its rows' rolling-shutter rotations.
#include "app/processor/lensstabilisation.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/processor/rollingshutterrows.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "fisheyepair/fisheye_pair.h"
#include "motion/motion_clip.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/velmor.pb.h"

namespace {

using Stab = QSharedPointer<velmor::ImuStabGaussian>;

// Counts the IMU-processing sent of the configuration store.
struct SignalCount {
    int started = 0, finished = 0;
    // Kept so that the destructor can end exactly these two connections.
    QMetaObject::Connection a, b;
    SignalCount()
    {
        // The lambdas hold this object's address, so it must stay where it was built. Without a
        // receiver object they run directly in the emitting thread, so a count is up to date as
        // soon as the emit returns.
        a = QObject::connect(DataManager::instance(), &DataManager::ZELKOImuProcessStarted, [this] { ++started; });
        b = QObject::connect(DataManager::instance(), &DataManager::ZELKOImuProcessFinished, [this] { ++finished; });
    }
    ~SignalCount()
    {
        // The configuration store can outlive this counter; a signal sent later would otherwise
        // write through a dangling pointer.
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
};

// A single-lens video of a slow pan with its IMU record, and a job of one of its frames.
struct PanClip {
    // Jobs share these two records with the clip rather than copying them, so a change made
    // through one job shows in the clip and in its other jobs.
    QSharedPointer<velmor::OrvaneMetadata> metadata { new velmor::OrvaneMetadata };
    QSharedPointer<velmor::ImuInfo> imu { new velmor::ImuInfo };
    PanClip()
    {
        vetest::motion::MotionSpec spec;
        // The motion lasts twice as long as the video, so it goes on past the last frame.
        spec.duration = 2;
        spec.videoSeconds = 1;
        spec.panRate = 0.3;
        spec.readoutTime = 0.02;
        // One degree, given in radians.
        spec.shakeAmplitude = 1.0 * M_PI / 180;
        const vetest::motion::MotionClip clip(spec);
        clip.fillMetadata(*metadata);
        metadata->videoInfo.width = 640;
        metadata->videoInfo.height = 640;
        // One orientation for each IMU time of the clip, in the same order.
        for (double t : clip.imuTimes)
            imu->imu_orientations.push_back(clip.orientation(t));
        metadata->hasRig = true;
        metadata->rig = vetest::fisheyeRig(640);
    }
    // Leaves the projection mode and the key frame switch at their defaults; a test that depends
    // on them sets them on the returned job.
    RenderJob job(RenderJob::JobType type, int frame) const
    {
        RenderJob j;
        j.jobType = type;
        j.cur_idx = frame;
        SourceInfo& s = j.renderConfig.source_info;
        s.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        s.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
        s.lens_width = 640;
        s.lens_height = 640;
        s.metadata = metadata;
        s.imu_info = imu;
        j.renderConfig.stab_mode = RenderConfig::STAB_FULL_LOCK;
        return j;
    }
};

// A stabiliser stays processed once it has been, so a test of the first call needs a new one.
Stab freshStabiliser()
{
    Stab s = Stab::create();
    s->fixedWindowSize = 8; // no window search: quick
    return s;
}

} // namespace

TEST(LensStabilisation, CropViews)
{
    struct Case {
        bool keyFrames;
        // A plain int, so that the last row can pass 7, which has no crop view of its own and
        // expects the CAMERA type.
        int projMode;
        velmor::ObservationParameter::ObservationType type;
        // The expected ends of the horizontal and vertical field of view. The CAMERA row's zeros
        // are placeholders that no check reads.
        float h0, h1, v0, v1;
    } cases[] = {
        { true, RenderConfig::PROJECTION_PLANAR, velmor::ObservationParameter::EQUIRECTANGULAR, -90, 90, 0, 180 },
        { false, RenderConfig::PROJECTION_EQUIRECTANGULAR, velmor::ObservationParameter::EQUIRECTANGULAR, -90, 90, 0,
            180 },
        { false, RenderConfig::PROJECTION_PLANAR, velmor::ObservationParameter::PLANAR, -55, 55, -55, 55 },
        { false, RenderConfig::PROJECTION_CYLINDRICAL, velmor::ObservationParameter::CYLINDRICAL, -85, 85, -65, 65 },
        { false, 7, velmor::ObservationParameter::CAMERA, 0, 0, 0, 0 },
    };
    // The first row pairs key frames with the planar mode and still expects the equirectangular
    // view: key frames outrank the projection mode.
    for (const Case& c : cases) {
        RenderConfig config;
        config.use_key_frames = c.keyFrames;
        config.proj_mode = c.projMode;
        const velmor::ObservationParameter view = singleLensCropView(config);
        SCOPED_TRACE(c.projMode);
        ASSERT_EQ(view.observation_type(), c.type);
        // Generic because each view type has its own message class with the same accessors. The
        // sizes are asserted first, since reading h_fov(1) of a shorter list would be out of
        // range; a failed assert leaves only this lambda.
        auto check = [&](const auto& p) {
            ASSERT_EQ(p.h_fov_size(), 2);
            ASSERT_EQ(p.v_fov_size(), 2);
            EXPECT_EQ(p.h_fov(0), c.h0);
            EXPECT_EQ(p.h_fov(1), c.h1);
            EXPECT_EQ(p.v_fov(0), c.v0);
            EXPECT_EQ(p.v_fov(1), c.v1);
            EXPECT_EQ(p.width(), 1920.f);
            EXPECT_EQ(p.height(), 1920.f);
        };
        if (c.type == velmor::ObservationParameter::EQUIRECTANGULAR)
            check(view.equirectangular_parameter());
        if (c.type == velmor::ObservationParameter::PLANAR) {
            check(view.planar_parameter());
            EXPECT_FLOAT_EQ(view.planar_parameter().center_pos(), -0.4f);
        }
        if (c.type == velmor::ObservationParameter::CYLINDRICAL) {
            check(view.cylindrical_parameter());
            EXPECT_FALSE(view.cylindrical_parameter().vertical());
        }
    }
    // The stereo view takes its size from the lens, 1000 x 900 here, where the single-lens views
    // above are 1920 x 1920.
    SourceInfo vr;
    vr.lens_width = 1000;
    vr.lens_height = 900;
    const velmor::ObservationParameter stereo = stereoCropView(vr);
    EXPECT_EQ(stereo.observation_type(), velmor::ObservationParameter::EQUIRECTANGULAR);
    EXPECT_EQ(stereo.equirectangular_parameter().width(), 1000.f);
    EXPECT_EQ(stereo.equirectangular_parameter().height(), 900.f);
    EXPECT_EQ(stereo.equirectangular_parameter().h_fov(0), -90.f);
}

TEST(LensStabilisation, ProcessedOnceThenEveryFrameAsks)
{
    const PanClip clip;
    LensStabilisers stabilisers;
    const Stab stab = freshStabiliser();
    SignalCount sent;
    RenderJob first = clip.job(RenderJob::JOB_PREVIEW, 5);
    RollingShutterRows rsRows;
    // This first call does the processing, so it has to come before the stabiliser is asked
    // directly below.
    const cv::Matx33d r5 = stabilisers.frameRotation(stab, first, false, rsRows);
    ASSERT_TRUE(stab->isProcessed());
    EXPECT_EQ(sent.started, 1);
    EXPECT_EQ(sent.finished, 1);
    // The frame rotation and the rows are the stabiliser's own answer for the frame.
    Eigen::Quaterniond q;
    std::vector<Eigen::Quaterniond> rows;
    stab->getRotationByIndex(5, q, rows);
    // The conversion to a matrix presumes a unit quaternion, hence the normalising.
    const Eigen::Matrix3d expected = q.normalized().toRotationMatrix();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r5(r, c), expected(r, c), 1e-9);
    ASSERT_FALSE(rows.empty());
    // The rows are the render thread's; the clip's shared IMU record is left as it was.
    EXPECT_TRUE(clip.imu->rs_rotations.empty());
    EXPECT_EQ(rsRows.uuid, first.renderConfig.source_info.uuid);
    // Nine floats for each row's matrix, one matrix after another.
    ASSERT_EQ(rsRows.matrices.size(), rows.size() * 9);
    const Eigen::Matrix3f row3 = rows[3].normalized().toRotationMatrix().cast<float>();
    // Row 3's matrix starts at 27, and its element (1, 2) is at 27 + 2 * 3 + 1 = 34; in row order
    // it would be at 32.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rsRows.matrices[3 * 9 + size_t(c * 3 + r)], row3(r, c), 1e-5f); // column order

    // The next frame goes straight to the stabiliser; the shake moves the rotation.
    RenderJob next = clip.job(RenderJob::JOB_PLAY, 20);
    // Same stabiliser, but another job type and frame: the started count must stay at 1, and the
    // rotation must differ from frame 5's, which rules out a cached answer.
    const cv::Matx33d r20 = stabilisers.frameRotation(stab, next, false, rsRows);
    EXPECT_EQ(sent.started, 1);
    EXPECT_GT(cv::norm(r20 - r5), 1e-4);

    // An export processing a fresh stabiliser says nothing to the interface.
    const Stab other = freshStabiliser();
    RenderJob exportJob = clip.job(RenderJob::JOB_EXPORT, 5);
    stabilisers.frameRotation(other, exportJob, true, rsRows);
    EXPECT_TRUE(other->isProcessed());
    EXPECT_EQ(sent.started, 1);
}

TEST(LensStabilisation, FailureIsRememberedAndGivesTheIdentity)
{
    PanClip clip;
    LensStabilisers stabilisers;
    RollingShutterRows rsRows;
    // Counts across all the cases, so each case compares with the value it began with.
    SignalCount sent;
    struct Case {
        const char* name;
        std::function<void(RenderJob&)> set;
        // Whether the stabiliser is marked as failed afterwards, and how many started signals
        // three frames may send. Missing samples show only once processing has begun, so one is
        // sent; a missing view stops it before that, so none is.
        bool failed;
        int sent;
    } cases[] = {
        // IMU flagged but no samples: processing fails.
        { "no samples",
            [](RenderJob& j) {
                velmor::OrvaneMetadata& m = *j.renderConfig.source_info.metadata;
                m.gyro.clear();
                m.accel.clear();
                m.imuTimes.clear();
            },
            true, 1 },
        // No crop view for the projection mode.
        { "unknown view",
            [](RenderJob& j) {
                // Key frames must be off, or the equirectangular view would be chosen and mode 7
                // never looked at.
                j.renderConfig.use_key_frames = false;
                j.renderConfig.proj_mode = 7;
            },
            true, 0 },
        // Without IMU data nothing is processed, and nothing is held against the stabiliser.
        { "no IMU", [](RenderJob& j) { j.renderConfig.source_info.metadata->hasImu = false; }, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failure is remembered per stabiliser, so each case starts with its own.
        const Stab stab = freshStabiliser();
        RenderJob job = clip.job(RenderJob::JOB_PREVIEW, 3);
        // A deep copy, because the cases clear samples and flags in it; on the shared record the
        // first case would spoil the clip for those after it.
        job.renderConfig.source_info.metadata
            = QSharedPointer<velmor::OrvaneMetadata>(new velmor::OrvaneMetadata(*clip.metadata));
        c.set(job);
        const int before = sent.started;
        // Three frames in a row, so that a retry on each would show as three started signals
        // instead of one.
        for (int frame = 3; frame < 6; ++frame) {
            job.cur_idx = frame;
            // Compared exactly, without a tolerance: the fallback is the identity itself, not a
            // computed rotation close to it.
            EXPECT_EQ(stabilisers.frameRotation(stab, job, false, rsRows), cv::Matx33d::eye());
        }
        EXPECT_FALSE(stab->isProcessed());
        EXPECT_EQ(stabilisers.hasFailed(stab.data()), c.failed);
        // Tried once at most, not on every frame.
        EXPECT_EQ(sent.started - before, c.sent);
    }
    // No stabiliser at all: the identity.
    RenderJob job = clip.job(RenderJob::JOB_PREVIEW, 3);
    // The job is a valid one with IMU data, so the empty pointer alone accounts for the identity.
    EXPECT_EQ(stabilisers.frameRotation(Stab(), job, false, rsRows), cv::Matx33d::eye());
}
