#pragma once
#include <QString>

#include <vector>

// The rolling-shutter rows of the frame a render thread solved last, and the
// item they were solved for. Each render thread keeps its own: the item's IMU
// record is shared with the store and every other thread, which copy it at
// any time, so nothing computed per frame is written into it.
struct RollingShutterRows {
    QString uuid;
    // The stitch's table of R(centre)^T R(row), nine floats a row in column
    // order (velmor::rollingShutterTable).
    std::vector<float> matrices;
    // Where the next solve's search of the IMU times starts.
    int searchHint = 0;
};
