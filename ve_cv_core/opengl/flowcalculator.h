#pragma once
// velmor::FlowCalculator: the dense optical flow between the two overlap
// slices of the 360 stitch, in both directions, smoothed over time, on the CPU
// (DIS optical flow). Inputs are the slices at flow resolution, normally their
// gradient images; outputs are four single-channel float fields: left (slice
// 0, lens 0) to right (slice 1, lens 1) in x and y, and right to left in x and
// y. A field f from I0 to I1 says that the pixel at p in I0 matches the pixel
// at p + f(p) in I1. x runs across the seam, y along it.
//
// Temporal smoothing: each new field is blended with the previous smoothed one
// as new * weight + last * (1 - weight) per pixel; the previous fields are
// also the solver's initial estimate. An empty weight map starts afresh.
#include <array>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace cv {
class DenseOpticalFlow;
}

namespace velmor {

class FlowCalculator {
public:
    // Handed to the DIS solver as its preset: 0 quickest, 1 fast, 2 medium.
    enum FlowPreset { PRESET_ULTRAFAST = 0, PRESET_FAST = 1, PRESET_MEDIUM = 2 };

    FlowCalculator();
    ~FlowCalculator();

    // Flow size, whether the self-preprocessing form blurs its gradients, and
    // the preset. Must come before updateFlow does any work.
    void setInputParams(int width, int height, bool blurGradients, FlowPreset preset);

    // The form the render worker calls: left and right are single-channel
    // 8-bit images (three-channel ones are turned grey) of one size; weight is
    // the per-pixel share of the new flow, of the inputs' size, or empty to
    // reset. flows receives u, v, inverse u, inverse v. Inputs of different
    // sizes or types, or a weight map of another size, are refused with a
    // warning and zero fields, and nothing changes.
    void updateFlow(const cv::Mat& left, const cv::Mat& right, std::array<cv::Mat, 4>& flows, bool useSecondSolver,
        const cv::Mat& weight);
    // The self-preprocessing form: left and right are colour slices (8-bit
    // with three or four channels, or 16-bit with three); the gradient images
    // and the motion weight are made here. reset starts afresh.
    void updateFlow(
        const cv::Mat& left, const cv::Mat& right, std::array<cv::Mat, 4>& flows, bool useSecondSolver, bool reset);

    // Motion weight of one slice: the mean absolute luma change of 60 strips
    // of rows (the rows below the last whole strip take its value), as
    // (0.1 * mean)^2 capped at 0.8. Float, the inputs' size.
    static cv::Mat sliceMotionDetect(const cv::Mat& previous, const cv::Mat& current);
    // One forward and one backward solve; the outputs refer to the solver's fields.
    void calcOptFlow(const cv::Mat& left, const cv::Mat& right, cv::Mat& u, cv::Mat& v, cv::Mat& invU, cv::Mat& invV,
        bool useSecondSolver);
    // Temporal blend in place against the previous smoothed fields (when they
    // and the weight map have the fields' size); the result becomes the
    // previous smoothed fields.
    void smoothOptFlow(cv::Mat& u, cv::Mat& v, cv::Mat& invU, cv::Mat& invV);
    // Drops the smoothing reference: the next flow passes unblended.
    void resetLastFlow();

    int width() const { return width_; }
    int height() const { return height_; }
    bool blurGradients() const { return blurGradients_; }
    FlowPreset preset() const { return preset_; }
    bool initialised() const { return initialised_; }
    const cv::Mat& weight() const { return weight_; }

private:
    // Zero fields of left's size into flows (allocated when flows[0] is empty).
    static void zeroFlows(const cv::Mat& left, std::array<cv::Mat, 4>& flows);
    // Allocates the fields when empty; false (warning, zero fields) before setInputParams.
    bool ready(const cv::Mat& left, std::array<cv::Mat, 4>& flows) const;
    void resetFields();

    int width_ = 200;
    int height_ = 1000;
    bool blurGradients_ = true;
    FlowPreset preset_ = PRESET_MEDIUM;
    bool initialised_ = false;
    std::shared_ptr<cv::DenseOpticalFlow> firstSolver_;
    std::shared_ptr<cv::DenseOpticalFlow> secondSolver_;
    cv::Mat grayLeft_, grayRight_;
    cv::Mat flowU_, flowV_, flowInvU_, flowInvV_;
    cv::Mat forwardField_, backwardField_;
    std::vector<cv::Mat> forwardSplit_, backwardSplit_;
    cv::Mat lastU_, lastV_, lastInvU_, lastInvV_;
    cv::Mat prevLeft_, prevRight_;
    cv::Mat weight_;
    cv::Mat invWeight_;
};

} // namespace velmor
