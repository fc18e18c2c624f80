#pragma once
// The pipeline's GPU render thread: its own OpenGL context sharing objects
// with the preview's, the job queue and pacing (RenderJobLoop), the GPU
// resources of the current item, the upload of decoded units, the lens
// split, the layout renderer, the read-back, and the lens colour and optical
// flow threads beside it.
//
// The creator calls setSharedContext, connects started() to initializeGL,
// moves the worker onto itself and starts it; appendJob posts one process()
// per job into the render thread.

#include "app/processor/processormetatypes.h"

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include <QMutex>
#include <QPointer>
#include <QSharedPointer>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CallGate;
class QOffscreenSurface;
class QOpenGLContext;
struct RenderJob;
class ColorWorker;
class FlowWorker;
class DataManagerTrackingHost;
class DataManagerBiasHost;
class VioEstimator;
struct FrameParameters;

namespace biasestimation {
class BiasEstimationRun;
}

namespace trackingrun {
class TrackingRun;
}

namespace velmor {
class DeepDenoiseHandle;
class DeepIspHandle;
class TrackingWorker;
class FrameBuffer;
class RingFrameBuffer;
struct LensColor;
struct ProjectionParams;
struct StitchParams;
} // namespace velmor

class RenderWorker : public QThread {
    Q_OBJECT
public:
    // Draws the lens images of the input ring (lens 0 under tag 0) into the
    // given frame buffer of the render ring, which post-processing then
    // finishes. The layout renderers (LayoutRenderers) plug in here at
    // construction; without a renderer the worker draws lens 0 unchanged.
    using LayoutRenderer
        = std::function<bool(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)>;

    RenderWorker();
    ~RenderWorker() override;

    // Creator's thread, before start(): the render context shares `share`'s objects.
    bool setSharedContext(QOpenGLContext* share);
    // Any thread: queues a job and posts one process() for it.
    void appendJob(QSharedPointer<RenderJob> job);
    void setLayoutRenderer(LayoutRenderer renderer);
    // The renderer in place (e.g. for a wrapper around it); call while no job renders.
    LayoutRenderer layoutRenderer() const { return m_renderer; }
    // Render thread (the layout renderer, after preparing the frame's
    // parameters): the output projection the frame is drawn in (its rotation
    // included) and the frame's view rotation. The logo is placed on that
    // projection, and playback and export report the view rotation's angles
    // (sendCurRotation). Until set: the whole sphere, unturned.
    void setOutputView(const velmor::ProjectionParams& output, const cv::Matx33d& viewRotation);

    // For the layout renderers (render thread): the busy flags of the colour
    // and flow requests (set by the sender, cleared by the answer) and the
    // flow thread, whose second path runs on the caller's thread.
    std::atomic<bool>& colorBusy() { return m_colorPending; }
    std::atomic<bool>& flowBusy() { return m_flowPending; }
    FlowWorker* flowWorker() const { return m_flowWorker; }
    // Render thread, for the layout renderers: post-processes the frame under
    // tag 0 of the render ring into the output buffer and reads it back
    // (an unstitched lens image of an export).
    cv::Mat postProcessedFrame(RenderJob& job);
    // Render thread, for the layout renderers once the frame's stitch
    // parameters are prepared: the tracking run's step on the frame (the
    // tracker may turn the view: `frame`'s view rotation, output rotation,
    // field of view and position offset), then, on the dual-fisheye path, the
    // bias estimation's step, which has `stitch` draw the frame unturned into
    // its equirectangular buffer and feeds the grey picture to the odometry.
    void runTargetTracking(
        RenderJob& job, velmor::RingFrameBuffer& lenses, FrameParameters& frame, bool singleMedia, bool fromEqui);
    using EquiStitch = std::function<bool(velmor::FrameBuffer& out, const velmor::StitchParams& params)>;
    void runVisualBiasEstimation(RenderJob& job, const FrameParameters& frame, const EquiStitch& stitch);

    // The gate that every write into the store and every result sent through
    // it passes on the render thread (the layout renderers' too): shut once
    // the worker is left behind, closed by its destructor.
    const std::shared_ptr<CallGate>& storeGate() const { return m_callGate; }

