/*
 * Works out the view a frame is seen with, as plain values and rotation matrices, without drawing
 * anything. interpolateMainView eases between the key frames around a frame, and
 * interpolateKeyFrameView turns its result into the output projection and rotation.
 * chooseReframeViewSource only names the source that applies; acting on it is left to its caller,
 * with the other functions here. Nothing is remembered between calls: results go into the
 * configuration and parameters passed in, or are returned.
 */
#include "app/processor/keyframeview.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/mat.hpp>

#include "app/processor/stitchsettings.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/opengl/validparams.h"
#include "ve_cv_core/utils/geometry_helpers.h"

cv::Point2f bezierPoint(const std::vector<cv::Point2f>& points, float t)
{
    if (points.empty()) {
        return cv::Point2f(0.f, 0.f);
    }
    std::vector<cv::Point2f> level = points;
    while (level.size() > 1) {
        // Each pass replaces every point but the last by one between it and its neighbour, then
        // drops the last. For (0, 0), (0.42, 0), (1, 1) at t = 0.5 the first pass gives (0.21, 0)
        // and (0.71, 0.5), the second (0.46, 0.25).
        for (size_t i = 0; i + 1 < level.size(); ++i) {
            level[i] = level[i] * (1.f - t) + level[i + 1] * t;
        }
        level.pop_back();
    }
    return level.front();
}

float keyFrameEasing(int smoothMode, float t)
{
    std::vector<cv::Point2f> polygon;
    switch (smoothMode) {
    case 1:
        polygon = { { 0.f, 0.f }, { 0.25f, 0.1f }, { 0.25f, 1.f }, { 1.f, 1.f } };
        break;
    case 2:
        polygon = { { 0.f, 0.f }, { 0.42f, 0.f }, { 1.f, 1.f } };
        break;
    case 3:
        polygon = { { 0.f, 0.f }, { 0.58f, 1.f }, { 1.f, 1.f } };
        break;
    case 4:
        polygon = { { 0.f, 0.f }, { 0.42f, 0.f }, { 0.58f, 1.f }, { 1.f, 1.f } };
        break;
    default:
        polygon = { { 0.f, 0.f }, { 1.f, 1.f } };
        break;
    }
    // The time t is the curve's own parameter, not its x: mode 2 at t = 0.5 returns 0.25 and mode
    // 3 returns 0.75.
    return bezierPoint(polygon, t).y;
}

namespace {

float radians(float degrees)
{
    return float(double(degrees) / 180.0 * M_PI);
}

// The wrapped angle of a span: a + w·(b − a) the short way round the circle
// with `k` whole turns added. The sum is formed in single precision, the
// remainder in double, as the stored views were made.
float shortWayAngle(float xa, float xb, float w, float k)
{
    const float a0 = std::fmod(xa + 180.f, 360.f) - 180.f;
    const float b0 = std::fmod(xb + 180.f, 360.f) - 180.f;
    float d = b0 - a0;
    // From 170 to -170 the plain difference is -340, which becomes 20, so the view crosses 180
    // instead of swinging back through zero. At w = 0.5 and k = 0 the sum is 360 and the result
    // -180. A difference of -180 turns into 180, so opposite angles ease in the positive
    // direction.
    if (d > 180.f) {
        d -= 360.f;
    } else if (d <= -180.f) {
        d += 360.f;
    }
    const float sum = d * w + xa + 180.f;
    const double base = std::fmod(double(sum), 360.0) - 180.0;
    return float(double(k * 360.f) + base);
}

// The whole turns that folding takes off an angle: 400 folds to 40 and gives 1, and 180 folds to
// -180 and gives 1 as well.
float turnsOf(float x)
{
    const float x0 = std::fmod(x + 180.f, 360.f) - 180.f;
    return std::trunc((x - x0) / 360.f);
}

} // namespace

