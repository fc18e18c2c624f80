// Remap tables between two projections, image warping through them, point
// mappings, and the tables' stored form.
#pragma once

#include "ve_cv_core/datum.h"
#include "ve_cv_core/schema_data.h"
#include "ve_cv_core/serializable.h"
#include "ve_cv_core/velmor.pb.h"

#include <memory>
#include <string>

namespace velmor {

class Projector;

class Warper : public SerializableWithProto<WarperProto> {
public:
    Warper() = default;
    Warper(const Warper&) = default;
    Warper& operator=(const Warper&) = default;
    ~Warper() = default;

    bool initFromObservations(const ObservationParameter& src, const ObservationParameter& dst);
    // Serialised ObservationParameter messages; false (nothing changes) when either does not parse.
    bool initFromObservations(const std::string& src, const std::string& dst);
    bool setProjectors(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst);

    // Options: "sub_pixel", "check_src_roi" ("off" turns the check off),
    // "build_map_gpu" (the whole-image build when gpu_build is set).
    void buildWarpingTable(Options opts);
    void buildWarpingTable(const std::string& serialisedOptions);
    // Per-pixel build. Rows are spread over the cores unless `parallel` is
    // false; both give identical tables.
    void buildSingleWarpingTable(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst,
        cv::Mat& x, cv::Mat& y, cv::Mat& mask, bool parallel = true) const;
    // Whole-image build into xmap, ymap and mask.
    void buildSingleWarpingTable(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst);
    // k x k samples per destination pixel, sample (a, b) in channel b * k + a;
    // an invalid sample holds -1, -1 and mask 0 in its channel. k is at most 22.
    void buildSubpixelWarpingTable(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst,
        int factor, cv::Mat& x, cv::Mat& y, cv::Mat& mask);

    void warpImage(const cv::Mat& src, cv::Mat& dst, int borderMode, int interpolation) const;
    void warpImage(const Datum& src, Datum& dst, int borderMode, int interpolation) const;
    // A serialised DatumProto in, the warped one as upper-case hex text out
    // (empty when the input does not parse).
    std::string warpImage(const std::string& serialisedDatum) const;

    void updateSourceMask(const Datum& sourceMask);
    // Invalid entries point outside every image (-1, -1).
    void updateXYmaps();
    void setMaps(const Datum& x, const Datum& y, const Datum& mask);
    void copyMapsFrom(const Datum& x, const Datum& y, const Datum& mask);
    void copyMapsFrom(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask);
    void getMaps(Datum& x, Datum& y) const;
    Datum& getMask() { return mask; }
    void releaseMaps();
    bool inited();

    bool forward(float u, float v, float& x, float& y) const;
    bool backward(float u, float v, float& x, float& y) const;
    bool forwardPixel(float x, float y, float& ox, float& oy) const;
    bool backwardPixel(float x, float y, float& ox, float& oy) const;

    void loadFromProto(const WarperProto& msg) override;
    void save2Proto(WarperProto& msg) override;

    ObservationParameter src_param;
    ObservationParameter dst_param;
    std::shared_ptr<Projector> src_projector;
    std::shared_ptr<Projector> dst_projector;
    Options options;
    int32_t sub_pixel = 1;
    bool check_src_roi = true;
    Datum xmap;
    Datum ymap;
    Datum mask;
    bool gpu_build = false;
};

} // namespace velmor
