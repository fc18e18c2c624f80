#pragma once
// AI object tracking runs on the render thread, without the GPU: the angle
// arithmetic, the path smoothing and editing, and the run's state machine.
// The render worker supplies the tracker (which works on its textures) and the
// item's configuration through the two small interfaces below.

#include "app/project/data/renderconfig.h"

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include <QMetaType>

#include <array>
#include <vector>

namespace velmor {
class TrackingWorker;
}
// The model loader hands the tracking worker over as a pointer.
Q_DECLARE_OPAQUE_POINTER(velmor::TrackingWorker*)
Q_DECLARE_METATYPE(velmor::TrackingWorker*)

namespace trackingrun {

// Registers "velmor::TrackingWorker*" for queued and by-name connections.
void registerTrackingMetaTypes();

// Angles in degrees. normaliseAngle does not fold values below -180 (fmodf keeps
// the sign of its dividend); angleDelta is the shortest signed difference;
// blendAngle moves `from` by the fraction w of that difference.
float normaliseAngle(float a);
float angleDelta(float from, float to);
float blendAngle(float from, float to, float w);

// Smooths roll, pitch and yaw of a recorded path in place; windows above 7 act
// as 7; paths shorter than max(15, 2 * window + 2) and windows <= 0 stay.
void smoothTrackSegment(std::vector<RenderConfig::TrackingFrame>& frames, int window);

// Gives the frame `frame` (at position frame - segmentStart) the view and pulls
// `count` frames on each side toward it with weights g^(k+1), g = 0.05^(1/count).
// Positions outside the path and counts <= 0 change nothing.
void modifyTrackFrame(std::vector<RenderConfig::TrackingFrame>& frames, const RenderConfig::MainViewParams& view,
    int segmentStart, int frame, int count);

// First segment whose valid range holds the frame; -1 when none.
int findTrackFrameSegmentIdx(const RenderConfig& config, int frame);

// Consecutive misses after which a run ends: 2 * roundf(frame rate).
int lossLimit(double frameRate);
// Six misses within the first 15 frames of a run end it without an end key frame.
bool isEarlyLoss(int frame, int startIdx, int missCount);

enum TrackingState { Idle = 0, Detecting = 1, Starting = 2, Tracking = 3, Stopping = 4 };

// While a run tracks, only frames whose index is a multiple of the item's
// track_frame_step are rendered (the tracking step fills the gaps), unless the
// target has been missed in 16 - step frames or more, or the frame is one of
// the source's last two.
bool skipUntrackedFrame(int state, int frame, int step, int missCount, long long frameCount);

// What the run needs of the tracker; the render worker's adaptor turns the
// calls into the tracking worker's texture-based operations.
class Tracker {
public:
    virtual ~Tracker() = default;
    virtual bool modelReady() const = 0;
    // Initialises the tracker on the current frame with the target box.
    virtual void setTarget(const cv::Rect& box, bool singleMedia) = 0;
    // Tracks into the current frame; true when the target was found.
    virtual bool track(bool singleMedia) = 0;
    virtual std::array<float, 3> eulerAnglesDeg() const = 0; // roll, pitch, yaw
    virtual cv::Matx33d rotation() const = 0;
    virtual cv::Rect currentBox() const = 0;
};

// The item's configuration and the user interface, as DataManager offers them.
class Host {
public:
    virtual ~Host() = default;
    virtual RenderConfig currentConfig() = 0;
    virtual void storeConfig(const RenderConfig& config, bool refresh, bool save) = 0;
    virtual void startContinuousPreview(int startFrame) = 0;
    virtual void stopStitch() = 0;
    virtual void trackingSuccess(const cv::Rect& box) = 0;
    virtual void trackingEnded(bool ok) = 0;
};

// The frame being rendered, as the run sees it.
struct FrameContext {
    bool hasJob = false;
    bool continuousPreview = false; // the job is a continuous-preview job
    int frame = 0; // the job's current frame index
    const RenderConfig* jobConfig = nullptr; // the job's own snapshot (segment search of the start step)
    bool singleMedia = false;
    bool fromEqui = false;
};

// What the render path applies to its stitch parameters after a step.
struct StepResult {
    bool setView = false; // viewRotation = T * R was computed by the tracker
    cv::Matx33d trackerRotation = cv::Matx33d::eye();
    bool setFovOffset = false;
    float fov = 0.0f;
    float posOffset = 0.0f;
};

class TrackingRun {
public:
    // Upper bound of the waits for the tracking model, milliseconds.
    explicit TrackingRun(int modelWaitMs = 10000)
        : m_modelWaitMs(modelWaitMs)
    {
    }

    int state() const { return m_state; }
    int modelWait() const { return m_modelWaitMs; }
    void setModelWait(int ms) { m_modelWaitMs = ms; }
    int missCount() const { return m_missCount; }
    void setDetecting() { m_state = Detecting; }

    // Slots: start at the frame on screen (the job's frame when a job renders).
    void startTracking(Host& host, const cv::Rect& box, bool hasJob, int jobFrame);
    void stopTracking() { m_state = Stopping; }
    void exitTracking()
    {
        m_state = Idle;
        m_missCount = 0;
    }

    // Per rendered frame.
    StepResult runTargetTracking(Host& host, Tracker* tracker, const FrameContext& ctx);

    // Waits up to the bound for the model; false when it never became ready.
    bool waitForModel(const Tracker* tracker) const;

private:
    void startStep(Host& host, Tracker* tracker, const FrameContext& ctx, RenderConfig& c, StepResult& out);
    void trackStep(Host& host, Tracker* tracker, const FrameContext& ctx, RenderConfig& c, StepResult& out);
    void endRun(Host& host, RenderConfig& c, RenderConfig::TrackingSegment& segment, int frame, bool stop);
    void abandon(Host& host);

    int m_state = Idle;
    int m_missCount = 0;
    bool m_startFailed = false; // the start step found no segment for its frame
    int m_modelWaitMs;
};

} // namespace trackingrun
