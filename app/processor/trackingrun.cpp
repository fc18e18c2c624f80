/*
 * Follows a target frame by frame and records its path as a track segment with key frames.
 * startTracking() stores an empty segment and starts a preview; runTargetTracking() is then called
 * per frame, where startStep() sets the target and trackStep() records views until the target is
 * lost, the media ends, a key frame lies ahead or a stop is asked for. Each step works on a fresh
 * copy of the configuration, so what it changes lasts only if it reaches storeConfig. m_state and
 * m_missCount carry the run from frame to frame. The free functions hold the angle arithmetic, the
 * path smoothing and the loss rules.
 */
#include "trackingrun.h"

#include "base/velog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace trackingrun {

void registerTrackingMetaTypes()
{
    // Qt needs the type registered under this name before a queued signal or slot can carry the
    // pointer.
    qRegisterMetaType<velmor::TrackingWorker*>("velmor::TrackingWorker*");
}

float normaliseAngle(float a)
{
    // Maps angles from -180 upward into [-180, 180): 190 gives fmod(370, 360) - 180 = -170, and
    // 180 itself becomes -180.
    return std::fmod(a + 180.0f, 360.0f) - 180.0f;
}

float angleDelta(float from, float to)
{
    // The plain difference can go the long way round. From 170 to -170 it is -340, which the
    // correction below turns into 20; a half turn comes out as +180 in either direction.
    float d = normaliseAngle(to) - normaliseAngle(from);
    if (d > 180.0f) {
        d -= 360.0f;
    } else if (d <= -180.0f) {
        d += 360.0f;
    }
    return d;
}

float blendAngle(float from, float to, float w)
{
    // Goes the shorter way, so a blend across the wrap does not swing through zero: halfway from
    // 170 to -170 the sum is 170 + 10 + 180 = 360, which gives -180. Weight 0 keeps `from`, weight
    // 1 gives `to`.
    const float sum = from + w * angleDelta(from, to) + 180.0f;
    return static_cast<float>(std::fmod(static_cast<double>(sum), 360.0) - 180.0);
}

namespace {

float& angleOf(RenderConfig::MainViewParams& v, int axis)
{
    return axis == 0 ? v.roll : (axis == 1 ? v.pitch : v.yaw);
}

float angleOf(const RenderConfig::MainViewParams& v, int axis)
{
    return axis == 0 ? v.roll : (axis == 1 ? v.pitch : v.yaw);
}

void pullToward(RenderConfig::MainViewParams& v, const RenderConfig::MainViewParams& target, float w)
{
    for (int axis = 0; axis < 3; ++axis) {
        angleOf(v, axis) = blendAngle(angleOf(v, axis), angleOf(target, axis), w);
    }
    // Angles need the wrap-aware blend above; these values are plain numbers and mix linearly.
    v.fov = (1.0f - w) * v.fov + w * target.fov;
    v.center_pos = (1.0f - w) * v.center_pos + w * target.center_pos;
    v.projection_weight = (1.0f - w) * v.projection_weight + w * target.projection_weight;
}

} // namespace

void smoothTrackSegment(std::vector<RenderConfig::TrackingFrame>& frames, int window)
{
    if (window <= 0) {
        return;
    }
    const int n = static_cast<int>(frames.size());
    // The length test uses the window as given, before it is capped at 7: a window of 10 needs 22
    // frames.
    if (n < std::max(15, 2 * window + 2)) {
        return;
    }
    const int w = std::min(window, 7);
    // Neighbours are read from this copy, so frames already smoothed do not feed into later ones.
    const std::vector<RenderConfig::TrackingFrame> src = frames;
    for (int i = 1; i <= n - 2; ++i) {
        // The reach shrinks toward the ends to stay inside the path: frame 1 sees one neighbour on
        // each side. The first and last frames are not changed at all.
        const int h = std::min({ w, i, n - 1 - i });
        for (int axis = 0; axis < 3; ++axis) {
            float left = angleOf(src[i - 1].main_view, axis);
            float right = angleOf(src[i + 1].main_view, axis);
            for (int k = 1; k <= h - 1; ++k) {
                // A running mean: with weight k / (k + 1) on the mean so far, each of the h
                // neighbours on a side ends up counting 1 / h. Averaging step by step keeps the
                // wrap handling of blendAngle.
                const float f = static_cast<float>(k) / static_cast<float>(k + 1);
                left = blendAngle(angleOf(src[i - 1 - k].main_view, axis), left, f);
                right = blendAngle(angleOf(src[i + 1 + k].main_view, axis), right, f);
            }
            const float mid = blendAngle(left, right, 0.5f);
            // The frame keeps half its own view; each side contributes a quarter.
            angleOf(frames[i].main_view, axis) = blendAngle(angleOf(src[i].main_view, axis), mid, 0.5f);
        }
    }
}

