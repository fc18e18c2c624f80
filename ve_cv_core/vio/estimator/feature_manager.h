// Features of the estimator's sliding window, one observation per window frame
// in which each was seen, with the parallax test that judges keyframes.
#pragma once

#include "ve_cv_core/vio/estimator/feature_frame.h"

#include <Eigen/Core>

#include <list>
#include <utility>
#include <vector>

namespace velmor {

struct FeatureObservation {
    explicit FeatureObservation(const FeatureVector& v, double td)
        : time_offset(td)
        , bearing(v(0), v(1), v(2))
        , pixel(v(3), v(4))
        , bearing_velocity(v(5), v(6), v(7))
    {
    }
    double time_offset;
    Eigen::Vector3d bearing;
    Eigen::Vector2d pixel;
    Eigen::Vector3d bearing_velocity;
};

struct FeaturePerId {
    FeaturePerId(int featureId, int startFrame)
        : id(featureId)
        , start_frame(startFrame)
    {
    }
    int endFrame() const { return start_frame + static_cast<int>(feature_per_frame.size()) - 1; }

    int id;
    int start_frame;
    std::vector<FeatureObservation> feature_per_frame;
    int used_num = 0;
};

class FeatureManager {
public:
    FeatureManager() = default;

    void clearState();
    // Number of features seen at least twice that start before frame WINDOW_SIZE − 2.
    int getFeatureCount();
    // Adds the image's observations as window frame windowIndex; true when the
    // frame is a keyframe.
    bool addFeatureCheckParallax(int windowIndex, const FeatureFrame& image, double timeOffset);
    // Ten times the angle between the feature's bearings in frames
    // windowIndex − 2 and windowIndex − 1.
    double compensatedParallax2(const FeaturePerId& feature, int windowIndex) const;
    // Bearing pairs (frame indexL, frame indexR) of every feature seen in both.
    std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> getCorresponding(int indexL, int indexR) const;
    // Drops the oldest window frame from every feature.
    void removeBack();

    std::list<FeaturePerId> features;
    int tracked_count = 0;
};

} // namespace velmor
