#pragma once
// Per-frame view of the stitch: easing of key-frame intervals, interpolation
// of the key frames of a view, the blend centre of the seam, the reuse of
// the stabilisation rotation for repeated lost frames, and the choice of the
// source of a reframed view (main view, key frames, tracked frames).
#include <cstdint>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"

namespace velmor {
struct StitchParams;
} // namespace velmor

// The point of the Bézier curve of `points` at parameter t, by repeated linear
// interpolation of neighbouring points. (0, 0) for an empty list, the point
// itself for a single one.
cv::Point2f bezierPoint(const std::vector<cv::Point2f>& points, float t);

// The eased weight at t in [0, 1] of a key-frame interval whose first key
// frame has `smoothMode`: 1 to 4 pick a curve, any other value is linear.
float keyFrameEasing(int smoothMode, float t);

// The key-frame easing and Bézier evaluation under the names the timeline and
// view editors use.
inline float getSmoothWeight(int smoothMode, float t)
{
    return keyFrameEasing(smoothMode, t);
}
inline cv::Point2f getBezierPoint(const std::vector<cv::Point2f>& points, float t)
{
    return bezierPoint(points, t);
}

// Writes the view of `frame` eased from the key frames `keys` (ascending
// frm_idx) into `target`. Angles wrap the short way in the equirectangular
// view and on spans that touch a tracking segment of `config`; elsewhere they
// ease linearly. An empty list writes `fallback` when given and otherwise
// leaves `target` alone. `target` may be a member of `config`.
void interpolateMainView(const RenderConfig& config, int frame, const std::vector<RenderConfig::KeyFrame>& keys,
    RenderConfig::MainViewParams& target, const RenderConfig::MainViewParams* fallback = nullptr);

// Rotation of the view angles (degrees). With `equi` set Rx(pitch)·Ry(yaw)·Rz(roll)
// (the equirectangular view), else Rz(roll)·Rx(pitch)·Ry(yaw).
cv::Matx33d rotationFromAngles(bool equi, float roll, float pitch, float yaw);

// Where the seam blend is centred for a frame turned by `frameRotation`:
// -2y / sqrt(y² + z²) of the turned unit z axis; 0 when that axis lies on x.
float blendingCenterOf(const cv::Matx33d& frameRotation);

// True when `frame` repeats a lost frame (a lost index x with x + 1 == frame)
// and is not the job's first frame: it then keeps the previous rotation.
bool repeatsLostFrame(const std::vector<int32_t>& lostFrames, int frame, int startFrame);

// The key-frame step: writes the view of `frame` into the main view of
// `config` (the equirectangular one in that view, else the reframed one) and
// the output projection of `params` (kind 1 blended toward 3, fov, position
// offset, projection weight and the rotation: the transpose of
// vrRot · view · sourceRot · frameRot).
void interpolateKeyFrameView(velmor::StitchParams& params, int frame, RenderConfig& config, cv::Matx33d frameRot,
    cv::Matx33d sourceRot, cv::Matx33d vrRot);

// The tracked view of `frame` in `segment` (one tracking frame per frame from
// its start_idx on); null when the segment holds none for that frame.
const RenderConfig::TrackingFrame* trackingFrameAt(const RenderConfig::TrackingSegment& segment, int frame);

// Where a reframed view with key frames on takes its values from.
enum class ReframeViewSource {
    MainView, // the job's main view as it is
    TrackingFrame, // the tracked frame of `segment`
    TrackingStart, // a tracking run is detecting or starting: the job's main view
    SingleLensValidity, // single-lens media without key frames: the main view kept inside the lens
    KeyFrames, // the key-frame step
    Unchanged, // jobs of other types leave the view as it was
};

struct ReframeViewChoice {
    ReframeViewSource source = ReframeViewSource::MainView;
    int segment = -1; // index into the tracking segments of the configuration read (preview: the fresh copy)
};

// Chooses the source of the reframed view of `frame`. `jobConfig` is the job's
// snapshot; `current` the item's current configuration, read afresh for
// preview and playback (ignored for other job types). `trackingState` is the
// worker's tracking run state (0 idle, 1 detecting, 2 starting, 3 tracking,
// 4 stopping). A frame in a tracking segment without a tracked frame for it
// takes the key frames in every job type.
ReframeViewChoice chooseReframeViewSource(RenderJob::JobType type, const RenderConfig& jobConfig,
    const RenderConfig& current, int frame, int trackingState, bool singleMedia);

// Copies the view values the preparation derives (both main views) from
// `derived` into `fresh`, leaving every other setting of `fresh` as it is.
void storeDerivedView(const RenderConfig& derived, RenderConfig& fresh);

// The view of a tracked frame: its main view goes into `config`'s reframed
// main view and the output of `params` (fov, position offset, projection
// weight); `mainViewRotation` is built from its angles and the result is the
// frame's view rotation, mainView · sourceRot · frameRot, whose transpose
// becomes the output rotation.
cv::Matx33d applyTrackedView(const RenderConfig::TrackingFrame& tracked, RenderConfig& config,
    velmor::StitchParams& params, cv::Matx33d& mainViewRotation, const cv::Matx33d& sourceRot,
    const cv::Matx33d& frameRot);

// Rotation of the VR-style preview's view (pitch and yaw in degrees).
cv::Matx33d vrDisplayRotation(const RenderConfig::VRDisplayParams& display);

// The equirectangular output: a planar window of the VR-style preview's field
// of view while that view shows (not in export, not for a screenshot), else
// the plain equirectangular kind. The projection weight is always 0.
void applyEquiProjection(bool vrViewShown, const RenderConfig::VRDisplayParams& display, velmor::StitchParams& params);

// Keeps a single-lens view inside the valid lens image: corrects the view of
// `params` (fov, position offset, angles) with the mode that follows from the
// change since `last`, writes the corrected view into `config`'s reframed
// main view and returns its rotation (the new main-view rotation).
cv::Matx33d correctSingleLensView(velmor::StitchParams& params, const velmor::StitchParams& last, RenderConfig& config);
