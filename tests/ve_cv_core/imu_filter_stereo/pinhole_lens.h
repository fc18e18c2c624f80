#pragma once
// A pinhole lens of the single-view path, as source or output projector of
// the Gaussian-window stabiliser.
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

#include <memory>

inline std::shared_ptr<velmor::Projector> pinhole(int width, int height, double focal)
{
    velmor::opencv::Camera c;
    c.width = width;
    c.height = height;
    c.lens_type = velmor::opencv::Camera::RECTILINEAR;
    c.distortion_type = velmor::opencv::Camera::THETA_DISTORTION;
    c.fov = 170;
    c.set_Intrinsics(focal, focal, width / 2.0, height / 2.0);
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    return velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(c, -1));
}
