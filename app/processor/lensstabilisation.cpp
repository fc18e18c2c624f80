/*
 * Works out the stabilising rotation of one frame from its source's IMU data. frameRotation is the
 * way in: it turns away sources it cannot serve, has process run the stabiliser if that has not
 * happened yet, then looks the frame up by index. process pairs lens projectors with crop view
 * projectors and hands both lists to processImu. A stabiliser whose processing fails goes into
 * m_failed, which is consulted before processing is tried again.
 */
#include "app/processor/lensstabilisation.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <opencv2/core/eigen.hpp>

#include "app/processor/framestabilisation.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "base/callgate.h"
#include "base/velog.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/velmor.pb.h"

namespace {

const char* const kModule = "RenderWorker";
constexpr int kCropViewSize = 1920;

// A template because the planar, cylindrical and equirectangular parameters are separate types
// with the same setters. The angles are appended, not replaced, so `p` must be fresh: a second
// call would leave four values in each list.
template <typename Parameter>
void setRanges(Parameter* p, float h0, float h1, float v0, float v1, int width, int height)
{
    p->add_h_fov(h0);
    p->add_h_fov(h1);
    p->add_v_fov(v0);
    p->add_v_fov(v1);
    p->set_width(float(width));
    p->set_height(float(height));
}

velmor::ObservationParameter equirectangularView(int width, int height)
{
    velmor::ObservationParameter view;
    view.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    setRanges(view.mutable_equirectangular_parameter(), -90.f, 90.f, 0.f, 180.f, width, height);
    return view;
}

// `camera` is taken by value, so the new field of view and the half turn for a back lens stay out
// of the caller's rig.
std::shared_ptr<velmor::Projector> lensProjector(velmor::opencv::Camera camera, float fov, bool backLens)
{
    camera.fov = fov;
    if (backLens) {
        cv::Mat turn;
        // The Matx33d below reads nine doubles straight from this memory, so the matrix must be
        // CV_64F before its pointer is taken.
        velmor::opencv::rotationAngleToMatrixYawPitchRoll(0.f, 0.f, float(M_PI)).convertTo(turn, CV_64F);
        camera.R = cv::Matx33d(turn.ptr<double>()) * camera.R;
    }
    return velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(camera, -1.f));
}

} // namespace

velmor::ObservationParameter singleLensCropView(const RenderConfig& config)
{
    // Key frames are tested first and win over the projection mode: a planar item with key frames
    // still gets the half sphere.
    if (config.use_key_frames || config.proj_mode == RenderConfig::PROJECTION_EQUIRECTANGULAR) {
        return equirectangularView(kCropViewSize, kCropViewSize);
    }
    velmor::ObservationParameter view;
    if (config.proj_mode == RenderConfig::PROJECTION_PLANAR) {
        view.set_observation_type(velmor::ObservationParameter::PLANAR);
        velmor::PlanarParameter* p = view.mutable_planar_parameter();
        setRanges(p, -55.f, 55.f, -55.f, 55.f, kCropViewSize, kCropViewSize);
        p->set_center_pos(-0.4f);
    } else if (config.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL) {
        view.set_observation_type(velmor::ObservationParameter::CYLINDRICAL);
        velmor::CylindricalParameter* p = view.mutable_cylindrical_parameter();
        setRanges(p, -85.f, 85.f, -65.f, 65.f, kCropViewSize, kCropViewSize);
        p->set_vertical(false);
    } else {
        // CAMERA stands for "no crop view" here; process tests for it and refuses the job.
        view.set_observation_type(velmor::ObservationParameter::CAMERA);
    }
    return view;
}

velmor::ObservationParameter stereoCropView(const SourceInfo& source)
{
    return equirectangularView(source.lens_width, source.lens_height);
}

LensStabilisers::LensStabilisers(std::shared_ptr<CallGate> storeGate)
    : m_storeGate(std::move(storeGate))
{
}

LensStabilisers::~LensStabilisers() = default;

bool LensStabilisers::hasFailed(const velmor::ImuStabGaussian* stabiliser) const
{
    // An expired entry promotes to null, so a new stabiliser allocated at a dead one's address is
    // not mistaken for it. For the same reason a null argument would match an expired entry;
    // frameRotation rules null out first.
    return std::any_of(m_failed.begin(), m_failed.end(),
        [stabiliser](const QWeakPointer<velmor::ImuStabGaussian>& f) { return f.toStrongRef().data() == stabiliser; });
}

