#include "app/processor/renderworker.h"

#include "app/processor/calibrationrequest.h"
#include "app/processor/colorworker.h"
#include "app/processor/flowworker.h"
#include "app/processor/framereadback.h"
#include "app/processor/jobunits.h"
#include "app/processor/layoutrenderers.h"
#include "app/processor/lenscorrectionpasses.h"
#include "app/processor/lenssplit.h"
#include "app/processor/postprocessor.h"
#include "app/processor/rawstill.h"
#include "app/processor/renderjobloop.h"
#include "app/processor/stitchparameters.h"
#include "app/processor/trackingadaptors.h"
#include "app/processor/trackinghosts.h"
#include "app/processor/trackingrun.h"
#include "app/processor/videotexture.h"
#include "app/processor/viewangles.h"
#include "app/processor/writerrules.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "app/veapplication.h"
#include "base/callgate.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "dnn/deepdenoisehandle.h"
#include "dnn/deepisphandle.h"
#include "dnn/modelfiles/denoisemodelchoice.h"
#include "dnn/modelinitializer.h"
#include "dnn/runlimit.h"
#include "media_io/ffmpeg/avdata.h"
#include "ve_calib/calib/velmor_calibration.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/color/lens_color.h"
#include "ve_cv_core/hdr/hdrhandle.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/glreleasequeue.h"
#include "ve_cv_core/opengl/projectionparams.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/raw_processor/raw_processor.h"
#include "ve_tracking/trackingworker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSemaphore>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {
const char* const kModule = "RenderWorker";
constexpr int kCameraStereoModel = 5;

void checkGl(const char* file, int line)
{
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        logE(kModule, "checkGl", line, "[OPENGL ERROR] %s:%d: %d \n", file, line, int(e));
    }
}
#define RENDER_GL_CHECK() checkGl(__FILE__, __LINE__)

int cameraType(const SourceInfo& info)
{
    return info.metadata ? int(info.metadata->type) : -1;
}

bool alreadyStitched(const SourceInfo& info)
{
    return info.metadata && info.metadata->stitched;
}

// Lens image size: the item's, else the frame cut by its layout.
cv::Size lensImageSize(const SourceInfo& info)
{
    int lw = info.lens_width, lh = info.lens_height;
    if (lw <= 0 || lh <= 0) {
        lw = info.frame_width / (info.source_layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE ? 2 : 1);
        lh = info.frame_height / (info.source_layout == SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM ? 2 : 1);
    }
    return { lw, lh };
}

// The store gate of the worker whose render thread runs a calibration (the
// routine reports its progress through one callback for every worker, on the
// thread that runs it).
thread_local const std::shared_ptr<CallGate>* t_calibrationGate = nullptr;

// The calibration routine's progress, reported through DataManager.
void calibrationProgress(int value)
{
    logD(kModule, "calibrationProgress", __LINE__, "calibrationProgress: %d\n", value);
    const std::shared_ptr<CallGate> none;
    CallGate::passOrRun(t_calibrationGate ? *t_calibrationGate : none,
        [value] { emit DataManager::instance()->updateCalibrationProgress(value); });
}

// Logs a result of the render thread that its worker, left behind, no longer sends.
void logDropped(const char* function, int line, const char* what, const RenderJob* job)
{
    if (job) {
        logW(kModule, function, line, "%s of item %s at frame %d dropped: the render worker was left behind\n", what,
            job->renderConfig.source_info.uuid.toUtf8().constData(), job->cur_idx);
    } else {
        logW(kModule, function, line, "%s dropped: the render worker was left behind\n", what);
    }
}
} // namespace

// The GPU side of the worker; made and used on the render thread only.
struct RenderWorker::Gpu {
    std::array<VideoTexture, 2> srcTexture;
    velmor::RingFrameBuffer srcRing;
    velmor::RingFrameBuffer hdrRing;
    // The finished frame. A preview, playback or refresh job takes it as it
    // is (a shared name, no copy of pixels) to the preview, whose thread
    // copies it some queued hops later: a later frame must not draw into a
    // buffer a job still holds. outputTarget() swaps such a buffer for one of
    // the spares no job holds (or a new one) before anything draws into the output.
    velmor::FrameBuffer fbOutput;
    std::vector<velmor::FrameBuffer> outputSpares;
    velmor::FrameBuffer fbThumb;
    velmor::FrameBuffer fbLarge;
    velmor::FrameBuffer fbBias;
    EncoderReadback encoder;
    velmor::RawEngine raw { "raw" };
    PostProcessor post;
    LensCorrector corrector;
    rawstill::RawStillStage rawStill;
    velmor::HdrHandle hdr;
    // The frame could not be made (a bracket export without images): nothing is read back.
    bool frameFailed = false;
    velmor::ProjectionParams outputView;
    bool videoExport = false;
    bool srcHighBit = false;
    // Geometry of the source textures as last made, and the item they hold a frame of.
    int srcWidth = 0, srcHeight = 0, srcItem = -1;
    bool srcProRes = false;
    bool encTenBitCodes = true;

    // The output buffer to draw the next frame into, never one a job still
    // holds an earlier frame in.
    velmor::FrameBuffer& outputTarget();
    // The output buffer and its spares (made again with the next item's geometry).
    void releaseOutputs();
};

namespace {
// Spares of the output buffer kept while no job holds them (each buffer is a
// whole output frame). The preview copies a frame within one or two frame
// times; while it holds more, a new spare is made for each further frame and
// given up here, on the render thread, once its job has let it go. A preview
// that many frames behind (its thread stalled) gets its oldest frame drawn
// over instead of a buffer more per frame.
constexpr size_t kOutputSpares = 3;
constexpr size_t kMaxOutputBuffers = 6;

bool sameGeometry(const velmor::FrameBuffer& a, const velmor::FrameBuffer& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.internalFormat() == b.internalFormat()
        && a.format() == b.format() && a.type() == b.type();
}
} // namespace