void modifyTrackFrame(std::vector<RenderConfig::TrackingFrame>& frames, const RenderConfig::MainViewParams& view,
    int segmentStart, int frame, int count)
{
    const int n = static_cast<int>(frames.size());
    const int p = frame - segmentStart;
    // Outside the path or without a spread the request names nothing to change.
    if (p < 0 || p >= n || count <= 0) {
        return;
    }
    // Chosen so that the weight falls to 0.05 after `count` factors. For a count of 2, g is about
    // 0.224: the edited frame comes first with that weight, and its direct neighbours get 0.05.
    const float g = std::pow(0.05f, 1.0f / static_cast<float>(count));
    frames[p].main_view = view;
    float w = g;
    // Step k = 0 is the edited frame itself, which already equals `view`. The bound p stops short
    // of frame 0, as the loop below stops short of the last frame, so the path's ends keep their
    // views unless edited directly.
    for (int k = 0; k < std::min(p, count); ++k, w *= g) {
        pullToward(frames[p - k].main_view, view, w);
    }
    w = g;
    for (int j = 0; j < std::min(n - 1 - p, count); ++j, w *= g) {
        pullToward(frames[p + j].main_view, view, w);
    }
}

int findTrackFrameSegmentIdx(const RenderConfig& config, int frame)
{
    return config.getTrackingSegmentIndex(frame);
}

int lossLimit(double frameRate)
{
    // The rate is rounded before doubling, so 29.97 gives 60, not 59.
    return static_cast<int>(2.0f * std::round(static_cast<float>(frameRate)));
}

bool isEarlyLoss(int frame, int startIdx, int missCount)
{
    // Covers the start frame and the 14 after it: six misses in a row by then end the run in
    // trackStep() without a closing key frame.
    return frame - startIdx <= 14 && missCount >= 6;
}

// ---- the run ----------------------------------------------------------------

namespace {

void sortKeyFrames(RenderConfig& c)
{
    // Stable, so a key frame appended for a frame that already has one stays behind it.
    std::stable_sort(c.keyframes.begin(), c.keyframes.end(),
        [](const RenderConfig::KeyFrame& a, const RenderConfig::KeyFrame& b) { return a.frm_idx < b.frm_idx; });
}

void appendKeyFrame(RenderConfig& c, int frame)
{
    RenderConfig::KeyFrame key;
    key.main_view = c.mainview_params_reframe;
    key.smooth_mode = 4;
    key.frm_idx = frame;
    key.is_tracking_frame = true;
    c.keyframes.push_back(key);
    sortKeyFrames(c);
}

void applyPanoramicView(RenderConfig& c, bool singleMedia)
{
    if (!singleMedia) {
        c.mainview_params_reframe.fov = 100.0f;
        c.mainview_params_reframe.center_pos = -0.4f;
    }
}

void readTrackerView(Tracker& tracker, RenderConfig& c, StepResult& out)
{
    // The angles come from the tracker's last result, so setTarget() or track() has to run first
    // for a new view.
    const std::array<float, 3> e = tracker.eulerAnglesDeg();
    c.mainview_params_reframe.roll = e[0];
    c.mainview_params_reframe.pitch = e[1];
    c.mainview_params_reframe.yaw = e[2];
    out.setView = true;
    out.trackerRotation = tracker.rotation();
}

int frameCountOf(const RenderConfig& c)
{
    return static_cast<int>(c.source_info.frame_count);
}

} // namespace

// With a step of 3, frames 6 and 9 are tracked and 7 and 8 skipped; trackStep() fills such gaps
// later. Skipping stops from 13 misses on, and for the last two frames, so that a weak target and
// the end of the media are looked at frame by frame.
bool skipUntrackedFrame(int state, int frame, int step, int missCount, long long frameCount)
{
    if (state != Tracking || step <= 1) {
        return false;
    }
    if (missCount >= 16 - step || frame >= frameCount - 2) {
        return false;
    }
    return frame % step != 0;
}

