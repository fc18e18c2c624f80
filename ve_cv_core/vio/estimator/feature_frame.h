// The per-image feature map handed from the facade to the estimator, and the
// estimator's image record.
#pragma once

#include <Eigen/Core>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmor {

class IntegrationBase;

// Per feature: unit bearing x, y, z; pixel u, v; change of the bearing per
// second x, y, z.
using FeatureVector = Eigen::Matrix<double, 8, 1>;
// Feature id (ascending) → (camera index, always 0; feature vector) list.
using FeatureFrame = std::map<int, std::vector<std::pair<int, FeatureVector>>>;

struct ImageFrame {
    ImageFrame() = default;
    ImageFrame(const FeatureFrame& image, double time)
        : observations(image)
        , stamp(time)
    {
    }
    FeatureFrame observations;
    double stamp = 0;
    // Camera rotation, chained from the identity of the first image after a reset.
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    // IMU pre-integration from the previous image to this one (none for the first).
    std::shared_ptr<IntegrationBase> preint;
};

} // namespace velmor
