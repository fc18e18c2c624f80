/*
 * Computes dense optical flow between a left and a right slice in both directions with OpenCV's
 * DIS solver, and returns four float planes: u and v from left to right, then u and v from right
 * to left. Fresh fields are blended with the previous output through a per-pixel weight. One
 * updateFlow takes that weight from the caller; the other derives it from motion since the
 * previous slices and solves on gradient images. setInputParams has to come first, otherwise the
 * result is zero flow. Fields, weights and last output persist between calls, so call order
 * matters.
 */
#include "ve_cv_core/opengl/flowcalculator.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/velog.h"

namespace velmor {

namespace {

constexpr const char* kModule = "FlowCalculator";
constexpr int kStrips = 60;

// The solver input: three channels turned grey, anything else used as it is.
cv::Mat solverInput(const cv::Mat& image)
{
    // A grey image is returned as a header on the caller's pixels, not as a copy.
    if (image.channels() != 3)
        return image;
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// Four channels are refused because solverInput converts three-channel images only, and DIS needs
// one 8-bit channel.
bool usableInput(const cv::Mat& image)
{
    return !image.empty() && image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3);
}

} // namespace

FlowCalculator::FlowCalculator() = default;
FlowCalculator::~FlowCalculator() = default;

void FlowCalculator::setInputParams(int width, int height, bool blurGradients, FlowPreset preset)
{
    width_ = width;
    height_ = height;
    blurGradients_ = blurGradients;
    preset_ = preset;
    initialised_ = true;
}

// Only the first plane is tested, so the four are expected to be allocated together. Planes that
// already exist keep their size and are cleared.
void FlowCalculator::zeroFlows(const cv::Mat& left, std::array<cv::Mat, 4>& flows)
{
    if (flows[0].empty())
        for (cv::Mat& f : flows)
            f.create(left.size(), CV_32FC1);
    for (cv::Mat& f : flows)
        f.setTo(0);
}

// Gives empty planes a size before anything can fail, so an aborted update still leaves the caller
// with zero flow to read.
bool FlowCalculator::ready(const cv::Mat& left, std::array<cv::Mat, 4>& flows) const
{
    if (flows[0].empty())
        for (cv::Mat& f : flows)
            f = cv::Mat::zeros(left.size(), CV_32FC1);
    if (initialised_)
        return true;
    logW(kModule, "updateFlow", __LINE__, "FlowCalculator inputParams are not initialized, updateFlow abort");
    zeroFlows(left, flows);
    return false;
}

// Releasing the two-channel fields makes the next solve start without an initial estimate;
// dropping the previous slices makes the next motion comparison skip. The blending history is
// separate and is cleared by resetLastFlow.
void FlowCalculator::resetFields()
{
    for (cv::Mat* f : { &flowU_, &flowV_, &flowInvU_, &flowInvV_ })
        if (!f->empty())
            f->setTo(0);
    forwardField_.release();
    backwardField_.release();
    prevLeft_ = cv::Mat();
    prevRight_ = cv::Mat();
}

void FlowCalculator::updateFlow(const cv::Mat& left, const cv::Mat& right, std::array<cv::Mat, 4>& flows,
    bool useSecondSolver, const cv::Mat& weight)
{
    if (!ready(left, flows))
        return;
    if (!usableInput(left) || !usableInput(right) || left.size() != right.size()) {
        logW(kModule, "updateFlow", __LINE__,
            "inputs of %d x %d (type %d) and %d x %d (type %d): two 8-bit slices of one size are needed, updateFlow "
            "abort",
            left.cols, left.rows, left.type(), right.cols, right.rows, right.type());
        zeroFlows(left, flows);
        return;
    }
    if (!weight.empty() && (weight.size() != left.size() || weight.channels() != 1)) {
        logW(kModule, "updateFlow", __LINE__,
            "weight map of %d x %d with %d channels for inputs of %d x %d, updateFlow abort", weight.cols, weight.rows,
            weight.channels(), left.cols, left.rows);
        zeroFlows(left, flows);
        return;
    }

    // No weight map means a fresh start: with the last flow gone, smoothOptFlow passes the new
    // fields through, whatever weight_ still holds from earlier calls.
    if (weight.empty()) {
        resetFields();
        resetLastFlow();
    } else {
        // Values are converted without scaling, so the map is expected in 0 to 1: 1 takes the new
        // flow, 0 keeps the last one.
        weight.convertTo(weight_, CV_32F);
    }
    if (weight_.empty())
        weight_ = cv::Mat::ones(height_, width_, CV_32FC1);
    invWeight_ = 1.0 - weight_;

    calcOptFlow(left, right, flowU_, flowV_, flowInvU_, flowInvV_, useSecondSolver);
    smoothOptFlow(flowU_, flowV_, flowInvU_, flowInvV_);
    flowU_.copyTo(flows[0]);
    flowV_.copyTo(flows[1]);
    flowInvU_.copyTo(flows[2]);
    flowInvV_.copyTo(flows[3]);
}

void FlowCalculator::updateFlow(
    const cv::Mat& left, const cv::Mat& right, std::array<cv::Mat, 4>& flows, bool useSecondSolver, bool reset)
{
    if (!ready(left, flows))
        return;
    auto colourSlice = [](const cv::Mat& m) {
        return !m.empty() && (m.type() == CV_8UC3 || m.type() == CV_8UC4 || m.type() == CV_16UC3);
    };
    if (!colourSlice(left) || !colourSlice(right) || left.size() != right.size() || width_ <= 0 || height_ <= 0) {
        logW(kModule, "updateFlow", __LINE__,
            "colour slices of %d x %d (type %d) and %d x %d (type %d) for a %d x %d flow, updateFlow abort", left.cols,
            left.rows, left.type(), right.cols, right.rows, right.type(), width_, height_);
        zeroFlows(left, flows);
        return;
    }
    if (reset)
        resetFields();
    // Must run before the slices are replaced below, or each would be compared with itself. The
    // larger motion of the two sides wins at each pixel.
    if (!prevLeft_.empty() && !prevRight_.empty() && prevLeft_.size() == left.size()) {
        cv::Mat m = cv::max(sliceMotionDetect(prevLeft_, left), sliceMotionDetect(prevRight_, right));
        cv::resize(m, weight_, cv::Size(width_, height_), 0, 0, cv::INTER_LINEAR);
    }
    prevLeft_ = left.clone();
    prevRight_ = right.clone();
    // Covers the first call and a changed flow size. Full weight means the new flow is used alone.
    if (weight_.empty() || weight_.size() != cv::Size(width_, height_))
        weight_ = cv::Mat::ones(height_, width_, CV_32FC1);
    invWeight_ = 1.0 - weight_;

    cv::Mat gradients[2];
    const cv::Mat* inputs[2] = { &left, &right };
    for (int k = 0; k < 2; ++k) {
        cv::Mat eight;
        // Brings 16-bit samples to the 8-bit range, for example 32768 to 128, so the gradient
        // threshold below means the same for both depths.
        if (inputs[k]->depth() == CV_16U)
            inputs[k]->convertTo(eight, CV_8U, 1.0 / 256.0);
        else
            eight = inputs[k]->clone();
        cv::Mat gray;
        cv::cvtColor(eight, gray, eight.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        cv::Mat dx, dy, ax, ay, g;
        cv::Sobel(gray, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
        cv::Sobel(gray, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
        // The absolute values saturate at 255, and so does their sum below.
        cv::convertScaleAbs(dx, ax);
        cv::convertScaleAbs(dy, ay);
        cv::add(ax, ay, g);
        if (blurGradients_) {
            cv::Mat down;
            // Down and up again acts as a blur. An odd width comes back one larger (101 to 51 to
            // 102); the resize below sets the final size.
            cv::pyrDown(g, down);
            cv::pyrUp(down, g);
        }
        // Gradients up to 15 become 0 and stronger ones keep their value, which removes faint
        // noise before solving.
        cv::threshold(g, g, 15, 255, cv::THRESH_TOZERO);
        cv::resize(g, gradients[k], cv::Size(width_, height_), 0, 0, cv::INTER_AREA);
    }
    calcOptFlow(gradients[0], gradients[1], flowU_, flowV_, flowInvU_, flowInvV_, useSecondSolver);
    // Has to precede smoothOptFlow, so that the first result after a reset is not mixed with the
    // old flow.
    if (reset)
        resetLastFlow();
    // Deep copies are needed because smoothing writes into the fields' own buffers. The caller
    // gets the blended planes, while the members get the raw ones back.
    cv::Mat raw[4] = { flowU_.clone(), flowV_.clone(), flowInvU_.clone(), flowInvV_.clone() };
    smoothOptFlow(flowU_, flowV_, flowInvU_, flowInvV_);
    flowU_.copyTo(flows[0]);
    flowV_.copyTo(flows[1]);
    flowInvU_.copyTo(flows[2]);
    flowInvV_.copyTo(flows[3]);
    flowU_ = raw[0];
    flowV_ = raw[1];
    flowInvU_ = raw[2];
    flowInvV_ = raw[3];
}

// Returns a weight map of the slice's size, constant across each horizontal strip, from the mean
// absolute grey difference. No change gives 0, which keeps the last flow.
cv::Mat FlowCalculator::sliceMotionDetect(const cv::Mat& previous, const cv::Mat& current)
{
    auto prepared = [](const cv::Mat& image) {
        cv::Mat gray = image;
        if (image.channels() == 3)
            cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        else if (image.channels() == 4)
            cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
        cv::Mat f;
        gray.convertTo(f, CV_32F, gray.depth() == CV_16U ? 1.0 / 256.0 : 1.0);
        return f;
    };
    if (previous.empty() || previous.size() != current.size())
        return cv::Mat::zeros(current.size(), CV_32FC1);
    cv::Mat d;
    cv::absdiff(prepared(previous), prepared(current), d);
    cv::Mat w(d.size(), CV_32FC1);
    // With 1000 rows a strip has 16 rows; 60 strips cover 960, and the remaining 40 are filled
    // after the loop.
    const int s = d.rows / kStrips;
    if (s == 0) {
        // Fewer rows than strips: one strip of the whole slice.
        w.setTo(cv::mean(d)[0]);
    } else {
        double mean = 0;
        for (int k = 0; k < kStrips; ++k) {
            mean = cv::mean(d.rowRange(k * s, k * s + s))[0];
            w.rowRange(k * s, k * s + s).setTo(mean);
        }
        // The rows below the last whole strip take its value.
        if (kStrips * s < d.rows)
            w.rowRange(kStrips * s, d.rows).setTo(mean);
    }
    // The weight is the squared tenth of the mean difference, capped at 0.8: a mean of 5 gives
    // 0.25, while 20 would give 4 and is cut. The last flow therefore keeps a share of at least
    // 0.2.
    cv::Mat scaled = w * 0.1;
    cv::multiply(scaled, scaled, w);
    cv::threshold(w, w, 0.8, 0.8, cv::THRESH_TRUNC);
    return w;
}

void FlowCalculator::calcOptFlow(const cv::Mat& left, const cv::Mat& right, cv::Mat& u, cv::Mat& v, cv::Mat& invU,
    cv::Mat& invV, bool useSecondSolver)
{
    grayLeft_ = solverInput(left);
    grayRight_ = solverInput(right);
    // A new solver for every request: a DIS solver used again gives other
    // fields than a new one once it solves without an initial estimate (after
    // a reset), so it is not kept.
    cv::Ptr<cv::DISOpticalFlow> solver = cv::DISOpticalFlow::create(static_cast<int>(preset_));
    std::shared_ptr<cv::DenseOpticalFlow>& slot = useSecondSolver ? secondSolver_ : firstSolver_;
    slot = solver;
    // DIS takes a field of the inputs' size with two float channels as its
    // initial estimate: the fields kept from the previous call are, when they
    // fit. They can change the fields found (by a few hundredths of a pixel
    // on textured slices), not the motion a pair shows.
    solver->calc(grayLeft_, grayRight_, forwardField_);
    solver->calc(grayRight_, grayLeft_, backwardField_);
    // Splitting copies the data, so later blending of the planes does not alter the fields that
    // seed the next solve.
    cv::split(forwardField_, forwardSplit_);
    cv::split(backwardField_, backwardSplit_);
    u = forwardSplit_[0];
    v = forwardSplit_[1];
    invU = backwardSplit_[0];
    invV = backwardSplit_[1];
}

// Blends in place and stores the result as the next call's history, so older flow fades out
// gradually. With weight 0.25, a new value of 2 and a last value of 1 give about 1.25.
void FlowCalculator::smoothOptFlow(cv::Mat& u, cv::Mat& v, cv::Mat& invU, cv::Mat& invV)
{
    cv::Mat* fresh[4] = { &u, &v, &invU, &invV };
    cv::Mat* last[4] = { &lastU_, &lastV_, &lastInvU_, &lastInvV_ };
    bool matching = true;
    // One missing or differently sized plane turns blending off for all four, so the directions
    // are never treated differently.
    for (int i = 0; i < 4; ++i)
        matching = matching && last[i]->size() == fresh[i]->size() && !last[i]->empty();
    if (matching && (weight_.size() != u.size() || invWeight_.size() != u.size())) {
        logW(kModule, "smoothOptFlow", __LINE__,
            "weight map of %d x %d for fields of %d x %d: the flow passes unblended", weight_.cols, weight_.rows,
            u.cols, u.rows);
        matching = false;
    }
    for (int i = 0; i < 4; ++i) {
        if (matching) {
            cv::Mat blended;
            cv::blendLinear(*fresh[i], *last[i], weight_, invWeight_, blended);
            blended.copyTo(*fresh[i]);
        }
        fresh[i]->copyTo(*last[i]);
    }
}

// Empty planes fail the match in smoothOptFlow, so the next fields pass unblended and start a new
// history.
void FlowCalculator::resetLastFlow()
{
    lastU_.release();
    lastV_.release();
    lastInvU_.release();
    lastInvV_.release();
}

} // namespace velmor
