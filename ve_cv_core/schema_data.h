// Runtime forms of the observation, options and feature-point messages.
#pragma once

#include "ve_cv_core/datum.h"
#include "ve_cv_core/serializable.h"
#include "ve_cv_core/velmor.pb.h"

#include <map>
#include <string>
#include <vector>

namespace velmor {

// A projection description with a frame image and a mask image.
class Observation : public SerializableWithProto<ObservationProto> {
public:
    Observation() = default;
    ~Observation() = default;

    void setObservationParameter(const ObservationParameter& param);
    void loadFromProto(const ObservationProto& p) override;
    void save2Proto(ObservationProto& p) override;

    // Clamps the horizontal window (radians) to the projection's and returns
    // its pixel columns.
    static void cropHorizontalFov2Range(
        const ObservationParameter& param, float& hMin, float& hMax, int& left, int& right);
    // The description narrowed to the horizontal window (radians).
    static ObservationParameter cropHorizontalFov2Param(const ObservationParameter& param, float hMin, float hMax);
    // x0, y0, x1, y1 of a projector built from the description (empty when
    // none can be built).
    static std::vector<int> getObservationParameterRoi(const ObservationParameter& param);

    Datum frame;
    Datum mask;
    ObservationProto proto;
};

// String options ordered by key; a lookup inserts a missing key.
class Options : public SerializableWithProto<OptionsProto> {
public:
    std::string& operator[](const std::string& key) { return entries[key]; }
    void loadFromProto(const OptionsProto& message) override { loadOptionsFromProto(message, entries); }
    void save2Proto(OptionsProto& message) override { saveOptions2Proto(entries, message); }

    static void loadOptionsFromProto(const OptionsProto& message, std::map<std::string, std::string>& map);
    static void saveOptions2Proto(std::map<std::string, std::string>& map, OptionsProto& message);

    std::map<std::string, std::string> entries;
};

// A point on one lens image.
class FeaturePoint : public SerializableWithProto<FeaturePointProto> {
public:
    FeaturePoint() = default;
    FeaturePoint(int32_t cameraIdx, float x_, float y_)
        : camera_idx(cameraIdx)
        , x(x_)
        , y(y_)
    {
    }
    FeaturePoint(const FeaturePoint&) = default;
    FeaturePoint& operator=(const FeaturePoint&) = default;
    ~FeaturePoint() = default;

    void loadFromProto(const FeaturePointProto& p) override;
    void save2Proto(FeaturePointProto& p) override;

    int32_t camera_idx = 0;
    float x = 0;
    float y = 0;
};

// Corresponding points seen in several lenses.
class PointsPair : public SerializableWithProto<PointsPairProto> {
public:
    explicit PointsPair(PointsPairProto_PointType type = PointsPairProto::USER_CLICK)
        : point_type(type)
    {
    }
    PointsPair(const PointsPair&) = default;
    PointsPair& operator=(const PointsPair&) = default;
    ~PointsPair() = default;

    int getCameraIdx(int camera) const;
    void loadFromProto(const PointsPairProto& p) override;
    // Appends behind the points the message already holds.
    void save2Proto(PointsPairProto& p) override;

    PointsPairProto_PointType point_type;
    std::vector<FeaturePoint> points;
};

} // namespace velmor
