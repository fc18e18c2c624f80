#include "app/vepublicfunc.h"

#include <cmath>

void VePublicFunc::getPreviewResolution(int& width, int& height, RenderConfig::ProjectionMode mode, float aspectRatio)
{
    constexpr int kLongSide = 1920;
    // A stored ratio of 0 (or a damaged one) would divide by zero.
    if (!std::isfinite(aspectRatio) || aspectRatio <= 0.0f) {
        aspectRatio = 16.0f / 9.0f;
    }
    if (mode == RenderConfig::PROJECTION_EQUIRECTANGULAR || aspectRatio > 1.0f) {
        width = kLongSide;
        height = static_cast<int>(static_cast<float>(kLongSide) / aspectRatio);
    } else {
        width = static_cast<int>(static_cast<float>(kLongSide) * aspectRatio);
        height = kLongSide;
    }
}