velmor::FrameBuffer& RenderWorker::Gpu::outputTarget()
{
    // Spares beyond the few kept that no job holds any more are given up.
    for (auto it = outputSpares.begin(); outputSpares.size() > kOutputSpares && it != outputSpares.end();) {
        if (it->shareCount() <= 1) {
            it->release();
            it = outputSpares.erase(it);
        } else {
            ++it;
        }
    }
    // Held by none but this worker (or not made): drawn into as it is.
    if (fbOutput.name() == 0 || fbOutput.shareCount() <= 1) {
        return fbOutput;
    }
    for (velmor::FrameBuffer& spare : outputSpares) {
        if (spare.name() != 0 && spare.shareCount() == 1 && sameGeometry(spare, fbOutput)) {
            const velmor::FrameBuffer held = fbOutput;
            fbOutput = spare;
            spare = held;
            return fbOutput;
        }
    }
    if (outputSpares.size() + 1 >= kMaxOutputBuffers) {
        logD(kModule, "outputTarget", __LINE__, "the preview holds %d frames: the oldest is drawn over\n",
            int(outputSpares.size() + 1));
        const velmor::FrameBuffer oldest = outputSpares.front();
        outputSpares.erase(outputSpares.begin());
        outputSpares.push_back(fbOutput);
        fbOutput = oldest;
        return fbOutput;
    }
    velmor::FrameBuffer fresh;
    if (!fresh.init(GL_TEXTURE_2D, fbOutput.width(), fbOutput.height(), fbOutput.internalFormat(), fbOutput.format(),
            fbOutput.type(), GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        fresh.release();
        logE(kModule, "outputTarget", __LINE__, "no free output buffer: a frame still shown is drawn over\n");
        return fbOutput;
    }
    // The held buffer stays a spare: its last reference goes here, on the render thread.
    outputSpares.push_back(fbOutput);
    fbOutput = fresh;
    return fbOutput;
}

void RenderWorker::Gpu::releaseOutputs()
{
    fbOutput.release();
    for (velmor::FrameBuffer& spare : outputSpares) {
        spare.release();
    }
    outputSpares.clear();
}

// The job loop's view of the worker, and the RAW steps' view of it.
class RenderWorker::Stages : public RenderJobStages, public rawstill::RawStillHost {
public:
    explicit Stages(RenderWorker& w)
        : w_(w)
    {
    }
    void initRenderWorker(RenderJob& job) override
    {
        SourceInfo& info = job.renderConfig.source_info;
        logD(kModule, "initRenderWorker", __LINE__, "item %d from frame %d\n", info.source_index, job.start_idx);
        const cv::Size lens = lensImageSize(info);
        // The rig describes the lens images as they arrive (the stereo model's cameras cover both eyes).
        if (info.metadata && info.metadata->type != velmor::ORVANE_TYPE_ZELKO && lens.width > 0 && lens.height > 0) {
            scaleRig(info, lens, w_.m_callGate);
        }
        w_.m_gpu->corrector.prepareItem(info, lens.width, lens.height);
    }
    // The metadata is shared with the store and every other copy of the item:
    // a rig of another size is published scaled as a new record, which this
    // job and the item's later jobs take; the former record is not touched.
    // A worker left behind publishes nothing (`gate` shut).
    static void scaleRig(SourceInfo& info, const cv::Size& lens, const std::shared_ptr<CallGate>& gate)
    {
        velmor::opencv::Rig scaled = info.metadata->rig;
        if (!velmor::CameraFactory::scaleRigBySize(scaled, lens, true)) {
            return;
        }
        QSharedPointer<velmor::OrvaneMetadata> published;
        gate->pass([&] {
            published = DataManager::instance()->publishMetadata(
                info.uuid,
                [&lens](velmor::OrvaneMetadata& m) { velmor::CameraFactory::scaleRigBySize(m.rig, lens, true); },
                false);
        });
        if (!published) {
            // Not an item of the store (any more), or the worker was left
            // behind: the job keeps a record of its own.
            published = QSharedPointer<velmor::OrvaneMetadata>::create(*info.metadata);
            published->rig = scaled;
        }
        info.metadata = published;
    }
    void prepareJob(RenderJob& job) override
    {
        // Defaults from the camera metadata; stored for the item except during export.
        RenderConfig& config = job.renderConfig;
        const auto& metadata = config.source_info.metadata;
        bool changed = false;
        if (config.lsc_mode == -1) {
            config.lsc_mode = metadata ? metadata->needLensShading : 0;
            changed = true;
        }
        if (config.lens_cover_mode == -1) {
            const int mode = metadata ? metadata->lensCoverMode : -1;
            config.lens_cover_mode = mode == -1 ? 0 : mode;
            changed = true;
        }
        if (changed && job.jobType != RenderJob::JOB_EXPORT) {
            // Into the job's own item (an import may have made another item
            // current since the job was made), and only these two fields where
            // they are still unset: the user's edits made since the job was
            // made stay as they are.
            // A worker left behind stores nothing.
            const int lsc = config.lsc_mode, cover = config.lens_cover_mode;
            w_.m_callGate->pass([&] {
                DataManager::instance()->editRenderConfigByUuid(
                    config.source_info.uuid,
                    [lsc, cover](RenderConfig& stored) {
                        if (stored.lsc_mode == -1) {
                            stored.lsc_mode = lsc;
                        }
                        if (stored.lens_cover_mode == -1) {
                            stored.lens_cover_mode = cover;
                        }
                    },
                    false, false);
            });
        }
        // Still units: a two-file still becomes one picture; jobs that merge nothing keep the first unit.
        composeStillPair(job);
        w_.m_gpu->rawStill.checkCache(job);
        takeFirstUnit(job);
        w_.m_gpu->rawStill.prepare(job, *this);
    }
    void render(RenderJob& job) override { w_.render(job); }
    void getRenderData(RenderJob& job) override { w_.getRenderData(job); }
    void finishFrame(RenderJob& job) override
    {
        w_.m_gpu->rawStill.remember(job);
        if (job.jobType != RenderJob::JOB_EXPORT) {
            job.frameBuffer = w_.m_gpu->fbOutput;
        }
        glFinish();
    }
    // A worker left behind hands on nothing: the frame it was finishing (or
    // an end marker) is dropped.
    void jobFinished(QSharedPointer<RenderJob> job) override
    {
        if (!w_.m_callGate->pass([&] { emit w_.renderFrameFinished(job); })) {
            logDropped("jobFinished", __LINE__, "the rendered frame", job.data());
        }
    }
    // Progress reaches the store only through the gate, which a worker left
    // behind has shut: the readers of the next pipeline pace themselves by it.
    void updateRenderProgress(QSharedPointer<RenderJob> job, int percent) override
    {
        w_.m_callGate->pass([&] { emit DataManager::instance()->updateRenderProgress(job, percent); });
    }
    void setRenderProgress(int frame) override
    {
        w_.m_callGate->pass([frame] { emit DataManager::instance()->setRenderProgress(frame); });
    }
    bool dropFrame(const RenderJob& job) override { return w_.dropFrame(job); }

    // RAW steps. The model requests are answered inside the emitting call
    // (direct connections), so a handle that is not there after it will not come.
    void releaseGpu() override { w_.releaseOpenglResources(true); }
    // The cache folder is the project open at the time of the write: a
    // worker left behind writes none.
    bool storeCache(const SourceInfo& info, int kind, const cv::Mat& image) override
    {
        bool stored = false;
        if (!w_.m_callGate->pass([&] { stored = rawstill::storeImageCache(info, kind, image); })) {
            logDropped("storeCache", __LINE__, "a result cache file", nullptr);
        }
        return stored;
    }
    void reportProgress(RenderJob&, int percent) override
    {
        if (auto job = w_.m_loop->currentJob()) {
            updateRenderProgress(job, percent);
        }
    }
    velmor::DeepDenoiseHandle* loadDenoiseModel(int lensWidth, int lensHeight) override
    {
        w_.m_denoiseModelReady.store(false);
        emit w_.initDeepDenoiseModel(0, lensWidth, lensHeight);
        if (!w_.m_denoiseModelReady.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return velmor::useBigDenoiseModel(lensWidth, lensHeight) ? w_.m_denoiseHandleBig : w_.m_denoiseHandleSmall;
    }
    void freeDenoiseModels() override
    {
        if (w_.m_denoiseModelReady.load(std::memory_order_acquire)) {
            for (velmor::DeepDenoiseHandle* h : { w_.m_denoiseHandleSmall, w_.m_denoiseHandleBig }) {
                if (h) {
                    h->destrory();
                }
            }
        }
        w_.m_denoiseModelReady.store(false);
    }
    velmor::DeepIspHandle* loadIspModel(int width, int height, bool denoised) override
    {
        w_.m_ispModelReady.store(false);
        emit w_.initDeepIspModel(0, width, height);
        if (!w_.m_ispModelReady.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return denoised ? w_.m_ispHandleDenoised : w_.m_ispHandle;
    }
    void freeIspModels() override
    {
        if (w_.m_ispModelReady.load(std::memory_order_acquire)) {
            for (velmor::DeepIspHandle* h : { w_.m_ispHandle, w_.m_ispHandleDenoised }) {
                if (h) {
                    h->destrory();
                }
            }
        }
        w_.m_ispModelReady.store(false);
    }

private:
    RenderWorker& w_;
};

RenderWorker::RenderWorker()
    : m_callGate(std::make_shared<CallGate>())
    , m_context(new QOpenGLContext())
    , m_surface(new QOffscreenSurface())
    , m_stages(new Stages(*this))
    , m_loop(new RenderJobLoop(m_stages.get()))
    , m_gpu(new Gpu)
    , m_tracking(new trackingrun::TrackingRun())
    , m_trackingHost(new DataManagerTrackingHost(DataManager::instance(), m_callGate))
    , m_bias(new biasestimation::BiasEstimationRun())
    , m_biasHost(new DataManagerBiasHost(DataManager::instance(), m_callGate))
    , m_vio(new VioEstimator())
{
    registerProcessorMetaTypes();
    RenderJobLoop* loop = m_loop.get();
    m_biasHost->setOnEnd([loop] { loop->setBiasEstimating(false); });
    // The writer reports on its own thread, any pipeline's writer through the
    // one data manager, and may do so while this worker is being destroyed:
    // the report passes the gate the destructor closes first.
    CallGate::connectDirect(
        m_callGate, DataManager::instance(), &DataManager::setWriterProgress, this, &RenderWorker::setWriterProgress);

    m_colorWorker = new ColorWorker();
    connect(m_colorWorker, &ColorWorker::lensColorUpdated, this, &RenderWorker::lensColorUpdated, Qt::DirectConnection);
    connect(this, &RenderWorker::updateLensColor, m_colorWorker, &ColorWorker::updateLensColor, Qt::AutoConnection);
    m_colorWorker->moveToThread(m_colorWorker);
    m_colorWorker->start(QThread::InheritPriority);

    m_flowWorker = new FlowWorker();
    connect(
        m_flowWorker, &FlowWorker::opticalFlowUpdated, this, &RenderWorker::opticalFlowUpdated, Qt::DirectConnection);
    connect(this, &RenderWorker::updateOpticalFlow, m_flowWorker, &FlowWorker::updateOpticalFlow, Qt::AutoConnection);
    m_flowWorker->moveToThread(m_flowWorker);
    m_flowWorker->start(QThread::InheritPriority);

    // The model initializer: tracking models on its own thread, learned-ISP
    // and denoise models on this one, inside the emitting call.
    ModelInitializer* models = ModelInitializer::instance();
    // The initializer is one for every pipeline: the tracking model's answer
    // comes on its thread, late enough to meet a worker that is already
    // going, and an answer to another pipeline's render thread reaches this
    // worker on that thread.
    CallGate::connectDirect(
        m_callGate, models, &ModelInitializer::trackingModelInited, this, &RenderWorker::trackingModelInited);
    connect(this, &RenderWorker::initTrackingModel, models, &ModelInitializer::initTrackingModel, Qt::QueuedConnection);
    CallGate::connectDirect(m_callGate, models, &ModelInitializer::ispModelInited, this, &RenderWorker::ispModelInited);
    connect(this, &RenderWorker::initDeepIspModel, models, &ModelInitializer::initDeepIspModel, Qt::DirectConnection);
    CallGate::connectDirect(
        m_callGate, models, &ModelInitializer::denoiseModelInited, this, &RenderWorker::denoiseModelInited);
    connect(this, &RenderWorker::initDeepDenoiseModel, models, &ModelInitializer::initDeepDenoiseModel,
        Qt::DirectConnection);
    velmor::VelmorCalibration::setProgressCallback(&calibrationProgress);

    LayoutRenderers::install(*this);
}

RenderWorker::~RenderWorker()
{
    logW(kModule, "~RenderWorker", __LINE__, "RenderWorker destroy\n");
    // No other thread's report reaches the worker from here on (one already
    // inside is waited for): the job loop and the members it writes go below.
    m_callGate->close();
    if (isRunning()) {
        releaseGpu();
        quit();
        wait();
    }
    for (QThread* worker : { static_cast<QThread*>(m_colorWorker), static_cast<QThread*>(m_flowWorker) }) {
        if (!worker) {
            continue; // already stopped by stopHelperThreads()
        }
        worker->disconnect();
        disconnect(worker);
        worker->quit();
        worker->wait();
        delete worker;
    }
    m_loop.reset();
    if (m_gpu) {
        // Its GL objects belong to a context that is not current here: left to the context's end.
        logW(kModule, "~RenderWorker", __LINE__, "destroyed without shutDown\n");
        (void)m_gpu.release();
    }
    delete m_context;
    // Still here when shutDown's deferred deletion has not run (or shutDown never ran).
    delete m_surface.data();
}

bool RenderWorker::stopHelperThreads()
{
    velmor::ortsupport::endRunsOn(m_flowWorker); // the optical flow thread's network
    const auto stop = [this](QThread* worker, const char* what) {
        if (!worker) {
            return true;
        }
        worker->disconnect();
        disconnect(worker);
        worker->quit();
        if (!velmor::stuckwork::waitForThread(worker, what)) {
            return false; // left behind, with everything it uses
        }
        delete worker;
        return true;
    };
    if (stop(m_colorWorker, "the lens colour thread")) {
        m_colorWorker = nullptr;
    }
    if (stop(m_flowWorker, "the optical flow thread")) {
        m_flowWorker = nullptr;
    }
    return !m_colorWorker && !m_flowWorker;
}

void RenderWorker::leaveBehind()
{
    m_callGate->shut();
}

bool RenderWorker::setSharedContext(QOpenGLContext* share)
{
    if (share) {
        m_context->setFormat(share->format());
        m_context->setShareContext(share);
    }
    if (!m_context->create()) {
        logE(kModule, __FUNCTION__, __LINE__, "render context could not be created\n");
        return false;
    }
    m_context->moveToThread(this);
    m_surface->setFormat(m_context->format());
    m_surface->create();
    return m_surface->isValid();
}

bool RenderWorker::isWorking() const
{
    return isRunning() && m_loop && m_loop->isWorking();
}

void RenderWorker::appendJob(QSharedPointer<RenderJob> job)
{
    m_loop->appendJob(job);
    QMetaObject::invokeMethod(this, "process", Qt::AutoConnection);
}

void RenderWorker::setLayoutRenderer(LayoutRenderer renderer)
{
    m_renderer = std::move(renderer);
}

void RenderWorker::setOutputView(const velmor::ProjectionParams& output, const cv::Matx33d& viewRotation)
{
    m_gpu->outputView = output;
    m_viewRotation = viewRotation;
}

int RenderWorker::encoderPboIndex() const
{
    return m_gpu ? m_gpu->encoder.pboIndex() : 0;
}

int RenderWorker::writerProgress() const
{
    return m_loop ? m_loop->writerProgress() : -2;
}

int RenderWorker::ispRuns() const
{
    return m_gpu ? m_gpu->rawStill.ispRuns.load() : 0;
}

int RenderWorker::denoiseRuns() const
{
    return m_gpu ? m_gpu->rawStill.denoiseRuns.load() : 0;
}

std::vector<velmor::LensColor> RenderWorker::lensColors()
{
    QMutexLocker lock(&m_resultMutex);
    return m_lensColors;
}

FlowFields RenderWorker::flows()
{
    QMutexLocker lock(&m_resultMutex);
    return m_flow;
}

void RenderWorker::initializeGL()
{
    if (!m_context->makeCurrent(m_surface)) {
        logE(kModule, __FUNCTION__, __LINE__, "render context could not be made current\n");
        return;
    }
    const auto vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    logD(
        kModule, __FUNCTION__, __LINE__, "\n---------- display adapter vendor:%s-----------\n\n", vendor ? vendor : "");
    if (!m_gpu->raw.initGeometry() || !m_gpu->post.init() || !m_gpu->corrector.init()) {
        logE(kModule, __FUNCTION__, __LINE__, "engines could not be set up\n");
    }
    RENDER_GL_CHECK();
    emit initTrackingModel(32.0f, 45.0f, 3);
    m_initialized.store(true);
    for (int i = m_loop->queueSize(); i > 0; --i) {
        QMetaObject::invokeMethod(this, "process", Qt::QueuedConnection);
    }
}

velmor::TrackingWorker* RenderWorker::trackingWorker() const
{
    return m_trackingModelReady.load(std::memory_order_acquire) ? m_trackingWorker : nullptr;
}

void RenderWorker::trackingModelInited(velmor::TrackingWorker* tracking_worker)
{
    m_trackingWorker = tracking_worker;
    m_trackingModelReady.store(true, std::memory_order_release);
}

void RenderWorker::ispModelInited(velmor::DeepIspHandle* deepisp_handle, velmor::DeepIspHandle* deepisp_handle_denoise)
{
    m_ispHandle = deepisp_handle;
    m_ispHandleDenoised = deepisp_handle_denoise;
    m_ispModelReady.store(true, std::memory_order_release);
}

void RenderWorker::denoiseModelInited(
    velmor::DeepDenoiseHandle* deepdenoise_handle_small, velmor::DeepDenoiseHandle* deepdenoise_handle_big)
{
    m_denoiseHandleSmall = deepdenoise_handle_small;
    m_denoiseHandleBig = deepdenoise_handle_big;
    m_denoiseModelReady.store(true, std::memory_order_release);
}

void RenderWorker::process()
{
    if (!m_initialized.load() || !m_gpu) {
        // The job stays queued; initializeGL posts a call for what waits.
        logW(kModule, __FUNCTION__, __LINE__, "job before the render context is ready\n");
        return;
    }
    // Frame buffers and textures of this context let go of on other threads
    // (jobs dropped by the preview or a pool thread) are deleted here.
    velmor::GlOwner::drainCurrent();
    if (m_biasStopRequested.exchange(false) && m_bias->running()) {
        // The user stopped the range's playback: the estimation ends as failed.
        m_bias->playbackStopped(*m_biasHost);
        m_loop->setBiasEstimating(false);
    }
    m_loop->process();
}

void RenderWorker::setWriterProgress(int cur)
{
    m_loop->setWriterProgress(cur);
}

void RenderWorker::cancelRendering()
{
    if (m_loop->biasEstimating()) {
        m_biasStopRequested.store(true);
    }
    m_loop->cancelRendering();
}

bool RenderWorker::cancelRenderingForQuit()
{
    if (m_loop->biasEstimating()) {
        m_biasStopRequested.store(true);
    }
    // A network's run in the frame in hand (the learned ISP) ends now: a
    // model may make it last as long as it likes.
    velmor::ortsupport::endRunsOn(this);
    if (m_loop->cancelRenderingWithin(velmor::stuckwork::kQuitGraceMs)) {
        return true;
    }
    velmor::stuckwork::note("the render thread's frame in hand");
    return false;
}

void RenderWorker::lensColorUpdated(std::vector<velmor::LensColor>& lens_color)
{
    QMutexLocker lock(&m_resultMutex);
    if (&lens_color != &m_lensColors) {
        m_lensColors = lens_color;
    }
    m_colorPending.store(false);
}

void RenderWorker::opticalFlowUpdated(FlowFields optical_flow, int)
{
    QMutexLocker lock(&m_resultMutex);
    m_flow = optical_flow;
    m_flowPending.store(false);
}

bool RenderWorker::initOpenglResources(RenderJob& job)
{
    Gpu& g = *m_gpu;
    const SourceInfo& info = job.renderConfig.source_info;
    const RenderConfig& config = job.renderConfig;
    g.videoExport = job.jobType == RenderJob::JOB_EXPORT && job.outputInfo.outputType == OutputInfo::OUTPUT_VIDEO;
    const bool highBit = info.bit_depth >= 1;
    const bool sameGeometry = g.srcWidth == info.frame_width && g.srcHeight == info.frame_height
        && g.srcHighBit == highBit && g.srcProRes == info.is_prores;
    // A re-render (a changed output size, a screenshot) uploads no new frame:
    // the source textures of the same item keep the one they hold.
    const bool keepSource = job.jobType == RenderJob::JOB_REFRESH && !g.rawStill.freshRawData
        && g.srcTexture[0].frameBuffer.name() != 0 && g.srcItem == info.source_index && sameGeometry;
    // Any other job writes its whole frame into a texture before it is read,
    // so a texture of the same geometry keeps its storage (making and
    // clearing up to two 5760 x 2880 frames again cost every seek and every
    // start of playback). The second texture exists only for items that
    // bring their lenses in two streams; a single picture is cut from the first.
    const bool uploads = !keepSource && !g.rawStill.seriesExport
        && (job.jobType != RenderJob::JOB_REFRESH || g.rawStill.freshRawData);
    std::shared_ptr<velmor::ffmpeg::AVData> unit = job.avData;
    if (!unit && !job.avDatas.empty()) {
        unit = job.avDatas.front();
    }
    const bool twoStreams = info.stream_files.size() > 1 || info.source_layout == SourceInfo::SOURCE_LAYOUT_SINGLE;
    g.srcHighBit = highBit;
    if ((info.isVR360Video() || info.is180Video()) && !config.isEquiMode()) {
        m_trackingGlWorker = nullptr; // views for this job's output size
        prepareTrackingGL(job);
    }
    bool ok = true;
    if (!keepSource) {
        for (size_t i = 0; i < g.srcTexture.size(); ++i) {
            VideoTexture& t = g.srcTexture[i];
            if (i > 0 && !twoStreams) {
                t.release();
                continue;
            }
            // A texture that gets no frame from this job starts cleared, as it
            // always did; the storage of one that does is kept when it fits.
            const bool written = uploads && unit && (i == 0 || unit->pairedData);
            if (!written) {
                t.release();
            }
            ok = t.initFramebuffer(info.frame_width, info.frame_height, g.srcHighBit, true, false, false,
                     velmor::Texture::IOType::Default, info.is_prores)
                && ok;
        }
        g.srcWidth = info.frame_width;
        g.srcHeight = info.frame_height;
        g.srcProRes = info.is_prores;
        g.srcItem = info.source_index;
    }
    RENDER_GL_CHECK();
    const cv::Size lens = lensImageSize(info);
    const int lw = lens.width, lh = lens.height;
    const GLenum srcFormat = g.srcHighBit ? GL_RGB16 : GL_RGB;
    const GLenum srcType = g.srcHighBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    const GLenum srcFilter
        = info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    // The two rings are the largest buffers of a frame: a job of the same
    // geometry keeps them (every frame writes them whole before reading),
    // instead of allocating and clearing them again.
    ok = g.srcRing.init(3, GL_TEXTURE_2D, lw, lh, srcFormat, GL_BGR, srcType, GL_CLAMP_TO_EDGE, srcFilter) && ok;
    // The thumbnail and bias buffers are drawn whole before they are read: a
    // buffer of the same size and format is kept.
    ok = g.fbThumb.initOrKeep(540, lw > 0 ? int(lh / (lw / 540.0)) : 270, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE,
             GL_CLAMP_TO_EDGE, GL_LINEAR)
        && ok;
    // The large buffer serves calibration requests only: it is made by the
    // first one (a 3840 x 1920 buffer made and cleared at every start of an
    // export cost tens of milliseconds before its first frame).
    g.fbLarge.release();
    RENDER_GL_CHECK();
    // Output: the source's depth; videos drop to 8 bits for an SDR output. A
    // video export takes the depth its encoder is opened with: an 8-bit
    // source exported with a log or HLG output is rendered and read back with
    // 10 bits (at 8 bits the frames did not fit the 10-bit encoder and the
    // export failed).
    bool outDeep = g.srcHighBit;
    if (!info.isImage() && config.output_color_space == 0) {
        outDeep = false;
    }
    if (g.videoExport) {
        outDeep = writerrules::tenBitVideo(config.output_color_space, info.media_type, info.bit_depth);
    }
    const int w = config.dst_width, h = config.dst_height;
    g.releaseOutputs();
    ok = g.fbOutput.init(GL_TEXTURE_2D, w, h, outDeep ? GL_RGB16 : GL_RGB, GL_BGR,
             outDeep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        && ok;
    ok = g.hdrRing.init(2, GL_TEXTURE_2D, w, h, GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR) && ok;
    ok = g.fbBias.initOrKeep(
             1920, 960, outDeep ? GL_RGB16 : GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        && ok;
    RENDER_GL_CHECK();
    if (!g.videoExport) {
        g.encoder.release();
    } else {
        const OutputInfo& out = job.outputInfo;
        // The layout's depth is the encoder's: a 10-bit source exported with
        // an SDR output goes to an 8-bit encoder (its 10-bit words were taken
        // for 8-bit pictures and the file showed stripes).
        const auto layout = EncoderReadback::layoutFor(
            out.videoCodec, outDeep, info.color_profile, config.output_color_space, out.colorMatrix != 0);
        // The stream of a log or HLG output is flagged BT.2020: its samples
        // are made with that matrix.
        ok = g.encoder.init(layout, w, h, outDeep, config.output_color_space != 0) && ok;
        // The plain conversion writes 10-bit codes into 16-bit samples, the alternative full values.
        g.encTenBitCodes = out.colorMatrix == 0;
        RENDER_GL_CHECK();
    }
    m_glReleased.store(false);
    if (!ok) {
        logE(kModule, __FUNCTION__, __LINE__, "GPU resources for item %d are incomplete\n", info.source_index);
    }
    return ok;
}

void RenderWorker::prepareResources(QSharedPointer<RenderJob> job)
{
    if (!job || !m_initialized.load() || !m_gpu || m_loop->queueSize() > 0) {
        return;
    }
    // A copy whose units stand for the frame's: the buffers are made now as
    // the frame's job makes them (what already fits is kept), and that job,
    // whose start sets its buffers up again, keeps them.
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->pairedData = std::make_shared<velmor::ffmpeg::AVData>();
    QSharedPointer<RenderJob> ahead = RenderJob::makeRenderJob(job, unit);
    if (ahead && ahead->jobType == RenderJob::JOB_PREVIEW) {
        initOpenglResources(*ahead);
        glFinish();
        // Whatever job comes next sets its buffers up (keeping what fits): a
        // frame of the item shown before, still on its way, gets its own
        // geometry back.
        m_preparedAhead = true;
    }
}

void RenderWorker::releaseOpenglResources(bool release_src)
{
    logD(kModule, __FUNCTION__, __LINE__, "releaseOpenglResources\n");
    if (!m_gpu) {
        return;
    }
    Gpu& g = *m_gpu;
    if (release_src) {
        for (VideoTexture& t : g.srcTexture) {
            t.release();
        }
        g.srcItem = -1;
    }
    g.srcRing.release();
    g.hdrRing.release();
    g.fbLarge.release();
    g.fbThumb.release();
    g.releaseOutputs();
    g.fbBias.release();
    g.encoder.release();
    // The read-back blocks kept for the next frames go with the frames' buffers.
    FramePool::shared().trim();
    if (velmor::TrackingWorker* tracking = trackingWorker()) {
        tracking->releaseGL();
    }
    m_trackingGlWorker = nullptr;
    glFinish();
    m_glReleased.store(true);
}

void RenderWorker::setSourceTextureData(RenderJob& job)
{
    auto unit = job.avData;
    if (!unit && !job.avDatas.empty()) {
        unit = job.avDatas.front();
    }
    if (!unit) {
        return;
    }
    // 8-bit YUV planes wait: the lens split converts them straight into the lens images.
    if (!m_gpu->srcTexture[0].initFromAVData(unit, true)) {
        logE(kModule, __FUNCTION__, __LINE__, "upload of frame %d failed\n", job.cur_idx);
    }
    if (unit->pairedData && !m_gpu->srcTexture[1].initFromAVData(unit->pairedData, true)) {
        logE(kModule, __FUNCTION__, __LINE__, "upload of the second stream of frame %d failed\n", job.cur_idx);
    }
}

void RenderWorker::render(RenderJob& job)
{
    glFinish();
    Gpu& g = *m_gpu;
    const SourceInfo& info = job.renderConfig.source_info;
    const RenderConfig& config = job.renderConfig;
    g.frameFailed = false;
    if (g.rawStill.seriesExport) {
        // The bracket's GPU work needs the room of the frame's resources, which are made again below.
        releaseOpenglResources(true);
        g.rawStill.rawPending = false;
    }
    bool init = m_glReleased.load() || m_preparedAhead;
    m_preparedAhead = false;
    if (!init) {
        const bool plainRefresh = job.jobType == RenderJob::JOB_REFRESH && job.screenshotPath.isEmpty()
            && config.dst_width == m_lastDstWidth && config.dst_height == m_lastDstHeight;
        init = !plainRefresh && (info.source_index != m_sourceId || job.cur_idx == job.start_idx);
    }
    if (init) {
        initOpenglResources(job);
    }
    m_sourceId = info.source_index;
    m_lastDstWidth = config.dst_width;
    m_lastDstHeight = config.dst_height;
    if (g.rawStill.seriesExport) {
        if (!mergeBracket(job)) {
            g.frameFailed = true;
            return;
        }
    } else if (job.jobType != RenderJob::JOB_REFRESH || g.rawStill.freshRawData) {
        RENDER_GL_CHECK();
        setSourceTextureData(job);
        RENDER_GL_CHECK();
    }
    std::vector<velmor::Texture> streams;
    for (VideoTexture& t : g.srcTexture) {
        if (t.frameBuffer.name() == 0) {
            break;
        }
        streams.push_back(t.frameBuffer.texture());
    }
    const auto draws = lensSplitLayout(alreadyStitched(info), int(info.source_layout), cameraType(info),
        info.lens_count, int(streams.size()), VeApplication::isVR180Enable(), VeApplication::isVR180Reversed());
    // Planes waiting for their conversion are converted straight into the
    // lens images (one pass instead of a conversion and a copy, the same
    // bytes); otherwise the converted frames are copied.
    bool converting = !draws.empty();
    for (const LensSplitDraw& d : draws) {
        converting = converting && d.stream < int(streams.size()) && g.srcTexture[size_t(d.stream)].conversionPending();
    }
    if (!converting) {
        for (VideoTexture& t : g.srcTexture) {
            if (!t.finishConversion()) {
                logE(kModule, __FUNCTION__, __LINE__, "conversion of frame %d failed\n", job.cur_idx);
            }
        }
    }
    const bool split = converting
        ? drawLensSplit(
            [&](int stream, velmor::FrameBuffer target, const cv::Matx44f& matrix) {
                return g.srcTexture[size_t(stream)].drawConverted(target, matrix);
            },
            int(streams.size()), g.srcRing, draws)
        : drawLensSplit(g.raw, streams, g.srcRing, draws);
    if (!split) {
        logE(kModule, __FUNCTION__, __LINE__, "lens split of frame %d failed\n", job.cur_idx);
    }
    RENDER_GL_CHECK();
    if (!job.calibrationFolder.isEmpty()) {
        calibrate(job);
    }
    RENDER_GL_CHECK();
    // Per-lens corrections, in place in the input ring.
    LensCorrectionState state;
    state.fetching = DataManager::instance()->getProgramConfig().colorFetch;
    state.wasFetching = m_lastColorFetch;
    state.rawPending = g.rawStill.rawPending;
    state.useDeepIsp = g.rawStill.useDeepIsp;
    state.normalizeGains = g.rawStill.normalizeGains;
    state.applyColorCorrection = g.rawStill.colorCorrection;
    const LensCorrectionReport corrected = g.corrector.run(config, g.srcRing, correctedLensCount(info), state);
    m_lastCorrectionPasses.store(corrected.shadingPasses + corrected.aberrationPasses + corrected.defringePasses);
    m_lastColorFetch = state.fetching;
    RENDER_GL_CHECK();
    // The layout renderer leaves the frame under tag 0 of the render ring; it
    // gets a copy of the input ring, whose slot changes stay its own.
    velmor::FrameBuffer frame = g.hdrRing.getFrameBufferToRender(0);
    velmor::RingFrameBuffer lenses = g.srcRing;
    bool drawn;
    if (m_renderer) {
        drawn = m_renderer(job, lenses, frame);
    } else {
        drawn = g.raw.drawGeometry(lenses.getTexture(0), frame);
    }
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "layout renderer failed on frame %d\n", job.cur_idx);
    }
    RENDER_GL_CHECK();
    if (state.fetching) {
        // Colours are picked from the rendered frame before post-processing.
        velmor::FrameBuffer fetch;
        if (fetch.init(GL_TEXTURE_2D, config.dst_width, config.dst_height, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE,
                GL_CLAMP_TO_EDGE, GL_LINEAR)
            && g.raw.drawGeometry(g.hdrRing.getTexture(0), fetch)) {
            job.colorFetchImage = fetch.getData();
        } else {
            logE(kModule, __FUNCTION__, __LINE__, "colour-fetch image of frame %d failed\n", job.cur_idx);
        }
        fetch.release();
    }
    g.post.setOutputView(g.outputView);
    g.post.run(job, g.hdrRing, g.outputTarget(), SourceInfo::isMediaRaw(info.media_type));
    RENDER_GL_CHECK();
    if (job.jobType == RenderJob::JOB_EXPORT || job.jobType == RenderJob::JOB_PLAY) {
        emit sendCurRotation(viewRotationAngles(m_viewRotation));
    }
}

bool RenderWorker::mergeBracket(RenderJob& job)
{
    Gpu& g = *m_gpu;
    const SourceInfo& info = job.renderConfig.source_info;
    std::vector<cv::Mat> images;
    for (const auto& unit : job.avDatas) {
        if (unit && !unit->image.empty()) {
            images.push_back(unit->image);
        }
    }
    if (images.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "bracket of frame %d holds no image: the frame fails\n", job.cur_idx);
        return false;
    }
    auto upload = [&](const cv::Mat& image) {
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = image;
        if (!g.srcTexture[0].initFromAVData(unit)) {
            logE(kModule, "mergeBracket", __LINE__, "upload of bracket frame %d failed\n", job.cur_idx);
            return false;
        }
        return true;
    };
    if (images.size() < 3 || !info.metadata || info.metadata->rig.cams.size() < 2) {
        // Nothing to fuse: the first exposure is rendered like a single still.
        return upload(images.front());
    }
    const cv::Size lens = lensImageSize(info);
    const bool stacked = info.source_layout == SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM;
    const bool raw = SourceInfo::isMediaRaw(info.media_type);
    // The rig of the whole frame: both lens images in one picture.
    velmor::opencv::Rig rig;
    if (stacked) {
        rig = info.metadata->rig;
        for (size_t k = 0; k < 2; ++k) {
            velmor::opencv::Camera& c = rig.cams[k];
            const int former = c.height;
            c.height = 2 * former;
            if (k == 1) {
                c.cy += former;
            }
        }
    } else {
        rig = calibrationrequest::widenedRig(info.metadata->rig, false);
    }
    bool ok = g.hdr.init_GL(lens.width, lens.height, false, stacked, raw ? CV_16UC3 : CV_8UC3);
    std::vector<std::vector<cv::Mat>> split;
    ok = ok && g.hdr.splitImages(images, rig, split) == 0 && split.size() == 2;
    images.clear();
    for (auto& unit : job.avDatas) {
        if (unit) {
            unit->image.release();
        }
    }
    std::vector<std::vector<velmor::Texture>> textures(2);
    for (size_t l = 0; l < split.size() && ok; ++l) {
        for (cv::Mat& part : split[l]) {
            velmor::Texture t;
            ok = t.initFromMat(part.clone()) && ok;
            part.release();
            if (ok && job.renderConfig.lsc_mode > 0) {
                ok = g.corrector.shadeInPlace(int(l), t, info.metadata->rig.cams[l]) && ok;
            }
            textures[l].push_back(t);
        }
    }
    velmor::FrameBuffer merged;
    if (ok) {
        const velmor::Texture& first = textures[0][0];
        ok = merged.init(GL_TEXTURE_2D, info.frame_width, info.frame_height, first.internalFormat(), GL_BGR,
            first.type(), GL_CLAMP_TO_EDGE, GL_LINEAR);
    }
    const int result = ok ? g.hdr.process_GL(textures, merged,
                                raw ? velmor::HdrHandle::EM_INPUT_LINEAR : velmor::HdrHandle::EM_INPUT_GAMMA, false)
                          : -1;
    g.hdr.release_GL();
    for (auto& lensTextures : textures) {
        for (velmor::Texture& t : lensTextures) {
            t.release();
        }
    }
    glFinish();
    // The fused frame takes the place of the upload.
    const bool drawn = result == 0 && g.raw.drawGeometry(merged.texture(), g.srcTexture[0].frameBuffer);
    merged.release();
    RENDER_GL_CHECK();
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "bracket of frame %d could not be merged (%d)\n", job.cur_idx, result);
        return false;
    }
    return true;
}

