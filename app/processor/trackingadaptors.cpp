/*
 * Runs the tracking worker and the visual-inertial odometry on behalf of the render thread, and
 * converts pictures for the detector. FrameTracker asks for its worker anew in each call, so one
 * that appears while a run is waiting gets picked up; without one it answers with neutral values.
 * VioEstimator needs begin() for an item before feed(): the first decides whether frames are
 * accepted, the second pulls a grey picture and reads the bias back.
 */
#include "app/processor/trackingadaptors.h"

#include "base/velog.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/vio/vio.h"
#include "ve_tracking/trackingworker.h"

#include <opencv2/imgproc.hpp>

namespace {
const char* const kModule = "RenderWorker";
}

// Copies the two textures and the base rotation but keeps `params` as a reference, so the caller's
// StitchParams must outlive the tracker.
FrameTracker::FrameTracker(std::function<velmor::TrackingWorker*()> worker, const velmor::Texture& lens0,
    const velmor::Texture& lens1, const velmor::StitchParams& params, const cv::Matx33d& base, bool fromEqui)
    : m_worker(std::move(worker))
    , m_lenses(new std::array<velmor::Texture, 2> { lens0, lens1 })
    , m_params(params)
    , m_base(base)
    , m_fromEqui(fromEqui)
{
}

// Defined here because the header only forward-declares Texture, and unique_ptr needs the complete
// type to delete it.
FrameTracker::~FrameTracker() = default;

bool FrameTracker::modelReady() const
{
    // An empty function counts as not ready. The methods below call it without this test, and an
    // empty std::function throws when called.
    return m_worker && m_worker() != nullptr;
}

std::array<velmor::Texture, 2> FrameTracker::textures(bool withSecond) const
{
    std::array<velmor::Texture, 2> t;
    t[0] = (*m_lenses)[0];
    if (withSecond) {
        t[1] = (*m_lenses)[1];
    }
    return t;
}

void FrameTracker::setTarget(const cv::Rect& box, bool singleMedia)
{
    velmor::TrackingWorker* w = m_worker();
    if (!w) {
        return;
    }
    // Lens 1 goes along even for single media here, while track() leaves it out for them.
    const std::array<velmor::Texture, 2> t = textures(!m_fromEqui);
    if (singleMedia) {
        w->setBboxSingleMedia(t, m_params, m_base, box, m_fromEqui);
    } else {
        w->setBbox(t, m_params, m_base, box, m_fromEqui);
    }
}

bool FrameTracker::track(bool singleMedia)
{
    velmor::TrackingWorker* w = m_worker();
    if (!w) {
        // A missing worker reads as a miss, which the tracking run adds to its count of lost
        // frames.
        return false;
    }
    const std::array<velmor::Texture, 2> t = textures(!singleMedia && !m_fromEqui);
    const int found = singleMedia ? w->calcOrientByTrackSingleMedia(t, m_params, m_base, 3, m_fromEqui)
                                  : w->calcOrientByTrackPanoramaMedia(t, m_params, m_base, 2, 3, m_fromEqui);
    return found != 0;
}

std::array<float, 3> FrameTracker::eulerAnglesDeg() const
{
    std::array<float, 3> e { 0.f, 0.f, 0.f };
    if (velmor::TrackingWorker* w = m_worker()) {
        w->getEulerAnglesDeg(e[0], e[1], e[2]);
    }
    return e;
}

cv::Matx33d FrameTracker::rotation() const
{
    cv::Matx33d r = cv::Matx33d::eye();
    if (velmor::TrackingWorker* w = m_worker()) {
        w->getRotationMatx(r);
    }
    return r;
}

cv::Rect FrameTracker::currentBox() const
{
    velmor::TrackingWorker* w = m_worker();
    return w ? w->getCurBbox() : cv::Rect();
}

VioEstimator::VioEstimator(cv::Size equiSize)
    : m_vio(new velmor::VIO())
    , m_equiSize(equiSize)
{
}

VioEstimator::~VioEstimator() = default;

void VioEstimator::begin(const RenderConfig& config)
{
    m_vio->resetVIO();
    // Cleared before the rig check, so an item without cameras does not inherit the ready state of
    // the item before it.
    m_ready = false;
    const velmor::OrvaneMetadata* meta = config.source_info.metadata.data();
    if (!meta || meta->rig.cams.empty()) {
        logE(kModule, "startEstimateImuBias", __LINE__, "no camera rig: frames are not fed\n");
        return;
    }
    velmor::opencv::Camera lens = meta->rig.cams.front();
    std::vector<std::shared_ptr<velmor::Projector>> projectors;
    projectors.push_back(velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(lens, -1.f)));
    velmor::ObservationParameter equi;
    equi.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    equi.mutable_equirectangular_parameter()->set_width(static_cast<float>(m_equiSize.width));
    equi.mutable_equirectangular_parameter()->set_height(static_cast<float>(m_equiSize.height));
    projectors.push_back(velmor::ProjectorFactory::makeProjector(equi));
    m_ready = m_vio->initTracker(projectors);
    m_vio->initEstimater();
    std::vector<double> times = meta->imuTimes;
    std::vector<Eigen::Vector3d> acc = meta->accel;
    std::vector<Eigen::Vector3d> gyro = meta->gyro;
    m_vio->inputAllIMU(times, acc, gyro);
}

void VioEstimator::reset()
{
    // Leaves m_ready as begin() set it.
    m_vio->resetVIO();
}

Eigen::Vector3d VioEstimator::feed(double t, int frame)
{
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    if (!m_ready) {
        return b;
    }
    const cv::Mat grey = greyFrame ? greyFrame() : cv::Mat();
    if (grey.empty()) {
        logE(kModule, "runVisualBiasEstimation", __LINE__, "no grey frame for frame %d\n", frame);
        return b;
    }
    // A refused frame is only logged; the bias is read and returned all the same.
    if (!m_vio->inputImage(t, grey)) {
        logW(kModule, "runVisualBiasEstimation", __LINE__, "frame %d was not taken by the odometry\n", frame);
    }
    m_vio->getBias(b);
    return b;
}

cv::Mat detectionImage(const cv::Mat& readBack)
{
    if (readBack.empty()) {
        return {};
    }
    cv::Mat bgr = readBack;
    if (bgr.channels() == 4) {
        // The channel count changes, so cvtColor allocates new pixels for `bgr` and the caller's
        // read-back, shared until here, stays untouched.
        cv::cvtColor(readBack, bgr, cv::COLOR_BGRA2BGR);
    } else if (bgr.channels() == 1) {
        cv::cvtColor(readBack, bgr, cv::COLOR_GRAY2BGR);
    }
    // 65535 / 257 = 255, so full 16-bit white becomes full 8-bit white; other depths keep their
    // values, saturated to 8 bits.
    const double scale = bgr.depth() == CV_16U ? static_cast<double>(1.0f / 257.0f) : 1.0;
    cv::Mat out;
    bgr.convertTo(out, CV_8UC3, scale, 0.0);
    return out;
}
