/*
 * Decides from the job, the previous job's configuration and the workers' busy flags whether a
 * colour or flow request goes out, starts afresh and is waited for; two further functions edit
 * flow images in place. The "wanted" checks combine the on switch, the busy flag and the "due"
 * rule, and the "waits" checks matter only once a request goes out. `last` has to be the
 * configuration from before this job, or a changed switch goes unnoticed.
 */
#include "app/processor/stitchupdaterules.h"

#include <algorithm>

#include <opencv2/core.hpp>

int framesIntoJob(const RenderJob& job)
{
    return job.cur_idx - job.start_idx;
}

bool colorUpdateDue(const RenderJob& job, const RenderConfig& last, bool colorBusy)
{
    if (colorBusy) {
        return false;
    }
    const RenderConfig& config = job.renderConfig;
    if (config.color_correction_on != last.color_correction_on || config.lens_cover_mode != last.lens_cover_mode) {
        return true;
    }
    if (job.jobType == RenderJob::JOB_PREVIEW) {
        return true;
    }
    // Frames 0, 5, 10 and so on of the job pass. Other job types, such as a refresh, end here with
    // false unless a switch above changed.
    const bool everyFifth = framesIntoJob(job) % 5 == 0;
    return everyFifth && (job.jobType == RenderJob::JOB_PLAY || job.jobType == RenderJob::JOB_EXPORT);
}

bool colorResetDue(const RenderJob& job, const RenderConfig& last)
{
    const RenderConfig& config = job.renderConfig;
    return job.jobType == RenderJob::JOB_PREVIEW || framesIntoJob(job) == 0
        || config.color_correction_on != last.color_correction_on || config.lens_cover_mode != last.lens_cover_mode;
}

bool colorRequestWanted(const RenderJob& job, const RenderConfig& last, bool colorBusy)
{
    return job.renderConfig.color_correction_on && colorUpdateDue(job, last, colorBusy);
}

bool colorRequestWaits(const RenderJob& job, const RenderConfig& last)
{
    return colorResetDue(job, last) && job.jobType != RenderJob::JOB_PLAY;
}

bool flowUpdateDue(const RenderJob& job, const RenderConfig& last, RenderJob::JobType lastType)
{
    const RenderConfig& config = job.renderConfig;
    const bool calibrating = !job.calibrationFolder.isEmpty();
    const bool unchanged = config.optical_flow_on == last.optical_flow_on
        && config.use_dynamic_stitch == last.use_dynamic_stitch
        && config.use_closeup_optimization == last.use_closeup_optimization
        && config.lens_cover_mode == last.lens_cover_mode;
    // A refresh after playback skips this shortcut: playback does not wait for its flow past the
    // first frame, so the flow at hand may belong to an earlier frame.
    if (job.jobType == RenderJob::JOB_REFRESH && lastType != RenderJob::JOB_PLAY && unchanged) {
        return calibrating;
    }
    if (config.lens_cover_mode == 1) {
        return calibrating;
    }
    return true;
}

bool flowResetDue(const RenderJob& job, const RenderConfig& last)
{
    const RenderConfig& config = job.renderConfig;
    return job.jobType == RenderJob::JOB_PREVIEW || framesIntoJob(job) == 0
        || config.lens_cover_mode != last.lens_cover_mode || config.optical_flow_on != last.optical_flow_on
        || !job.calibrationFolder.isEmpty();
}

bool flowRequestWanted(const RenderJob& job, const RenderConfig& last, RenderJob::JobType lastType, bool flowBusy)
{
    return !flowBusy && job.renderConfig.optical_flow_on && flowUpdateDue(job, last, lastType);
}

bool flowRequestWaits(const RenderJob& job)
{
    return !(job.jobType == RenderJob::JOB_PLAY && framesIntoJob(job) > 0);
}

void flattenWeightBands(cv::Mat& weights, int bands)
{
    if (weights.empty() || bands <= 0) {
        return;
    }
    // Example with 60 bands: 130 rows give h = 2, so the bands cover rows 0 to 119 and the last
    // mean also fills rows 120 to 129. With 40 rows h is 0 and the whole map takes one mean.
    const int h = weights.rows / bands;
    if (h == 0) {
        weights.setTo(cv::mean(weights));
        return;
    }
    cv::Scalar lastMean;
    for (int i = 0; i < bands; ++i) {
        // rowRange shares the pixels of `weights`, so setTo on the band writes into the map
        // itself.
        cv::Mat band = weights.rowRange(i * h, i * h + h);
        lastMean = cv::mean(band);
        band.setTo(lastMean);
    }
    weights.rowRange((bands - 1) * h, weights.rows).setTo(lastMean);
}

void clampFlowFields(std::array<cv::Mat, 4>& fields)
{
    // The rows follow the field order u, v, inverse u, inverse v; the inverse u range mirrors that
    // of u.
    static const float ranges[4][2] = { { -50.f, 5.f }, { -6.f, 6.f }, { -5.f, 50.f }, { -6.f, 6.f } };
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty()) {
            continue;
        }
        cv::max(fields[i], double(ranges[i][0]), fields[i]);
        cv::min(fields[i], double(ranges[i][1]), fields[i]);
    }
}
