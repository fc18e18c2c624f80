#pragma once
// The per-frame stitch parameters of the render thread: the stabilisation
// rotation of the frame, the rolling-shutter state, and the stitch record with
// the view rotation composed from the VR view, the main view (or its key
// frames or tracked frames), the source's mounting and the stabilisation.
// Everything here runs on the render thread; the layout renderers own one
// FrameParameters and call these two steps before they draw.
#include <memory>
#include <vector>

#include <opencv2/core/matx.hpp>

#include "app/processor/rollingshutterrows.h"
#include "ve_cv_core/opengl/stitchparams.h"

class CallGate;
struct RenderJob;
struct RenderConfig;

namespace velmor {
class Projector;
struct LensColor;
} // namespace velmor

struct FrameParameters {
    velmor::StitchParams stitchParams;
    // The previous frame's record: the single-lens view correction compares against it.
    velmor::StitchParams lastStitchParams;
    cv::Matx33d frameRotation = cv::Matx33d::eye();
    cv::Matx33d lastFrameRotation = cv::Matx33d::eye();
    // Fixed orientation of the source, set when the worker is prepared for an item.
    cv::Matx33d sourceRotation = cv::Matx33d::eye();
    cv::Matx33d mainViewRotation = cv::Matx33d::eye();
    cv::Matx33d vrRotation = cv::Matx33d::eye();
    // Final view rotation of the frame; the record's output rotation is its transpose.
    cv::Matx33d viewRotation = cv::Matx33d::eye();
    // Projection of the overlap slices.
    std::shared_ptr<velmor::Projector> equiProjector;
    // AI tracking run: 0 idle, 1 detecting, 2 starting, 3 tracking, 4 stopping.
    int trackingState = 0;
    RollingShutterRows rsRows;
    bool rsValid = false;
    // The render worker's store gate: the view write-back and the reports of
    // a frame pass it (none reaches the store once it is shut). Without one
    // they always do.
    std::shared_ptr<CallGate> storeGate;
};

// The frame's stabilisation rotation and rolling-shutter rows; true when the rows are valid.
bool prepareRollingShutterAndRotation(FrameParameters& frame, const RenderJob& job);

// Fills the stitch record and the rotations of `frame` for the job's current
// frame. `lensColors` are the colour worker's latest answer. Preview and
// playback frames derive the view from their own item's stored configuration
// and write it back into that item only (only the view, and only while the
// stored view is still the one they read; other settings stay as they are),
// through the frame's store gate.
void prepareStitchParameters(FrameParameters& frame, RenderJob& job, const std::vector<velmor::LensColor>& lensColors);

// The stored configuration of `fallback`'s item (the same uuid), or
// `fallback` when the store has no such item.
RenderConfig storedConfigOr(const RenderConfig& fallback);
