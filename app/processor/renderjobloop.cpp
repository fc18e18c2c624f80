/*
 * Takes queued render jobs one at a time and carries each through set-up, skipping, rendering,
 * read-back and pacing before handing it on. Producers fill the queue under its own mutex, while
 * process() holds a second mutex for its whole run, so a canceller can wait for the job in hand by
 * taking that one. Threads outside the loop steer it through atomics: the timer ends playback
 * waits, the writer's progress ends export waits, and a cancel ends both. The first job of a range
 * or of another item resets this pacing state, and later jobs build on it.
 */
#include "app/processor/renderjobloop.h"

#include "base/worksession.h"

#include "app/project/data/renderjob.h"
#include "base/pbtimer.h"
#include "base/velog.h"

#include <QMutexLocker>
#include <QThread>

#include <opencv2/core/utility.hpp>

#include <cmath>

namespace {
const char* const kModule = "RenderWorker";
constexpr int kVideoType3Fps = 11;
} // namespace

RenderJobLoop::RenderJobLoop(RenderJobStages* stages)
    : m_stages(stages)
    , m_playbackTimer(new velmor::PbTimer())
{
    m_playbackTimer->setCallback(this, [](void* context) {
        static_cast<RenderJobLoop*>(context)->m_playbackWait.store(false);
    });
}

RenderJobLoop::~RenderJobLoop()
{
    // The timer callback holds a bare pointer to this loop, so the timer is stopped before the
    // members go.
    m_playbackTimer->stop();
}

void RenderJobLoop::appendJob(QSharedPointer<RenderJob> job)
{
    QMutexLocker lock(&m_queueMutex);
    m_jobQueue.append(job);
}

int RenderJobLoop::queueSize() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_jobQueue.size();
}

QSharedPointer<RenderJob> RenderJobLoop::takeNextJob()
{
    QMutexLocker lock(&m_queueMutex);
    // The last waiting job is never discarded, so the newest request still gets rendered. With
    // droppable frames 5, 6 and 7 waiting, 7 is taken; a job at the head that may not be dropped
    // ends the collapse even if droppable ones follow it.
    while (m_jobQueue.size() >= 2 && (!m_jobQueue.first() || m_jobQueue.first()->canDrop)) {
        m_jobQueue.removeFirst();
    }
    if (m_jobQueue.isEmpty()) {
        return {};
    }
    return m_jobQueue.takeFirst();
}

int RenderJobLoop::decimationStep(double videoFps)
{
    // Half away from zero; a rate below 1.5 would give 0 (and a division by it).
    const long step = std::lround(videoFps / 3.0);
    // For example, 29.97 fps gives 9.99 and so step 10, 25 fps gives 8, and 1 fps gives 0, raised
    // to 1.
    return step < 1 ? 1 : static_cast<int>(step);
}

double RenderJobLoop::playbackRate(const RenderJob& job, bool biasEstimating)
{
    if (biasEstimating) {
        return 120.0;
    }
    const RenderConfig& config = job.renderConfig;
    if (config.em_videoType == kVideoType3Fps) {
        return 3.0;
    }
    // Type 0 plays at the item's own rate; the others at the chosen output rate.
    double rate = config.fps;
    if (config.em_videoType == 0 && config.source_info.video_fps > 0.0) {
        rate = config.source_info.video_fps;
    }
    return rate > 0.0 ? rate : 30.0;
}

float RenderJobLoop::playbackInterval() const
{
    return m_playbackTimer->isActive() ? m_playbackTimer->getInterval() : 0.0f;
}