void RenderWorker::calibrate(RenderJob& job)
{
    if (m_callGate->isClosed()) {
        // Asked before the worker was left behind: a result would reach the store's next session.
        logDropped(__FUNCTION__, __LINE__, "the calibration", &job);
        return;
    }
    Gpu& g = *m_gpu;
    SourceInfo& info = job.renderConfig.source_info;
    // The outcome goes to the request's own worker, and as the store's signal
    // to whoever shows it; only through the gate.
    const auto finished = [this, &job](bool ok) {
        m_callGate->pass([&job, ok] {
            if (job.calibration) {
                job.calibration->answer(ok);
            }
            emit DataManager::instance()->calibrationFinished(ok);
        });
    };
    // Lens 0 in the left half of the large buffer, lens 1 in the right.
    if (g.fbLarge.name() == 0
        && !g.fbLarge.init(GL_TEXTURE_2D, 3840, 1920, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        logE(kModule, __FUNCTION__, __LINE__, "calibration buffer could not be made\n");
    }
    const int half = g.fbLarge.width() / 2;
    bool ok = g.fbLarge.name() != 0;
    for (int lens = 0; lens < 2 && ok; ++lens) {
        velmor::FrameBuffer target = g.fbLarge;
        target.setViewport(lens * half, 0, half, g.fbLarge.height());
        ok = g.raw.drawGeometry(g.srcRing.getTexture(lens), target);
    }
    cv::Mat image;
    if (ok) {
        image = g.fbLarge.getData();
    }
    if (image.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "calibration image of frame %d could not be made\n", job.cur_idx);
        finished(false);
        return;
    }
    if (SourceInfo::isMediaRaw(info.media_type)) {
        image = velmor::RawProcessor::applyGamma(image, 2.2f);
    }
    struct Reporting {
        explicit Reporting(const std::shared_ptr<CallGate>& gate) { t_calibrationGate = &gate; }
        ~Reporting() { t_calibrationGate = nullptr; }
    };
    calibrationrequest::Refinement refinement;
    {
        const Reporting reporting(m_callGate);
        refinement = calibrationrequest::refine(image, info, lensImageSize(info), job.calibrationFolder);
    }
    // The result is held in memory until here: a worker left behind during
    // the routine writes no file and publishes nothing, and what passes its
    // gate still lands only in the job's session. The refined rig reaches the
    // item as a new record published through the store.
    bool refined = false;
    const bool sent = m_callGate->pass([&] {
        if (refinement.accepted) {
            velmor::worksession::land(job.session, "the calibration result", [&] {
                refined = calibrationrequest::store(refinement, info);
                if (refined) {
                    const velmor::opencv::Rig rig = info.metadata->rig;
                    DataManager::instance()->publishMetadata(
                        info.uuid, [&rig](velmor::OrvaneMetadata& m) { m.rig = rig; }, false);
                }
            });
        }
        finished(refined);
    });
    if (!sent) {
        logDropped(__FUNCTION__, __LINE__, "the calibration result", &job);
    }
}

