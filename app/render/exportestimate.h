#pragma once
// What an export will take on disk, from its own settings: the video rate of
// its codec and quality over the trimmed duration, its sound, and a margin.
// A quality level is estimated from a few frames of the source encoded as the
// export would encode them (a quality-based encoder spends what the picture
// needs: grain takes many times what smooth light does).

#include <QtGlobal>

struct OutputInfo;
struct RenderConfig;

// Allowance of every estimate for a file's index, camera box and headers.
constexpr qint64 kExportEstimateFixedBytes = 256 * 1024;

// Bytes; 0 when nothing can be estimated (no frame range, no rate, a codec
// without a known rate).
qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config);
