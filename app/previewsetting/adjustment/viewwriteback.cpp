#include "app/previewsetting/adjustment/viewwriteback.h"

#include "app/preview/timeline/keyframelists.h"

namespace {

// Steps shared by both entry points, once the mode's view holds its new value.
void syncFrame(RenderConfig& config, int segmentIndex, int frame)
{
    const RenderConfig::MainViewParams& view = modeView(config);
    std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    if (segmentIndex >= 0) {
        RenderConfig::TrackingSegment& segment = config.track_segments[size_t(segmentIndex)];
        for (RenderConfig::TrackingFrame& tracked : segment.trackframes) {
            copyViewShape(tracked.main_view, view);
        }
        for (int end : { segment.valid_start_idx, segment.valid_end_idx }) {
            if (RenderConfig::KeyFrame* key = firstKeyFrameAt(keys, end)) {
                copyViewShape(key->main_view, view);
            }
        }
    }
    if (RenderConfig::KeyFrame* key = firstKeyFrameAt(keys, frame)) {
        if (segmentIndex >= 0) {
            copyViewShape(key->main_view, view);
        } else {
            key->main_view = view;
        }
    }
}

} // namespace

void copyViewShape(RenderConfig::MainViewParams& to, const RenderConfig::MainViewParams& from)
{
    to.fov = from.fov;
    to.center_pos = from.center_pos;
    to.projection_weight = from.projection_weight;
}

RenderConfig::KeyFrame* firstKeyFrameAt(std::vector<RenderConfig::KeyFrame>& keys, int frame)
{
    for (RenderConfig::KeyFrame& key : keys) {
        if (key.frm_idx == frame) {
            return &key;
        }
    }
    return nullptr;
}

int viewTrackingSegment(const RenderConfig& config, int frame)
{
    return config.isEquiMode() ? -1 : config.getTrackingSegmentIndex(frame);
}

void writeBackView(RenderConfig& config, const RenderConfig::MainViewParams& view, int frame)
{
    const int segmentIndex = viewTrackingSegment(config, frame);
    RenderConfig::MainViewParams& target = modeView(config);
    if (segmentIndex >= 0) {
        copyViewShape(target, view);
    } else {
        target = view;
    }
    syncFrame(config, segmentIndex, frame);
}

void syncKeyFramesToView(RenderConfig& config)
{
    syncFrame(config, viewTrackingSegment(config, config.cur_frm_idx), config.cur_frm_idx);
}
