#pragma once
#include <cstdint>

namespace velmor {

// Camera model of a file. Selects the metadata reader, the IMU timing and axis
// correction, the calibration worker, the output pages and which files an
// edition imports.
enum OrvaneType : int32_t {
    ORVANE_TYPE_NONE = -1,
    ORVANE_TYPE_ORVANE = 0, // the family's first model
    ORVANE_TYPE_KESTRA = 1, // the 8K model
    ORVANE_TYPE_UNNAMED = 2, // a model that no text names
    ORVANE_TYPE_BRESK = 3, // the model with the codename BRESK
    ORVANE_TYPE_TARVO = 4, // third generation
    ORVANE_TYPE_ZELKO = 5, // the stereo model
    ORVANE_TYPE_QUINDLE = 6, // the second brand's camera
    ORVANE_TYPE_TARVO_MAX = 7, // third-generation top model
    ORVANE_TYPE_DREMI = 8, // the OEM edition's camera
};

// Layout kinds of OrvaneMetadata::layoutKind.
enum EM_LAYOUT_KIND : int32_t {
    EM_LAYOUT_NOT_SET = 0,
    EM_LAYOUT_PANORAMA_360 = 1, // two opposed fisheye lenses
    EM_LAYOUT_STEREO_180 = 2,
    EM_LAYOUT_SINGLE_180 = 3,
    EM_LAYOUT_OTHER = 4,
};

} // namespace velmor
