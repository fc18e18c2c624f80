/*
 * Moves observations, string options and feature points between their runtime objects and their
 * schema messages, and answers window and region questions about a projection description. The
 * three static helpers each build a temporary projector from the description and read the answer
 * off it, so they touch no Observation.
 */
#include "ve_cv_core/schema_data.h"

#include "ve_cv_core/projector.h"

namespace velmor {

void Observation::setObservationParameter(const ObservationParameter& param)
{
    proto.mutable_observation_parameter()->CopyFrom(param);
}

void Observation::loadFromProto(const ObservationProto& p)
{
    proto.CopyFrom(p);
    frame.loadFromProto(p.frame_proto());
    mask.loadFromProto(p.mask_proto());
}

void Observation::save2Proto(ObservationProto& p)
{
    // CopyFrom replaces all of p, so it has to come first; run later, it would wipe out the frame
    // and mask written below.
    p.CopyFrom(proto);
    frame.save2Proto(*p.mutable_frame_proto());
    mask.save2Proto(*p.mutable_mask_proto());
}

void Observation::cropHorizontalFov2Range(
    const ObservationParameter& param, float& hMin, float& hMax, int& left, int& right)
{
    std::shared_ptr<Projector> p = ProjectorFactory::makeProjector(param);
    // On this return the window and the columns keep the caller's values, so they should be set
    // beforehand.
    if (!p || p->roi.size() < 4 || p->hFov.size() < 2 || p->vFov.size() < 2)
        return;
    // These only fill the call's signature: the vertical results are dropped.
    float vMin = -1, vMax = -1;
    int top = 0, bottom = 0;
    p->cropFov2Rect(hMin, hMax, vMin, vMax, left, right, top, bottom);
}

ObservationParameter Observation::cropHorizontalFov2Param(const ObservationParameter& param, float hMin, float hMax)
{
    std::shared_ptr<Projector> p = ProjectorFactory::makeProjector(param);
    if (!p)
        return param;
    // The projector's own vertical window is handed back to setFov, so the request changes the
    // horizontal one.
    const float v0 = p->vFov.size() > 0 ? p->vFov[0] : 0.f;
    const float v1 = p->vFov.size() > 1 ? p->vFov[1] : 0.f;
    if (p->hFov.size() >= 2 && p->vFov.size() >= 2)
        p->setFov(hMin, hMax, v0, v1);
    return p->parameter;
}

std::vector<int> Observation::getObservationParameterRoi(const ObservationParameter& param)
{
    std::shared_ptr<Projector> p = ProjectorFactory::makeProjector(param);
    if (!p)
        return {};
    return std::vector<int>(p->roi.begin(), p->roi.end());
}

void Options::loadOptionsFromProto(const OptionsProto& message, std::map<std::string, std::string>& map)
{
    map.clear();
    // Keys and values are parallel lists: with 3 keys and 2 values, two entries load. A repeated
    // key keeps its last value.
    const int n = std::min(message.key_size(), message.value_size());
    for (int i = 0; i < n; ++i)
        map[message.key(i)] = message.value(i);
}

void Options::saveOptions2Proto(std::map<std::string, std::string>& map, OptionsProto& message)
{
    message.Clear();
    for (const auto& kv : map) {
        message.add_key(kv.first);
        message.add_value(kv.second);
    }
}

void FeaturePoint::loadFromProto(const FeaturePointProto& p)
{
    camera_idx = p.camera_idx();
    x = p.x();
    y = p.y();
}

void FeaturePoint::save2Proto(FeaturePointProto& p)
{
    p.set_camera_idx(camera_idx);
    p.set_x(x);
    p.set_y(y);
}

int PointsPair::getCameraIdx(int camera) const
{
    // The result is a position in points, not a camera number; the first of several equal cameras
    // wins.
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].camera_idx == camera)
            return static_cast<int>(i);
    return -1;
}

void PointsPair::loadFromProto(const PointsPairProto& p)
{
    point_type = p.point_type();
    points.assign(static_cast<size_t>(p.point_size()), FeaturePoint());
    for (int i = 0; i < p.point_size(); ++i)
        points[static_cast<size_t>(i)].loadFromProto(p.point(i));
}

void PointsPair::save2Proto(PointsPairProto& p)
{
    p.set_point_type(point_type);
    for (auto& pt : points)
        pt.save2Proto(*p.add_point());
}

} // namespace velmor
