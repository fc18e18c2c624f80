// The store's items for the timeline tests: a 30 fps video, a 120 fps video
// and a single-lens video, each with key frames, the first with a tracking
// segment.
#pragma once

#include "app/project/data/datamanager.h"
#include "tests/app/project/data/store_fixtures.h"

#include <QTemporaryDir>

namespace timelinefx {

inline RenderConfig::KeyFrame key(int frame, float yaw, int smooth = 4, bool tracking = false)
{
    RenderConfig::KeyFrame k;
    k.frm_idx = frame;
    k.main_view.yaw = yaw;
    k.smooth_mode = smooth;
    k.is_tracking_frame = tracking;
    return k;
}

// Fills the store once with the three items; the 30 fps one is current.
struct Items {
    Items()
    {
        DataManager* store = DataManager::instance();
        store->clear();
        RenderConfig slow = fixtures::storeItem(dir, 2, 500);
        slow.fps = 30.0;
        slow.proj_mode = RenderConfig::PROJECTION_PLANAR;
        slow.keyframes = { key(10, 0.f), key(50, 0.f, 4, true), key(80, 30.f, 4, true), key(120, 90.f) };
        RenderConfig::TrackingSegment segment;
        segment.start_idx = 45;
        segment.end_idx = 85;
        segment.valid_start_idx = 50;
        segment.valid_end_idx = 80;
        for (int f = segment.start_idx; f <= segment.end_idx; ++f) {
            RenderConfig::TrackingFrame frame;
            frame.frm_idx = f;
            frame.main_view.yaw = float(f - 50);
            segment.trackframes.push_back(frame);
        }
        slow.track_segments = { segment };
        RenderConfig fast = fixtures::storeItem(dir, 0, 1200);
        fast.fps = 120.0;
        fast.keyframes_equi = { key(0, 170.f), key(600, -170.f) };
        RenderConfig single = fixtures::storeItem(dir, 1, 90);
        single.fps = 25.0;
        single.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
        single.keyframes = { key(5, 10.f) };
        store->addRenderConfig(fast, false);
        store->addRenderConfig(single, false);
        store->addRenderConfig(slow, false);
    }
    QTemporaryDir dir;
};

} // namespace timelinefx