bool LensStabilisers::process(velmor::ImuStabGaussian& stabiliser, RenderJob& job, bool stereo)
{
    const RenderConfig& config = job.renderConfig;
    const SourceInfo& source = config.source_info;
    // frameRotation has checked `metadata` and `imu_info` for null before it calls here.
    const velmor::OrvaneMetadata& metadata = *source.metadata;
    const velmor::opencv::Rig& rig = metadata.hasRig ? metadata.rig : source.rig;
    velmor::ImuStabGaussian::ProjectorList lenses, outputs;
    const velmor::ObservationParameter view = stereo ? stereoCropView(source) : singleLensCropView(config);
    if (view.observation_type() == velmor::ObservationParameter::CAMERA) {
        logE(kModule, __FUNCTION__, __LINE__, "no crop view for projection mode %d\n", config.proj_mode);
        return false;
    }
    const size_t count = stereo ? 2 : 1;
    // Guards rig.cams[i] in the loop below, which runs to `count`.
    if (rig.cams.size() < count) {
        logE(kModule, __FUNCTION__, __LINE__, "the rig has %zu lenses, %zu needed\n", rig.cams.size(), count);
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Only single-lens media with lens index 1 get the half turn; in stereo both cameras keep
        // the rig's own rotations.
        lenses.push_back(lensProjector(rig.cams[i], stereo ? 190.f : 195.f, !stereo && metadata.lensIndex == 1));
        outputs.push_back(velmor::ProjectorFactory::makeProjector(view));
        if (!lenses.back() || !outputs.back()) {
            logE(kModule, __FUNCTION__, __LINE__, "stabiliser views could not be made\n");
            return false;
        }
    }
    const bool interactive = job.jobType != RenderJob::JOB_EXPORT;
    // The refusals above return before the start is announced, and the finish is announced
    // whatever processImu returned, so listeners get the two as a pair.
    if (interactive) {
        CallGate::passOrRun(m_storeGate, [] { emit DataManager::instance()->ZELKOImuProcessStarted(); });
    }
    const bool ok = stabiliser.processImu(
        metadata, *source.imu_info, lenses, outputs, 0.f, stereo ? false : config.gravity_correction);
    if (interactive) {
        CallGate::passOrRun(m_storeGate, [] { emit DataManager::instance()->ZELKOImuProcessFinished(); });
    }
    return ok;
}

cv::Matx33d LensStabilisers::frameRotation(
    const QSharedPointer<velmor::ImuStabGaussian>& stabiliser, RenderJob& job, bool stereo, RollingShutterRows& rsRows)
{
    const SourceInfo& source = job.renderConfig.source_info;
    if (!stabiliser || !source.metadata || !source.imu_info || hasFailed(stabiliser.data())) {
        return cv::Matx33d::eye();
    }
    if (!stabiliser->isProcessed()) {
        // Not recorded as a failure, so a later frame tries again once the metadata has IMU data.
        if (!source.metadata->hasImu) {
            return cv::Matx33d::eye(); // nothing to process (yet)
        }
        if (!process(*stabiliser, job, stereo)) {
            // Not processed again for later frames: the source keeps the identity.
            logE(
                kModule, __FUNCTION__, __LINE__, "stabiliser of item %d could not be processed\n", source.source_index);
            // A weak reference, so that remembering the failure does not keep the stabiliser
            // alive.
            m_failed.push_back(stabiliser.toWeakRef());
            return cv::Matx33d::eye();
        }
    }
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    std::vector<Eigen::Quaterniond> rows;
    // The index counts from the start of the IMU frames: with an offset of 120, job frame 5 looks
    // up 125. `q` starts as the identity and `rows` empty; with no rows, `rsRows` is left
    // untouched.
    stabiliser->getRotationByIndex(source.imu_frame_offset + job.cur_idx, q, rows);
    if (!rows.empty()) {
        std::vector<Eigen::Matrix3f> rotations;
        rotations.reserve(rows.size());
        for (const Eigen::Quaterniond& row : rows) {
            // toRotationMatrix expects a unit quaternion, so each row is normalised first, in
            // double, and only the finished matrix is narrowed to float.
            rotations.push_back(row.normalized().toRotationMatrix().cast<float>());
        }
        keepRollingShutterRows(rsRows, source.uuid, rotations);
    }
    cv::Matx33d rotation;
    cv::eigen2cv(Eigen::Matrix3d(q.normalized().toRotationMatrix()), rotation);
    return rotation;
}
