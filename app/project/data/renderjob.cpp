/*
 * Builds render jobs in two ways: fresh from a request's settings, or as a clone of an existing
 * job that carries one decoded unit.
 */
#include "app/project/data/renderjob.h"

#include <QtGlobal>

RenderJob::RenderJob(const RenderConfig& config, const OutputInfo& output)
    : renderConfig(config)
    , outputInfo(output)
{
}

QSharedPointer<RenderJob> RenderJob::makeRenderJob(
    const RenderConfig& config, const OutputInfo& output, long first, long last, JobType type, bool canDrop)
{
    auto job = QSharedPointer<RenderJob>::create(config, output);
    job->start_idx = int32_t(first);
    job->cur_idx = int32_t(first);
    job->end_idx = int32_t(last);
    job->jobType = type;
    job->canDrop = canDrop;
    job->session = velmor::worksession::ofThisThread();
    return job;
}

QSharedPointer<RenderJob> RenderJob::makeRenderJob(
    QSharedPointer<RenderJob> job, std::shared_ptr<velmor::ffmpeg::AVData> unit)
{
    if (!job) {
        qWarning("RenderJob::makeRenderJob: no source job to clone");
        return {};
    }
    // Only the fields assigned below carry over; a new RenderJob field that each unit needs must
    // be added here, or clones get its default.
    auto clone = QSharedPointer<RenderJob>::create(job->renderConfig, job->outputInfo);
    clone->avData = std::move(unit);
    clone->canDrop = job->canDrop;
    clone->jobType = job->jobType;
    clone->start_idx = job->start_idx;
    clone->cur_idx = job->cur_idx;
    clone->end_idx = job->end_idx;
    // Taken from the source job, so a clone made on another thread keeps the request's session.
    clone->session = job->session;
    return clone;
}
