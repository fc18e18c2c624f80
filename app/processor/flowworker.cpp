/*
 * Computes optical flow between two image slices along two independent paths and post-processes
 * flow fields. Each path owns a calculator, four result fields and a mutex, so neither waits for
 * the other. Both slots feed compute(), which runs the calculator under the path's lock, copies
 * the fields and emits the copies. The free functions work on the caller's matrices and use no
 * worker state.
 */
#include "app/processor/flowworker.h"

#include "base/velog.h"
#include "ve_cv_core/opengl/flowcalculator.h"

#include <QMutexLocker>

#include <opencv2/core.hpp>

#include <cmath>

namespace {
const char* const kModule = "FlowWorker";
} // namespace

// One call path: its calculator (with its temporal state), its own result
// fields and the lock that keeps a parameter change out of a computation.
struct FlowWorker::Path {
    QMutex mutex;
    velmor::FlowCalculator calculator;
    std::array<cv::Mat, 4> flows;
};

FlowWorker::FlowWorker()
    : m_first(new Path)
    , m_second(new Path)
{
    registerProcessorMetaTypes();
}

FlowWorker::~FlowWorker() = default;

void FlowWorker::compute(
    Path& path, const cv::Mat& left, const cv::Mat& right, int frame, bool second, const cv::Mat& mask)
{
    std::array<cv::Mat, 4> result;
    {
        QMutexLocker lock(&path.mutex);
        path.calculator.updateFlow(left, right, path.flows, second, mask);
        // The receiver keeps these while the next computation writes the path's fields.
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] = path.flows[i].clone();
        }
    }
    // Emitted after the lock is dropped, so a directly connected receiver can call
    // setFlowInputParams() without blocking on this non-recursive mutex.
    emit opticalFlowUpdated(result, frame);
}

void FlowWorker::updateOpticalFlow(cv::Mat left, cv::Mat right, int frame, bool second, cv::Mat mask)
{
    compute(*m_first, left, right, frame, second, mask);
}

void FlowWorker::updateOpticalFlow_second(cv::Mat left, cv::Mat right, int frame, bool second, cv::Mat mask)
{
    compute(*m_second, left, right, frame, second, mask);
}

void FlowWorker::setFlowInputParams(int slice_width, int slice_height, bool blurInput, int preset)
{
    // Presets are clamped to 0..2, so -1 becomes 0 and 7 becomes 2.
    const auto p = static_cast<velmor::FlowCalculator::FlowPreset>(preset < 0 ? 0 : preset > 2 ? 2 : preset);
    for (Path* path : { m_first.get(), m_second.get() }) {
        QMutexLocker lock(&path->mutex);
        path->calculator.setInputParams(slice_width, slice_height, blurInput, p);
    }
}

void FlowWorker::setDeepflowRuntimeOptions(bool use_deepflow, bool, bool)
{
    m_useDeepflow = use_deepflow;
}

void smoothFlowOverlap(cv::Mat& flow, float fov)
{
    if (fov <= 360.0f || flow.empty()) {
        return;
    }
    const int rows = flow.rows;
    // With 380 rows and fov 380, c = 380 * 10 / 380 = 10, so rows 0..9 pair with rows 370..379. A
    // fov barely above 360 can truncate to 0 and leaves the field untouched.
    const int c = static_cast<int>(static_cast<float>(rows) * ((fov - 360.0f) * 0.5f) / fov);
    if (c <= 0 || 2 * c > rows) {
        return;
    }
    cv::Mat t(c, flow.cols, flow.type());
    const int half = c / 2;
    for (int i = 0; i < c; ++i) {
        const cv::Mat a = flow.row(i);
        const cv::Mat b = flow.row(rows - c + i);
        // One repeated row has no weight of its own: both copies take the mean.
        const double w = half == 0 ? 1.0 : 1.0 - std::abs(half - i) / static_cast<double>(half);
        // For c = 10, half is 5: row 0 has w = 0 and takes b alone, row 5 has w = 1 and takes the
        // mean, row 9 has w = 0.2 and keeps 0.8 of a.
        const cv::Mat& s = i < half ? b : a;
        cv::Mat mean;
        cv::addWeighted(a, 0.5, b, 0.5, 0.0, mean);
        cv::addWeighted(mean, w, s, 1.0 - w, 0.0, t.row(i));
    }
    t.copyTo(flow.rowRange(0, c));
    t.copyTo(flow.rowRange(rows - c, rows));
}

void calcAvgFlow(const cv::Mat& flow, cv::Mat& avg, const cv::Mat& mask)
{
    // Set before the checks, so a refused field or mask still yields 360 zeros.
    avg = cv::Mat::zeros(360, 1, CV_32FC1);
    if (flow.empty() || flow.type() != CV_32FC1) {
        logW(kModule, __FUNCTION__, __LINE__, "no single-channel float flow field\n");
        return;
    }
    const bool useMask = !mask.empty();
    if (useMask && (mask.size() != flow.size() || mask.type() != CV_8UC1)) {
        logW(kModule, __FUNCTION__, __LINE__, "mask %dx%d does not fit the flow field %dx%d\n", mask.cols, mask.rows,
            flow.cols, flow.rows);
        return;
    }
    // 400 rows give first = 20 and use rows 20..379; 300 rows give -30, so entries 0..29 and
    // 330..359 stay 0.
    const int first = flow.rows / 2 - 180;
    for (int i = 0; i < 360; ++i) {
        const int r = first + i;
        if (r < 0 || r >= flow.rows) {
            continue;
        }
        double sum = 0.0;
        int count = 0;
        const float* f = flow.ptr<float>(r);
        const uchar* m = useMask ? mask.ptr<uchar>(r) : nullptr;
        for (int x = 0; x < flow.cols; ++x) {
            if (!m || m[x] != 0) {
                sum += f[x];
                ++count;
            }
        }
        avg.at<float>(i, 0) = count > 0 ? static_cast<float>(sum / count) : 0.0f;
    }
}
