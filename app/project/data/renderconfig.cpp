/*
 * Finds the tracking segment that covers a frame, and maps a stereo distance to its default
 * parallax.
 */
#include "app/project/data/renderconfig.h"

int RenderConfig::getTrackingSegmentIndex(int frame) const
{
    for (size_t i = 0; i < track_segments.size(); ++i) {
        const TrackingSegment& segment = track_segments[i];
        if (segment.valid_start_idx <= frame && frame <= segment.valid_end_idx) {
            return int(i);
        }
    }
    return -1;
}

int RenderConfig::getZELKOParallax(unsigned int distance, bool isVideo)
{
    // Distance 0 and values above 500 match no band and give 0.
    if (distance >= 1 && distance <= 300) {
        return isVideo ? -32 : -33;
    }
    if (distance >= 301 && distance <= 400) {
        return -20;
    }
    if (distance >= 401 && distance <= 500) {
        return -12;
    }
    return 0;
}
