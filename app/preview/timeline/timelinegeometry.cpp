#include "app/preview/timeline/timelinegeometry.h"

#include <QWidget>

#include <algorithm>
#include <cstdint>

int switchIndexToPixel(int width, long index, long lastIndex)
{
    if (lastIndex <= 0) {
        return -1;
    }
    return int(double(index) * double(width) / double(lastIndex));
}

long switchPixelToIndex(int width, long pixel, long lastIndex)
{
    if (width <= 0) {
        return -1;
    }
    return long(double(pixel) * double(lastIndex) / double(width));
}

double getFramesPerPixel(int width, long lastIndex)
{
    if (width <= 0) {
        return 0.0;
    }
    return double(lastIndex) / double(width);
}

int timelineWidthLimit()
{
    // The content bar adds 25 pixels to the content width.
    return QWIDGETSIZE_MAX - 2 * kTimelineMargin - 25;
}

int getMaxWidth(int pixelsPerFrame, long lastIndex)
{
    const int64_t width = int64_t(pixelsPerFrame) * (int64_t(lastIndex) + 1);
    return int(std::max<int64_t>(0, std::min<int64_t>(width, timelineWidthLimit())));
}

int TimeLine_BaseData::switchIndexToPixel(long index) const
{
    return ::switchIndexToPixel(totalWidth, index, lastFrameIndex);
}