void RenderJobLoop::initRenderWorker(RenderJob& job)
{
    // Later frames of the same item keep the set-up; a range's first frame repeats it even for the
    // same item, which restarts timer, meter and pacing.
    if (m_sourceId == job.renderConfig.source_info.source_index && job.cur_idx != job.start_idx) {
        return;
    }
    m_playbackTimer->stop();
    if (job.jobType == RenderJob::JOB_PLAY) {
        // A rate of 3 gives about 333.3 ms, the 120 of a bias estimation about 8.3 ms.
        // playbackRate never returns zero or less, so the division holds.
        const float interval = static_cast<float>(1000.0 / playbackRate(job, m_biasEstimating.load()));
        logD(kModule, __FUNCTION__, __LINE__, "start playing, activate timer: interval %f ms\n", interval);
        m_playbackTimer->start(interval);
    }
    const bool videoExport = job.jobType == RenderJob::JOB_EXPORT && job.outputInfo.outputType == 0;
    if (job.jobType == RenderJob::JOB_PLAY || videoExport) {
        m_meterCount = 0;
        // The ring holds about one second of frames. A rate that rounds to 0 leaves it empty,
        // which tickMeter takes as switched off.
        const long size = std::lround(job.renderConfig.fps);
        m_meterTicks.assign(size > 0 ? static_cast<size_t>(size) : 0u, 0);
    }
    // These two start values belong together: paceExport compares -2 with -1 - 1, so the first
    // exported frame does not wait for a writer that has written nothing.
    m_writerProgress.store(-2);
    m_pacedFrame.store(-1);
    m_cancelled.store(false);
    m_sourceId = job.renderConfig.source_info.source_index;
    ++m_initCount;
    m_stages->initRenderWorker(job);
}

void RenderJobLoop::paceExport()
{
    long steps = 0;
    // m_pacedFrame still names the previously rendered frame here. Before frame 12 is handed on it
    // is 11, so the writer must have reported at least 10; this bounds how far rendering runs
    // ahead.
    while (!m_cancelled.load() && m_writerProgress.load() < m_pacedFrame.load() - 1) {
        QThread::msleep(1);
        if (++steps % 1000 == 0) {
            logD(kModule, __FUNCTION__, __LINE__, "render waiting for writer\n");
        }
    }
}

void RenderJobLoop::tickMeter()
{
    if (m_meterTicks.empty()) {
        return;
    }
    const size_t size = m_meterTicks.size();
    m_meterTicks[static_cast<size_t>(m_meterCount) % size] = cv::getTickCount();
    ++m_meterCount;
    // Reports once per full ring. With 30 slots, the 30th tick has its newest entry in slot 29 and
    // its oldest in slot 0, which span 29 intervals, hence size - 1.
    if (size > 1 && m_meterCount % static_cast<int>(size) == 0) {
        const size_t newest = (static_cast<size_t>(m_meterCount) - 1) % size;
        const size_t oldest = static_cast<size_t>(m_meterCount) % size;
        const double seconds = (m_meterTicks[newest] - m_meterTicks[oldest]) / cv::getTickFrequency();
        if (seconds > 0.0) {
            logI(kModule, __FUNCTION__, __LINE__, "RenderWorker fps: %f \n", (size - 1) / seconds);
        }
    }
}

