#pragma once
// The optical-flow thread of the render worker: dense flow between the two
// overlap slices of a dual-fisheye frame, on its own thread (queued requests)
// or on the caller's (the second path), and the post-processing of the flow
// fields for the stitcher.

#include "app/processor/processormetatypes.h"
#include "dnn/deepflowhandle.h"

#include <QMutex>
#include <QThread>

#include <array>
#include <memory>

namespace velmor {
class FlowCalculator;
} // namespace velmor

class FlowWorker : public QThread {
    Q_OBJECT
public:
    FlowWorker();
    ~FlowWorker() override;

    bool getDeepflowReadyStatus() const { return m_deepflowReady; }
    bool useDeepflow() const { return m_useDeepflow; }
    const velmor::DeepFlowHandle& deepflowHandle() const { return m_deepflow; }

signals:
    void opticalFlowUpdated(std::array<cv::Mat, 4> optical_flow, int current_idx);

public slots:
    // Flow from the first slice to the second and back into the four fields
    // (u, v, inverse u, inverse v); `second` selects the calculator's second
    // solver; `mask` is the per-pixel share of the new flow (empty resets).
    void updateOpticalFlow(cv::Mat left, cv::Mat right, int frame, bool second, cv::Mat mask);
    // The same with the other calculator and fields, for calls on the render thread.
    void updateOpticalFlow_second(cv::Mat left, cv::Mat right, int frame, bool second, cv::Mat mask);
    // Slice size, blur and preset of both calculators (each waits for a computation of its own).
    void setFlowInputParams(int slice_width, int slice_height, bool blurInput, int preset);
    void setDeepflowRuntimeOptions(bool use_deepflow, bool enhance_input, bool merge_output);

private:
    struct Path;
    void compute(Path& path, const cv::Mat& left, const cv::Mat& right, int frame, bool second, const cv::Mat& mask);

    std::unique_ptr<Path> m_first;
    std::unique_ptr<Path> m_second;
    // The learned flow, lives with the worker. Nothing initialises it yet and
    // nothing sets the ready flag, so the calculators above do the work.
    velmor::DeepFlowHandle m_deepflow;
    bool m_deepflowReady = false;
    bool m_useDeepflow = false;
};

// Makes a flow field continuous across the 360-degree wrap of a slice covering
// `fov` degrees of longitude (rows run along the longitude): the rows at each
// end that repeat the other end are blended, keeping the neighbour's values at
// the outer ends and the mean of both copies in the middle. Fields of 360
// degrees or less are left as they are.
void smoothFlowOverlap(cv::Mat& flow, float fov);

// Per-degree mean of a single-channel float flow field along the seam: for the
// 360 rows around the middle, the mean over the columns where the 8-bit mask
// is set (every column with an empty mask), 0 where none is. `avg` becomes 360 x 1
// float; rows outside the field count as empty.
void calcAvgFlow(const cv::Mat& flow, cv::Mat& avg, const cv::Mat& mask);
