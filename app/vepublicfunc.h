#pragma once
// Helper functions shared by the application's panels and pipeline.

#include "app/project/data/renderconfig.h"

class VePublicFunc {
public:
    // Preview frame size for an aspect ratio with a long side of 1920: width
    // 1920 for the equirectangular view or a ratio above 1, else height 1920;
    // fractions are cut off. A ratio that is not a positive number gives 16:9.
    static void getPreviewResolution(int& width, int& height, RenderConfig::ProjectionMode mode, float aspectRatio);
};