cv::Mat RenderWorker::postProcessedFrame(RenderJob& job)
{
    Gpu& g = *m_gpu;
    g.post.setOutputView(g.outputView);
    if (!g.post.run(
            job, g.hdrRing, g.outputTarget(), SourceInfo::isMediaRaw(job.renderConfig.source_info.media_type))) {
        logE(kModule, __FUNCTION__, __LINE__, "post-processing of frame %d failed\n", job.cur_idx);
    }
    cv::Mat image = g.fbOutput.getData(0, 0, 0, 0, true);
    convertPhotoForFormat(image, job.outputInfo.imageFormat);
    encodeRawPhoto(image, SourceInfo::isMediaRaw(job.renderConfig.source_info.media_type), job.outputInfo.imageFormat);
    return image;
}

void RenderWorker::getRenderData(RenderJob& job)
{
    Gpu& g = *m_gpu;
    if (job.jobType == RenderJob::JOB_REFRESH && !job.screenshotPath.isEmpty()) {
        const cv::Mat shot = screenshotImage(g.fbOutput.getData(0, 0, 0, 0, true));
        const std::string path = job.screenshotPath.toUtf8().toStdString();
        bool written = false;
        try {
            written = !shot.empty() && velmor::opencv::writeImage(path, shot);
        } catch (const cv::Exception& e) {
            logE(kModule, __FUNCTION__, __LINE__, "screenshot: %s\n", e.what());
        }
        if (!written) {
            logE(kModule, __FUNCTION__, __LINE__, "screenshot %s could not be written\n", path.c_str());
        }
    }
    if (g.frameFailed) {
        job.image.release();
        return;
    }
    if (job.jobType == RenderJob::JOB_EXPORT) {
        if (g.videoExport) {
            if (!g.encoder.read(g.fbOutput, g.encTenBitCodes, job.image)) {
                logE(kModule, __FUNCTION__, __LINE__, "encoder read-back of frame %d failed\n", job.cur_idx);
            }
        } else {
            job.image = g.fbOutput.getData(0, 0, 0, 0, true);
            convertPhotoForFormat(job.image, job.outputInfo.imageFormat);
            encodeRawPhoto(
                job.image, SourceInfo::isMediaRaw(job.renderConfig.source_info.media_type), job.outputInfo.imageFormat);
        }
        return;
    }
    SourceInfo& info = job.renderConfig.source_info;
    if (info.thumbnail.empty() && (job.renderConfig.isEquiMode() || cameraType(info) == kCameraStereoModel)) {
        job.image = g.fbOutput.getData();
        const cv::Size size = thumbnailSize(cameraType(info), info.lens_width, info.lens_height, info.isSingleMedia());
        job.image = makeThumbnail(job.image, size, SourceInfo::isMediaRaw(info.media_type));
        // One buffer for both: the picture is replaced, never drawn into, and
        // the store keeps the job's image as the item's thumbnail.
        info.thumbnail = job.image;
    }
}

