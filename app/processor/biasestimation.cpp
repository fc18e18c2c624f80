/*
 * Runs a bias estimation over a few short stretches of a clip, driven by the frames the host
 * renders. start() plans the ranges and asks the host to play the first; rendered frames then
 * reach runFrame(), which feeds the estimator and, on the range's last frame, has closeRange()
 * play the next range or finish. The front of m_ranges is the range in progress, and an empty list
 * makes runFrame() ignore frames. Results go into fresh copies of the item's records, which the
 * host stores.
 */
#include "biasestimation.h"

#include "base/velog.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <algorithm>
#include <cmath>

namespace biasestimation {

std::vector<BiasRange> planBiasRanges(long long frameCount, double frameRate)
{
    std::vector<BiasRange> ranges;
    // Written as a negation so that a NaN frame rate is refused too.
    if (frameCount <= 0 || !(frameRate > 0.0)) {
        return ranges;
    }
    const double n = static_cast<double>(frameCount);
    const double duration = n / frameRate;
    const double last = n - 1.0;
    std::vector<double> candidates;
    auto take = [&candidates](const std::vector<double>& points, size_t from, size_t to) {
        for (size_t i = from; i <= to && i < points.size(); ++i) {
            candidates.push_back(points[i]);
        }
    };
    if (duration < 15.0) {
        // Of five points spread over the clip, the first and last are left out: 300 frames at 30
        // fps give candidates 74.75, 149.5 and 224.25.
        take(velmor::line_space(0.0, last, 5), 1, 3);
    } else if (duration < 50.0) {
        // A 30 s clip gives ceil(30 / 5) + 2 = 8 points, of which the inner six are taken, about
        // one for every five seconds.
        const double count = std::ceil(duration / 5.0) + 2.0;
        take(velmor::line_space(0.0, last, count), 1, static_cast<size_t>(count) - 2);
    } else if (duration < 120.0) {
        take(velmor::line_space(0.0, last, 12), 1, 10);
    } else {
        const double m = std::min(last, std::trunc(frameRate * 120.0));
        take(velmor::line_space(0.0, m, 12), 1, 11);
        // Past the first 120 s, one candidate is added for each full 30 s: a 300 s clip gets
        // trunc(180 / 30) = 6. Index 0 is skipped because that point, m, already ended the first
        // span.
        const long long k = static_cast<long long>(std::trunc((n / frameRate - 120.0) / 30.0));
        if (k > 0) {
            take(velmor::line_space(m, last, static_cast<double>(k + 1)), 1, static_cast<size_t>(k));
        }
    }
    for (double p : candidates) {
        // A range is 21 frames with both ends included and has to fit in the clip: with last =
        // 299, p = 279 gives 279 to 299 and p = 279.5 is dropped. Clips under 21 frames get no
        // range.
        if (last >= p + 20.0) {
            ranges.push_back({ static_cast<int>(std::trunc(p)), static_cast<int>(std::trunc(p + 20.0)) });
        }
    }
    return ranges;
}

Eigen::Vector3d clampBias(const Eigen::Vector3d& bias)
{
    Eigen::Vector3d out;
    for (int i = 0; i < 3; ++i) {
        out[i] = std::clamp(bias[i], -kBiasLimit, kBiasLimit);
    }
    return out;
}

bool rangeValid(const std::vector<double>& rangeTimes, const std::vector<double>& exposureTimes,
    const std::vector<double>& exposures)
{
    if (rangeTimes.empty() || exposureTimes.empty() || exposures.size() != exposureTimes.size()) {
        return false;
    }
    int hint = 0;
    return velmor::interp1(exposureTimes, exposures, rangeTimes.back(), hint) <= 0.011;
}

bool shouldFeed(const std::vector<double>& frameTimes, int frame)
{
    if (frame < 0 || frame >= static_cast<int>(frameTimes.size())) {
        return false;
    }
    // The first frame has no predecessor to compare with. With times 0, 0.03, 0.03 the third frame
    // is skipped.
    return frame == 0 || frameTimes[frame] != frameTimes[std::max(frame, 1) - 1];
}

namespace {

// The item's records are shared by every copy of its configuration: results
// go into copies, which the host then publishes.
void takeOwnRecords(RenderConfig& c)
{
    if (c.source_info.metadata) {
        c.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create(*c.source_info.metadata);
    }
    if (c.source_info.imu_info) {
        c.source_info.imu_info = QSharedPointer<velmor::ImuInfo>::create(*c.source_info.imu_info);
    }
}

} // namespace

void BiasEstimationRun::start(Host& host, Estimator& estimator)
{
    RenderConfig c = host.currentConfig();
    const velmor::OrvaneMetadata* meta = c.source_info.metadata.data();
    if (meta && meta->hasVisualBias) {
        host.finished(true);
        return;
    }
    m_running = true;
    m_uuid = c.source_info.uuid;
    estimator.begin(c);
    m_rangeTimes.clear();
    m_rangeValues.clear();
    m_times.clear();
    m_values.clear();
    m_valid.clear();
    m_ranges = planBiasRanges(c.source_info.frame_count, c.source_info.video_fps);
    m_totalFrames = 0;
    for (const BiasRange& r : m_ranges) {
        m_totalFrames += r.end - r.start + 1;
    }
    m_doneFrames = 0;
    // A clip with no range to analyse is still marked as estimated, with a single invalid flag, so
    // start() returns early once that result is stored.
    if (m_ranges.empty()) {
        host.progress(100.0f);
        m_valid.push_back(false);
        RenderConfig c2 = host.currentConfig();
        takeOwnRecords(c2);
        if (c2.source_info.metadata) {
            c2.source_info.metadata->hasVisualBias = true;
            c2.source_info.metadata->biasValid = m_valid;
        }
        host.storeConfig(c2);
        host.finished(true);
        logI("RenderWorker", "startEstimateImuBias", __LINE__, "runVisualBiasEstimation finished!");
        m_running = false;
        return;
    }
    host.startRangePreview(m_ranges.front().start, m_ranges.front().end);
}

void BiasEstimationRun::runFrame(Host& host, Estimator& estimator, int frame)
{
    if (m_ranges.empty()) {
        return;
    }
    logD("RenderWorker", "runVisualBiasEstimation", __LINE__, "visual bias estimation idx: %d", frame);
    RenderConfig c = host.currentConfig();
    const velmor::ImuInfo* imu = c.source_info.imu_info.data();
    const velmor::OrvaneMetadata* meta = c.source_info.metadata.data();
    static const std::vector<double> kNoTimes;
    const std::vector<double>& times = imu ? imu->frame_times.get() : kNoTimes;
    // Frame 100 with an offset of 3 uses times[103]; an index outside the record is refused by
    // shouldFeed().
    const int n = frame + c.source_info.imu_frame_offset;
    if (shouldFeed(times, n)) {
        const double td = meta ? meta->timeOffset : 0.0;
        const double t = times[n] + td;
        logD("RenderWorker", "runVisualBiasEstimation", __LINE__, "visual bias frametime: %f , td : %f , sumtime: %f",
            times[n], td, t);
        const Eigen::Vector3d b = estimator.feed(t, frame);
        // A bias of practically zero counts as no estimate, though the frame still adds to the
        // progress. The time is kept without td, and closeRange() later looks it up among the
        // exposure times.
        if (b.norm() > 1e-6) {
            m_rangeTimes.push_back(times[n]);
            m_rangeValues.push_back(b);
        }
        ++m_doneFrames;
        const float progress = static_cast<float>(m_doneFrames) / static_cast<float>(m_totalFrames) * 100.0f;
        logI("RenderWorker", "runVisualBiasEstimation", __LINE__, "visualBiasEstimationProgress: %f", progress);
        host.progress(progress);
    }
    // Tested even when the frame was not fed, so a repeated time on the last frame still closes
    // the range.
    if (frame == m_ranges.front().end) {
        closeRange(host, estimator);
    }
}

void BiasEstimationRun::closeRange(Host& host, Estimator& estimator)
{
    RenderConfig c = host.currentConfig();
    const velmor::OrvaneMetadata* meta = c.source_info.metadata.data();
    // Has to come before the lists are cleared, since validity is judged at the range's last
    // recorded time.
    m_valid.push_back(meta ? rangeValid(m_rangeTimes, meta->exposureTimes, meta->exposureDurations) : false);
    for (size_t i = 0; i < m_rangeTimes.size(); ++i) {
        m_times.push_back(m_rangeTimes[i]);
        m_values.push_back(clampBias(m_rangeValues[i]));
    }
    m_rangeTimes.clear();
    m_rangeValues.clear();
    m_ranges.erase(m_ranges.begin());
    if (!m_ranges.empty()) {
        estimator.reset();
        host.startRangePreview(m_ranges.front().start, m_ranges.front().end);
        return;
    }
    finish(host, false);
}

void BiasEstimationRun::playbackStopped(Host& host)
{
    // A stop after the last range has closed finds the list empty and does nothing.
    if (!m_running || m_ranges.empty()) {
        return;
    }
    m_ranges.clear();
    m_rangeTimes.clear();
    m_rangeValues.clear();
    finish(host, true);
}

void BiasEstimationRun::finish(Host& host, bool aborted)
{
    RenderConfig c = host.currentConfig();
    if (c.source_info.uuid != m_uuid) {
        // Another item became current meanwhile: the estimate is not its own.
        logW("RenderWorker", "runVisualBiasEstimation", __LINE__,
            "the item changed during the estimation: its result is dropped");
        m_running = false;
        host.finished(false);
        return;
    }
    takeOwnRecords(c);
    bool result = false;
    velmor::OrvaneMetadata* meta = c.source_info.metadata.data();
    if (meta && !aborted) {
        meta->biasTimes = m_times;
        meta->gyroBiases = m_values;
        // One valid range is enough to accept the run; biases of the other ranges stay in the
        // lists, with biasValid telling the ranges apart. With none valid, hasVisualBias is not
        // set, so the item can be estimated again.
        const bool anyValid = std::find(m_valid.begin(), m_valid.end(), true) != m_valid.end();
        velmor::ImuInfo* imu = c.source_info.imu_info.data();
        if (anyValid && imu) {
            velmor::updateImuData(*meta, *imu);
            // Set before the record is serialized, so that the cached copy carries the flags as
            // well.
            meta->hasVisualBias = true;
            meta->biasValid = m_valid;
            host.writeCache(meta->serializeToBinaryString(), c.source_info.uuid.toStdString());
            result = true;
        }
    }
    host.storeConfig(c);
    host.finished(result);
    logI("RenderWorker", "runVisualBiasEstimation", __LINE__, "runVisualBiasEstimation finished %d!", result ? 1 : 0);
    m_running = false;
}

} // namespace biasestimation