    // State for tests and the coordinator.
    bool glReleased() const { return m_glReleased.load(); }
    bool isInitialized() const { return m_initialized.load(); }
    // Any thread: the render thread runs and has a job in work or waiting
    // (the readers wait for the pipeline as long as this holds).
    bool isWorking() const;
    // A gyroscope-bias estimation is running (playback sound is then not played).
    bool isBiasEstimating() const;
    int encoderPboIndex() const;
    // The writer's last reported frame (DataManager::setWriterProgress).
    int writerProgress() const;
    // Per-lens correction passes (shading, aberration, defringing) of the last frame.
    int lastCorrectionPasses() const { return m_lastCorrectionPasses.load(); }
    std::vector<velmor::LensColor> lensColors();
    FlowFields flows();
    // The tracking worker handed over by the model initializer; null until
    // its models loaded (read with acquire order after the ready flag).
    velmor::TrackingWorker* trackingWorker() const;
    // The tracking run's state (trackingrun::TrackingState) after the last slot or frame.
    int trackingState() const { return m_trackingState.load(); }
    int trackingMissCount() const { return m_trackingMissCount.load(); }
    // Bounds of the waits for the tracking model (tracking start and detection), ms.
    void setTrackingModelWait(int ms);
    // The handles of the last learned-ISP and denoise requests are there.
    bool ispModelReady() const { return m_ispModelReady.load(std::memory_order_acquire); }
    bool denoiseModelReady() const { return m_denoiseModelReady.load(std::memory_order_acquire); }
    // Learned-ISP and denoise network runs made for RAW stills (cached results not counted).
    int ispRuns() const;
    int denoiseRuns() const;

signals:
    void renderFrameFinished(QSharedPointer<RenderJob> job);
    void updateLensColor(cv::Mat image0, cv::Mat image1, bool smooth, int step);
    void updateOpticalFlow(cv::Mat left, cv::Mat right, int frame, bool second, cv::Mat mask);
    // The view angles (degrees) of each played or exported frame, for the audio renderer.
    void sendCurRotation(std::array<float, 3> angles);
    // Requests to the model initializer: the tracking models once, when the
    // render context is set up (queued, loaded on the initializer's thread);
    // the learned-ISP and denoise models before each pass (direct, loaded on
    // this thread; the denoise size is that of one lens image).
    void initTrackingModel(float confidence_tresh, float high_level_confidence_threshold, int backend_type);
    void initDeepIspModel(int deviceId, int width, int height);
    void initDeepDenoiseModel(int deviceId, int width, int height);

public slots:
    void initializeGL();
    void process();
    // Releases the GPU resources and ends the thread's event loop.
    void shutDown();
    // Any thread but the render thread's own waits: drops the queue and frees
    // the GPU resources and engines on the render thread while it still runs
    // (nothing when it does not). The owner calls it before quitting the thread.
    void releaseGpu();
    // Stops the lens colour and optical flow threads once the render thread
    // has ended, each waited for the quit's grace time: false when one still
    // runs then (it is left behind, and the worker must be kept with it).
    bool stopHelperThreads();
    // Any thread: the owner leaves this worker behind (its thread or a helper
    // still runs; it is never freed). The data manager's and the model
    // initializer's direct reports, which outlive it, no longer reach it; a
    // report inside is not waited for. Its own progress reports to the store
    // (rendered frames, an export's percentage), which the next pipeline's
    // readers and queue take, end with it, and so does everything else it
    // would write into the store or send through it: the camera defaults and
    // the scaled rig of an item, the views its frames derive, the stabilisers
    // it takes, tracking, detection, bias and calibration results, result
    // cache files. The store may hold the same project again (the same
    // uuids) or the next one. A frame it is finishing is dropped (logged).
    void leaveBehind();
    void releaseOpenglResources(bool release_src);
    // Makes the GPU buffers a newly opened item's first frame needs while its
    // reader still decodes that frame (nothing while jobs wait or the GPU
    // resources are not set up). The frame's own job then finds them made.
    void prepareResources(QSharedPointer<RenderJob> job);
    void setWriterProgress(int cur);
    void cancelRendering();
    // The same on the way out: the frame in hand is waited for the quit's
    // grace time only; false (and noted) when it is still being rendered then.
    bool cancelRenderingForQuit();
    void lensColorUpdated(std::vector<velmor::LensColor>& lens_color);
    void opticalFlowUpdated(FlowFields optical_flow, int current_idx);
    // Answers of the model initializer (direct connections: the tracking
    // answer runs on the initializer's thread, the others on this one).
    void trackingModelInited(velmor::TrackingWorker* tracking_worker);
    void ispModelInited(velmor::DeepIspHandle* deepisp_handle, velmor::DeepIspHandle* deepisp_handle_denoise);
    void denoiseModelInited(
        velmor::DeepDenoiseHandle* deepdenoise_handle_small, velmor::DeepDenoiseHandle* deepdenoise_handle_big);
    // The tracking run, queued from DataManager. A start records a new
    // segment from the item's current frame (the slot runs between frames)
    // and starts the continuous preview; a stop ends the run at the next
    // tracked frame; an exit drops it at once.
    void startTracking(cv::Rect_<int> box);
    void stopTracking();
    void exitTracking();
    // Detector proposals for the frame on screen: the frame is re-rendered
    // with the reframe view's centre at -0.4 and read back; the tracking
    // worker's detector answers through DataManager::detectionFinished (an
    // empty list when the model does not come within the bound).
    void startDetection();
    // Gyroscope bias from the video: plans the ranges and plays the first.
    void startEstimateImuBias();

private:
    class Stages;
    struct Gpu;
    friend class Stages;