void RenderWorker::publishTrackingState()
{
    m_trackingState.store(m_tracking->state());
    m_trackingMissCount.store(m_tracking->missCount());
}

void RenderWorker::setTrackingModelWait(int ms)
{
    m_tracking->setModelWait(ms);
}

void RenderWorker::startTracking(cv::Rect_<int> box)
{
    m_tracking->startTracking(*m_trackingHost, box, false, 0);
    publishTrackingState();
}

void RenderWorker::stopTracking()
{
    m_tracking->stopTracking();
    publishTrackingState();
}

void RenderWorker::exitTracking()
{
    m_tracking->exitTracking();
    publishTrackingState();
}

bool RenderWorker::dropFrame(const RenderJob& job) const
{
    return trackingrun::skipUntrackedFrame(m_tracking->state(), job.cur_idx, job.renderConfig.track_frame_step,
        m_tracking->missCount(), job.renderConfig.source_info.frame_count);
}

void RenderWorker::prepareTrackingGL(const RenderJob& job)
{
    velmor::TrackingWorker* tracking = trackingWorker();
    const RenderConfig& config = job.renderConfig;
    if (!tracking || config.dst_width <= 0 || config.dst_height <= 0) {
        return;
    }
    if (tracking == m_trackingGlWorker && config.dst_width == m_trackingGlWidth
        && config.dst_height == m_trackingGlHeight) {
        return;
    }
    tracking->initGL(config.dst_width, config.dst_height, static_cast<float>(config.source_info.video_fps), 100.f,
        -0.4f, true);
    m_trackingGlWorker = tracking;
    m_trackingGlWidth = config.dst_width;
    m_trackingGlHeight = config.dst_height;
}

