#pragma once
// A burst of frames sorted from brightest to darkest, their common
// saturation threshold, alignment and crop, the merge mask and composition.

#include "ve_cv_core/raw_merge/image.h"

#include <vector>

namespace rawmerge {

class RawParameters;

class EditableMask : public Array2D<unsigned char> {
public:
    ~EditableMask() override = default;
    // Whether frame `image` covers stack position (x, y).
    virtual bool imageCovers(int image, int x, int y) const = 0;
};

// A float map with a scratch buffer for separable box blurs.
class BoxBlur : public Array2D<float> {
public:
    ~BoxBlur() override = default;
    // Three rounds of horizontal and vertical box passes approximating a
    // Gaussian of the given radius.
    void blur(size_t radius);
    void boxBlur(size_t boxRadius);
    void boxBlurH(size_t boxRadius);
    void boxBlurT(size_t boxRadius);

private:
    void swapScratch();
    std::vector<float> scratch_;
};

class ImageStack {
public:
    class EditableMaskImpl : public EditableMask {
    public:
        explicit EditableMaskImpl(const ImageStack* stack)
            : stack_(stack)
        {
        }
        bool imageCovers(int image, int x, int y) const override;

    private:
        const ImageStack* stack_;
    };

    ImageStack()
        : mask(this)
    {
    }
    ImageStack(const ImageStack&) = delete;
    ImageStack& operator=(const ImageStack&) = delete;

    // Adds a frame in descending order of mean; returns its final index.
    int addImage(Image&& image);
    void calculateSaturationLevel(const RawParameters& params);
    // Aligns every frame to the darkest one. False (nothing moved, log line)
    // for fewer than two frames or frames under 64 samples on a side.
    bool align();
    void crop();
    void clear();
    // Returns number of frames - 2 when negative, else 0.
    int computeResponseFunctions();
    void generateMask();
    double value(size_t x, size_t y) const;
    Array2D<float> compose(const RawParameters& params, int featherRadius) const;

    size_t size() const { return images.size(); }

    std::vector<Image> images;
    EditableMaskImpl mask;
    size_t width = 0;
    size_t height = 0;
    uint16_t saturationThreshold = 0;
};

// The disc half-heights of a widening radius r: h[c + r] for c = -r ... r.
std::vector<int> discHalfHeights(int r);
// The largest mask value over the disc of radius r around every position,
// outside positions replaced by the nearest edge.
void widenMask(const Array2D<unsigned char>& mask, int r, Array2D<unsigned char>& out);

} // namespace rawmerge
