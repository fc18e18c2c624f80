/*
 * Keeps the views stored in a RenderConfig in agreement: the current mode's view, its key frames
 * and the frames of a tracking segment. writeBackView takes a complete view, applyViewCellValue a
 * single shown number, and both first ask viewTrackingSegment, because an index of 0 or more keeps
 * yaw, pitch and roll out of the write. The mode's view is written first and the key frame at the
 * frame is then filled from it. Changes land in the configuration passed in, so handing it on is
 * left to the caller.
 */
#include "app/previewsetting/adjustment/viewwriteback.h"

#include "app/feedback/feedbackmanager.h"
#include "app/preview/timeline/keyframelists.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The radius range runs downwards, so its span is -2 and a larger shown number gives a more
// negative center_pos.
const QPair<int, int> kRadiusRange(0, -2);
const QPair<int, int> kDistortionRange(0, 1);
const QPair<int, int> kShownRange(0, 100);

// Steps shared by both entry points, once the mode's view holds its new value.
void syncFrame(RenderConfig& config, int segmentIndex, int frame)
{
    // The values to spread are read back from the configuration, so the caller has to store the
    // new view first; otherwise the old one would be copied around.
    const RenderConfig::MainViewParams& view = modeView(config);
    std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    if (segmentIndex >= 0) {
        RenderConfig::TrackingSegment& segment = config.track_segments[size_t(segmentIndex)];
        for (RenderConfig::TrackingFrame& tracked : segment.trackframes) {
            copyViewShape(tracked.main_view, view);
        }
        // Key frames between the two ends keep their shape, except one standing at `frame`, which
        // the last step handles. An end without a key frame is skipped.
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
            // With no segment driving the direction, the key frame takes the complete view, yaw,
            // pitch and roll included.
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

// Scans in list order, so the list need not be sorted and the earliest of several matches wins.
// The pointer refers into the vector and must not be kept across an insertion or removal.
RenderConfig::KeyFrame* firstKeyFrameAt(std::vector<RenderConfig::KeyFrame>& keys, int frame)
{
    for (RenderConfig::KeyFrame& key : keys) {
        if (key.frm_idx == frame) {
            return &key;
        }
    }
    return nullptr;
}

bool removeUserKeyFrameAt(std::vector<RenderConfig::KeyFrame>& keys, int frame)
{
    // A tracking key frame at the same frame is passed over, and the search goes on to a user key
    // frame behind it.
    auto it = std::find_if(keys.begin(), keys.end(),
        [frame](const RenderConfig::KeyFrame& k) { return k.frm_idx == frame && !k.is_tracking_frame; });
    if (it == keys.end()) {
        return false;
    }
    keys.erase(it);
    return true;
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
        // The direction in `view` is dropped here, and the stored view keeps its own yaw, pitch
        // and roll.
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

// A shown radius of 25 gives 25 / 100 * -2 + 0 = -0.5. Nothing is clamped: a shown 150 would give
// -3.
float viewToRealValue(float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange)
{
    return value / float(uiRange.second - uiRange.first) * float(realRange.second - realRange.first)
        + float(realRange.first);
}

// The way back for the same radius: -0.5 / -2 * 100 + 0 = 25. The two negative signs cancel, so
// the cell shows a positive number.
float viewFromRealValue(float value, const QPair<int, int>& realRange, const QPair<int, int>& uiRange)
{
    return value / float(realRange.second - realRange.first) * float(uiRange.second - uiRange.first)
        + float(uiRange.first);
}

float viewCellShownValue(const RenderConfig::MainViewParams& view, int key)
{
    switch (key) {
    case ViewCellYaw:
        return view.yaw;
    case ViewCellPitch:
        return view.pitch;
    case ViewCellRoll:
        return view.roll;
    case ViewCellFov:
        return view.fov;
    case ViewCellRadius:
        return viewFromRealValue(view.center_pos, kRadiusRange, kShownRange);
    case ViewCellDistortion:
        return viewFromRealValue(view.projection_weight, kDistortionRange, kShownRange);
    default:
        return 0.0f;
    }
}

void setViewCellValue(RenderConfig::MainViewParams& view, int key, float shown)
{
    switch (key) {
    case ViewCellYaw:
        view.yaw = shown;
        break;
    case ViewCellPitch:
        view.pitch = shown;
        break;
    case ViewCellRoll:
        view.roll = shown;
        break;
    case ViewCellFov:
        view.fov = shown;
        break;
    case ViewCellRadius:
        view.center_pos = viewToRealValue(shown, kRadiusRange, kShownRange);
        break;
    case ViewCellDistortion:
        view.projection_weight = viewToRealValue(shown, kDistortionRange, kShownRange);
        break;
    default:
        break;
    }
}

void applyViewCellValue(RenderConfig& config, int key, float shown)
{
    const int frame = config.cur_frm_idx;
    const int segment = viewTrackingSegment(config, frame);
    const bool direction = key >= ViewCellYaw && key <= ViewCellRoll;
    if (key >= ViewCellYaw && key <= ViewCellDistortion) {
        if (config.isEquiMode()) {
            if (direction) {
                setViewCellValue(config.mainview_params_equi, key, shown);
            }
        } else if (segment < 0) {
            setViewCellValue(config.mainview_params_reframe, key, shown);
        } else if (!direction) {
            // Tracking drives the direction; the shape goes into the whole segment.
            RenderConfig::TrackingSegment& s = config.track_segments[size_t(segment)];
            setViewCellValue(config.mainview_params_reframe, key, shown);
            // Only the edited member is spread: key 4 sets fov in each tracking frame and leaves
            // center_pos and projection_weight there as they were, whereas writeBackView copies
            // all three.
            for (RenderConfig::TrackingFrame& tracked : s.trackframes) {
                setViewCellValue(tracked.main_view, key, shown);
            }
            for (int end : { s.valid_start_idx, s.valid_end_idx }) {
                if (RenderConfig::KeyFrame* k = firstKeyFrameAt(config.keyframes, end)) {
                    setViewCellValue(k->main_view, key, shown);
                }
            }
        }
    }
    // Reached even when nothing was written above. A yaw value inside a segment changes no view,
    // yet the key frame at the current frame still takes the view's present shape.
    if (RenderConfig::KeyFrame* k = firstKeyFrameAt(modeKeyFrames(config), frame)) {
        if (segment >= 0) {
            copyViewShape(k->main_view, modeView(config));
        } else {
            k->main_view = modeView(config);
        }
    }
}

void stampViewParameterUsage(const RenderConfig& config)
{
    const QString item = config.source_info.file_name; // the item's first file
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        // The loop does not stop at the first match, so several tasks with the same mediaId each
        // get the event, with one common time.
        for (BuriedTaskRecord& task : usage.tasks) {
            if (task.importRecord.mediaId == item) {
                BuriedCounterRecord::addEvent(task.importRecord.Adjust_ViewParameter_Mode_Bar_Click, stamp);
            }
        }
    });
}
