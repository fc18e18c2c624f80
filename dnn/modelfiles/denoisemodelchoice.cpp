/*
 * Sizes an image's lens and picks its denoise network by width alone.
 */
#include "dnn/modelfiles/denoisemodelchoice.h"

namespace velmor {

void denoiseLensSize(int width, int height, int layout, int& lensWidth, int& lensHeight)
{
    // Odd widths round down: 7681 becomes 3840.
    lensWidth = layout == 1 ? width / 2 : width;
    lensHeight = layout == 2 ? height / 2 : height;
}

bool useBigDenoiseModel(int lensWidth, int /*lensHeight*/)
{
    return lensWidth > kSmallDenoiseMaxWidth;
}

} // namespace velmor
