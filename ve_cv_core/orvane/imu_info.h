#pragma once
// Per-item IMU results: frame times and exposures, the camera orientation at
// every IMU sample, the per-frame rotation series of the stabilisation modes,
// the rolling-shutter meshes and row rotations, and the gravity alignment of
// a still. One record per imported item, shared by every copy of the item.
// The series are CowValues: a copy of the record shares them until it
// changes one, so copying a record does not depend on the clip's length.
//
// Quaternions are unit rotations in Eigen's coefficient order (x, y, z, w);
// times are seconds on the camera's IMU clock. The orientation reference
// frame has its y axis pointing down (a resting accelerometer maps to (0, -1, 0)).

#include "base/cowvalue.h"

#include <QMetaType>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor {

class Projector;

// Grid of one lens used by the rolling-shutter correction.
struct RsLensMesh {
    std::vector<float> plane_vertices; // output-plane vertex table of camera_vertices
    std::vector<uint32_t> indices; // triangles of the rs_rows x rs_rows grid
    std::vector<float> camera_vertices; // five floats per vertex
    std::vector<bool> valid; // per grid vertex
};

struct ImuInfo {
    int32_t camera_type = 0; // velmor::OrvaneType, copied from the metadata
    CowValue<std::vector<double>> frame_times; // per frame, after the exposure shift
    CowValue<std::vector<double>> frame_exposures; // per frame, from the time-to-exposure table
    CowValue<std::vector<double>> frame_exposure_values; // per frame, from the per-frame exposure map
    CowValue<Eigen::MatrixXd> frame_theta; // per IMU sample: accumulated gyro angle about x, y, z (rad)
    CowValue<std::vector<Eigen::Quaterniond>> imu_orientations; // per IMU sample: camera to levelled frame
    CowValue<std::vector<Eigen::Quaterniond>> stab_rotations; // per frame: full stabilisation (view lock)
    CowValue<std::vector<Eigen::Quaterniond>> anti_shake_rotations; // per frame: smoothed and levelled
    CowValue<std::vector<Eigen::Quaterniond>> gravity_rotations; // per frame: older calculators' gravity correction
    CowValue<std::vector<Eigen::Quaterniond>> anti_shake_nog_rotations; // per frame: smoothed, not levelled
    CowValue<std::vector<Eigen::Quaterniond>> stab_rotations_debiased; // after a visual gyro-bias estimate
    CowValue<std::vector<Eigen::Quaterniond>> anti_shake_rotations_debiased;
    CowValue<std::vector<Eigen::Quaterniond>> anti_shake_nog_rotations_debiased;
    int32_t rs_rows = 80; // rolling-shutter rows per frame; grid rows and columns of a lens mesh
    CowValue<std::vector<RsLensMesh>> rs_meshes; // one per rig camera, in rig order
    std::vector<Eigen::Matrix3f> rs_rotations; // rotation of each row of the frame solved last into this record
    std::vector<std::shared_ptr<Projector>> lens_projectors; // one per rig camera; shared by copies
    int32_t rs_search_index = 0; // interpolation search hint kept between solves
    std::vector<bool> lens_flip_flags; // one per rig camera
    Eigen::Matrix3d gravity_rotation = Eigen::Matrix3d::Identity(); // levels a still image
};

// Registers velmor::ImuInfo and velmor::RsLensMesh under these names; safe to call again.
void registerImuInfoMetaTypes();

} // namespace velmor

Q_DECLARE_METATYPE(velmor::RsLensMesh)
Q_DECLARE_METATYPE(velmor::ImuInfo)