void RenderJobLoop::process()
{
    QMutexLocker curLock(&m_curJobMutex);
    // Declared after the lock and so destroyed before it: the flag is already false when a waiting
    // cancel gets the mutex, on every return path.
    struct Working {
        std::atomic<bool>& flag;
        explicit Working(std::atomic<bool>& f)
            : flag(f)
        {
            flag.store(true);
        }
        ~Working() { flag.store(false); }
    } working(m_working);
    m_curJob = takeNextJob();
    if (!m_curJob) {
        // Jobs dropped by the collapse leave their posted call behind: nothing to wait for.
        return;
    }
    // This reference keeps the job alive after m_curJob is reset, and past the session scope
    // declared below it.
    QSharedPointer<RenderJob> job = m_curJob;
    // What the job's work writes into the store and the folders lands in the
    // session the job was made in only.
    const velmor::worksession::Scope session(job->session);
    if (job->jobType == RenderJob::JOB_END) {
        logD(kModule, __FUNCTION__, __LINE__, "RenderWorker END_STITCH\n");
        m_stages->jobFinished(job);
        m_curJob.reset();
        return;
    }
    m_stages->updateRenderProgress(job, 15);
    if (job->jobType == RenderJob::JOB_PLAY) {
        // Raised before rendering, so a tick that arrives during the render counts and a slow
        // frame does not wait for another one.
        m_playbackWait.store(true);
    }

    switch (job->jobType) {
    case RenderJob::JOB_REFRESH:
        m_cancelled.store(false);
        // A plain refresh at an unchanged output size reuses the existing set-up. A screenshot, a
        // new size or a first-ever frame goes through initRenderWorker, which may still skip by
        // its own test.
        if (!(job->screenshotPath.isEmpty() && m_haveLast && job->renderConfig.dst_width == m_lastDstWidth
                && job->renderConfig.dst_height == m_lastDstHeight)) {
            initRenderWorker(*job);
        }
        break;
    case RenderJob::JOB_PREVIEW:
        m_cancelled.store(false);
        initRenderWorker(*job);
        break;
    default:
        // The cancel flag is not cleared here: a playback or export job from mid-range that
        // arrives after a cancel keeps it set until a set-up runs.
        initRenderWorker(*job);
        break;
    }

    if (job->renderConfig.em_videoType == kVideoType3Fps && !m_biasEstimating.load()) {
        const int step = decimationStep(job->renderConfig.source_info.video_fps);
        const bool lastOfPlayback = job->cur_idx == job->end_idx && job->jobType == RenderJob::JOB_PLAY;
        // With step 10 and a range of 0 to 95, playback renders 0, 10 and so on to 90, then 95 as
        // well; an export leaves 95 out. Skipped frames report progress but are not handed on, and
        // m_pacedFrame stays at the last rendered one.
        if ((job->cur_idx - job->start_idx) % step != 0 && !lastOfPlayback) {
            m_stages->setRenderProgress(job->cur_idx);
            m_curJob.reset();
            return;
        }
    }

    if (m_stages->dropFrame(*job)) {
        m_stages->setRenderProgress(job->cur_idx);
        m_curJob.reset();
        return;
    }

    m_stages->prepareJob(*job);
    m_stages->render(*job);
    m_stages->getRenderData(*job);
    m_stages->updateRenderProgress(job, 75);
    m_stages->finishFrame(*job);

    if (job->jobType == RenderJob::JOB_PLAY) {
        while (m_playbackWait.load()) {
            QThread::msleep(1);
        }
    }
    if (job->jobType == RenderJob::JOB_EXPORT) {
        paceExport();
    }
    // Stored only after paceExport, which needs the previous frame's index.
    m_pacedFrame.store(job->cur_idx);
    m_lastFrame = job->cur_idx;
    m_lastDstWidth = job->renderConfig.dst_width;
    m_lastDstHeight = job->renderConfig.dst_height;
    m_lastJobType = job->jobType;
    m_haveLast = true;
    logV(kModule, __FUNCTION__, __LINE__, "RenderWorker finish %d\n", job->cur_idx);
    m_stages->jobFinished(job);
    m_stages->setRenderProgress(job->cur_idx);
    if (job->jobType == RenderJob::JOB_PLAY
        || (job->jobType == RenderJob::JOB_EXPORT && job->outputInfo.outputType == 0)) {
        tickMeter();
    }
    m_curJob.reset();
}

void RenderJobLoop::cancelRendering()
{
    (void)cancelRenderingWithin(-1);
}

bool RenderJobLoop::cancelRenderingWithin(int ms)
{
    // The flags change before the mutex is tried: process() holds it while it loops on them, so
    // the other order could wait without end.
    m_cancelled.store(true);
    m_playbackWait.store(false);
    m_pacedFrame.store(-1);
    {
        QMutexLocker lock(&m_queueMutex);
        m_jobQueue.clear();
    }
    // A negative time waits without limit. The mutex is not recursive, so a call from inside
    // process() could never get it.
    if (!m_curJobMutex.tryLock(ms)) {
        return false;
    }
    m_curJob.reset();
    m_curJobMutex.unlock();
    return true;
}
