#pragma once
// The known panorama of the layout-renderer tests and its two fisheye lenses.
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"

namespace vetest {

constexpr int kPanoramaWidth = 1024, kPanoramaHeight = 512, kLensSize = 640;

inline const cv::Mat& knownPanorama()
{
    static const cv::Mat p = syntheticPanorama(kPanoramaWidth, kPanoramaHeight);
    return p;
}

// The panorama seen by the kit's two lenses.
inline const FisheyePair& knownPair()
{
    static const FisheyePair pair = [] {
        FisheyePairOptions o;
        o.lensSize = kLensSize;
        return renderFisheyePair(knownPanorama(), o);
    }();
    return pair;
}

// Prints a measured quality figure into the test log and returns it.
inline double measured(const std::string& what, double value)
{
    std::printf("[ measured ] %s: %.2f\n", what.c_str(), value);
    return value;
}

} // namespace vetest
