#pragma once
// One frame of an exposure-bracketed burst: its used area as 16-bit samples
// (black subtracted), statistics, saturation threshold, alignment pyramid and
// the response that maps its samples onto the darkest frame's scale.

#include "ve_cv_core/raw_merge/array2d.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace alglib {
class spline1dinterpolant;
}

namespace rawmerge {

class RawParameters;

class Image : public Array2D<unsigned short> {
public:
    struct ResponseFunction {
        uint16_t threshold = 65535;
        double linear = 1.0;
        std::shared_ptr<alglib::spline1dinterpolant> spline;

        // linear * s up to the threshold, the spline above it.
        double value(double s) const;
        // A straight response of factor k (threshold 65535).
        void setLinear(double k);
    };

    Image() = default;
    Image(const uint16_t* raw, const RawParameters& params);
    ~Image() override = default;
    Image(Image&& other) noexcept { *this = std::move(other); }
    Image& operator=(Image&& other) noexcept;

    void buildImage(const uint16_t* raw, const RawParameters& params);
    void subtractBlack(const RawParameters& params);
    void setSaturationThreshold(uint16_t t);
    double getRelativeExposure() const { return response.linear; }
    // Six levels of 2 x 2 integer means; earlier levels are released first.
    void preScale();
    void releaseLevels() { levels.clear(); }
    // Median-threshold-bitmap search against the next darker frame (both
    // pyramids present); sets this frame's displacement, returns the summed error.
    size_t alignWith(const Image& other);
    // Largest sample among stack position (x, y) and its neighbours on the frame.
    uint16_t getMaxAround(size_t x, size_t y) const;
    // Fits this frame's response against the next darker frame's.
    void computeResponseFunction(const Image& other);

    double responseAt(long x, long y) const { return response.value((*this)(x, y)); }

    std::vector<Array2D<unsigned short>> levels;
    uint16_t saturationThreshold = 0;
    uint16_t maxValue = 0;
    double meanValue = 0.0;
    ResponseFunction response;
};

} // namespace rawmerge
