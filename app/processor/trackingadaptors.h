#pragma once
// The GPU side of AI tracking and of the gyroscope-bias estimation: the
// tracking run's tracker over the tracking worker (which renders its own views
// from the frame's input textures), the estimator over the visual-inertial
// odometry (fed with grey equirectangular stitches of the frame), and the
// image the detector gets from the output frame buffer. Render thread only.

#include "app/processor/biasestimation.h"
#include "app/processor/trackingrun.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <functional>
#include <memory>

namespace velmor {
class TrackingWorker;
class Texture;
class VIO;
struct StitchParams;
} // namespace velmor

// One frame's tracker: the tracking worker (null while its models load) on
// the frame's lens textures (lens 1 unused for equirectangular sources), the
// frame's stitch record and the base rotation R of the frame.
class FrameTracker : public trackingrun::Tracker {
public:
    FrameTracker(std::function<velmor::TrackingWorker*()> worker, const velmor::Texture& lens0,
        const velmor::Texture& lens1, const velmor::StitchParams& params, const cv::Matx33d& base, bool fromEqui);
    ~FrameTracker() override;

    bool modelReady() const override;
    void setTarget(const cv::Rect& box, bool singleMedia) override;
    bool track(bool singleMedia) override;
    std::array<float, 3> eulerAnglesDeg() const override;
    cv::Matx33d rotation() const override;
    cv::Rect currentBox() const override;

private:
    std::array<velmor::Texture, 2> textures(bool withSecond) const;

    std::function<velmor::TrackingWorker*()> m_worker;
    std::unique_ptr<std::array<velmor::Texture, 2>> m_lenses;
    const velmor::StitchParams& m_params;
    cv::Matx33d m_base;
    bool m_fromEqui;
};

// The estimator over velmor::VIO. begin() sets the odometry up for the item
// (a lens projector from the rig's first camera, the equirectangular one of
// the grey frames, the item's whole IMU record); feed() asks `greyFrame` for
// the frame's grey equirectangular picture (set by the render path for each
// frame) and returns the bias found so far (zero without an estimate).
class VioEstimator : public biasestimation::Estimator {
public:
    explicit VioEstimator(cv::Size equiSize = cv::Size(1920, 960));
    ~VioEstimator() override;

    void begin(const RenderConfig& config) override;
    void reset() override;
    Eigen::Vector3d feed(double t, int frame) override;

    // The render path's supplier of the current frame's grey picture.
    std::function<cv::Mat()> greyFrame;
    cv::Size equiSize() const { return m_equiSize; }
    // False when the projectors could not be made (frames are then refused).
    bool ready() const { return m_ready; }

private:
    std::unique_ptr<velmor::VIO> m_vio;
    cv::Size m_equiSize;
    bool m_ready = false;
};

// The output frame buffer's read-back as the detector takes it: 8-bit, three
// channels; a 16-bit read-back is scaled by 1/257 (taken in single precision).
cv::Mat detectionImage(const cv::Mat& readBack);