void RenderWorker::runTargetTracking(
    RenderJob& job, velmor::RingFrameBuffer& lenses, FrameParameters& frame, bool singleMedia, bool fromEqui)
{
    if (m_tracking->state() == trackingrun::Idle) {
        return;
    }
    trackingrun::FrameContext ctx;
    ctx.hasJob = true;
    ctx.continuousPreview = job.jobType == RenderJob::JOB_PLAY;
    ctx.frame = job.cur_idx;
    ctx.jobConfig = &job.renderConfig;
    ctx.singleMedia = singleMedia;
    ctx.fromEqui = fromEqui;
    const cv::Matx33d base = frame.sourceRotation * (fromEqui ? cv::Matx33d::eye() : frame.frameRotation);
    // A model that arrived after the item was set up gets its views now.
    prepareTrackingGL(job);
    FrameTracker tracker([this] { return trackingWorker(); }, lenses.getTexture(0),
        fromEqui ? velmor::Texture() : lenses.getTexture(1), frame.stitchParams, base, fromEqui);
    const trackingrun::StepResult r = m_tracking->runTargetTracking(*m_trackingHost, &tracker, ctx);
    if (r.setView) {
        frame.viewRotation = r.trackerRotation * base;
        frame.stitchParams.output.rotation = frame.viewRotation.t();
    }
    if (r.setFovOffset) {
        frame.stitchParams.output.fov = r.fov;
        frame.stitchParams.output.pos_offset = r.posOffset;
    }
    publishTrackingState();
}

