#include "ve_cv_core/schema_data.h"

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
    p.CopyFrom(proto);
    frame.save2Proto(*p.mutable_frame_proto());
    mask.save2Proto(*p.mutable_mask_proto());
}

void Options::loadOptionsFromProto(const OptionsProto& message, std::map<std::string, std::string>& map)
{
    map.clear();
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
