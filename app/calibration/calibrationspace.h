#pragma once
// The free-space check before a lens calibration: a calibration writes its
// intermediate files into the camera's calibration folder and needs at least
// 500 MiB on that volume. Tests put a probe in place of the volume query.

#include <QString>

#include <functional>

namespace calibration {

// Smallest free space, in bytes, that lets a calibration start.
constexpr qint64 kMinFreeBytes = 524288000;

using FreeSpaceProbe = std::function<qint64(const QString& folder)>;

// Replaces the volume query (an empty probe puts it back). Any thread.
void setFreeSpaceProbe(FreeSpaceProbe probe);

// Free bytes of the volume that holds `folder` (0 when it cannot be queried).
qint64 freeSpace(const QString& folder);

} // namespace calibration