    bool initOpenglResources(RenderJob& job);
    void setSourceTextureData(RenderJob& job);
    void render(RenderJob& job);
    // An export of bracketed stills: the exposures fused into the first
    // stream's frame (one or two are not fused: the first is uploaded). False
    // when the job holds no image or the fusion failed.
    bool mergeBracket(RenderJob& job);
    // The job's calibration request on the lens images of the input ring.
    void calibrate(RenderJob& job);
    void getRenderData(RenderJob& job);
    bool dropFrame(const RenderJob& job) const;
    // The loaded tracking worker's views for the job's output (once per worker and size).
    void prepareTrackingGL(const RenderJob& job);
    void publishTrackingState();

    // Calls from other threads' direct connections (the writer's progress,
    // the tracking model's answer) pass it, and so do the render thread's
    // writes into the store and its reports through it (storeGate); the
    // destructor closes it first.
    std::shared_ptr<CallGate> m_callGate;
    QOpenGLContext* m_context = nullptr;
    QPointer<QOffscreenSurface> m_surface;
    std::unique_ptr<Stages> m_stages;
    std::unique_ptr<class RenderJobLoop> m_loop;
    std::unique_ptr<Gpu> m_gpu;
    ColorWorker* m_colorWorker = nullptr;
    FlowWorker* m_flowWorker = nullptr;
    QMutex m_resultMutex;
    std::vector<velmor::LensColor> m_lensColors;
    FlowFields m_flow;
    std::atomic<bool> m_colorPending { false };
    std::atomic<bool> m_flowPending { false };
    std::atomic<bool> m_glReleased { true };
    // Buffers were made ahead for an opened item: the next job sets its own up (render thread only).
    bool m_preparedAhead = false;
    std::atomic<bool> m_initialized { false };
    std::atomic<int> m_lastCorrectionPasses { 0 };
    LayoutRenderer m_renderer;
    int m_sourceId = -1;
    int m_lastDstWidth = 0;
    int m_lastDstHeight = 0;
    bool m_lastColorFetch = false;
    cv::Matx33d m_viewRotation = cv::Matx33d::eye();
    velmor::TrackingWorker* m_trackingWorker = nullptr;
    std::atomic<bool> m_trackingModelReady { false };
    std::unique_ptr<trackingrun::TrackingRun> m_tracking;
    std::unique_ptr<DataManagerTrackingHost> m_trackingHost;
    std::atomic<int> m_trackingState { 0 };
    std::atomic<int> m_trackingMissCount { 0 };
    velmor::TrackingWorker* m_trackingGlWorker = nullptr;
    int m_trackingGlWidth = 0;
    int m_trackingGlHeight = 0;
    std::unique_ptr<biasestimation::BiasEstimationRun> m_bias;
    std::unique_ptr<DataManagerBiasHost> m_biasHost;
    std::unique_ptr<VioEstimator> m_vio;
    // A playback stop (cancel) arrived while the estimation ran.
    std::atomic<bool> m_biasStopRequested { false };
    velmor::DeepIspHandle* m_ispHandle = nullptr;
    velmor::DeepIspHandle* m_ispHandleDenoised = nullptr;
    std::atomic<bool> m_ispModelReady { false };
    velmor::DeepDenoiseHandle* m_denoiseHandleSmall = nullptr;
    velmor::DeepDenoiseHandle* m_denoiseHandleBig = nullptr;
    std::atomic<bool> m_denoiseModelReady { false };
};
