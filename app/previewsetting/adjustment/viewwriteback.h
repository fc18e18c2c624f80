#pragma once
// How a new view of the current view mode is stored in an item's
// configuration: the view itself, the key frame standing at the frame and,
// inside an AI tracking segment, the segment's tracking frames and its two end
// key frames. Inside a segment tracking drives the direction, so only the
// field of view, radius and distortion are taken over there.

#include "app/project/data/renderconfig.h"

#include <QPair>

// Field of view, radius and distortion: the part of a view that tracking
// leaves to the user.
void copyViewShape(RenderConfig::MainViewParams& to, const RenderConfig::MainViewParams& from);
// The first key frame of the list at `frame`, or null.
RenderConfig::KeyFrame* firstKeyFrameAt(std::vector<RenderConfig::KeyFrame>& keys, int frame);

// Removes the first key frame at `frame` that the user set (tracking key
// frames belong to their segment and go only with it); false when none.
bool removeUserKeyFrameAt(std::vector<RenderConfig::KeyFrame>& keys, int frame);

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

// Keys of the six view cells of the view pages, in the order every walk over
// them takes.
enum ViewCellKey { ViewCellYaw = 1, ViewCellPitch = 2, ViewCellRoll = 3, ViewCellFov = 4, ViewCellRadius = 5,
    ViewCellDistortion = 6 };

// Linear maps between a stored range and the shown range of a cell (the
// radius stores 0 to -2 and the distortion 0 to 1, both shown as 0 to 100).
float viewToRealValue(float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange);
float viewFromRealValue(float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange);
// The shown value of a cell for the view, and the view member set from one.
float viewCellShownValue(const RenderConfig::MainViewParams& view, int key);
void setViewCellValue(RenderConfig::MainViewParams& view, int key, float shown);

// Applies the value a view cell shows to the configuration at its current
// frame: in the panorama view only yaw, pitch and roll act; in a reframed
// view outside a tracking segment every cell acts; inside a segment only the
// shape cells (field of view, radius, distortion) act, on the segment's
// tracking frames and end key frames too. Then the key frame at the current
// frame takes the view (inside a segment only its shape). Key 0 only brings
// that key frame in step.
void applyViewCellValue(RenderConfig& config, int key, float shown);

// Stamps a view-cell edit of the item into the usage record.
void stampViewParameterUsage(const RenderConfig& config);