cv::Matx33d rotationFromAngles(bool equi, float roll, float pitch, float yaw)
{
    // The two helpers multiply the axes in a different order, so the flag has to match the view
    // the angles belong to. With more than one angle set, the wrong order generally gives another
    // rotation.
    const cv::Mat m = equi
        ? velmor::opencv::rotationAngleToMatrixRollYawPitch(radians(roll), radians(pitch), radians(yaw))
        : velmor::opencv::rotationAngleToMatrixYawPitchRoll(radians(roll), radians(pitch), radians(yaw));
    cv::Matx33d out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // at<float> reads the elements without converting them, so this relies on the helpers
            // returning a single-precision matrix.
            out(r, c) = double(m.at<float>(r, c));
        }
    }
    return out;
}

float blendingCenterOf(const cv::Matx33d& frameRotation)
{
    const double y = frameRotation(1, 2);
    const double z = frameRotation(2, 2);
    const double norm = std::sqrt(y * y + z * z);
    // The turned z axis lies on x: no seam direction to centre on.
    if (!(norm > 1e-9)) {
        // A NaN norm fails the comparison too and ends here, so the caller gets 0 instead of NaN.
        return 0.f;
    }
    // The quotient lies between -1 and 1, so the centre stays between -2 and 2. An unturned frame
    // has y = 0 and gives 0; a z axis turned fully onto y gives -2.
    return float(-2.0 * y / norm);
}

bool repeatsLostFrame(const std::vector<int32_t>& lostFrames, int frame, int startFrame)
{
    if (frame <= startFrame) {
        return false;
    }
    // A linear search, so the list need not be sorted. With 7 and 8 lost in a job that starts at
    // 0, frames 8 and 9 repeat.
    return std::find(lostFrames.begin(), lostFrames.end(), frame - 1) != lostFrames.end();
}

void interpolateMainView(const RenderConfig& config, int frame, const std::vector<RenderConfig::KeyFrame>& keys,
    RenderConfig::MainViewParams& target, const RenderConfig::MainViewParams* fallback)
{
    if (keys.empty()) {
        if (fallback) {
            target = *fallback;
        }
        return;
    }
    // Outside the range of the key frames the nearest end holds its view unchanged; nothing is
    // extrapolated.
    if (frame < keys.front().frm_idx) {
        target = keys.front().main_view;
        return;
    }
    if (frame > keys.back().frm_idx) {
        target = keys.back().main_view;
        return;
    }
    // The first key frame on the frame wins; of several key frames at one
    // index the span after it starts at the last of them.
    size_t next = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].frm_idx == frame) {
            target = keys[i].main_view;
            return;
        }
        if (keys[i].frm_idx > frame) {
            next = i;
            break;
        }
    }
    if (next == 0) {
        // Unsorted list: nothing to ease between.
        target = keys.front().main_view;
        return;
    }
    const RenderConfig::KeyFrame& a = keys[next - 1];
    const RenderConfig::KeyFrame& b = keys[next];
    // The loop passed a below the frame and stopped at b above it, so the divisor is not zero and
    // t lies between 0 and 1. Key frames at 10 and 20 give t = 0.5 for frame 15. The curve is that
    // of the earlier key frame.
    const float t = float(frame - a.frm_idx) / float(b.frm_idx - a.frm_idx);
    const float w = keyFrameEasing(a.smooth_mode, t);
    auto mix = [w](float from, float to) { return (1.f - w) * from + w * to; };
    const RenderConfig::MainViewParams& va = a.main_view;
    const RenderConfig::MainViewParams& vb = b.main_view;

    const bool equi = config.isEquiMode();
    // Judged at the key frames' own indices, not at the frame being eased.
    const bool aTracked = !equi && config.getTrackingSegmentIndex(a.frm_idx) >= 0;
    const bool bTracked = !equi && config.getTrackingSegmentIndex(b.frm_idx) >= 0;
    auto angle = [&](float xa, float xb) {
        if (equi) {
            // Whole turns of the start angle are kept: halfway from 400 to 410 the result is 405,
            // not 45.
            return shortWayAngle(xa, xb, w, turnsOf(xa));
        }
        if (aTracked && bTracked) {
            return shortWayAngle(xa, xb, w, 0.f);
        }
        if (aTracked) {
            // The untracked end decides the number of turns. From a tracked 10 to an untracked 380
            // the span runs from about 370 to 380, so it arrives at the key frame's own value.
            return shortWayAngle(xa, xb, w, turnsOf(xb));
        }
        if (bTracked) {
            return shortWayAngle(xa, xb, w, turnsOf(xa));
        }
        // Between two untracked key frames the full difference counts, so easing from 0 to 720
        // turns the view twice.
        return mix(xa, xb);
    };
    // smooth_param keeps its value in an eased frame.
    const float roll = angle(va.roll, vb.roll);
    const float pitch = angle(va.pitch, vb.pitch);
    const float yaw = angle(va.yaw, vb.yaw);
    const float fov = mix(va.fov, vb.fov);
    const float center = mix(va.center_pos, vb.center_pos);
    const float weight = mix(va.projection_weight, vb.projection_weight);
    // Stored only after all values are computed, so the result also holds when the target is the
    // view of one of the two key frames.
    target.roll = roll;
    target.pitch = pitch;
    target.yaw = yaw;
    target.fov = fov;
    target.center_pos = center;
    target.projection_weight = weight;
}