void RenderWorker::startDetection()
{
    if (m_callGate->isClosed()) {
        // Asked before the worker was left behind: the store's current item is another session's.
        logDropped(__FUNCTION__, __LINE__, "the detection", nullptr);
        return;
    }
    m_tracking->setDetecting();
    publishTrackingState();
    DataManager* dm = DataManager::instance();
    RenderConfig c = m_trackingHost->currentConfig();
    c.mainview_params_reframe.center_pos = -0.4f;
    m_trackingHost->storeConfig(c, true, false);
    m_callGate->pass([&] { dm->startPreviewAt(c.cur_frm_idx, true); });
    // The re-render and the preview reach the queue from other threads: the
    // frame on screen is rendered here, as soon as a job for it is there.
    QElapsedTimer waited;
    waited.start();
    while (m_loop->queueSize() == 0 && waited.elapsed() < 1000) {
        QThread::msleep(1);
    }
    for (int i = 0; i < 4 && m_loop->queueSize() > 0; ++i) {
        process();
    }
    cv::Mat image;
    if (m_gpu && m_gpu->fbOutput.name() != 0) {
        image = detectionImage(m_gpu->fbOutput.getData());
    }
    std::vector<cv::Rect> boxes;
    velmor::TrackingWorker* tracking = nullptr;
    waited.restart();
    while (!(tracking = trackingWorker()) && waited.elapsed() < m_tracking->modelWait()) {
        QThread::msleep(1);
    }
    if (!tracking) {
        logW(kModule, __FUNCTION__, __LINE__, "no tracking model: no proposals\n");
    } else if (image.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "no frame on screen: no proposals\n");
    } else {
        boxes = tracking->getPreSelectedTarget(
            image, c.mainview_params_reframe.fov, c.mainview_params_reframe.center_pos);
    }
    const std::vector<cv::Rect_<int>> proposals(boxes.begin(), boxes.end());
    if (!m_callGate->pass([&] { emit dm->detectionFinished(proposals); })) {
        logDropped(__FUNCTION__, __LINE__, "the detection's proposals", nullptr);
    }
}

