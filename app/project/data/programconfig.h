#pragma once
// Program-wide on/off switches of the preview, as opposed to the per-item
// edit state. The configuration store holds one and hands out copies.

#include <QMetaType>

struct ProgramConfig {
    bool sound = true; // play sound during playback
    bool vrDisplay = false; // VR-style display of the equirectangular view
    bool showGrid = false; // grid overlay over the preview
    bool colorFetch = false; // colour picking from the shown frame
};

Q_DECLARE_METATYPE(ProgramConfig)
