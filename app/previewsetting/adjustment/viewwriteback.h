#pragma once
// How a new view of the current view mode is stored in an item's
// configuration: the view itself, the key frame standing at the frame and,
// inside an AI tracking segment, the segment's tracking frames and its two end
// key frames. Inside a segment tracking drives the direction, so only the
// field of view, radius and distortion are taken over there.

#include "app/project/data/renderconfig.h"

// Field of view, radius and distortion: the part of a view that tracking
// leaves to the user.
void copyViewShape(RenderConfig::MainViewParams& to, const RenderConfig::MainViewParams& from);
// The first key frame of the list at `frame`, or null.
RenderConfig::KeyFrame* firstKeyFrameAt(std::vector<RenderConfig::KeyFrame>& keys, int frame);

// The tracking segment whose valid range holds `frame`, or -1. The panorama
// view is never driven by tracking, so there the answer is always -1.
int viewTrackingSegment(const RenderConfig& config, int frame);

// Stores `view` as the view of the configuration's mode and keeps the key frame
// at `frame` (and, inside a tracking segment, the segment) in step with it.
void writeBackView(RenderConfig& config, const RenderConfig::MainViewParams& view, int frame);

// Brings the key frame at the current frame (and, inside a tracking segment,
// the segment) in step with the view the configuration already holds, e.g.
// after the render thread corrected it.
void syncKeyFramesToView(RenderConfig& config);