bool TrackingRun::waitForModel(const Tracker* tracker) const
{
    // The steady clock keeps the limit independent of changes to the system time. A null tracker
    // uses up the whole wait and then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_modelWaitMs);
    while (!(tracker && tracker->modelReady())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TrackingRun::startTracking(Host& host, const cv::Rect& box, bool hasJob, int jobFrame)
{
    RenderConfig copy = host.currentConfig();
    const int start = hasJob ? jobFrame : copy.cur_frm_idx;
    // The last frame is refused as well, since no frame follows to track into: of 100 frames, 98
    // is the last valid start.
    if (start < 0 || start >= frameCountOf(copy) - 1) {
        m_state = Idle;
        m_missCount = 0;
        host.trackingEnded(true);
        return;
    }
    m_state = Starting;
    m_startFailed = false;
    RenderConfig::TrackingSegment segment;
    segment.preprare_bbox = box;
    segment.trk_stab_mode = 0;
    // The segment begins with zero length; its end indices grow with each recorded frame.
    segment.start_idx = segment.end_idx = segment.valid_start_idx = segment.valid_end_idx = start;
    copy.track_segments.push_back(segment);
    std::stable_sort(copy.track_segments.begin(), copy.track_segments.end(),
        [](const RenderConfig::TrackingSegment& a, const RenderConfig::TrackingSegment& b) {
            return a.valid_start_idx < b.valid_start_idx;
        });
    // Stored before the preview starts, because the steps read the segment back from the store and
    // from the job's configuration.
    host.storeConfig(copy, true, false);
    host.startContinuousPreview(start);
}

StepResult TrackingRun::runTargetTracking(Host& host, Tracker* tracker, const FrameContext& ctx)
{
    StepResult out;
    RenderConfig c = host.currentConfig();
    if (c.proj_mode != RenderConfig::PROJECTION_PLANAR) {
        return out;
    }
    // While detecting, only the current field of view and offset are passed on; nothing is stored.
    if (m_state == Detecting) {
        out.setFovOffset = true;
        out.fov = c.mainview_params_reframe.fov;
        out.posOffset = c.mainview_params_reframe.center_pos;
    } else if (m_state == Starting) {
        startStep(host, tracker, ctx, c, out);
    } else if ((m_state == Tracking || m_state == Stopping) && ctx.continuousPreview) {
        trackStep(host, tracker, ctx, c, out);
    }
    return out;
}

void TrackingRun::abandon(Host& host)
{
    // The state is reset before the report, so a listener that asks finds the run already idle.
    m_state = Idle;
    m_missCount = 0;
    host.trackingEnded(true);
}

void TrackingRun::startStep(Host& host, Tracker* tracker, const FrameContext& ctx, RenderConfig& c, StepResult& out)
{
    // The index is found in the job's configuration but used on the store's copy, hence the range
    // check against the latter.
    const int idx = ctx.jobConfig ? findTrackFrameSegmentIdx(*ctx.jobConfig, ctx.frame) : -1;
    c.track_segment_idx = idx;
    if (idx < 0 || idx >= static_cast<int>(c.track_segments.size())) {
        logD("RenderWorker", "runTargetTracking", __LINE__, "Invalid segment index!");
        // The run is not ended here: the next frame of the continuous preview reaches trackStep(),
        // which sees m_startFailed and abandons it.
        m_state = Stopping;
        m_startFailed = true;
        return;
    }
    // A model that never loads must not hold the render thread: the run ends.
    if (!waitForModel(tracker)) {
        abandon(host);
        if (ctx.frame < frameCountOf(c) - 1) {
            host.stopStitch();
        }
        return;
    }
    applyPanoramicView(c, ctx.singleMedia);
    RenderConfig::TrackingSegment& segment = c.track_segments[idx];
    tracker->setTarget(segment.preprare_bbox, ctx.singleMedia);
    readTrackerView(*tracker, c, out);
    m_state = Tracking;
    out.setFovOffset = true;
    out.fov = c.mainview_params_reframe.fov;
    out.posOffset = c.mainview_params_reframe.center_pos;

    segment.trk_stab_mode = c.stab_mode;
    RenderConfig::TrackingFrame tf;
    tf.main_view = c.mainview_params_reframe;
    tf.frm_idx = ctx.frame;
    // This first entry is what trackStep() continues from; it adds nothing to an empty list.
    segment.trackframes.push_back(tf);
    appendKeyFrame(c, ctx.frame);
    host.storeConfig(c, false, false);
}

void TrackingRun::endRun(Host& host, RenderConfig& c, RenderConfig::TrackingSegment& segment, int frame, bool stop)
{
    // Changes here go into the caller's copy `c` and reach the store with the storeConfig() that
    // closes trackStep().
    appendKeyFrame(c, frame);
    if (segment.trackframes.size() >= 16) {
        // Smoothing leaves the first and last frames alone, so the path still meets the key frames
        // at both ends.
        smoothTrackSegment(segment.trackframes, c.track_frame_step);
    }
    m_state = Idle;
    m_missCount = 0;
    host.trackingEnded(true);
    if (stop) {
        host.stopStitch();
    }
}

void TrackingRun::trackStep(Host& host, Tracker* tracker, const FrameContext& ctx, RenderConfig& c, StepResult& out)
{
    const int f = ctx.frame;
    const int frameCount = frameCountOf(c);
    const int idx = c.track_segment_idx;
    // A start that found no segment leaves a stale index behind: nothing to record.
    if (m_startFailed || idx < 0 || idx >= static_cast<int>(c.track_segments.size()) || !tracker) {
        abandon(host);
        if (f < frameCount - 1) {
            host.stopStitch();
        }
        return;
    }
    RenderConfig::TrackingSegment& segment = c.track_segments[idx];

    const std::vector<int32_t>& lost = c.source_info.lost_frames;
    bool found;
    if (std::find(lost.begin(), lost.end(), f - 1) != lost.end()) {
        // The tracker is not run when the frame before is listed as lost. The last verdict carries
        // over: a target held so far still counts as found, a missing one gains another miss.
        found = m_missCount == 0;
    } else {
        found = tracker->track(ctx.singleMedia);
    }
    applyPanoramicView(c, ctx.singleMedia);
    readTrackerView(*tracker, c, out);

    // The start frame was recorded by startStep() and must not be added twice.
    if (f > segment.start_idx && !segment.trackframes.empty()) {
        const int last = segment.trackframes.back().frm_idx;
        const int gap = f - last;
        // Fills the frames that were skipped. From 10 to 13 the gap is 3, giving frames 11 and 12
        // with weights 1/3 and 2/3. Each blend starts from the entry before it, so a yaw going
        // from 0 to 30 yields 10 and then about 23.3.
        for (int i = 1; i <= gap - 1; ++i) {
            const RenderConfig::MainViewParams& prev = segment.trackframes.back().main_view;
            const float w = static_cast<float>(i) / static_cast<float>(gap);
            RenderConfig::TrackingFrame fill;
            fill.main_view.roll = blendAngle(prev.roll, c.mainview_params_reframe.roll, w);
            fill.main_view.pitch = blendAngle(prev.pitch, c.mainview_params_reframe.pitch, w);
            fill.main_view.yaw = blendAngle(prev.yaw, c.mainview_params_reframe.yaw, w);
            fill.main_view.fov = c.mainview_params_reframe.fov;
            fill.main_view.center_pos = c.mainview_params_reframe.center_pos;
            fill.main_view.projection_weight = 0.0f;
            fill.main_view.smooth_param = 20.0f;
            fill.frm_idx = last + i;
            segment.trackframes.push_back(fill);
            ++segment.end_idx;
            ++segment.valid_end_idx;
        }
        RenderConfig::TrackingFrame tf;
        tf.main_view = c.mainview_params_reframe;
        tf.frm_idx = f;
        segment.trackframes.push_back(tf);
        // Both end indices move by one for each entry added, which keeps them on the number of the
        // last recorded frame.
        ++segment.end_idx;
        ++segment.valid_end_idx;
    }

    if (found) {
        m_missCount = 0;
        host.trackingSuccess(tracker->currentBox());
    } else {
        ++m_missCount;
    }

    bool running = true;
    // Tested first, so an early loss wins over a requested stop. The frames recorded so far are
    // still stored below.
    if (isEarlyLoss(f, segment.start_idx, m_missCount)) {
        m_state = Idle;
        m_missCount = 0;
        host.trackingEnded(true);
        if (f < frameCount - 1) {
            host.stopStitch();
        }
        running = false;
    }
    // A preview on its last frame ends by itself, so stopStitch() is requested only while frames
    // remain.
    if (running && (m_missCount > lossLimit(c.source_info.video_fps) || f >= frameCount - 1 || m_state == Stopping)) {
        endRun(host, c, segment, f, f < frameCount - 1);
        running = false;
    }
    // The end checks above come first; a key frame right ahead ends a run that still goes on.
    if (running) {
        const bool keyAhead = std::any_of(c.keyframes.begin(), c.keyframes.end(),
            [f](const RenderConfig::KeyFrame& k) { return k.frm_idx == f + 1; });
        if (keyAhead) {
            // The last frame was dealt with above, so frames do remain here and the preview has to
            // be stopped.
            endRun(host, c, segment, f, true);
        }
    }
    // Also reached after the run has ended, which is how the closing key frame and the smoothed
    // path get stored.
    host.storeConfig(c, false, true);
}

} // namespace trackingrun
