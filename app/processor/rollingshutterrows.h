#pragma once
#include <QString>

#include <vector>

// The rolling-shutter rows of the frame a render thread solved last, and the
// item they were solved for. Each render thread keeps its own: the item's IMU
// record is shared with the store and every other thread, which copy it at
// any time, so nothing computed per frame is written into it.
struct RollingShutterRows {
    QString uuid;
    // Nine floats a row, row-major: R(centre)^T R(row).
    std::vector<float> matrices;
    // Where the next solve's search of the IMU times starts.
    int searchHint = 0;
};