void interpolateKeyFrameView(velmor::StitchParams& params, int frame, RenderConfig& config, cv::Matx33d frameRot,
    cv::Matx33d sourceRot, cv::Matx33d vrRot)
{
    const bool equi = config.isEquiMode();
    const std::vector<RenderConfig::KeyFrame>& keys = equi ? config.keyframes_equi : config.keyframes;
    RenderConfig::MainViewParams& view = equi ? config.mainview_params_equi : config.mainview_params_reframe;

    params.output.projection = 1;
    params.output.projection_2 = 3;

    // No fallback is passed: without key frames the view keeps what it holds, and the output below
    // is built from that.
    interpolateMainView(config, frame, keys, view);

    params.output.fov = view.fov;
    params.output.pos_offset = view.center_pos;
    params.output.projection_weight = view.projection_weight;
    const cv::Matx33d w = rotationFromAngles(equi, view.roll, view.pitch, view.yaw);
    // The product applies frameRot first and vrRot last. The transpose of a rotation is its
    // inverse, so the stored matrix leads back from the view to the source.
    params.output.rotation = (vrRot * w * sourceRot * frameRot).t();
}

const RenderConfig::TrackingFrame* trackingFrameAt(const RenderConfig::TrackingSegment& segment, int frame)
{
    // A segment starting at 100 with 50 entries covers frames 100 to 149; 99 and 150 both give
    // null. The pointer refers into the segment and lasts only while its list is unchanged.
    const long index = long(frame) - long(segment.start_idx);
    if (index < 0 || index >= long(segment.trackframes.size())) {
        return nullptr;
    }
    return &segment.trackframes[size_t(index)];
}

namespace {

bool hasKeyFrameAt(const std::vector<RenderConfig::KeyFrame>& keys, int frame)
{
    return std::any_of(
        keys.begin(), keys.end(), [frame](const RenderConfig::KeyFrame& key) { return key.frm_idx == frame; });
}

} // namespace

ReframeViewChoice chooseReframeViewSource(RenderJob::JobType type, const RenderConfig& jobConfig,
    const RenderConfig& current, int frame, int trackingState, bool singleMedia)
{
    ReframeViewChoice choice;
    // Tested first, so these cases win over tracked frames and over a tracking run that is
    // starting.
    if (type == RenderJob::JOB_REFRESH || !jobConfig.use_key_frames) {
        choice.source = ReframeViewSource::MainView;
        return choice;
    }
    const bool interactive = type == RenderJob::JOB_PREVIEW || type == RenderJob::JOB_PLAY;
    if (!interactive && type != RenderJob::JOB_EXPORT) {
        choice.source = ReframeViewSource::Unchanged;
        return choice;
    }
    // Preview and playback read the item's configuration afresh; export keeps its snapshot.
    const RenderConfig& config = interactive ? current : jobConfig;
    // The index comes from the job's snapshot, but the segments may come from the fresh
    // configuration, which can hold fewer by now; hence the size check.
    const int segment = jobConfig.getTrackingSegmentIndex(frame);
    const bool segmentUsable = segment >= 0 && size_t(segment) < config.track_segments.size();
    // In preview and playback a key frame set exactly on a tracked frame wins over the tracked
    // view. Export does not make this exception.
    const bool keyFrameHere = interactive && hasKeyFrameAt(config.keyframes, frame);
    if (segmentUsable && !keyFrameHere && trackingState == 0) {
        if (trackingFrameAt(config.track_segments[size_t(segment)], frame) != nullptr) {
            choice.source = ReframeViewSource::TrackingFrame;
            choice.segment = segment;
        } else {
            // No tracked view for this frame: the key frames carry it.
            choice.source = ReframeViewSource::KeyFrames;
        }
        return choice;
    }
    // States 3 and 4 pass on to the tests below and end at the key frames, unless single-lens
    // media without any is being previewed or played.
    if (trackingState == 1 || trackingState == 2) {
        choice.source = ReframeViewSource::TrackingStart;
        return choice;
    }
    if (interactive && singleMedia && jobConfig.keyframes.empty()) {
        choice.source = ReframeViewSource::SingleLensValidity;
        return choice;
    }
    choice.source = ReframeViewSource::KeyFrames;
    return choice;
}

