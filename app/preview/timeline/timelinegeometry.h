#pragma once
// The timeline's shared geometry: how the frames of the current item map onto
// the content width in pixels, the selected frame range and the ruler's zoom
// level. Every strip draws its content kTimelineMargin pixels from its left
// edge; callers add the margin themselves.

#include <QMetaType>

#include <algorithm>
#include <cstdint>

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

// The largest size of a widget (QWIDGETSIZE_MAX).
constexpr int kWidgetSizeMax = (1 << 24) - 1;

// Frame to pixel: -1 when lastIndex <= 0, else index·width / lastIndex, truncated.
inline int switchIndexToPixel(int width, long index, long lastIndex)
{
    return lastIndex <= 0 ? -1 : int(double(index) * double(width) / double(lastIndex));
}
// Pixel to frame: -1 when width <= 0, else pixel·lastIndex / width, truncated.
inline long switchPixelToIndex(int width, long pixel, long lastIndex)
{
    return width <= 0 ? -1 : long(double(pixel) * double(lastIndex) / double(width));
}
// Frames per pixel: 0 when width <= 0.
inline double getFramesPerPixel(int width, long lastIndex)
{
    return width <= 0 ? 0.0 : double(lastIndex) / double(width);
}
// The widest content the timeline lays out: the content bar adds 25 pixels
// and the margins to the content width.
constexpr int timelineWidthLimit()
{
    return kWidgetSizeMax - 2 * kTimelineMargin - 25;
}
// Content width at `pixelsPerFrame`: pixelsPerFrame·(lastIndex + 1), kept
// under the largest width a widget may take.
inline int getMaxWidth(int pixelsPerFrame, long lastIndex)
{
    const int64_t width = int64_t(pixelsPerFrame) * (int64_t(lastIndex) + 1);
    return int(std::max<int64_t>(0, std::min<int64_t>(width, timelineWidthLimit())));
}

struct TimeLine_BaseData {
    long lastFrameIndex = 0; // frame count - 1
    float frameRate = 30.f;
    EM_TIMELINE_RULING_TYPE rulingType = TIMELINE_RULING_3;
    int totalWidth = 0; // content width of the whole item in pixels

    int switchIndexToPixel(long index) const { return ::switchIndexToPixel(totalWidth, index, lastFrameIndex); }
};

// The selected frame range, inclusive.
struct Timeline_SelectedArea {
    long startFrame = 0;
    long endFrame = 0;
};

Q_DECLARE_METATYPE(EM_TIMELINE_RULING_TYPE)
Q_DECLARE_METATYPE(TimeLine_BaseData)
Q_DECLARE_METATYPE(Timeline_SelectedArea)
