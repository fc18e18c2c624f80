#pragma once
// The timeline's shared geometry: how the frames of the current item map onto
// the content width in pixels, the selected frame range and the ruler's zoom
// level. Every strip draws its content kTimelineMargin pixels from its left
// edge; callers add the margin themselves.

#include <QMetaType>

constexpr int kTimelineMargin = 20;
// Pixels per frame at the deepest zoom.
constexpr int kTimelineMaxPixelsPerFrame = 10;

// The ruler's zoom level, 0 (finest) to 4 (coarsest).
enum EM_TIMELINE_RULING_TYPE : int {
    TIMELINE_RULING_0 = 0,
    TIMELINE_RULING_1 = 1,
    TIMELINE_RULING_2 = 2,
    TIMELINE_RULING_3 = 3,
    TIMELINE_RULING_4 = 4,
};

// Frame to pixel: -1 when lastIndex <= 0, else index·width / lastIndex, truncated.
int switchIndexToPixel(int width, long index, long lastIndex);
// Pixel to frame: -1 when width <= 0, else pixel·lastIndex / width, truncated.
long switchPixelToIndex(int width, long pixel, long lastIndex);
// Frames per pixel: 0 when width <= 0.
double getFramesPerPixel(int width, long lastIndex);
// Content width at `pixelsPerFrame`: pixelsPerFrame·(lastIndex + 1), kept
// under the largest width a widget may take (with room for the right margin).
int getMaxWidth(int pixelsPerFrame, long lastIndex);
// The widest content the timeline lays out.
int timelineWidthLimit();

struct TimeLine_BaseData {
    long lastFrameIndex = 0; // frame count - 1
    float frameRate = 30.f;
    EM_TIMELINE_RULING_TYPE rulingType = TIMELINE_RULING_3;
    int totalWidth = 0; // content width of the whole item in pixels

    int switchIndexToPixel(long index) const;
};

// The selected frame range, inclusive.
struct Timeline_SelectedArea {
    long startFrame = 0;
    long endFrame = 0;
};

Q_DECLARE_METATYPE(EM_TIMELINE_RULING_TYPE)
Q_DECLARE_METATYPE(TimeLine_BaseData)
Q_DECLARE_METATYPE(Timeline_SelectedArea)