bool RenderWorker::isBiasEstimating() const
{
    return m_loop->biasEstimating();
}

void RenderWorker::startEstimateImuBias()
{
    if (m_bias->running()) {
        logW(kModule, __FUNCTION__, __LINE__, "an estimation is already running\n");
        return;
    }
    m_biasStopRequested.store(false);
    // Range previews play fast and without the colour and flow updates.
    m_loop->setBiasEstimating(true);
    m_bias->start(*m_biasHost, *m_vio);
    if (!m_bias->running()) {
        m_loop->setBiasEstimating(false);
    }
}

void RenderWorker::runVisualBiasEstimation(RenderJob& job, const FrameParameters& frame, const EquiStitch& stitch)
{
    if (!m_bias->running() || m_bias->ranges().empty() || job.jobType != RenderJob::JOB_PLAY) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    Gpu& g = *m_gpu;
    m_vio->greyFrame = [&]() -> cv::Mat {
        velmor::StitchParams params = frame.stitchParams;
        params.output.rotation = cv::Matx33d::eye();
        params.output.projection = 2;
        params.output.projection_2 = 0;
        params.output.projection_weight = 0.f;
        params.output.equi_h_fov = cv::Vec2f(-180.f, 180.f);
        params.output.equi_v_fov = cv::Vec2f(0.f, 180.f);
        params.output.dst_width = g.fbBias.width();
        params.output.dst_height = g.fbBias.height();
        if (g.fbBias.name() == 0 || !stitch(g.fbBias, params)) {
            logE(kModule, "runVisualBiasEstimation", __LINE__, "equirectangular stitch of frame %d failed\n",
                job.cur_idx);
            return {};
        }
        glFinish();
        cv::Mat image = g.fbBias.getData();
        if (image.depth() == CV_16U) {
            image.convertTo(image, CV_8U, 1.0 / 257.0);
        }
        cv::Mat grey;
        cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        return grey;
    };
    m_bias->runFrame(*m_biasHost, *m_vio, job.cur_idx);
    m_vio->greyFrame = nullptr;
    if (!m_bias->running()) {
        m_loop->setBiasEstimating(false);
    }
    printf_output(__FILE__, __FUNCTION__, __LINE__, "[cpu timer] runVisualBiasEstimation %.2f ms\n",
        static_cast<double>(timer.nsecsElapsed()) / 1e6);
}

void RenderWorker::releaseGpu()
{
    if (QThread::currentThread() != this) {
        if (!isRunning()) {
            return;
        }
        // The GL objects and engines belong to the render context, current
        // only on the render thread: they are freed there, while it runs.
        // Waited for the quit's grace time, not for good: a render thread
        // stuck in a frame keeps its objects, and is left behind by its owner.
        if (!cancelRenderingForQuit()) {
            return;
        }
        const auto released = std::make_shared<QSemaphore>(0);
        QMetaObject::invokeMethod(
            this,
            [this, released] {
                releaseGpu();
                released->release();
            },
            Qt::QueuedConnection);
        if (!released->tryAcquire(1, velmor::stuckwork::kQuitGraceMs)) {
            velmor::stuckwork::note("the render thread's release of its GL objects");
        }
        return;
    }
    cancelRendering();
    if (m_gpu && m_context->makeCurrent(m_surface)) {
        releaseOpenglResources(true);
        m_gpu.reset(); // the engines go with their GL objects
        m_renderer = nullptr; // and the layout renderers' engines
        velmor::GlOwner::drainCurrent(); // and what other threads let go of meanwhile
        m_context->doneCurrent();
    }
    m_initialized.store(false);
}

void RenderWorker::shutDown()
{
    // Runs on the render thread, so no job is being rendered meanwhile; what
    // still waits in the queue is dropped.
    releaseGpu();
    // The surface belongs to the creator's (GUI) thread.
    if (m_surface) {
        m_surface->deleteLater();
    }
    exit(0);
    // From now on the worker is the main thread's, whose owner quits, waits for and deletes it.
    if (QCoreApplication::instance()) {
        moveToThread(QCoreApplication::instance()->thread());
    }
}
