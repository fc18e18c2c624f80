/*
 * Turns an item's IMU results into one rotation per frame plus a table of rolling-shutter matrices
 * for the stitch. prepareFrameRotation runs first for a frame: it picks the rotation, then
 * refreshes the caller's rows. applyRollingShutterRows later copies those rows into the stitch
 * parameters. The state between frames lives with the caller, in the last rotation and in the
 * rows, which are tagged with the item's uuid.
 */
#include "app/processor/framestabilisation.h"

#include "app/processor/keyframeview.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "base/velog.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

namespace {

const char* const kModule = "RenderWorker";

cv::Matx33d toMatx(const Eigen::Matrix3d& m)
{
    cv::Matx33d out;
    // Copying by index keeps the result right although Eigen stores columns first by default and
    // cv::Matx stores rows first.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out(r, c) = m(r, c);
        }
    }
    return out;
}

bool videoLike(SourceInfo::MediaType type)
{
    return type == SourceInfo::MEDIA_TYPE_VIDEO || type == SourceInfo::MEDIA_TYPE_INTERVAL
        || type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL;
}

} // namespace

cv::Matx33d stabilisationRotationAt(const SourceInfo& source, const RenderConfig& config, int frame)
{
    velmor::ImuInfo* imu = source.imu_info.data();
    if (imu == nullptr) {
        return cv::Matx33d::eye();
    }
    // With an offset of 12, frame 30 reads IMU index 42.
    const int f = source.imu_frame_offset + frame;
    if (videoLike(source.media_type)) {
        if (config.stab_mode == RenderConfig::STAB_FULL_LOCK) {
            return toMatx(
                velmor::makeEquiRotationAt_FullStab(*imu, f, config.gravity_correction, config.use_visual_stab));
        }
        if (config.stab_mode == RenderConfig::STAB_ANTI_SHAKE) {
            return toMatx(
                velmor::makeEquiRotationAt_AntiShake(*imu, f, config.gravity_correction, config.use_visual_stab));
        }
        // Gravity correction has no effect on its own here: video in any other mode stays
        // unrotated.
        return cv::Matx33d::eye();
    }
    return config.gravity_correction ? toMatx(velmor::makeEquiRotationGravity(*imu)) : cv::Matx33d::eye();
}

bool prepareFrameRotation(const SourceInfo& source, const RenderConfig& config, RenderJob::JobType type, int frame,
    int startFrame, cv::Matx33d& frameRotation, cv::Matx33d& lastFrameRotation, RollingShutterRows& rows)
{
    if (repeatsLostFrame(source.lost_frames, frame, startFrame)) {
        frameRotation = lastFrameRotation;
    } else {
        frameRotation = stabilisationRotationAt(source, config, frame);
    }
    // Stored on both paths and before the early returns, so a run of lost frames repeats the
    // rotation of the last good one.
    lastFrameRotation = frameRotation;

    const velmor::OrvaneMetadata* metadata = source.metadata.data();
    const velmor::ImuInfo* imu = source.imu_info.data();
    if (metadata == nullptr || imu == nullptr || !metadata->hasImu || !metadata->rollingShutterReady) {
        return false;
    }
    if (type == RenderJob::JOB_REFRESH) {
        return true;
    }
    // Another item's matrices and search hint must not carry over; within one item the hint
    // survives, as keepRollingShutterRows leaves it alone.
    if (rows.uuid != source.uuid) {
        rows = RollingShutterRows();
        rows.uuid = source.uuid;
    }
    std::vector<Eigen::Matrix3f> solved;
    if (velmor::solveRollingShutterAt(*metadata, *imu, source.imu_frame_offset + frame, solved, rows.searchHint)) {
        keepRollingShutterRows(rows, source.uuid, solved);
        return true;
    }
    logD(kModule, __FUNCTION__, __LINE__, "solve rolling shutter failed, rs disabled\n");
    return false;
}

void keepRollingShutterRows(
    RollingShutterRows& rows, const QString& item, const std::vector<Eigen::Matrix3f>& rotations)
{
    rows.uuid = item;
    rows.matrices = velmor::rollingShutterTable(rotations);
}

void applyRollingShutterRows(
    const SourceInfo& source, const RenderConfig& config, const RollingShutterRows& rows, velmor::StitchParams& params)
{
    // A refresh returns true without looking at the rows, so emptiness and ownership are checked
    // here.
    if (rows.matrices.empty() || rows.uuid != source.uuid || config.stab_mode == RenderConfig::STAB_OFF) {
        params.use_rolling_shutter = false;
        return;
    }
    params.use_rolling_shutter = true;
    params.rs_matrices = rows.matrices;
}