void storeDerivedView(const RenderConfig& derived, RenderConfig& fresh)
{
    fresh.mainview_params_equi = derived.mainview_params_equi;
    fresh.mainview_params_reframe = derived.mainview_params_reframe;
}

cv::Matx33d applyTrackedView(const RenderConfig::TrackingFrame& tracked, RenderConfig& config,
    velmor::StitchParams& params, cv::Matx33d& mainViewRotation, const cv::Matx33d& sourceRot,
    const cv::Matx33d& frameRot)
{
    const RenderConfig::MainViewParams& view = tracked.main_view;
    // The whole struct is replaced, so smooth_param comes from the tracked frame, unlike in an
    // eased view.
    config.mainview_params_reframe = view;
    mainViewRotation = rotationFromAngles(false, view.roll, view.pitch, view.yaw);
    params.output.fov = view.fov;
    params.output.pos_offset = view.center_pos;
    params.output.projection_weight = view.projection_weight;
    const cv::Matx33d viewRotation = mainViewRotation * sourceRot * frameRot;
    params.output.rotation = viewRotation.t();
    return viewRotation;
}

cv::Matx33d vrDisplayRotation(const RenderConfig::VRDisplayParams& display)
{
    const cv::Mat m
        = velmor::opencv::rotationAngleToMatrixYawPitchRoll(0.f, radians(display.pitch), radians(display.yaw));
    cv::Matx33d out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out(r, c) = double(m.at<float>(r, c));
        }
    }
    return out;
}

void applyEquiProjection(bool vrViewShown, const RenderConfig::VRDisplayParams& display, velmor::StitchParams& params)
{
    params.output.projection_weight = 0.f;
    if (vrViewShown) {
        params.output.projection = 1;
        params.output.fov = display.h_fov;
        params.output.pos_offset = 0.f;
    } else {
        // Field of view and position offset keep their earlier values in this case.
        params.output.projection = 2;
    }
}

cv::Matx33d correctSingleLensView(velmor::StitchParams& params, const velmor::StitchParams& last, RenderConfig& config)
{
    // Corrected into a separate object, of which five values are copied back, so the rest of
    // params stays as the caller set it. The output rotation is not among them; the returned
    // matrix carries the corrected angles.
    velmor::StitchParams corrected;
    velmor::generateValidParams(params, corrected, cv::Matx33d::eye(), validityCorrectionMode(params, last));
    params.output.fov = corrected.output.fov;
    params.output.pos_offset = corrected.output.pos_offset;
    params.output.yaw = corrected.output.yaw;
    params.output.pitch = corrected.output.pitch;
    params.output.roll = corrected.output.roll;
    RenderConfig::MainViewParams& view = config.mainview_params_reframe;
    view.roll = corrected.output.roll;
    view.pitch = corrected.output.pitch;
    view.yaw = corrected.output.yaw;
    view.fov = corrected.output.fov;
    view.center_pos = corrected.output.pos_offset;
    return rotationFromAngles(false, view.roll, view.pitch, view.yaw);
}
